// Placeholder colour stand-in; replaced by the real stand-in.
#include "host/host.h"
extern "C" int32_t JLS_STDCALL ColorApply(BitmapRecord *, int32_t, int32_t, int32_t, int32_t) { return 1; }
