// The line decoders under their plain names, each call going to the build the
// processor runs (codestream/line_coders.h).
#include "codestream/line_coders.h"
#include "decode/line_decoders.h"

#if JLS_CPU_DISPATCH
JLS_DISPATCH_LINE_CODER(JlsDecodeComponentLine)
JLS_DISPATCH_LINE_CODER(JlsDecodeSampleInterleavedLine)

JlsLineLoop JlsComponentLineLoopFor(const JlsState *state) {
    if (JlsActiveLineCoders() == JlsLineCodersBmi) return JlsComponentLineLoopForBmi(state);
    return JlsComponentLineLoopForBaseline(state);
}
#endif
