// Test side of the save exports: a toolkit image behind fltSave's three
// callbacks, fltSaveBuffer into a guarded buffer, and the comparison of images,
// shared by the save, conformance-encode, round-trip and fault-sweep tests.
// Images are the one test image type; a save request's bits per pixel is 8, 12
// (rows packed) or 16 for grey and 24 for three 8-bit components.
#ifndef JLSFILTER_TESTS_SAVE_TOOLKIT_H
#define JLSFILTER_TESTS_SAVE_TOOLKIT_H

#include <jlsfilter/jlsfilter.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "peer/filter_roads.h"
#include "support/image.h"
#include "support/image_checks.h"
#include "support/temp_dir.h"

namespace savetest {

using jlstest::Image;
using jlstest::Pattern;

// An image for a save request of bitsPerPixel, filled with pattern.
inline Image SaveImage(int32_t width, int32_t height, int32_t bitsPerPixel, Pattern pattern, uint32_t seed = 1) {
    const int components = bitsPerPixel == 24 ? 3 : 1;
    return jlstest::MakeImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height), components,
                              bitsPerPixel == 24 ? 8 : bitsPerPixel, pattern, seed);
}

// An all-zero image for a save request of bitsPerPixel.
inline Image BlankSaveImage(int32_t width, int32_t height, int32_t bitsPerPixel) {
    return jlstest::BlankImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                               bitsPerPixel == 24 ? 3 : 1, bitsPerPixel == 24 ? 8 : bitsPerPixel);
}

// The rows the save exports take for the image: padded to 4 bytes, 12-bit rows packed.
inline std::vector<uint8_t> SaveRows(const Image &image) {
    return jlstest::ToFilterRows(image, jlstest::SaveBitsPerPixel(image) == 12);
}

using jlstest::SamplesWithin;

inline int32_t FormatCode(int32_t ilv) {
    return ilv == 1 ? FormatJlsLineInterleaved : ilv == 2 ? FormatJlsSampleInterleaved : FormatJlsNonInterleaved;
}

// fltSaveBuffer into an output buffer of the assumed capacity (the padded image
// size, plus a guard band that must stay untouched); answers the status and
// fills *stream on success.
inline int32_t SaveToBuffer(const Image &image, int32_t nearValue, int32_t ilv, std::vector<uint8_t> *stream,
                            int32_t headerHeight = 0) {
    const int32_t bitsPerPixel = jlstest::SaveBitsPerPixel(image);
    const int32_t width = static_cast<int32_t>(image.width), height = static_cast<int32_t>(image.height);
    const std::vector<uint8_t> header =
        jlstest::BitmapInfoHeader(width, headerHeight ? headerHeight : height, static_cast<uint16_t>(bitsPerPixel));
    std::vector<uint8_t> rows = SaveRows(image);  // working memory of the call
    // The capacity the filter assumes: whole bytes per sample, rows padded to 4
    // (so 12-bit samples count two bytes each here, although rows come packed).
    const size_t capacity = JlsSaveBufferOutputBytes(image.width, image.height, bitsPerPixel);
    const size_t guard = 64;
    std::vector<uint8_t> output(capacity + guard, 0xA7);
    int32_t length = -1;
    const int32_t status = fltSaveBuffer(rows.data(), header.data(), output.data(), &length, nearValue, 0,
                                         FormatCode(ilv), 0, 0);
    for (size_t i = capacity; i < output.size(); ++i) {
        EXPECT_EQ(output[i], 0xA7) << "written past the capacity at " << i;
        if (output[i] != 0xA7) break;
    }
    if (status != StatusSuccess) {
        EXPECT_EQ(length, 0);
        return status;
    }
    stream->assign(output.begin(), output.begin() + length);
    return status;
}

// A toolkit image behind the three callbacks of fltSave. The callbacks carry no
// context pointer, so the image in use is process-wide.
struct Toolkit {
    Image image;
    std::optional<int32_t> declaredWidth, declaredHeight;  // the source bitmap's, when not the image's
    std::vector<uint8_t> rows;                        // the image in the save layout, while saving
    uint32_t stride = 0;
    int32_t storageKind = 0;
    int32_t prepareAnswer = 1;
    int32_t failGetRowsCall = 0;  // 1-based call of getRows that answers 9
    int32_t bytesPerRow = 0;      // the prepared bitmap's row size; 0: the image's stride
    BitmapRecord source{};
    BitmapRecord prepared{};
    std::vector<uint8_t> block;
    int32_t prepareCalls = 0, releaseCalls = 0;
    std::vector<std::pair<int32_t, int32_t>> rowsAsked;  // (first row, row count)
    uint32_t flagsSeen = 0;
    bool extraSeen = true;

    static Toolkit *&Current() {
        static Toolkit *current = nullptr;
        return current;
    }

    static int32_t JLS_STDCALL Prepare(BitmapRecord *src, BitmapRecord **prepared, int32_t, uint32_t *flags,
                                       uint8_t **block, int32_t height, int32_t, int32_t, int32_t *extra) {
        Toolkit &t = *Current();
        ++t.prepareCalls;
        t.flagsSeen = *flags;
        if (src != &t.source || height != t.source.height) return -777;
        if (t.prepareAnswer != 1) return t.prepareAnswer;
        t.prepared = t.source;
        t.prepared.bytesPerRow = t.bytesPerRow ? t.bytesPerRow : static_cast<int32_t>(t.stride);
        t.prepared.storageKind = t.storageKind;
        t.block.assign(t.rows.size(), 0);
        *prepared = &t.prepared;
        *block = t.block.data();
        *extra = 4242;
        return 1;
    }

    static int32_t JLS_STDCALL GetRows(BitmapRecord *, BitmapRecord *prepared, uint8_t *destination, int32_t first,
                                       int32_t count, uint32_t, int32_t, int32_t, int32_t extra) {
        Toolkit &t = *Current();
        t.rowsAsked.emplace_back(first, count);
        t.extraSeen = t.extraSeen && extra == 4242 && prepared == &t.prepared;
        if (t.failGetRowsCall == static_cast<int32_t>(t.rowsAsked.size())) return 9;
        std::memcpy(destination, t.rows.data() + size_t{t.stride} * static_cast<size_t>(first),
                    size_t{t.stride} * static_cast<size_t>(count));
        return 1;
    }

    static int32_t JLS_STDCALL Release(BitmapRecord *, BitmapRecord **prepared, uint32_t *, uint8_t **block,
                                       int32_t *) {
        Toolkit &t = *Current();
        ++t.releaseCalls;
        *prepared = nullptr;
        *block = nullptr;
        return 1;
    }

    // Saves image into path through fltSave.
    int32_t Save(const std::string &path, int32_t quality, int32_t formatCode, int32_t bitsPerPixel = 0) {
        Current() = this;
        const int32_t imageBits = jlstest::SaveBitsPerPixel(image);
        rows = SaveRows(image);
        stride = static_cast<uint32_t>(jlstest::FilterRowBytes(image, imageBits == 12));
        source = BitmapRecord{};
        source.width = declaredWidth.value_or(static_cast<int32_t>(image.width));
        source.height = declaredHeight.value_or(static_cast<int32_t>(image.height));
        source.bitsPerPixel = imageBits;
        std::u16string name(path.begin(), path.end());
        SaveRecord record{};
        record.fileName = name.c_str();
        record.bitmap = &source;
        record.bitsPerPixel = bitsPerPixel ? bitsPerPixel : imageBits;
        record.formatCode = formatCode;
        record.quality = quality;
        record.prepareImage = Prepare;
        record.getRows = GetRows;
        record.releaseImage = Release;
        const int32_t status = fltSave(&record);
        Current() = nullptr;
        return status;
    }
};


}  // namespace savetest

#endif  // JLSFILTER_TESTS_SAVE_TOOLKIT_H
