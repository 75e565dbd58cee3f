// File information query: what a JPEG-LS file holds, from its marker segments
// alone, checked against what the load drivers can decode.
#include <jlsfilter/jlsfilter.h>

#include "codestream/sizes.h"
#include "codestream/stream_setup.h"
#include "decode/bit_input.h"
#include "filter/drivers.h"
#include "host/host.h"

namespace {

const char16_t kLosslessName[] = u"JLS Lossless";
const char16_t kNearLosslessName[] = u"JLS Near Lossless";

int32_t FormatCodeFor(int32_t ilv) {
    if (ilv == 0) return FormatJlsNonInterleaved;
    return ilv == 1 ? FormatJlsLineInterleaved : FormatJlsSampleInterleaved;
}

void FillFileInfo(const JlsState *state, FileInfoRecord *info) {
    // Packed 12-bit rows are for grey images; other depths take whole bytes.
    const int32_t bitsPerPixel = state->P == 12 && state->Nf == 1 ? 12 : (state->P + 7) / 8 * state->Nf * 8;
    info->width = state->X;
    info->height = state->Y;
    info->bitsPerPixel = bitsPerPixel;
    info->fixedCode = 1;
    info->componentCode = state->Nf == 1 ? 2 : 0;
    info->formatCode = FormatCodeFor(state->ILV);
    // Rows of the reported depth, padded to 32 bits; the size is a 32-bit field
    // of the record and keeps the low 32 bits of larger images, as it always has.
    JlsImageSizes sizes;
    const uint32_t rowBytes = JlsSizesFor(state, &sizes) != StatusSuccess ? 0
                              : bitsPerPixel == 12                        ? sizes.packedRowBytes
                                                                          : sizes.lineStride;
    info->imageSize = static_cast<int32_t>(rowBytes * state->Y);
    const char16_t *name = state->NEAR == 0 ? kLosslessName : kNearLosslessName;
    size_t i = 0;
    for (; name[i] != 0; ++i) info->formatName[i] = name[i];
    info->formatName[i] = 0;
}

}  // namespace

int32_t JlsQueryInfo(InfoRecord *record) {
    JlsState state;
    int32_t status = JlsOpenInput(record->fileHandle, &state);
    if (status != StatusSuccess) return status;
    const JlsHeaderSource source = JlsInputHeaderSource(&state);
    status = JlsSetUpStream(&state, &source, JlsSetUpForInfo);
    JlsCloseInput(&state);
    if (status != StatusSuccess) return status;
    FillFileInfo(&state, record->fileInfo);
    return StatusSuccess;
}
