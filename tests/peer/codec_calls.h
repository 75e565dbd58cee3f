// The codec calls of jlsfilter/codec.h on Images: a request for an image, an
// encoding into a buffer of the bound's size, and the decodings into one block
// and row by row. Shared by the codec's unit tests and its peer tests.
#ifndef JLSFILTER_TESTS_PEER_CODEC_CALLS_H
#define JLSFILTER_TESTS_PEER_CODEC_CALLS_H

#include <jlsfilter/codec.h>

#include <cstdint>
#include <vector>

#include "../support/image.h"

namespace jlstest {

// An encoding request of the image's shape; the preset parameters left at 0
// ask for their defaults.
inline JlsCodecParameters CodecRequest(const Image &image, uint32_t ilv = 0, uint32_t nearValue = 0,
                                       uint32_t maxval = 0) {
    JlsCodecParameters request{};
    request.width = image.width;
    request.height = image.height;
    request.components = static_cast<uint32_t>(image.components);
    request.precision = static_cast<uint32_t>(image.bits);
    request.interleave = ilv;
    request.nearLossless = nearValue;
    request.maxval = maxval;
    return request;
}

struct CodecStream {
    int32_t status = 0;
    std::vector<uint8_t> bytes;
};

// Encodes the image's rows (lineStride layout) into a buffer of
// JlsCodecEncodeBound bytes.
inline CodecStream CodecEncode(const JlsCodecParameters &request, const Image &image) {
    const std::vector<uint8_t> rows = ToFilterRows(image, false);
    CodecStream stream;
    stream.bytes.resize(JlsCodecEncodeBound(&request));
    size_t written = 0;
    stream.status = JlsCodecEncode(&request, rows.data(), rows.size(), stream.bytes.data(), stream.bytes.size(), &written);
    stream.bytes.resize(written);
    return stream;
}

struct CodecImage {
    int32_t status = 0;
    JlsCodecParameters header{};
    Image image;
    std::vector<uint8_t> rows;  // as decoded, padding included
};

// Decodes a stream into one block sized by the public helper.
inline CodecImage CodecDecode(const std::vector<uint8_t> &stream) {
    CodecImage decoded;
    decoded.status = JlsCodecReadHeader(stream.data(), stream.size(), &decoded.header);
    if (decoded.status != StatusSuccess) return decoded;
    const JlsCodecParameters &h = decoded.header;
    JlsBufferSizes sizes;
    decoded.status = JlsComputeBufferSizes(h.width, h.height, h.components, h.precision, &sizes);
    if (decoded.status != StatusSuccess) return decoded;
    decoded.rows.assign(sizes.imageBytes, 0xA5);  // padding must come back as zeros
    decoded.status = JlsCodecDecode(stream.data(), stream.size(), decoded.rows.data(), decoded.rows.size(), &decoded.header);
    decoded.image = FromFilterRows(decoded.rows.data(), h.width, h.height, static_cast<int>(h.components),
                                   static_cast<int>(h.precision), false);
    return decoded;
}

// Decodes a stream row by row, collecting the rows in the order the sink gets
// them; rowOrderKept is false when a row came out of turn.
struct CodecRows {
    int32_t status = 0;
    std::vector<uint8_t> rows;
    uint32_t stride = 0;
    uint32_t nextRow = 0;
    bool rowOrderKept = true;
};

inline int32_t CollectRow(void *context, const uint8_t *row, uint32_t rowIndex) {
    CodecRows *collected = static_cast<CodecRows *>(context);
    if (rowIndex != collected->nextRow) collected->rowOrderKept = false;
    collected->rows.insert(collected->rows.end(), row, row + collected->stride);
    collected->nextRow = rowIndex + 1;
    return StatusSuccess;
}

inline CodecRows CodecDecodeRows(const std::vector<uint8_t> &stream) {
    CodecRows collected;
    JlsCodecParameters header{};
    JlsBufferSizes sizes{};
    if (JlsCodecReadHeader(stream.data(), stream.size(), &header) == StatusSuccess &&
        JlsComputeBufferSizes(header.width, header.height, header.components, header.precision, &sizes) ==
            StatusSuccess)
        collected.stride = sizes.lineStride;
    collected.status = JlsCodecDecodeRows(stream.data(), stream.size(), CollectRow, &collected, &header);
    return collected;
}

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_PEER_CODEC_CALLS_H
