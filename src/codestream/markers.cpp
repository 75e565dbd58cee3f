// Marker segments: the header reader, the header writers and the scan location.
#include "codestream/markers.h"

#include <string.h>

#include <jlsfilter/jlsfilter.h>

#include "codestream/color_transform.h"
#include "host/host.h"

namespace {

uint16_t ReadBigEndian16(const uint8_t *bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint8_t *WriteBigEndian16(uint8_t *out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    return out + 2;
}

uint8_t *WriteMarker(uint8_t *out, uint8_t code) {
    out[0] = JlsMarkerPrefix;
    out[1] = code;
    return out + 2;
}

// True when the first bytes are a start of image as far as they go; a shorter
// input is judged by the bytes it has.
bool StartsWithSoi(const uint8_t *bytes, uint32_t count) {
    if (count >= 1 && bytes[0] != JlsMarkerPrefix) return false;
    if (count >= 2 && bytes[1] != JlsMarkerSOI) return false;
    return true;
}

bool IsSkippedSegment(uint8_t code) {
    return code == JlsMarkerAPP0 || code == JlsMarkerAPP7 || code == JlsMarkerAPP8 ||
           code == JlsMarkerCOM;
}

// Parameter bytes (after the length field) each accepted segment reads; for a
// scan header, ns is its component count (read only when available >= 1).
uint64_t ParameterBytesRead(uint8_t code, uint32_t ns, uint64_t available) {
    switch (code) {
    case JlsMarkerSOF55: return 6;  // P, Y, X, Nf
    case JlsMarkerSOS:
        // Ns, then Ns selector pairs, NEAR and ILV; Ns itself must be readable.
        return available < 1 ? 1 : 3 + 2 * static_cast<uint64_t>(ns);
    case JlsMarkerLSE: return 11;  // shortened to 1 below when the ID is not 1
    default: return 0;
    }
}

void TakeSegment(JlsState *state, uint8_t code, const uint8_t *parameters) {
    if (code == JlsMarkerSOS) {
        const uint32_t ns = parameters[0];
        state->Ns = static_cast<uint8_t>(ns);
        state->scanNear = parameters[1 + 2 * ns];
        state->ILV = parameters[2 + 2 * ns];
    } else if (code == JlsMarkerSOF55) {
        state->P = parameters[0];
        state->Y = ReadBigEndian16(parameters + 1);
        state->X = ReadBigEndian16(parameters + 3);
        state->Nf = parameters[5];
    } else if (code == JlsMarkerLSE) {
        JlsParsePresetParameters(state, parameters);
    } else if (code == JlsMarkerAPP8) {
        JlsReadColorTransformSegment(state, parameters);
    }
}

// The parameter bytes read of the segment with that code and length whose
// parameters start at offset `at`, available of them in the stream; false when
// the first of them cannot be read.
bool WantedParameterBytes(const JlsHeaderSource *source, uint8_t code, uint32_t length, uint64_t at,
                          uint64_t available, uint64_t *wanted) {
    // An APP8 segment of this length may name a colour transform.
    if (code == JlsMarkerAPP8 && length == JlsColorTransformSegmentLength) {
        *wanted = length - 2;
        return true;
    }
    *wanted = ParameterBytesRead(code, 0, available);
    if (available < 1 || (code != JlsMarkerSOS && code != JlsMarkerLSE)) return true;
    const uint8_t *first = source->bytesAt(source->context, at, 1);
    if (first == nullptr) return false;
    if (code == JlsMarkerSOS) *wanted = ParameterBytesRead(code, first[0], available);
    if (code == JlsMarkerLSE && first[0] != JlsPresetCodingParametersId) *wanted = 1;
    return true;
}

struct MemoryBytes {
    const uint8_t *bytes;
};

const uint8_t *MemoryBytesAt(void *context, uint64_t offset, uint32_t) {
    return static_cast<const MemoryBytes *>(context)->bytes + offset;
}

}  // namespace

void JlsParsePresetParameters(JlsState *state, const uint8_t *parameters) {
    state->presetId = parameters[0];
    if (state->presetId != JlsPresetCodingParametersId) return;
    state->presetMaxval = ReadBigEndian16(parameters + 1);
    state->T1 = ReadBigEndian16(parameters + 3);
    state->T2 = ReadBigEndian16(parameters + 5);
    state->T3 = ReadBigEndian16(parameters + 7);
    state->presetReset = ReadBigEndian16(parameters + 9);
}

int32_t JlsParseHeaders(JlsState *state, const uint8_t *bytes, uint32_t count) {
    MemoryBytes memory = {bytes};
    const JlsHeaderSource source = {MemoryBytesAt, &memory, count};
    return JlsParseHeadersFrom(state, &source);
}

int32_t JlsParseHeadersFrom(JlsState *state, const JlsHeaderSource *source) {
    const uint64_t count = source->length;
    // Each piece is asked for just before it is used: a file source may move
    // its window for the next one.
    const auto at = [source](uint64_t offset, uint32_t n) { return source->bytesAt(source->context, offset, n); };
    if (count >= 1) {
        const uint8_t *soi = at(0, count >= 2 ? 2 : 1);
        if (soi == nullptr) return StatusReadFailed;
        if (!StartsWithSoi(soi, count >= 2 ? 2 : 1)) return StatusInvalidStream;
    }
    if (count <= 2) return StatusNoCodedData;

    // Positions are 64-bit so that a length near the end of a 4 GiB stream
    // cannot wrap; every byte read is checked against count first.
    bool lseSeen = false;
    bool sosSeen = false;
    uint64_t p = 2;
    uint64_t next = p;
    for (;;) {
        const uint32_t headBytes = static_cast<uint32_t>(count - p < 4 ? count - p : 4);
        const uint8_t *head = at(p, headBytes);
        if (head == nullptr) return StatusReadFailed;
        if (head[0] != JlsMarkerPrefix) return StatusInvalidStream;
        if (p + 2 > count) break;  // the code is cut off: the headers end early
        const uint8_t code = head[1];
        if (code != JlsMarkerSOF55 && code != JlsMarkerSOS && code != JlsMarkerLSE &&
            !IsSkippedSegment(code))
            return StatusInvalidStream;
        if (p + 4 > count) break;  // the length is cut off
        const uint32_t length = ReadBigEndian16(head + 2);
        const uint64_t available = count - (p + 4);
        uint64_t wanted = 0;
        if (!WantedParameterBytes(source, code, length, p + 4, available, &wanted)) return StatusReadFailed;
        if (wanted > available) break;
        if (wanted > 0) {
            const uint8_t *parameters = at(p + 4, static_cast<uint32_t>(wanted));
            if (parameters == nullptr) return StatusReadFailed;
            TakeSegment(state, code, parameters);
        }
        lseSeen = lseSeen || code == JlsMarkerLSE;
        sosSeen = code == JlsMarkerSOS;

        next = p + 2 + length;
        if (sosSeen || next >= count) break;
        p = next;
    }

    if (lseSeen && state->presetId != JlsPresetCodingParametersId) return StatusInvalidStream;
    // headerLength is a signed 32-bit offset; a scan header beyond it cannot be
    // followed by data anyone can address.
    if (!sosSeen || next > INT32_MAX) return StatusNoCodedData;
    state->headerLength = static_cast<int32_t>(next);
    return JlsCheckColorTransform(state);
}

uint32_t JlsHeaderBytes(const JlsState *state) {
    const uint32_t nf = state->Nf;
    return state->ILV == 0 ? 37 + 3 * nf : 35 + 5 * nf;
}

int32_t JlsWriteHeaders(JlsState *state, uint8_t *buffer) {
    const uint32_t nf = state->Nf;
    uint8_t *out = WriteMarker(buffer, JlsMarkerSOI);

    out = WriteMarker(out, JlsMarkerSOF55);
    out = WriteBigEndian16(out, 8 + 3 * nf);
    *out++ = state->P;
    out = WriteBigEndian16(out, state->Y);
    out = WriteBigEndian16(out, state->X);
    *out++ = state->Nf;
    for (uint32_t i = 1; i <= nf; ++i) {
        *out++ = static_cast<uint8_t>(i);  // component identifier
        *out++ = 0x11;                     // sampling factors 1 x 1
        *out++ = 0;                        // no quantisation table
    }

    out = WriteMarker(out, JlsMarkerLSE);
    out = WriteBigEndian16(out, 13);
    *out++ = JlsPresetCodingParametersId;
    out = WriteBigEndian16(out, state->presetMaxval);
    out = WriteBigEndian16(out, state->T1);
    out = WriteBigEndian16(out, state->T2);
    out = WriteBigEndian16(out, state->T3);
    out = WriteBigEndian16(out, state->presetReset);

    // A non-interleaved image starts with the scan of component 1 alone.
    const uint32_t scanComponents = state->ILV == 0 ? 1 : nf;
    out = WriteMarker(out, JlsMarkerSOS);
    out = WriteBigEndian16(out, 6 + 2 * scanComponents);
    *out++ = static_cast<uint8_t>(scanComponents);
    for (uint32_t i = 1; i <= scanComponents; ++i) {
        *out++ = static_cast<uint8_t>(i);
        *out++ = 0;  // no mapping table
    }
    *out++ = state->scanNear;
    *out++ = static_cast<uint8_t>(state->ILV);
    *out++ = 0;  // no point transform

    state->headerLength = static_cast<int32_t>(out - buffer);
    return StatusSuccess;
}

void JlsWriteScanHeader(JlsState *state, int32_t k) {
    uint8_t *window = state->window;
    const uint32_t bitInByte = state->bitPos % 8;
    if (bitInByte != 0) {
        // A zero bit ends the partial byte; the bits after it are cleared too.
        window[state->bitPos / 8] &= static_cast<uint8_t>(0xFF << (8 - bitInByte));
        state->bitPos += 1;
    }
    const uint32_t q = (state->bitPos + 7) / 8;
    uint8_t *out = WriteMarker(window + q, JlsMarkerSOS);
    out = WriteBigEndian16(out, 8);
    *out++ = 1;                            // one component in the scan
    *out++ = static_cast<uint8_t>(k + 1);  // its identifier
    *out++ = 0;                            // no mapping table
    *out++ = state->scanNear;
    *out++ = static_cast<uint8_t>(state->ILV);
    *out++ = 0;  // no point transform
    state->bitPos = 8 * (q + JlsFurtherScanHeaderBytes);
}

namespace {

// Where the search for the next scan header stands: a stream offset, the scans
// found so far, and whether the walk is over (found all, or met the end).
struct ScanWalk {
    int64_t position;
    int32_t found;
    bool done;
};

// What follows a marker at byte m of bytes (stream offset base + m): a scan
// header gives the next scan's first coded byte; a marker without a length
// (restart, TEM) is stepped over; SOI or EOI ends the walk; any other segment
// is passed over by its length, so that its payload, which may hold any bytes
// (0xFF 0xDA among them), is never taken for a marker.
void TakeMarker(const uint8_t *bytes, uint32_t m, int64_t base, ScanWalk *walk, int32_t *offsets, int32_t count) {
    const uint8_t code = bytes[m + 1];
    const int64_t at = base + m;
    if (code == JlsMarkerSOS) {
        const int64_t start = at + 2 + ReadBigEndian16(bytes + m + 2);
        // Offsets beyond the signed range are past any stream the filter reads.
        offsets[walk->found++] = start > INT32_MAX ? INT32_MAX : static_cast<int32_t>(start);
        walk->position = start;
        walk->done = walk->found == count;
    } else if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) {
        walk->position = at + 2;
    } else if (code == JlsMarkerSOI || code == JlsMarkerEOI) {
        walk->done = true;
    } else {
        walk->position = at + 2 + ReadBigEndian16(bytes + m + 2);
    }
}

// The first marker at or after byte m (m + 4 <= n) whose byte and length lie
// within the n bytes: 0xFF and a byte of 0x80 or more but not 0xFF, or n - 3
// when none lies there. The 0xFF bytes are found by memchr, which passes over
// the coded data many bytes at a time.
uint32_t NextMarker(const uint8_t *bytes, uint32_t m, uint32_t n) {
    const uint32_t end = n - 3;  // the first byte a marker may not start at
    while (m < end) {
        const void *prefix = memchr(bytes + m, JlsMarkerPrefix, end - m);
        if (prefix == nullptr) return end;
        m = static_cast<uint32_t>(static_cast<const uint8_t *>(prefix) - bytes);
        if (bytes[m + 1] >= 0x80 && bytes[m + 1] != 0xFF) return m;
        ++m;
    }
    return end;
}

// Walks the n bytes of a piece that starts at stream offset base from the
// walk's position on: each scan's coded data up to the marker that ends it
// (0xFF and a byte of 0x80 or more; coded data never holds one), then the
// segments after it up to the next scan header. Markers are examined at
// offsets up to n - 4, so that the marker and its length lie within the piece;
// the walk's position is left where the next piece must start.
void WalkPiece(const uint8_t *bytes, uint32_t n, int64_t base, ScanWalk *walk, int32_t *offsets, int32_t count) {
    while (!walk->done) {
        if (walk->position < base || walk->position + 4 > base + n) return;
        const uint32_t m = NextMarker(bytes, static_cast<uint32_t>(walk->position - base), n);
        if (m + 4 > n) {
            walk->position = base + m;
            return;
        }
        TakeMarker(bytes, m, base, walk, offsets, count);
    }
}

// Walks the file in the caller's pieces, each from where the walk stands: a
// scan header found ends the piece's walk, and the next one starts at that
// scan's first coded byte.
int32_t WalkPieces(uint32_t length, int32_t *offsets, ScanWalk *walk, int32_t count, const JlsScanPieces *pieces) {
    bool atScanStart = true;
    while (!walk->done && walk->position + 4 <= length) {
        const uint32_t start = static_cast<uint32_t>(walk->position);
        const uint32_t remaining = length - start;
        const uint32_t n = remaining < pieces->pieceBytes ? remaining : pieces->pieceBytes;
        const int32_t scan = walk->found - 1;
        const uint8_t *piece = pieces->read(pieces->context, scan, atScanStart, start, n);
        if (piece == nullptr) return StatusScanReadFailed;
        // Up to the next scan header only: the walk stops there for its next piece.
        const int32_t next = walk->found + 1;
        WalkPiece(piece, n, start, walk, offsets, next < count ? next : count);
        atScanStart = walk->found == next;
        if (atScanStart && next < count) walk->done = false;
        if (!atScanStart && start + n >= length) break;
    }
    return StatusSuccess;
}

int32_t FindScansInFile(JlsState *state, int32_t *offsets, ScanWalk *walk, int32_t count) {
    const int32_t handle = state->handle;
    const int32_t savedPosition = HostSeek(handle, 0, 1);
    uint8_t *piece = static_cast<uint8_t *>(JLS_ALLOC(JlsFileWindowBytes, 1, JLS_SOURCE_SHARED));
    if (piece == nullptr) return StatusNoMemory;

    // Each piece starts where the walk stands; a marker and its length that
    // straddle two pieces are examined whole in the second.
    const uint32_t length = state->streamLength;
    int32_t status = StatusSuccess;
    while (!walk->done && walk->position + 4 <= length) {
        const uint32_t start = static_cast<uint32_t>(walk->position);
        const uint32_t remaining = length - start;
        const uint32_t n = remaining < uint32_t{JlsFileWindowBytes} ? remaining : uint32_t{JlsFileWindowBytes};
        HostSeek(handle, static_cast<int32_t>(start), 0);
        if (HostRead(handle, piece, n) != static_cast<int32_t>(n)) {
            status = StatusScanReadFailed;
            break;
        }
        WalkPiece(piece, n, start, walk, offsets, count);
        if (start + n >= length) break;
    }
    JLS_FREE(piece, JLS_SOURCE_SHARED);
    if (status != StatusSuccess) return status;
    HostSeek(handle, savedPosition, 0);
    return StatusSuccess;
}

}  // namespace

int32_t JlsFindScans(JlsState *state, int32_t *offsets, int32_t count) {
    offsets[0] = state->headerLength;
    if (count <= 1) return StatusSuccess;
    if (count > JlsMaxScans) return StatusUnsupportedComponents;
    // The first scan's header is the one the header parse ended on; the walk
    // starts in its coded data.
    ScanWalk walk = {state->headerLength, 1, false};
    if (!JlsWindowHoldsStream(state)) {
        const int32_t status = FindScansInFile(state, offsets, &walk, count);
        if (status != StatusSuccess) return status;
    } else {
        WalkPiece(state->window, state->streamLength, 0, &walk, offsets, count);
    }
    return walk.found == count ? StatusSuccess : StatusInvalidStream;
}

int32_t JlsFindScansInPieces(const JlsState *state, int32_t *offsets, int32_t count, const JlsScanPieces *pieces) {
    offsets[0] = state->headerLength;
    if (count <= 1) return StatusSuccess;
    if (count > JlsMaxScans) return StatusUnsupportedComponents;
    ScanWalk walk = {state->headerLength, 1, false};
    const int32_t status = WalkPieces(state->streamLength, offsets, &walk, count, pieces);
    if (status != StatusSuccess) return status;
    return walk.found == count ? StatusSuccess : StatusInvalidStream;
}
