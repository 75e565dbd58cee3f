/*
 * Walks the marker segments of a byte span from the start up to the first scan header, and fills
 * in the coding parameters found on the way. Each segment's length gives the position of the next,
 * so the walk moves only forward and every read stays within a segment already checked against the
 * span. Default thresholds are worked out at the scan header, because they need both the frame's
 * precision and the scan's NEAR.
 */
#include "stream_headers.h"

#include <algorithm>

namespace jls {
namespace {

// Does no bounds check, so the caller must know that at + 1 is inside b. Bytes 03 E8 give 1000.
int32_t Big16(std::span<const uint8_t> b, size_t at) { return int32_t(b[at]) << 8 | b[at + 1]; }

// v when lo <= v <= maxval, else lo; stored in 16 bits.
int32_t ClampThreshold(int32_t v, int32_t lo, int32_t maxval) {
    // A value above maxval falls back to lo, not to maxval: 300 with lo 3 and maxval 255 gives 3.
    return (v < lo || v > maxval) ? lo & 0xFFFF : v & 0xFFFF;
}

}  // namespace

void DefaultThresholds(int32_t maxval, int32_t nearValue, int32_t &t1, int32_t &t2, int32_t &t3) {
    if (maxval >= 128) {
        // For maxval 255 and NEAR 0 the factor is 383 / 256 = 1, giving thresholds 3, 7 and 21.
        // From 4095 up it stays at 16.
        const int32_t factor = (std::min(maxval, 4095) + 128) / 256;
        t1 = ClampThreshold(factor + 2 + 3 * nearValue, nearValue + 1, maxval);
        t2 = ClampThreshold(4 * factor + 3 + 5 * nearValue, t1, maxval);
        t3 = ClampThreshold(17 * factor + 4 + 7 * nearValue, t2, maxval);
    } else {
        // Small ranges shrink the thresholds instead: maxval 15 gives factor 16, the quotients
        // drop to 0, 0 and 1, and the minimums 2, 3 and 4 apply.
        const int32_t factor = 256 / (maxval + 1);
        t1 = ClampThreshold(std::max(2, 3 / factor + 3 * nearValue), nearValue + 1, maxval);
        t2 = ClampThreshold(std::max(3, 7 / factor + 5 * nearValue), t1, maxval);
        t3 = ClampThreshold(std::max(4, 21 / factor + 7 * nearValue), t2, maxval);
    }
}

bool ParseStreamHeaders(std::span<const uint8_t> bytes, StreamHeaders &h, std::string &reason) {
    h = StreamHeaders{};
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        reason = "no start-of-image marker";
        return false;
    }
    int32_t presetMaxval = 0;
    bool sawFrame = false;
    size_t p = 2;
    for (;;) {
        if (p + 4 > bytes.size()) {
            reason = "the headers end before a scan header";
            return false;
        }
        if (bytes[p] != 0xFF) {
            reason = "no marker at byte " + std::to_string(p);
            return false;
        }
        const uint8_t code = bytes[p + 1];
        const size_t length = size_t(Big16(bytes, p + 2));
        const size_t params = p + 4;
        // The length counts its own two bytes but not the marker's two.
        const size_t next = p + 2 + length;
        // A length below 2 must stop here, or the subtraction for paramBytes would wrap around.
        if (length < 2 || next > bytes.size()) {
            reason = "segment at byte " + std::to_string(p) + " runs past the end of the headers";
            return false;
        }
        const size_t paramBytes = length - 2;
        switch (code) {
        case 0xF7:  // frame header
            // A frame header this short is passed over with sawFrame still false, so the scan
            // header is refused unless another frame header follows.
            if (paramBytes < 6) break;
            h.P = bytes[params];
            h.Y = Big16(bytes, params + 1);
            h.X = Big16(bytes, params + 3);
            h.Nf = bytes[params + 5];
            sawFrame = true;
            break;
        case 0xF8:  // preset parameters: only ID 1 carries coding parameters
            if (paramBytes < 1) break;
            if (bytes[params] != 1) {
                reason = "preset-parameters segment of ID " + std::to_string(bytes[params]);
                return false;
            }
            if (paramBytes < 11) {
                reason = "preset-parameters segment too short";
                return false;
            }
            h.hasPreset = true;
            presetMaxval = Big16(bytes, params + 1);
            h.T1 = Big16(bytes, params + 3);
            h.T2 = Big16(bytes, params + 5);
            h.T3 = Big16(bytes, params + 7);
            h.RESET = Big16(bytes, params + 9);
            break;
        case 0xDA: {  // scan header: the reading ends here
            // Needs the count byte, two bytes per component, then NEAR and ILV: 9 bytes for three
            // components.
            if (paramBytes < 1 || paramBytes < size_t(1 + 2 * bytes[params] + 2)) {
                reason = "scan header too short";
                return false;
            }
            h.Ns = bytes[params];
            h.NEAR = bytes[params + 1 + 2 * size_t(h.Ns)];
            h.ILV = bytes[params + 2 + 2 * size_t(h.Ns)];
            if (!sawFrame) {
                reason = "no frame header before the scan header";
                return false;
            }
            if (presetMaxval == 0) {
                // The min keeps the shift within 32 bits whatever precision byte was read; P 12
                // gives 4095.
                h.MAXVAL = int32_t((1u << std::min(h.P, 16)) - 1) & 0xFFFF;
                DefaultThresholds(h.MAXVAL, h.NEAR, h.T1, h.T2, h.T3);
            } else {
                h.MAXVAL = presetMaxval;
            }
            return true;
        }
        case 0xE0: case 0xE7: case 0xE8: case 0xFE:  // application data and comments
            break;
        default:
            reason = "marker 0xFF" + std::string(1, "0123456789ABCDEF"[code >> 4]) +
                     std::string(1, "0123456789ABCDEF"[code & 15]) + " is not accepted before the scan";
            return false;
        }
        p = next;
    }
}

}  // namespace jls
