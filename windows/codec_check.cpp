// The codec calls as a Windows program links them, from the static library
// jlsfilter_codec (the DLL exports the five filter functions only): a 10-bit
// grey image with MAXVAL 1000 and a 16-bit colour one, encoded, decoded into one
// block and row by row, each compared with its source. Prints one line per
// failure and exits 1 when any.
#include <jlsfilter/codec.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failures = 0;

void Check(bool ok, const char *what) {
    if (!ok) {
        std::printf("codec_check: %s\n", what);
        ++failures;
    }
}

struct Rows {
    std::vector<uint8_t> bytes;
    uint32_t stride;
};

int32_t CollectRow(void *context, const uint8_t *row, uint32_t) {
    Rows *rows = static_cast<Rows *>(context);
    rows->bytes.insert(rows->bytes.end(), row, row + rows->stride);
    return StatusSuccess;
}

void RoundTrip(uint32_t components, uint32_t precision, uint32_t interleave, uint32_t maxval) {
    JlsCodecParameters request = {};
    request.width = 11;
    request.height = 5;
    request.components = components;
    request.precision = precision;
    request.interleave = interleave;
    request.maxval = maxval;
    JlsBufferSizes sizes;
    Check(JlsComputeBufferSizes(11, 5, components, precision, &sizes) == StatusSuccess, "buffer sizes");
    std::vector<uint8_t> pixels(sizes.imageBytes, 0);
    const uint32_t top = maxval != 0 ? maxval : (1u << precision) - 1;
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t i = 0; i < 11 * components; ++i) {
            const uint32_t value = (y * 977 + i * 131) % (top + 1);
            uint8_t *sample = pixels.data() + y * sizes.lineStride + i * sizes.sampleBytes;
            sample[0] = static_cast<uint8_t>(value);
            if (sizes.sampleBytes == 2) sample[1] = static_cast<uint8_t>(value >> 8);
        }
    }
    std::vector<uint8_t> stream(JlsCodecEncodeBound(&request));
    size_t written = 0;
    Check(JlsCodecEncode(&request, pixels.data(), pixels.size(), stream.data(), stream.size(), &written) ==
              StatusSuccess,
          "encode");
    stream.resize(written);
    std::vector<uint8_t> decoded(sizes.imageBytes, 0xA5);
    JlsCodecParameters header = {};
    Check(JlsCodecDecode(stream.data(), stream.size(), decoded.data(), decoded.size(), &header) == StatusSuccess,
          "decode");
    Check(decoded == pixels, "decoded pixels differ");
    Check(header.maxval == top && header.precision == precision, "decoded header");
    Rows rows = {{}, sizes.lineStride};
    Check(JlsCodecDecodeRows(stream.data(), stream.size(), CollectRow, &rows, nullptr) == StatusSuccess,
          "decode rows");
    Check(rows.bytes == pixels, "rows differ");
}

}  // namespace

int main() {
    RoundTrip(1, 10, 0, 1000);
    RoundTrip(3, 16, 0, 0);
    RoundTrip(3, 12, 2, 3000);
    if (failures == 0) std::printf("codec_check: ok\n");
    return failures == 0 ? 0 : 1;
}
