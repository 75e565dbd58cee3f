// Save drivers: not built yet.
#include "filter/drivers.h"

int32_t JlsSaveFile(SaveRecord *) { return StatusUnsupportedDepth; }
int32_t JlsSaveMemory(uint8_t *, const void *, uint8_t *, int32_t *, int32_t, int32_t) {
    return StatusUnsupportedDepth;
}
