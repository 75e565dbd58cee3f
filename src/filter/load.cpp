// Load drivers: not built yet.
#include "filter/drivers.h"

int32_t JlsQueryInfo(InfoRecord *) { return StatusInvalidStream; }
int32_t JlsLoadFile(LoadRecord *) { return StatusInvalidStream; }
int32_t JlsLoadMemory(const uint8_t *, uint32_t, uint8_t *, int32_t) { return StatusInvalidStream; }
