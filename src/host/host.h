// The filter's one door to the toolkit: the kernel library's memory, file and
// bitmap services and the colour library's one operation, declared in the
// public jlsfilter/toolkit.h. Every allocation, file access and bitmap access of
// the filter goes through them; this header adds the filter's own tagging of
// its allocations.
//
// On 32-bit Windows the two libraries export these services by ordinal only and
// the filter imports them by ordinal (the ordinals are in host_ordinals.h); on
// Linux they are ordinary shared-library functions.
#ifndef JLSFILTER_HOST_HOST_H
#define JLSFILTER_HOST_HOST_H

#include <jlsfilter/toolkit.h>

// Subsystem names passed with every allocation.
#define JLS_SOURCE_FILTER u"Common\\jls"
#define JLS_SOURCE_DECODE u"Common\\JlsDecode"
#define JLS_SOURCE_SHARED u"Common\\JlsED"
#define JLS_SOURCE_ENCODE u"Common\\JlsEncode"

// Allocation and release tagged with the calling line.
#define JLS_ALLOC(count, size, source) HostAlloc((count), (size), __LINE__, (source))
#define JLS_FREE(block, source) HostFree((block), __LINE__, (source))

#endif  // JLSFILTER_HOST_HOST_H
