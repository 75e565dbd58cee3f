// The tool's own reading of a JPEG-LS file's marker segments (SOI, frame header,
// preset parameters, first scan header) and of the coding parameters the codec
// takes from them, for `jls info` and for the maxval of decoded files.
#ifndef JLS_TOOL_STREAM_HEADERS_H
#define JLS_TOOL_STREAM_HEADERS_H

#include <cstdint>
#include <span>
#include <string>

namespace jls {

struct StreamHeaders {
    int32_t P = 0;   // sample precision
    int32_t X = 0;   // samples per line
    int32_t Y = 0;   // lines
    int32_t Nf = 0;  // components
    int32_t Ns = 0;  // components of the first scan
    int32_t NEAR = 0;
    int32_t ILV = 0;
    bool hasPreset = false;  // a preset-parameters segment of ID 1 was read
    // What the codec codes with: the preset segment's values, with MAXVAL and the
    // thresholds derived when it gives MAXVAL 0 or is missing.
    int32_t MAXVAL = 0;
    int32_t T1 = 0, T2 = 0, T3 = 0;
    int32_t RESET = 64;
};

// Default thresholds for MAXVAL and NEAR, each kept to 16 bits, a threshold
// outside its range falling back to the one before it.
void DefaultThresholds(int32_t maxval, int32_t nearValue, int32_t &t1, int32_t &t2, int32_t &t3);

// Reads the segments from the start of bytes up to the first scan header.
// Returns false with a reason when the bytes hold no such headers.
bool ParseStreamHeaders(std::span<const uint8_t> bytes, StreamHeaders &headers, std::string &reason);

}  // namespace jls

#endif  // JLS_TOOL_STREAM_HEADERS_H
