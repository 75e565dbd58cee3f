// Limits the codec calls share, beside those of the public header.
#ifndef JLSFILTER_CODEC_CODEC_STREAM_H
#define JLSFILTER_CODEC_CODEC_STREAM_H

#include <stdint.h>

#include <jlsfilter/codec.h>

enum {
    JlsCodecMinPrecision = 2,
    JlsCodecMaxPrecision = 16,
    JlsCodecMaxDimension = 65535,  // X and Y are 16-bit fields of the frame header
    JlsCodecMaxNear = 255          // NEAR is one byte of the scan header
};

// The largest MAXVAL precision p can carry: 2^p - 1.
inline uint32_t JlsCodecLargestMaxval(uint32_t p) { return (1u << p) - 1; }

#endif  // JLSFILTER_CODEC_CODEC_STREAM_H
