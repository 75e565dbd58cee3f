/* A program built against an installed jlsfilter, in C: the codec calls at a
 * precision the filter's table does not have, then all five exports as the
 * toolkit calls them, with the toolkit services they need (files, bitmaps).
 * Saves a stream into the file named by its argument; prints "consumer: ok" and
 * exits 0 when every answer is the expected one. */
#include <jlsfilter/codec.h>
#include <jlsfilter/toolkit.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { Width = 7, Height = 16 }; /* 8-bit rows of 8 bytes: 128 bytes, room for a memory save */

static int Fail(const char *step, int32_t status) {
    const char *name = JlsStatusName(status);
    fprintf(stderr, "consumer: %s: %d (%s)\n", step, (int)status, name != NULL ? name : "?");
    return 1;
}

/* A 10-bit grey image with MAXVAL 1000 through the codec calls and back. */
static int CodecRoundTrip(uint8_t *stream, size_t capacity, size_t *length) {
    JlsCodecParameters request;
    JlsBufferSizes sizes;
    uint8_t pixels[512], decoded[512];
    size_t i;
    memset(&request, 0, sizeof request);
    request.width = Width;
    request.height = Height;
    request.components = 1;
    request.precision = 10;
    request.maxval = 1000;
    if (JlsComputeBufferSizes(Width, Height, 1, 10, &sizes) != StatusSuccess || sizes.imageBytes > sizeof pixels)
        return Fail("buffer sizes", StatusInvalidArgument);
    memset(pixels, 0, sizeof pixels);
    for (i = 0; i < Width * Height; ++i) {
        const uint32_t value = (uint32_t)(i * 47 % 1001);
        uint8_t *sample = pixels + i / Width * sizes.lineStride + i % Width * 2;
        sample[0] = (uint8_t)value;
        sample[1] = (uint8_t)(value >> 8);
    }
    if (JlsCodecEncodeBound(&request) > capacity) return Fail("encode bound", StatusInvalidArgument);
    int32_t status = JlsCodecEncode(&request, pixels, sizes.imageBytes, stream, capacity, length);
    if (status != StatusSuccess) return Fail("JlsCodecEncode", status);
    memset(decoded, 0xA5, sizeof decoded);
    status = JlsCodecDecode(stream, *length, decoded, sizes.imageBytes, &request);
    if (status != StatusSuccess) return Fail("JlsCodecDecode", status);
    if (request.maxval != 1000 || memcmp(decoded, pixels, sizes.imageBytes) != 0)
        return Fail("decoded image", StatusInvalidStream);
    return 0;
}

/* The toolkit's side of fltSave: the image's rows and the block they go into. */
typedef struct SaveSource {
    BitmapRecord bitmap; /* first, so that the callbacks find the rest from it */
    const uint8_t *rows;
    uint8_t block[Height * 8];
} SaveSource;

static int32_t JLS_STDCALL Prepare(BitmapRecord *source, BitmapRecord **prepared, int32_t bits, uint32_t *flags,
                                   uint8_t **block, int32_t height, int32_t pass1, int32_t pass2, int32_t *extra) {
    (void)bits, (void)flags, (void)height, (void)pass1, (void)pass2, (void)extra;
    *prepared = source;
    *block = ((SaveSource *)source)->block;
    return 1;
}

static int32_t JLS_STDCALL GetRows(BitmapRecord *source, BitmapRecord *prepared, uint8_t *destination,
                                   int32_t firstRow, int32_t rowCount, uint32_t flags, int32_t pass1, int32_t pass2,
                                   int32_t extra) {
    (void)prepared, (void)flags, (void)pass1, (void)pass2, (void)extra;
    memcpy(destination, ((SaveSource *)source)->rows + firstRow * 8, (size_t)rowCount * 8);
    return 1;
}

static int32_t JLS_STDCALL Release(BitmapRecord *source, BitmapRecord **prepared, uint32_t *flags, uint8_t **block,
                                   int32_t *extra) {
    (void)source, (void)prepared, (void)flags, (void)block, (void)extra;
    return 1;
}

static int32_t JLS_STDCALL StoreRow(int32_t context, BitmapRecord *bitmap, uint8_t *row, int32_t flags,
                                    int32_t index, int32_t count, int32_t user) {
    (void)context, (void)flags, (void)count, (void)user;
    return HostPutRow(bitmap, row, index, bitmap->bytesPerRow) > 0 ? 1 : 0;
}

/* An 8-bit grey image saved to a file with fltSave, queried with fltInfo through
 * a handle from HostOpen and loaded back with fltLoad into a bitmap from
 * HostCreateBitmap; saved to memory with fltSaveBuffer and loaded back with
 * fltLoadBuffer. */
static int FilterExports(const char *path) {
    uint8_t pixels[Height * 8], stream[2048], loaded[Height * 8], header[40];
    char16_t name[512];
    SaveSource source;
    SaveRecord save;
    LoadRecord load;
    FileInfoRecord info;
    InfoRecord query;
    BitmapRecord bitmap;
    int32_t handle, status, length = 0, width = Width, height = Height;
    uint16_t bits = 8;
    size_t i;
    for (i = 0; i < sizeof pixels; ++i) pixels[i] = i % 8 < Width ? (uint8_t)(100 + i % 8 + i / 8 % 3) : 0;
    for (i = 0; path[i] != 0 && i + 1 < sizeof name / sizeof name[0]; ++i) name[i] = (char16_t)(unsigned char)path[i];
    name[i] = 0;

    memset(&source, 0, sizeof source);
    source.bitmap.width = Width;
    source.bitmap.height = Height;
    source.bitmap.bitsPerPixel = 8;
    source.bitmap.bytesPerRow = 8;
    source.rows = pixels;
    memset(&save, 0, sizeof save);
    save.fileName = name;
    save.bitmap = &source.bitmap;
    save.bitsPerPixel = 8;
    save.formatCode = FormatJlsNonInterleaved;
    save.prepareImage = Prepare;
    save.getRows = GetRows;
    save.releaseImage = Release;
    status = fltSave(&save);
    if (status != StatusSuccess) return Fail("fltSave", status);

    handle = HostOpen(name, HostOpenReadFlags, HostOpenReadPermission);
    if (handle == -1) return Fail("HostOpen", StatusCannotOpen);
    memset(&info, 0, sizeof info);
    memset(&query, 0, sizeof query);
    query.fileHandle = handle;
    query.fileInfo = &info;
    status = fltInfo(&query);
    HostClose(handle);
    if (status != StatusSuccess) return Fail("fltInfo", status);
    if (info.width != Width || info.height != Height || info.bitsPerPixel != 8)
        return Fail("fltInfo's record", StatusInvalidStream);

    memset(&bitmap, 0, sizeof bitmap);
    if (HostCreateBitmap(&bitmap, (int32_t)sizeof bitmap, HostBitmapPlanes, Width, Height, 8, 0, HostBitmapUncompressed,
                         0, HostBitmapResolutionUnknown, HostBitmapResolutionUnknown) != 1)
        return Fail("HostCreateBitmap", StatusNoMemory);
    memset(&load, 0, sizeof load);
    load.fileName = name;
    load.bitmap = &bitmap;
    load.rowCallback = StoreRow;
    status = fltLoad(&load);
    for (i = 0; i < Height && status == StatusSuccess; ++i)
        if (HostGetRow(&bitmap, loaded + i * 8, (int32_t)i, 8) <= 0 || memcmp(loaded + i * 8, pixels + i * 8, Width) != 0)
            status = StatusInvalidStream;
    HostFreeBitmap(&bitmap);
    if (status != StatusSuccess) return Fail("fltLoad", status);

    memset(header, 0, sizeof header);
    header[0] = 40;
    memcpy(header + 4, &width, 4);
    memcpy(header + 8, &height, 4);
    header[12] = 1;
    memcpy(header + 14, &bits, 2);
    if (JlsSaveBufferOutputBytes(Width, Height, 8) > sizeof stream) return Fail("save size", StatusInvalidArgument);
    memcpy(loaded, pixels, sizeof pixels); /* the rows are the call's working memory */
    status = fltSaveBuffer(loaded, header, stream, &length, 0, 0, FormatJlsNonInterleaved, 0, 0);
    if (status != StatusSuccess) return Fail("fltSaveBuffer", status);
    if (JlsLoadBufferBytes(Width, Height, 1, 8, 8) > sizeof loaded) return Fail("load size", StatusInvalidArgument);
    status = fltLoadBuffer(stream, (uint32_t)length, loaded, 0, 0, 0, 8, 0, 0);
    if (status != StatusSuccess) return Fail("fltLoadBuffer", status);
    for (i = 0; i < Height; ++i)
        if (memcmp(loaded + i * 8, pixels + i * 8, Width) != 0) return Fail("loaded rows", StatusInvalidStream);
    return 0;
}

int main(int argc, char **argv) {
    uint8_t stream[4096];
    size_t length = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer STREAM-FILE\n");
        return 2;
    }
    if (CodecRoundTrip(stream, sizeof stream, &length) != 0 || FilterExports(argv[1]) != 0) return 1;
    printf("consumer: ok, library %s\n", JlsCodecVersion());
    return 0;
}
