// The library's version, as the build gives it.
#include <jlsfilter/codec.h>

#ifndef JLS_LIBRARY_VERSION
#error "the build defines JLS_LIBRARY_VERSION"
#endif

const char *JlsCodecVersion(void) { return JLS_LIBRARY_VERSION; }
