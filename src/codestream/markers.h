// Marker segments of the codestream: reading the headers in front of the first
// scan, writing them before the first scan and between scans, and locating the
// coded data of every scan of a non-interleaved stream.
//
// Marker segments are big-endian; the record holds its fields natively.
#ifndef JLSFILTER_CODESTREAM_MARKERS_H
#define JLSFILTER_CODESTREAM_MARKERS_H

#include <stdint.h>

#include <jlsfilter/jlsfilter.h>

#include "codestream/state.h"

enum {
    JlsMarkerPrefix = 0xFF,
    JlsMarkerSOI = 0xD8,
    JlsMarkerEOI = 0xD9,
    JlsMarkerSOS = 0xDA,
    JlsMarkerSOF55 = 0xF7,
    JlsMarkerLSE = 0xF8,
    JlsMarkerAPP0 = 0xE0,
    JlsMarkerAPP7 = 0xE7,
    JlsMarkerAPP8 = 0xE8,
    JlsMarkerCOM = 0xFE,

    JlsPresetCodingParametersId = 1,
    JlsFurtherScanHeaderBytes = 10,  // SOS of one component between scans
    JlsMaxScans = 3
};

// Reads the marker segments from the start of bytes[0 .. count) up to and
// including the first scan header: P, Y, X, Nf from the frame header; Ns, NEAR
// and ILV from the scan header; the preset parameters of an ID 1 segment; the
// colour transform an APP8 segment names (color_transform.h; the last such
// segment counts); APP0/APP7/APP8/COM are otherwise skipped by their length.
// Sets headerLength to the first byte after the scan header.
//
// Never reads at or past bytes[count]. A segment whose marker code, length or
// parameters reach past count counts as the headers ending early (-62), as does
// a count of 2 or less once the bytes it has look like a start of image.
// Returns 1; -9 for a missing start of image, a byte other than 0xFF where a
// marker begins, a marker outside the accepted list, or a last preset segment
// whose ID is not 1, or a colour transform the decoder cannot undo; -62 when
// the bytes end before a scan header.
[[nodiscard]] int32_t JlsParseHeaders(JlsState *state, const uint8_t *bytes, uint32_t count);

// Where JlsParseHeadersFrom takes the stream's bytes: bytesAt answers bytes
// [offset, offset + n) of the stream in one piece, or null when they cannot be
// read. The parse asks for at most 4 bytes of a segment's marker and length and
// then for the parameters it reads (at most 513 bytes), never at or past
// length, and uses each piece before it asks for the next.
struct JlsHeaderSource {
    const uint8_t *(*bytesAt)(void *context, uint64_t offset, uint32_t n);
    void *context;
    uint64_t length;
};

// JlsParseHeaders over a source of length bytes, so that the headers may run
// on past any window; -6 when the source cannot give bytes it holds.
[[nodiscard]] int32_t JlsParseHeadersFrom(JlsState *state, const JlsHeaderSource *source);

// Takes the ID of a preset-parameters segment and, for ID 1, MAXVAL, T1, T2, T3
// and RESET from the eleven bytes at parameters (the caller guarantees that
// they can be read; their place is fixed whatever the segment's length says).
void JlsParsePresetParameters(JlsState *state, const uint8_t *parameters);

// Number of bytes JlsWriteHeaders writes for the record's Nf and ILV.
uint32_t JlsHeaderBytes(const JlsState *state);

// Writes SOI, the frame header, a preset-parameters segment of ID 1 and the
// first scan header from the record into buffer, which must hold
// JlsHeaderBytes(state) bytes; sets headerLength to that count. Returns 1.
[[nodiscard]] int32_t JlsWriteHeaders(JlsState *state, uint8_t *buffer);

// Closes the scan that ends at bitPos in the output window (the partial byte
// keeps its bits and is padded with zeros) and writes the ten-byte scan header
// of component k (counted from 0) at the next byte boundary; bitPos then points
// just past it.
void JlsWriteScanHeader(JlsState *state, int32_t k);

// Fills offsets[0 .. count) with the stream offset of the first coded byte of
// each scan, in stream order: the first is headerLength (the scan header the
// header parse ended on); each further one is found by walking on from the
// previous scan's coded data to the marker that ends it, then over the marker
// segments after it (by their lengths, so that no payload byte is taken for a
// marker) to the next scan header. Memory mode walks the caller's buffer; file
// mode reads the file in pieces of the window size from where the walk stands,
// and restores the file position afterwards. With a count of 1 or less the
// answer is headerLength alone.
// An offset may point past the end of the stream when a scan header's length
// does: callers check it before positioning the input there.
// Returns 1; -16 for more than 3 scans; -1 when the scratch piece cannot be
// allocated; -7 when a file read falls short; -9 when the walk meets the end of
// the stream, a start or an end of image before every scan header.
[[nodiscard]] int32_t JlsFindScans(JlsState *state, int32_t *offsets, int32_t count);

// The pieces a file walk reads the stream in, when the caller keeps them (file
// mode): read brings the stream bytes [start, start + n) and answers where they
// are, or null when the read falls short. `scan` is the scan the walk is in:
// the piece starts at its first coded byte when atScanStart is set, else
// somewhere after it (in its coded data or the segments after them). A scan
// header the walk finds starts the next piece at that scan's first coded byte.
struct JlsScanPieces {
    const uint8_t *(*read)(void *context, int32_t scan, bool atScanStart, uint32_t start, uint32_t n);
    void *context;
    uint32_t pieceBytes;  // the most a piece holds (at least 4)
};

// JlsFindScans in file mode through the caller's pieces; the file position is
// left where the last read put it. Same statuses, but for -1.
[[nodiscard]] int32_t JlsFindScansInPieces(const JlsState *state, int32_t *offsets, int32_t count,
                                           const JlsScanPieces *pieces);

#endif  // JLSFILTER_CODESTREAM_MARKERS_H
