/* A program built against an installed jlsfilter, in C: the codec calls at a
 * precision the filter's table does not have, then the exports as the toolkit
 * calls them (fltInfo through a handle from HostOpen, fltLoadBuffer). Writes a
 * stream into the file named by its argument; prints "consumer: ok" and exits 0
 * when every answer is the expected one. */
#include <jlsfilter/codec.h>
#include <jlsfilter/toolkit.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { Width = 7, Height = 3 };

static int Fail(const char *step, int32_t status) {
    const char *name = JlsStatusName(status);
    fprintf(stderr, "consumer: %s: %d (%s)\n", step, (int)status, name != NULL ? name : "?");
    return 1;
}

/* A 10-bit grey image with MAXVAL 1000 through the codec calls and back. */
static int CodecRoundTrip(uint8_t *stream, size_t capacity, size_t *length) {
    JlsCodecParameters request;
    JlsBufferSizes sizes;
    uint8_t pixels[64], decoded[64];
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

/* An 8-bit stream written to a file, queried with fltInfo and decoded with
 * fltLoadBuffer. */
static int FilterExports(const char *path) {
    JlsCodecParameters request;
    uint8_t pixels[Width * Height * 2], stream[2048], loaded[64];
    char16_t name[512];
    FileInfoRecord info;
    InfoRecord record;
    size_t length = 0, i;
    FILE *file;
    int32_t handle, status;
    memset(&request, 0, sizeof request);
    request.width = Width;
    request.height = Height;
    request.components = 1;
    request.precision = 8;
    memset(pixels, 0, sizeof pixels);
    for (i = 0; i < sizeof pixels; ++i) pixels[i] = (uint8_t)(i * 13);
    status = JlsCodecEncode(&request, pixels, sizeof pixels, stream, sizeof stream, &length);
    if (status != StatusSuccess) return Fail("JlsCodecEncode 8-bit", status);
    file = fopen(path, "wb");
    if (file == NULL || fwrite(stream, 1, length, file) != length || fclose(file) != 0)
        return Fail("writing the stream file", StatusWriteFailed);
    for (i = 0; path[i] != 0 && i + 1 < sizeof name / sizeof name[0]; ++i) name[i] = (char16_t)(unsigned char)path[i];
    name[i] = 0;

    handle = HostOpen(name, HostOpenReadFlags, HostOpenReadPermission);
    if (handle == -1) return Fail("HostOpen", StatusCannotOpen);
    memset(&info, 0, sizeof info);
    memset(&record, 0, sizeof record);
    record.fileHandle = handle;
    record.fileInfo = &info;
    status = fltInfo(&record);
    HostClose(handle);
    if (status != StatusSuccess) return Fail("fltInfo", status);
    if (info.width != Width || info.height != Height || info.bitsPerPixel != 8)
        return Fail("fltInfo's record", StatusInvalidStream);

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
    puts("consumer: ok");
    return 0;
}
