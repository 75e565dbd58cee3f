// The codec's listing of the segments in front of the first scan: which
// application segments, preset-parameters segments and comments a stream has.
#include <jlsfilter/codec.h>

#include "codestream/markers.h"

namespace {

uint32_t ReadBigEndian16(const uint8_t *at) { return static_cast<uint32_t>(at[0]) << 8 | at[1]; }

}  // namespace

int32_t JlsCodecListSegments(const uint8_t *stream, size_t length, JlsCodecSegments *segments) {
    if (segments == nullptr) return StatusInvalidArgument;
    const JlsCodecSegments none = {};
    *segments = none;
    JlsCodecParameters parameters;
    const int32_t status = JlsCodecReadHeader(stream, length, &parameters);
    if (status != StatusSuccess) return status;
    // The header read has checked every segment up to the scan header: each
    // marker and length lies inside the stream.
    JlsCodecSegments found = none;
    size_t at = 2;  // past the start of image
    while (at + 4 <= length) {
        if (stream[at] != JlsMarkerPrefix) return StatusInvalidStream;
        const uint8_t code = stream[at + 1];
        if (code == JlsMarkerPrefix) {  // fill byte
            ++at;
            continue;
        }
        if (code == JlsMarkerSOS) break;
        const uint32_t segmentLength = ReadBigEndian16(stream + at + 2);
        if (segmentLength < 2 || at + 2 + segmentLength > length) return StatusInvalidStream;
        if (code >= JlsMarkerAPP0 && code <= JlsMarkerAPP0 + 15) found.applicationMarkers |= 1u << (code - JlsMarkerAPP0);
        if (code == JlsMarkerLSE) ++found.presetSegments;
        if (code == JlsMarkerCOM && found.commentCount++ == 0) {
            found.commentOffset = at + 4;
            found.commentLength = segmentLength - 2;
        }
        at += 2 + segmentLength;
    }
    *segments = found;
    return StatusSuccess;
}
