// The codec calls of jlsfilter/codec.h: exact round trips at every precision and
// layout, what a MAXVAL below 2^P - 1 does to the coding, and the requests and
// streams they refuse without writing past the caller's buffers.
#include <gtest/gtest.h>

#include <jlsfilter/codec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "peer/codec_calls.h"
#include "support/image.h"
#include "support/image_checks.h"
#include "tavkern_controls.h"

namespace jlstest {
namespace {

// A component count with the interleave mode that goes with it: 0 codes each component in its own
// scan, 1 interleaves by line and 2 by sample.
struct Layout {
    int components;
    uint32_t ilv;
};
// Grey appears with mode 0 alone, because the encoder refuses an interleaved request for one
// component. Colour appears in all three modes.
constexpr Layout kLayouts[] = {{1, 0}, {3, 0}, {3, 1}, {3, 2}};

// Offset of the first marker segment with this code, or -1.
long FindMarker(const std::vector<uint8_t> &stream, uint8_t code) {
    // Compares bytes without parsing segments. Coded data can't give a false match, since JPEG-LS
    // puts a zero bit after each 0xFF byte there, which keeps the next byte below 0x80. Writing
    // the bound as i + 1 keeps an empty stream from wrapping around.
    for (size_t i = 0; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == code) return static_cast<long>(i);
    return -1;
}

// Bytes between the end of the first scan header and the end of the stream.
std::vector<uint8_t> AfterFirstScanHeader(const std::vector<uint8_t> &stream) {
    const long sos = FindMarker(stream, 0xDA);
    if (sos < 0) return {};
    // The segment length is big endian and counts its own two bytes but not the marker's two. For
    // one component it is 8, so the coded data starts at sos + 10.
    const size_t start = static_cast<size_t>(sos) + 2 + (stream[sos + 2] << 8 | stream[sos + 3]);
    return std::vector<uint8_t>(stream.begin() + static_cast<long>(start), stream.end());
}

TEST(CodecRoundTrip, LosslessIsExactAtEveryPrecisionAndLayout) {
    for (int bits = 2; bits <= 16; ++bits) {
        for (const Layout &layout : kLayouts) {
            for (Pattern pattern : {Pattern::NoisyGradient, Pattern::Noise, Pattern::Stripes}) {
                SCOPED_TRACE("P " + std::to_string(bits) + " Nf " + std::to_string(layout.components) + " ILV " +
                             std::to_string(layout.ilv) + " " + PatternName(pattern));
                // An odd width pads every row; 13 x 5 colour planes of two-byte
                // samples do not divide the padded image evenly.
                const Image image = MakeImage(13, 5, layout.components, bits, pattern, static_cast<uint32_t>(bits));
                const CodecStream stream = CodecEncode(CodecRequest(image, layout.ilv), image);
                // An assertion and not an expectation, because decoding a failed stream would only
                // add misleading failures.
                ASSERT_EQ(stream.status, StatusSuccess);
                const CodecImage decoded = CodecDecode(stream.bytes);
                ASSERT_EQ(decoded.status, StatusSuccess);
                // The comparison is on the row bytes, so it covers the sample storage and the row
                // layout as well as the values. FirstDifference works on the samples and serves
                // the message.
                EXPECT_EQ(decoded.rows, ToFilterRows(image, false)) << FirstDifference(decoded.image, image);
                EXPECT_EQ(decoded.header.maxval, static_cast<uint32_t>(image.maxval()));
                EXPECT_EQ(decoded.header.interleave, layout.ilv);
                // 64 is the JPEG-LS default for RESET, which this request leaves alone.
                EXPECT_EQ(decoded.header.reset, 64u);
                // The same stream goes through the row callback too. Both decoders must give the
                // same bytes, and the rows must arrive in order.
                const CodecRows rows = CodecDecodeRows(stream.bytes);
                EXPECT_EQ(rows.status, StatusSuccess);
                EXPECT_TRUE(rows.rowOrderKept);
                EXPECT_EQ(rows.rows, decoded.rows);
            }
        }
    }
}

TEST(CodecRoundTrip, NearLosslessStaysWithinNear) {
    for (int bits : {3, 8, 10, 16}) {
        for (const Layout &layout : kLayouts) {
            // NEAR may not exceed MAXVAL / 2. At P 3 MAXVAL is 7, so the limit is 3 and the 4 used
            // elsewhere would be refused.
            const uint32_t nearValue = bits == 3 ? 1 : 4;
            SCOPED_TRACE("P " + std::to_string(bits) + " ILV " + std::to_string(layout.ilv));
            const Image image = MakeImage(21, 9, layout.components, bits, Pattern::NoisyGradient, 7);
            const CodecStream stream = CodecEncode(CodecRequest(image, layout.ilv, nearValue), image);
            ASSERT_EQ(stream.status, StatusSuccess);
            const CodecImage decoded = CodecDecode(stream.bytes);
            ASSERT_EQ(decoded.status, StatusSuccess);
            EXPECT_EQ(decoded.header.nearLossless, nearValue);
            EXPECT_TRUE(SamplesWithin(image, decoded.image, static_cast<int>(nearValue)));
        }
    }
}

// The caller's pixels are only read, in every layout and on both roads of a
// non-interleaved colour image: scans coded in turn (small images, or a build
// without threads) and side by side (16384 samples a component and more).
TEST(CodecRoundTrip, EncodingLeavesTheCallersPixelsAsTheyWere) {
    struct Size {
        uint32_t width, height;
    };
    for (const Layout &layout : kLayouts) {
        for (int bits : {8, 16}) {
            // 13 x 5 is 65 samples a component, well under the threshold of 16384, and 161 x 103
            // is 16583, just over it. Changing either size can lose one of the two roads.
            for (const Size size : {Size{13, 5}, Size{161, 103}}) {
                SCOPED_TRACE("P " + std::to_string(bits) + " Nf " + std::to_string(layout.components) + " ILV " +
                             std::to_string(layout.ilv) + " " + std::to_string(size.width) + " x " +
                             std::to_string(size.height));
                const Image image = MakeImage(size.width, size.height, layout.components, bits, Pattern::NoisyGradient, 9);
                const std::vector<uint8_t> rows = ToFilterRows(image, false);
                // Two equal copies: the encoder gets this one, and the other stays untouched as
                // the reference for both the input and the decoded rows.
                const std::vector<uint8_t> given = rows;
                const JlsCodecParameters request = CodecRequest(image, layout.ilv);
                std::vector<uint8_t> stream(JlsCodecEncodeBound(&request));
                size_t written = 0;
                ASSERT_EQ(JlsCodecEncode(&request, given.data(), given.size(), stream.data(), stream.size(), &written),
                          StatusSuccess);
                EXPECT_TRUE(given == rows) << "the encoding changed the caller's pixels";
                // The buffer was sized by the bound, which may exceed the coded length. The
                // decoder should see the stream and not the unused tail.
                stream.resize(written);
                EXPECT_EQ(CodecDecode(stream).rows, rows);
                // Encoder and decoder have both finished here, so each block they took must have
                // been given back.
                EXPECT_EQ(TavkernBlocksHeld(), 0);
            }
        }
    }
}

// One sample of 900 in a 1 x 1 image, P 10: the first sample is a run
// interruption of type 1 (Ra = Rb = 0) with Errval 900, k = 4 from the initial
// A of 16. With MAXVAL 1000, RANGE is 1001 and the error reduces to
// 900 - 1001 = -101, mapped to 200: a 0 bit for the run, 12 zeros and a 1 for
// 200 >> 4, then 1000 for its low bits. With MAXVAL 1023 (RANGE 1024) it reduces
// to -124, mapped to 246: the run bit, 15 zeros, a 1 and 0110.
TEST(CodecMaxval, CodingFollowsRangeOfTheGivenMaxval) {
    struct Case {
        uint32_t maxval;
        std::vector<uint8_t> tail;
    };
    // The bits of the note above, filled up with zeros to whole bytes. For MAXVAL 1000, thirteen
    // zeros, 1 and 1000 make 18 bits: 00 06 00. For 1023, sixteen zeros, 1 and 0110 make 21 bits:
    // 00 00 B0. A request of 0 means the default MAXVAL. FF D9 ends the stream.
    const Case cases[] = {{1000, {0x00, 0x06, 0x00, 0xFF, 0xD9}}, {0, {0x00, 0x00, 0xB0, 0xFF, 0xD9}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("MAXVAL " + std::to_string(c.maxval));
        Image image = BlankImage(1, 1, 1, 10);
        image.samples[0] = 900;
        const CodecStream stream = CodecEncode(CodecRequest(image, 0, 0, c.maxval), image);
        ASSERT_EQ(stream.status, StatusSuccess);
        EXPECT_EQ(AfterFirstScanHeader(stream.bytes), c.tail);
        const long lse = FindMarker(stream.bytes, 0xF8);
        // The offset is -1 when the marker is missing, and the next check would then index from
        // it.
        ASSERT_GE(lse, 0);
        // MAXVAL follows the two marker bytes, two length bytes and one type byte, high byte
        // first. The segment is expected for the default MAXVAL of 1023 as well.
        EXPECT_EQ(stream.bytes[lse + 5] << 8 | stream.bytes[lse + 6], c.maxval == 0 ? 1023 : 1000);
        const CodecImage decoded = CodecDecode(stream.bytes);
        ASSERT_EQ(decoded.status, StatusSuccess);
        EXPECT_EQ(decoded.image.samples[0], 900);
    }
}

// Everything the coder derives comes from MAXVAL: a stream of precision P with
// MAXVAL m codes exactly as the stream of the precision whose default MAXVAL is
// m (only the frame header and the sample storage differ).
TEST(CodecMaxval, CodesAsThePrecisionWhoseDefaultItIs) {
    struct Case {
        int bits, defaultBits, components;
        uint32_t ilv, nearValue;
    };
    // In the first case samples up to 255 are coded once at P 8 and once at P 12 with MAXVAL 255.
    // The list also mixes in colour, each interleave mode and nonzero NEAR.
    const Case cases[] = {{12, 8, 1, 0, 0}, {16, 10, 1, 0, 2}, {5, 3, 3, 1, 0}, {9, 8, 3, 2, 1}, {14, 12, 3, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("P " + std::to_string(c.bits) + " as " + std::to_string(c.defaultBits));
        for (Pattern pattern : {Pattern::Noise, Pattern::Stripes, Pattern::NoisyGradient}) {
            const Image reference = MakeImage(17, 8, c.components, c.defaultBits, pattern, 3);
            Image wide = reference;
            // The samples stay as they are and just the declared precision changes, so any
            // difference in the coded data comes from the coder's parameters.
            wide.bits = c.bits;
            const uint32_t maxval = static_cast<uint32_t>(reference.maxval());
            const CodecStream expected = CodecEncode(CodecRequest(reference, c.ilv, c.nearValue), reference);
            const CodecStream stream = CodecEncode(CodecRequest(wide, c.ilv, c.nearValue, maxval), wide);
            ASSERT_EQ(expected.status, StatusSuccess);
            ASSERT_EQ(stream.status, StatusSuccess);
            // The frame headers differ in their precision byte, so the comparison starts behind
            // the first scan header. For the non-interleaved colour case that still takes in the
            // later scans.
            EXPECT_EQ(AfterFirstScanHeader(stream.bytes), AfterFirstScanHeader(expected.bytes)) << PatternName(pattern);
        }
    }
}

TEST(CodecMaxval, RoundTripsBelowTheLargestValue) {
    struct Case {
        int bits;
        uint32_t maxval, nearValue;
        Layout layout;
    };
    // MAXVAL 1 at P 2 leaves two sample values, the fewest here. 256 at P 16 lies just past what
    // one byte holds, and 1000 and 40000 are not one less than a power of two.
    const Case cases[] = {{2, 1, 0, {1, 0}},     {2, 2, 0, {3, 2}},      {10, 1000, 0, {1, 0}},
                          {10, 1000, 3, {3, 0}}, {12, 2047, 0, {3, 1}},   {16, 40000, 0, {1, 0}},
                          {16, 40000, 7, {3, 2}}, {7, 100, 0, {3, 0}},    {16, 256, 0, {1, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("P " + std::to_string(c.bits) + " MAXVAL " + std::to_string(c.maxval) + " NEAR " +
                     std::to_string(c.nearValue) + " ILV " + std::to_string(c.layout.ilv));
        for (Pattern pattern : {Pattern::Noise, Pattern::NoisyGradient, Pattern::Stripes}) {
            const Image image =
                MakeImage(15, 7, c.layout.components, c.bits, pattern, 11, static_cast<int>(c.maxval));
            const CodecStream stream = CodecEncode(CodecRequest(image, c.layout.ilv, c.nearValue, c.maxval), image);
            ASSERT_EQ(stream.status, StatusSuccess);
            const CodecImage decoded = CodecDecode(stream.bytes);
            ASSERT_EQ(decoded.status, StatusSuccess);
            EXPECT_EQ(decoded.header.maxval, c.maxval);
            EXPECT_EQ(decoded.header.precision, static_cast<uint32_t>(c.bits));
            EXPECT_TRUE(SamplesWithin(image, decoded.image, static_cast<int>(c.nearValue))) << PatternName(pattern);
            // Being within NEAR is not enough. With MAXVAL 40000 and NEAR 7, a sample of 40000
            // decoded as 40007 would pass the check above, so the decoder must also clamp to
            // MAXVAL.
            const bool withinMaxval = std::all_of(decoded.image.samples.begin(), decoded.image.samples.end(),
                                                  [&](uint16_t s) { return s <= c.maxval; });
            EXPECT_TRUE(withinMaxval);
        }
    }
}

TEST(CodecPresets, ThresholdsAndResetAreWrittenAndUsed) {
    const Image image = MakeImage(31, 12, 1, 12, Pattern::NoisyGradient, 5);
    JlsCodecParameters request = CodecRequest(image, 0, 1);
    // 40 lies above the default T1 of 21 but below the default T2 of 72, so raising T1 doesn't
    // push the other two up.
    request.t1 = 40;  // T2 and T3 take their defaults, bounded by T1
    request.reset = 200;
    const CodecStream stream = CodecEncode(request, image);
    ASSERT_EQ(stream.status, StatusSuccess);
    const CodecImage decoded = CodecDecode(stream.bytes);
    ASSERT_EQ(decoded.status, StatusSuccess);
    // The defaults for MAXVAL 4095, NEAR 1 are 21, 72, 283.
    EXPECT_EQ(decoded.header.t1, 40u);
    EXPECT_EQ(decoded.header.t2, 72u);
    EXPECT_EQ(decoded.header.t3, 283u);
    EXPECT_EQ(decoded.header.reset, 200u);
    EXPECT_LE(MaxDifference(decoded.image, image), 1);
    const CodecStream defaults = CodecEncode(CodecRequest(image, 0, 1), image);
    // The header checks show that the values are written. Different coded data for the same image
    // shows that the encoder uses them too.
    EXPECT_NE(AfterFirstScanHeader(defaults.bytes), AfterFirstScanHeader(stream.bytes));
}

TEST(CodecRefusals, RequestsOutsideWhatAStreamCanCarry) {
    const Image grey = MakeImage(8, 4, 1, 8, Pattern::Noise, 1);
    struct Case {
        const char *what;
        // Changes a request that is valid as it stands, so the expected status belongs to the
        // change. A plain function pointer is enough, as no lambda captures.
        void (*change)(JlsCodecParameters *);
        int32_t status;
    };
    // Where two fields change, the first makes room for the second to be the reason. ILV 3 needs
    // three components, or the grey rule would refuse it. NEAR 256 needs P 16, where MAXVAL / 2 is
    // 32767, so that its own limit decides. NEAR 51 is one past the 50 that MAXVAL 100 allows.
    const Case cases[] = {
        {"P 1", [](JlsCodecParameters *r) { r->precision = 1; }, StatusInvalidArgument},
        {"P 17", [](JlsCodecParameters *r) { r->precision = 17; }, StatusInvalidArgument},
        {"Nf 2", [](JlsCodecParameters *r) { r->components = 2; }, StatusUnsupportedComponents},
        {"Nf 4", [](JlsCodecParameters *r) { r->components = 4; }, StatusUnsupportedComponents},
        {"width 0", [](JlsCodecParameters *r) { r->width = 0; }, StatusInvalidArgument},
        {"height 65536", [](JlsCodecParameters *r) { r->height = 65536; }, StatusInvalidArgument},
        {"ILV 3", [](JlsCodecParameters *r) { r->components = 3, r->interleave = 3; }, StatusInvalidArgument},
        {"grey ILV 1", [](JlsCodecParameters *r) { r->interleave = 1; }, StatusInvalidArgument},
        {"MAXVAL 256 at P 8", [](JlsCodecParameters *r) { r->maxval = 256; }, StatusInvalidArgument},
        {"NEAR above MAXVAL / 2", [](JlsCodecParameters *r) { r->maxval = 100, r->nearLossless = 51; },
         StatusInvalidArgument},
        {"NEAR 256", [](JlsCodecParameters *r) { r->precision = 16, r->nearLossless = 256; }, StatusInvalidArgument},
        {"T1 not above NEAR", [](JlsCodecParameters *r) { r->nearLossless = 2, r->t1 = 2; }, StatusInvalidArgument},
        {"T2 below T1", [](JlsCodecParameters *r) { r->t1 = 30, r->t2 = 20; }, StatusInvalidArgument},
        {"T3 above MAXVAL", [](JlsCodecParameters *r) { r->t3 = 256; }, StatusInvalidArgument},
        {"RESET 2", [](JlsCodecParameters *r) { r->reset = 2; }, StatusInvalidArgument},
        {"RESET above 255 at P 8", [](JlsCodecParameters *r) { r->reset = 256; }, StatusInvalidArgument},
        {"colour transform", [](JlsCodecParameters *r) { r->colorTransform = 1; }, StatusInvalidArgument},
    };
    // Three 16-bit components give 192 bytes, more than any 8 x 4 request in the list needs, so
    // those are not refused for want of pixels.
    const std::vector<uint8_t> rows = ToFilterRows(MakeImage(8, 4, 3, 16, Pattern::Noise, 1), false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JlsCodecParameters request = CodecRequest(grey);
        c.change(&request);
        // A fill value that the encoder would be unlikely to write throughout, so a touched byte
        // shows.
        std::vector<uint8_t> output(4096, 0xA5);
        // Starts away from zero, so the 0 checked below must have been stored by the refused call.
        size_t written = 99;
        EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size(), output.data(), output.size(), &written), c.status);
        EXPECT_EQ(written, 0u);
        // The bound applies the same request checks and answers 0, so a caller who sizes a buffer
        // with it learns of the refusal early.
        EXPECT_EQ(JlsCodecEncodeBound(&request), 0u);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xA5; }));
    }
}

TEST(CodecRefusals, PixelsTheRequestCannotHold) {
    const Image image = MakeImage(9, 5, 1, 10, Pattern::Noise, 2, 1000);
    std::vector<uint8_t> rows = ToFilterRows(image, false);
    const JlsCodecParameters request = CodecRequest(image, 0, 0, 1000);
    std::vector<uint8_t> output(JlsCodecEncodeBound(&request));
    size_t written = 99;
    // A sample above MAXVAL could not come back: refused, not coded as another value.
    rows[8] = 0xE9;  // sample 4 of row 0 becomes 1001
    rows[9] = 0x03;
    EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size(), output.data(), output.size(), &written),
              StatusInvalidArgument);
    EXPECT_EQ(written, 0u);
    // Row padding (bytes 18 and 19 of each 20-byte row) is not image data.
    rows = ToFilterRows(image, false);
    // Read as a sample, 0xFFFF would be far above MAXVAL. Success shows that the range check stops
    // at the image width.
    rows[18] = rows[19] = 0xFF;
    EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size(), output.data(), output.size(), &written),
              StatusSuccess);
    // Fewer pixel bytes than the rows take.
    rows = ToFilterRows(image, false);
    // Five rows of 20 bytes make 100, and 99 are offered.
    EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size() - 1, output.data(), output.size(), &written),
              StatusInvalidArgument);
    EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size(), output.data(), output.size(), nullptr),
              StatusInvalidArgument);
    // The same call with nothing wrong succeeds, so the two refusals before it came from the
    // argument that was changed.
    EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size(), output.data(), output.size(), &written),
              StatusSuccess);
}

TEST(CodecCapacity, TooSmallIsRefusedWithoutWritingPastIt) {
    // Noise hardly compresses, which gives a long stream and makes the half-size capacity end well
    // inside the coded data.
    const Image image = MakeImage(40, 30, 3, 16, Pattern::Noise, 4);
    for (uint32_t ilv = 0; ilv <= 2; ++ilv) {
        SCOPED_TRACE("ILV " + std::to_string(ilv));
        const JlsCodecParameters request = CodecRequest(image, ilv);
        const CodecStream full = CodecEncode(request, image);
        ASSERT_EQ(full.status, StatusSuccess);
        EXPECT_LE(full.bytes.size(), JlsCodecEncodeBound(&request));
        const std::vector<uint8_t> rows = ToFilterRows(image, false);
        // No room at all, room that ends inside the headers, half the stream, and one byte too
        // few. Each reaches the limit at a different stage of writing.
        for (size_t capacity : {size_t{0}, size_t{20}, full.bytes.size() / 2, full.bytes.size() - 1}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity));
            // The 64 bytes behind the stated capacity are a guard area. They also keep the pointer
            // valid when the capacity is 0.
            std::vector<uint8_t> output(capacity + 64, 0xA5);
            size_t written = 99;
            EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size(), output.data(), capacity, &written),
                      StatusNoCodedData);
            EXPECT_EQ(written, 0u);
            // Bytes below the capacity may hold a partly written stream, so the check starts
            // behind them.
            EXPECT_TRUE(std::all_of(output.begin() + static_cast<long>(capacity), output.end(),
                                    [](uint8_t b) { return b == 0xA5; }));
        }
        // A buffer of exactly the coded length must do. An encoder that asked for spare room would
        // fail here.
        std::vector<uint8_t> exact(full.bytes.size());
        size_t written = 0;
        EXPECT_EQ(JlsCodecEncode(&request, rows.data(), rows.size(), exact.data(), exact.size(), &written),
                  StatusSuccess);
        EXPECT_EQ(exact, full.bytes);
    }
}

// A stream whose frame header is changed in place.
std::vector<uint8_t> WithFrameByte(std::vector<uint8_t> stream, size_t parameterOffset, uint8_t value) {
    const long sof = FindMarker(stream, 0xF7);
    // The parameters start after two marker bytes and two length bytes. Offset 0 is the precision
    // and, past two bytes each for height and width, offset 5 is the component count. Without the
    // marker the stream comes back unchanged.
    if (sof >= 0) stream[static_cast<size_t>(sof) + 4 + parameterOffset] = value;
    return stream;
}

TEST(CodecRefusals, StreamsTheCodecDoesNotDecode) {
    const Image image = MakeImage(8, 4, 1, 8, Pattern::NoisyGradient, 1);
    const CodecStream stream = CodecEncode(CodecRequest(image), image);
    ASSERT_EQ(stream.status, StatusSuccess);
    // A changed copy, since the cases below still need the valid stream. WithFrameByte takes its
    // stream by value for the same reason.
    std::vector<uint8_t> largeMaxval = stream.bytes;
    const long lse = FindMarker(largeMaxval, 0xF8);
    ASSERT_GE(lse, 0);
    largeMaxval[lse + 5] = 0x01;  // MAXVAL 256 at P 8
    largeMaxval[lse + 6] = 0x00;
    struct Case {
        const char *what;
        std::vector<uint8_t> stream;
        int32_t status;
    };
    // The first 20 bytes end before the scan header. Dropping the last 6 removes the two-byte end
    // marker and 4 bytes of coded data, so the headers still read well and the data runs out.
    const Case cases[] = {
        {"P 1", WithFrameByte(stream.bytes, 0, 1), StatusInvalidStream},
        {"P 17", WithFrameByte(stream.bytes, 0, 17), StatusInvalidStream},
        {"Nf 2", WithFrameByte(stream.bytes, 5, 2), StatusUnsupportedComponents},
        {"MAXVAL above 2^P - 1", largeMaxval, StatusInvalidStream},
        {"cut inside the headers", std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.begin() + 20),
         StatusNoCodedData},
        {"cut inside the data", std::vector<uint8_t>(stream.bytes.begin(), stream.bytes.end() - 6), StatusNoCodedData},
        {"not a stream", std::vector<uint8_t>{0x89, 'P', 'N', 'G'}, StatusInvalidStream},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels(4096);
        JlsCodecParameters header{};
        int32_t status = JlsCodecReadHeader(c.stream.data(), c.stream.size(), &header);
        // Decoding follows only when the header was accepted. Header faults thus come from the
        // first call, and the stream cut inside its data gets its status from the second.
        if (status == StatusSuccess) status = JlsCodecDecode(c.stream.data(), c.stream.size(), pixels.data(), pixels.size(), &header);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(CodecDecodeRows(c.stream).status, c.status);
    }
    JlsBufferSizes sizes;
    ASSERT_EQ(JlsComputeBufferSizes(8, 4, 1, 8, &sizes), StatusSuccess);
    // 8 x 4 at one byte a sample takes 32 bytes, so this buffer of 31 is one short.
    std::vector<uint8_t> pixels(sizes.imageBytes - 1);
    EXPECT_EQ(JlsCodecDecode(stream.bytes.data(), stream.bytes.size(), pixels.data(), pixels.size(), nullptr),
              StatusInvalidArgument);
    // Without a row callback there is nowhere to deliver rows, so the call is refused.
    EXPECT_EQ(JlsCodecDecodeRows(stream.bytes.data(), stream.bytes.size(), nullptr, nullptr, nullptr),
              StatusInvalidArgument);
    // A length past the limit is refused before anything is read.
    JlsCodecParameters header{};
    // The buffer is far shorter than the length given, so reading up to that length would leave
    // it.
    EXPECT_EQ(JlsCodecReadHeader(stream.bytes.data(), JLS_CODEC_MAX_STREAM_BYTES + size_t{1}, &header),
              StatusInvalidArgument);
}

TEST(CodecRows, ASinkRefusalStopsDecodingAndIsTheResult) {
    const Image image = MakeImage(10, 9, 3, 12, Pattern::NoisyGradient, 6);
    for (uint32_t ilv = 0; ilv <= 2; ++ilv) {
        const CodecStream stream = CodecEncode(CodecRequest(image, ilv), image);
        ASSERT_EQ(stream.status, StatusSuccess);
        uint32_t calls = 0;
        // The callback is a plain function pointer and can't capture, so the counter travels
        // through the context pointer.
        auto refuseThird = [](void *context, const uint8_t *, uint32_t rowIndex) -> int32_t {
            ++*static_cast<uint32_t *>(context);
            // Row indexes start at 0, so 2 is the third row. 1234 is not one of the library's
            // statuses, so finding it as the result shows that it was passed through unchanged.
            return rowIndex == 2 ? 1234 : StatusSuccess;
        };
        EXPECT_EQ(JlsCodecDecodeRows(stream.bytes.data(), stream.bytes.size(), refuseThird, &calls, nullptr), 1234);
        // Three calls and no more: no row is delivered after the refusal.
        EXPECT_EQ(calls, 3u);
    }
}

// An image too large for one memory buffer (65535 x 65535 pixels of three
// 16-bit samples) still decodes row by row; one buffer cannot hold it.
TEST(CodecRows, ImagesBeyondOneBufferDecodeRowByRow) {
    // Flat content keeps the coded data small despite the width. Line interleaving, used below,
    // puts all three components of a row together, so the two coded rows can be completed. In
    // separate scans the second component would follow all lines of the first.
    const Image image = MakeImage(65535, 2, 3, 16, Pattern::Flat, 3);
    const CodecStream stream = CodecEncode(CodecRequest(image, 1), image);
    ASSERT_EQ(stream.status, StatusSuccess);
    // The frame header claims 65535 lines; the coded data ends after two.
    std::vector<uint8_t> tall = stream.bytes;
    const long sof = FindMarker(tall, 0xF7);
    ASSERT_GE(sof, 0);
    // The height follows two marker bytes, two length bytes and the precision byte, high byte
    // first.
    tall[static_cast<size_t>(sof) + 5] = 0xFF;
    tall[static_cast<size_t>(sof) + 6] = 0xFF;
    uint32_t rows = 0;
    auto count = [](void *context, const uint8_t *, uint32_t) -> int32_t {
        ++*static_cast<uint32_t *>(context);
        return StatusSuccess;
    };
    JlsCodecParameters header{};
    EXPECT_EQ(JlsCodecDecodeRows(tall.data(), tall.size(), count, &rows, &header), StatusNoCodedData);
    // The rows that were coded are delivered before the missing data is reported.
    EXPECT_EQ(rows, 2u);
    // The header is filled in even though the call fails, so a caller can still see the claimed
    // size.
    EXPECT_EQ(header.height, 65535u);
    std::vector<uint8_t> pixels(1 << 20);
    // Rows of 393212 bytes times 65535 go far past 32 bits. The status differs from the one above
    // because the size is refused before the coded data runs out.
    EXPECT_EQ(JlsCodecDecode(tall.data(), tall.size(), pixels.data(), pixels.size(), nullptr), StatusInvalidArgument);
}

// Threads coding at once each get exactly their own image back: the calls keep
// everything in their own records.
TEST(CodecThreads, SeveralCallsAtOnceKeepTheirOwnImages) {
    std::vector<std::thread> threads;
    // One slot for each thread. Each writes its own element, so no lock is needed.
    std::vector<int> exact(8, 0);
    for (size_t t = 0; t < exact.size(); ++t) {
        // The index is captured by value because the loop changes it while threads run. The vector
        // is captured by reference and outlives them, as they are joined below.
        threads.emplace_back([t, &exact] {
            // Eight threads cover P 2, 4 and so on to 16, and t % 4 gives each layout to two of
            // them, so calls with different parameters overlap.
            const int bits = 2 + static_cast<int>(t * 2);
            const Layout &layout = kLayouts[t % 4];
            const Image image = MakeImage(33, 20, layout.components, bits, Pattern::NoisyGradient, static_cast<uint32_t>(40 + t));
            int rounds = 0;
            for (int round = 0; round < 20; ++round) {
                const CodecStream stream = CodecEncode(CodecRequest(image, layout.ilv), image);
                const CodecImage decoded = CodecDecode(stream.bytes);
                const CodecRows rows = CodecDecodeRows(stream.bytes);
                // Failures are counted and not asserted here. The main thread checks the counts
                // after the join, where a message can name the thread.
                if (stream.status == StatusSuccess && decoded.status == StatusSuccess &&
                    decoded.rows == ToFilterRows(image, false) && rows.rows == decoded.rows)
                    ++rounds;
            }
            exact[t] = rounds;
        });
    }
    // All threads must have finished before their slots are read.
    for (std::thread &thread : threads) thread.join();
    for (size_t t = 0; t < exact.size(); ++t) EXPECT_EQ(exact[t], 20) << "thread " << t;
}

// Bytes of every block the kernel stand-in holds, from its block list.
size_t HeldBytes() {
    // Zero filled, so an empty block list ends the loop below at once.
    std::vector<char> text(1 << 16);
    TavkernDescribeHeldBlocks(text.data(), static_cast<int32_t>(text.size()));
    size_t total = 0;
    for (const char *line = text.data(); *line != 0;) {
        const char *space = std::strchr(line, ' ');
        if (space == nullptr) break;
        // The size is the decimal number after the first space of a line, so a line with "48"
        // there adds 48. strtoul stops at the first character that is not a digit.
        total += std::strtoul(space + 1, nullptr, 10);
        const char *end = std::strchr(space, '\n');
        // A last line without a newline has been counted by now, and the walk ends.
        if (end == nullptr) break;
        line = end + 1;
    }
    return total;
}

// Decoding row by row holds the same few lines whatever the image's height.
TEST(CodecRows, MemoryHeldDoesNotGrowWithTheHeight) {
    struct Held {
        size_t largest = 0;
    };
    auto measure = [](void *context, const uint8_t *, uint32_t) -> int32_t {
        Held *held = static_cast<Held *>(context);
        // Runs inside the decoding call, while the decoder still holds its working memory. After
        // the call returned there would be nothing left to measure.
        held->largest = std::max(held->largest, HeldBytes());
        return StatusSuccess;
    };
    // A flat image codes to a few bytes at either height, noise to more than
    // the non-interleaved decoder's threads need at either: each takes one
    // road at both heights.
    for (const Pattern pattern : {Pattern::Flat, Pattern::Noise}) {
        // For each height, the largest amount seen over the three interleave modes.
        size_t heldAt[2] = {};
        const uint32_t heights[2] = {4000, 16000};
        for (int i = 0; i < 2; ++i) {
            for (uint32_t ilv = 0; ilv <= 2; ++ilv) {
                SCOPED_TRACE(std::string(PatternName(pattern)) + " height " + std::to_string(heights[i]) + " ILV " +
                             std::to_string(ilv));
                const Image image = MakeImage(16, heights[i], 3, 8, pattern, 1);
                const CodecStream stream = CodecEncode(CodecRequest(image, ilv), image);
                ASSERT_EQ(stream.status, StatusSuccess);
                // A fresh record for each decoding, so a peak from one mode can't be taken for
                // that of the next.
                Held held;
                ASSERT_EQ(JlsCodecDecodeRows(stream.bytes.data(), stream.bytes.size(), measure, &held, nullptr),
                          StatusSuccess);
                // A few 48-byte lines, nothing near the image's 192 or 768 KB.
                EXPECT_LT(held.largest, size_t{16384});
                heldAt[i] = std::max(heldAt[i], held.largest);
            }
        }
        // The second image is four times as tall. Memory that grew with the rows would differ
        // between the two, so the peaks must be equal and not just small.
        EXPECT_EQ(heldAt[0], heldAt[1]) << PatternName(pattern);
    }
}

}  // namespace
}  // namespace jlstest
