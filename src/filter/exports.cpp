// The five exports: their argument checks, made before anything else is done,
// and the hand-over to the drivers.
#include <jlsfilter/jlsfilter.h>

#include "filter/drivers.h"

namespace {

bool IsJlsFormatCode(int32_t formatCode) {
    return formatCode == FormatJlsNonInterleaved || formatCode == FormatJlsLineInterleaved ||
           formatCode == FormatJlsSampleInterleaved;
}

}  // namespace

extern "C" {

JLS_EXPORT int32_t JLS_STDCALL fltInfo(InfoRecord *record) {
    if (record == nullptr) return StatusInvalidArgument;
    return JlsQueryInfo(record);
}

JLS_EXPORT int32_t JLS_STDCALL fltLoad(LoadRecord *record) {
    if (record == nullptr) return StatusInvalidArgument;
    return JlsLoadFile(record);
}

JLS_EXPORT int32_t JLS_STDCALL fltSave(SaveRecord *record) {
    if (record == nullptr) return StatusInvalidArgument;
    return JlsSaveFile(record);
}

JLS_EXPORT int32_t JLS_STDCALL fltLoadBuffer(const uint8_t *stream, uint32_t length,
                                             uint8_t *pixels, int32_t, int32_t, int32_t,
                                             int32_t bitsWanted, int32_t, int32_t) {
    if (stream == nullptr || length == 0 || pixels == nullptr) return StatusInvalidArgument;
    return JlsLoadMemory(stream, length, pixels, bitsWanted);
}

JLS_EXPORT int32_t JLS_STDCALL fltSaveBuffer(uint8_t *pixels, const void *imageHeader,
                                             uint8_t *output, int32_t *outputLength,
                                             int32_t nearValue, int32_t, int32_t formatCode,
                                             int32_t, int32_t) {
    // The length is left untouched on a refused call and cleared before any work.
    // A null length pointer is refused too rather than written through.
    if (pixels == nullptr || imageHeader == nullptr || output == nullptr ||
        outputLength == nullptr || !IsJlsFormatCode(formatCode))
        return StatusInvalidArgument;
    *outputLength = 0;
    return JlsSaveMemory(pixels, imageHeader, output, outputLength, nearValue, formatCode);
}

}  // extern "C"
