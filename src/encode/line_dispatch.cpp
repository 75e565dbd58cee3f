// The line encoders under their plain names, each call going to the build the
// processor runs (codestream/line_coders.h).
#include "codestream/line_coders.h"
#include "encode/line_encoders.h"

#if JLS_CPU_DISPATCH
JLS_DISPATCH_LINE_CODER(JlsEncodeComponentLine)
JLS_DISPATCH_LINE_CODER(JlsEncodeSampleInterleavedLine)
#endif
