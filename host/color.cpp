// The colour library stand-in. The toolkit's colour operation over the work
// bitmap is not needed to load an image faithfully: this one leaves the pixels
// exactly as they are and answers 1, so a load through the work bitmap delivers
// the decoded samples unchanged.
#include <jlsfilter/toolkit.h>

extern "C" int32_t JLS_STDCALL ColorApply(BitmapRecord *bitmap, int32_t, int32_t, int32_t, int32_t) {
    return bitmap != nullptr ? 1 : StatusInvalidArgument;
}
