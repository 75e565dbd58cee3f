// Test side of the save exports: a toolkit image behind fltSave's three
// callbacks, the information header of fltSaveBuffer, and small image helpers
// shared by the save, conformance-encode and round-trip tests.
#ifndef JLSFILTER_TESTS_SAVE_TOOLKIT_H
#define JLSFILTER_TESTS_SAVE_TOOLKIT_H

#include <jlsfilter/jlsfilter.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace savetest {

// Bytes of one padded row, from the public size helper: 12-bit rows are
// packed, two samples in three bytes. 0 for a width the helper refuses.
inline uint32_t RowBytes(int32_t width, int32_t bitsPerPixel) {
    return JlsSaveBufferPixelBytes(static_cast<uint32_t>(width), 1, bitsPerPixel);
}

// An image as the save exports take it: rows top first, each padded; samples in
// component order; 16-bit samples little-endian; 12-bit rows packed.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 8;
    std::vector<uint8_t> rows;

    Image() = default;
    Image(int32_t w, int32_t h, int32_t bits)
        : width(w), height(h), bitsPerPixel(bits), rows(static_cast<size_t>(RowBytes(w, bits)) * h, 0) {}

    uint32_t Stride() const { return RowBytes(width, bitsPerPixel); }
    int32_t Components() const { return bitsPerPixel == 24 ? 3 : 1; }
    int32_t MaxValue() const { return bitsPerPixel == 24 ? 255 : (1 << bitsPerPixel) - 1; }

    int32_t Get(int32_t x, int32_t y, int32_t c = 0) const {
        const uint8_t *row = rows.data() + static_cast<size_t>(y) * Stride();
        switch (bitsPerPixel) {
        case 8: return row[x];
        case 24: return row[3 * x + c];
        case 16: return row[2 * x] | (row[2 * x + 1] << 8);
        default: {
            const uint8_t *group = row + 3 * (x / 2);
            const uint32_t v = group[0] | (group[1] << 8) | (x % 2 ? group[2] << 16 : 0);
            return static_cast<int32_t>(x % 2 ? (v >> 12) & 0xFFF : v & 0xFFF);
        }
        }
    }

    void Set(int32_t x, int32_t y, int32_t value, int32_t c = 0) {
        uint8_t *row = rows.data() + static_cast<size_t>(y) * Stride();
        switch (bitsPerPixel) {
        case 8: row[x] = static_cast<uint8_t>(value); break;
        case 24: row[3 * x + c] = static_cast<uint8_t>(value); break;
        case 16:
            row[2 * x] = static_cast<uint8_t>(value);
            row[2 * x + 1] = static_cast<uint8_t>(value >> 8);
            break;
        default: {
            uint8_t *group = row + 3 * (x / 2);
            if (x % 2 == 0) {
                group[0] = static_cast<uint8_t>(value);
                group[1] = static_cast<uint8_t>((group[1] & 0xF0) | ((value >> 8) & 0x0F));
            } else {
                group[1] = static_cast<uint8_t>((group[1] & 0x0F) | ((value & 0x0F) << 4));
                group[2] = static_cast<uint8_t>(value >> 4);
            }
        }
        }
    }
};

// Passes when both images have the same shape and no sample of actual lies
// further than tolerance from expected's; otherwise fails with the shape or the
// first sample out of tolerance.
inline ::testing::AssertionResult SamplesWithin(const Image &expected, const Image &actual, int32_t tolerance) {
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.bitsPerPixel != actual.bitsPerPixel)
        return ::testing::AssertionFailure()
               << "shapes differ: " << expected.width << "x" << expected.height << " at " << expected.bitsPerPixel
               << " bits against " << actual.width << "x" << actual.height << " at " << actual.bitsPerPixel;
    for (int32_t y = 0; y < expected.height; ++y)
        for (int32_t x = 0; x < expected.width; ++x)
            for (int32_t c = 0; c < expected.Components(); ++c)
                if (std::abs(expected.Get(x, y, c) - actual.Get(x, y, c)) > tolerance)
                    return ::testing::AssertionFailure()
                           << "sample x " << x << " y " << y << " component " << c << ": " << actual.Get(x, y, c)
                           << " where " << expected.Get(x, y, c) << " was saved (tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

enum class Content { Noise, Flat, Gradient, Blocks };

inline Image MakeImage(int32_t width, int32_t height, int32_t bits, Content content, uint32_t seed = 1) {
    Image image(width, height, bits);
    std::mt19937 rng(seed);
    const int32_t top = image.MaxValue();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t c = 0; c < image.Components(); ++c) {
                int32_t v = 0;
                switch (content) {
                case Content::Noise: v = static_cast<int32_t>(rng() % static_cast<uint32_t>(top + 1)); break;
                case Content::Flat: v = top / 3; break;
                case Content::Gradient: v = ((x * 7 + y * 3 + c * 50) * (top / 255 + 1)) % (top + 1); break;
                case Content::Blocks:
                    v = ((x / 5 + y / 3 + c) % 3 == 0) ? top : ((x / 5) % 2 ? 0 : top / 2);
                    if (rng() % 17 == 0) v = static_cast<int32_t>(rng() % static_cast<uint32_t>(top + 1));
                    break;
                }
                image.Set(x, y, v, c);
            }
    return image;
}

// A 40-byte bitmap information header for fltSaveBuffer.
inline std::vector<uint8_t> InfoHeader(int32_t width, int32_t height, int32_t bitsPerPixel) {
    std::vector<uint8_t> header(40, 0);
    const int32_t size = 40;
    const uint16_t bits = static_cast<uint16_t>(bitsPerPixel);
    std::memcpy(header.data(), &size, 4);
    std::memcpy(header.data() + 4, &width, 4);
    std::memcpy(header.data() + 8, &height, 4);
    std::memcpy(header.data() + 14, &bits, 2);
    return header;
}

inline int32_t FormatCode(int32_t ilv) {
    return ilv == 1 ? FormatJlsLineInterleaved : ilv == 2 ? FormatJlsSampleInterleaved : FormatJlsNonInterleaved;
}

// fltSaveBuffer into an output buffer of the assumed capacity (the padded image
// size, plus a guard band that must stay untouched); answers the status and
// fills *stream on success.
inline int32_t SaveToBuffer(Image image, int32_t nearValue, int32_t ilv, std::vector<uint8_t> *stream,
                            int32_t headerHeight = 0) {
    const std::vector<uint8_t> header = InfoHeader(image.width, headerHeight ? headerHeight : image.height,
                                                   image.bitsPerPixel);
    // The capacity the filter assumes: whole bytes per sample, rows padded to 4
    // (so 12-bit samples count two bytes each here, although rows come packed).
    const size_t capacity = JlsSaveBufferOutputBytes(static_cast<uint32_t>(image.width),
                                                     static_cast<uint32_t>(image.height), image.bitsPerPixel);
    const size_t guard = 64;
    std::vector<uint8_t> output(capacity + guard, 0xA7);
    int32_t length = -1;
    const int32_t status = fltSaveBuffer(image.rows.data(), header.data(), output.data(), &length, nearValue, 0,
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
        t.prepared.bytesPerRow = t.bytesPerRow ? t.bytesPerRow : static_cast<int32_t>(t.image.Stride());
        t.prepared.storageKind = t.storageKind;
        t.block.assign(static_cast<size_t>(t.image.Stride()) * t.image.height, 0);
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
        const size_t stride = t.image.Stride();
        std::memcpy(destination, t.image.rows.data() + stride * first, stride * count);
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
        source = BitmapRecord{};
        source.width = image.width;
        source.height = image.height;
        source.bitsPerPixel = image.bitsPerPixel;
        std::u16string name(path.begin(), path.end());
        SaveRecord record{};
        record.fileName = name.c_str();
        record.bitmap = &source;
        record.bitsPerPixel = bitsPerPixel ? bitsPerPixel : image.bitsPerPixel;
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
