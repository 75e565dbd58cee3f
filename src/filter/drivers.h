// The work behind the five exports, called once the argument checks have passed.
#ifndef JLSFILTER_FILTER_DRIVERS_H
#define JLSFILTER_FILTER_DRIVERS_H

#include <jlsfilter/jlsfilter.h>

// File information query: fills record->fileInfo from the file's marker segments.
[[nodiscard]] int32_t JlsQueryInfo(InfoRecord *record);

// File load: decodes record->fileName and delivers its rows to the toolkit.
[[nodiscard]] int32_t JlsLoadFile(LoadRecord *record);

// Memory load: decodes length bytes of stream into pixels.
[[nodiscard]] int32_t JlsLoadMemory(const uint8_t *stream, uint32_t length, uint8_t *pixels,
                                    int32_t bitsWanted);

// File save: encodes the toolkit's image into record->fileName.
[[nodiscard]] int32_t JlsSaveFile(SaveRecord *record);

// Memory save: encodes pixels described by imageHeader into output; *outputLength
// has already been set to 0 and is set to the stream's length on success.
[[nodiscard]] int32_t JlsSaveMemory(uint8_t *pixels, const void *imageHeader, uint8_t *output,
                                    int32_t *outputLength, int32_t nearValue, int32_t formatCode);

#endif  // JLSFILTER_FILTER_DRIVERS_H
