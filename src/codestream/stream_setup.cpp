// Stream set-up and the frame and scan field checks.
#include "codestream/stream_setup.h"

#include <jlsfilter/jlsfilter.h>

#include "codestream/parameters.h"

namespace {

constexpr int64_t kMaxDimension = 65535;  // X and Y are 16-bit fields of the frame header

int32_t CheckLoadable(const JlsFrameFields *f) {
    if (f->P < 8 || f->P > 16) return StatusInvalidStream;
    if (f->ILV < 0 || f->ILV > 2) return StatusInvalidStream;
    if (f->Nf == 1 && f->ILV != 0) return StatusInvalidStream;
    if (f->Nf != 1 && f->Nf != 3) return StatusUnsupportedComponents;
    return StatusSuccess;
}

int32_t CheckDecodable(const JlsFrameFields *f) {
    if (f->P == 0 || f->P > 16) return StatusInvalidStream;
    if (f->width == 0) return StatusInvalidStream;
    if (f->Nf == 0 || f->Nf > JlsMaxScans) return StatusUnsupportedComponents;
    // The line- and sample-interleaved drivers decode three components a line.
    if (f->ILV != 0 && f->Nf != 3) return f->Nf == 1 ? StatusInvalidStream : StatusUnsupportedComponents;
    return StatusSuccess;
}

int32_t CheckEncodable(const JlsFrameFields *f) {
    // A dimension the frame header cannot carry, or a negative NEAR, would code
    // some other image: refused.
    if (f->width < 1 || f->width > kMaxDimension || f->height < 1 || f->height > kMaxDimension)
        return StatusInvalidArgument;
    if (f->NEAR < 0) return StatusInvalidArgument;
    return StatusSuccess;
}

// The file and memory loads' checks after parsing: coded data that a bit
// position can address, then the fields the drivers can hold.
int32_t CheckForDecoding(JlsState *state, uint64_t streamLength) {
    // The source length bounds only the parse; the coded data may lie past any window.
    if (static_cast<uint64_t>(state->headerLength) >= streamLength) return StatusNoCodedData;
    // An interleave mode no driver decodes is refused: answering success would
    // hand over no rows.
    if (state->ILV < 0 || state->ILV > 2) return StatusInvalidStream;
    // bitPos counts bits from the window's first byte in 32 bits.
    if (static_cast<uint64_t>(state->headerLength) * 8 > UINT32_MAX) return StatusNoCodedData;
    const JlsFrameFields fields = JlsFrameFieldsOf(state);
    const int32_t status = JlsCheckFrameFields(&fields, JlsFieldsDecodable);
    return status == StatusSuccess ? JlsSetLineGeometry(state) : status;
}

}  // namespace

int32_t JlsCheckFrameFields(const JlsFrameFields *fields, JlsFieldsUse use) {
    switch (use) {
    case JlsFieldsLoadable: return CheckLoadable(fields);
    case JlsFieldsDecodable: return CheckDecodable(fields);
    case JlsFieldsEncodable: return CheckEncodable(fields);
    }
    return StatusInvalidArgument;
}

JlsFrameFields JlsFrameFieldsOf(const JlsState *state) {
    return JlsFrameFields{state->X, state->Y, state->P, state->Nf, state->ILV, state->scanNear};
}

int32_t JlsSetLineGeometry(JlsState *state) {
    const int64_t sampleBytes = (state->P + 7) / 8;
    const int64_t pixelBytes = state->Nf * sampleBytes;
    const int64_t used = pixelBytes * state->X;
    const int64_t stride = (used + 3) / 4 * 4;
    // The drivers allocate a pair of lines and copy whole lines with 32-bit counts.
    if (2 * stride > INT32_MAX) return StatusInvalidStream;
    state->sampleBytes = static_cast<int32_t>(sampleBytes);
    state->pixelBytes = static_cast<int32_t>(pixelBytes);
    state->lineWidth = state->X;
    state->lineStride = static_cast<int32_t>(stride);
    state->linePadding = static_cast<int32_t>(stride - used);
    return StatusSuccess;
}

int32_t JlsSetUpStream(JlsState *state, const JlsHeaderSource *source, JlsSetUpUse use) {
    JlsSetInitialPresets(state);
    int32_t status = JlsParseHeadersFrom(state, source);
    if (status != StatusSuccess) return status;
    JlsDeriveParameters(state);
    if (use != JlsSetUpForFileLoad) {
        const JlsFrameFields fields = JlsFrameFieldsOf(state);
        status = JlsCheckFrameFields(&fields, JlsFieldsLoadable);
        if (status != StatusSuccess) return status;
    }
    if (use == JlsSetUpForInfo) return JlsSetLineGeometry(state);
    return CheckForDecoding(state, source->length);
}
