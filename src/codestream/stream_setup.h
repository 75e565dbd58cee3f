// Stream set-up: the one road from a stream's marker segments to a record
// ready for decoding (parse, derive, check, line geometry), and the one check
// of frame and scan fields that reading and the save request share.
#ifndef JLSFILTER_CODESTREAM_STREAM_SETUP_H
#define JLSFILTER_CODESTREAM_STREAM_SETUP_H

#include <stdint.h>

#include "codestream/markers.h"
#include "codestream/state.h"

// The frame and scan fields the checks look at, wide enough to hold a
// request's values before they are narrowed into the record.
struct JlsFrameFields {
    int64_t width;
    int64_t height;
    int32_t P;
    int32_t Nf;
    int32_t ILV;
    int32_t NEAR;
};

// What the fields are checked for. Each use keeps the statuses and the order
// its callers rely on:
// - Loadable (information query, memory load): precision outside 8 .. 16,
//   interleave mode outside 0 .. 2, and one component in an interleaved scan
//   give -9; a component count other than 1 and 3 gives -16.
// - Decodable (every load, before its buffers exist): precision 0 or above 16,
//   or no samples per line give -9; no component or more than 3 give -16; an
//   interleaved scan of other than three components gives -9 for one
//   component, else -16. Only what keeps the drivers inside their buffers.
// - Encodable (the save request): width or height outside 1 .. 65535, or a
//   negative NEAR give -13.
enum JlsFieldsUse { JlsFieldsLoadable, JlsFieldsDecodable, JlsFieldsEncodable };

// Returns 1 when the fields pass, else the first failing rule's status.
[[nodiscard]] int32_t JlsCheckFrameFields(const JlsFrameFields *fields, JlsFieldsUse use);

// The record's frame and scan fields.
JlsFrameFields JlsFrameFieldsOf(const JlsState *state);

// sampleBytes, pixelBytes, lineWidth, lineStride (padded to 4 bytes) and
// linePadding from P, Nf and X. Returns 1, or -9 when a line pair would not fit
// the signed 32-bit sizes the drivers use.
[[nodiscard]] int32_t JlsSetLineGeometry(JlsState *state);

// Who sets a stream up, which decides the checks made after parsing:
// - Info: the Loadable fields; the line geometry. Coded data is not looked for.
// - FileLoad: coded data after the headers (-62 without), an interleave mode
//   of 0 to 2 (-9 otherwise: no driver decodes it), the headers addressable by
//   a 32-bit bit position (-62), the Decodable fields and the line geometry.
// - MemoryLoad: the Loadable fields, then everything FileLoad checks.
enum JlsSetUpUse { JlsSetUpForInfo, JlsSetUpForFileLoad, JlsSetUpForMemoryLoad };

// Parses the marker segments from source (after the callers' initial presets),
// derives the coding parameters, checks the fields for use and sets the line
// geometry. Returns 1 or the first failure: the parse's statuses, then those of
// the checks above.
[[nodiscard]] int32_t JlsSetUpStream(JlsState *state, const JlsHeaderSource *source, JlsSetUpUse use);

#endif  // JLSFILTER_CODESTREAM_STREAM_SETUP_H
