// The two builds of the line coders (codestream/line_coders.h): the same
// streams, the same decoded samples and the same status of a cut stream, in
// every layout, at every sample width and NEAR; and no build is ever forced
// that the processor cannot run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "codestream/line_coders.h"
#include "peer/codec_calls.h"
#include "support/image.h"

namespace jlstest {
namespace {

// Gives the line coders back to the processor's choice however a test ends.
struct ProcessorChoiceRestored {
    // A forced build outlasts the call that forced it, and an ASSERT can leave a test early, so
    // the choice is given back in a destructor.
    ~ProcessorChoiceRestored() { EXPECT_TRUE(JlsForceLineCoders(-1)); }
};

struct Coded {
    CodecStream stream;
    CodecImage decoded;
    CodecImage cut;  // the stream without its last third
};

// Encodes and decodes with one build, which stays forced on return, so the caller has to hold a
// ProcessorChoiceRestored.
Coded CodeWith(JlsLineCoders which, const Image &image, uint32_t ilv, uint32_t nearValue) {
    EXPECT_TRUE(JlsForceLineCoders(which));
    Coded coded;
    coded.stream = CodecEncode(CodecRequest(image, ilv, nearValue), image);
    coded.decoded = CodecDecode(coded.stream.bytes);
    // The division rounds down: a stream of 301 bytes loses its last 100, the end marker among
    // them.
    const std::vector<uint8_t> cut(coded.stream.bytes.begin(),
                                   coded.stream.bytes.end() - static_cast<long>(coded.stream.bytes.size() / 3));
    // No status is expected here, because the test compares the answers of the two builds with
    // each other and not with a fixed value.
    coded.cut = CodecDecode(cut);
    return coded;
}

TEST(LineCoders, BothBuildsCodeAndDecodeEveryLayoutWidthAndNearAlike) {
    // The skip comes before anything is forced; where the second build cannot run, forcing it
    // fails and there is nothing to compare.
    if (!JlsProcessorRunsBmiLineCoders()) GTEST_SKIP() << "only the baseline line coders run here";
    ProcessorChoiceRestored restored;
    struct Layout {
        int components;
        uint32_t ilv;
        int bits;
    };
    const Layout layouts[] = {{1, 0, 8}, {1, 0, 12}, {1, 0, 16}, {3, 0, 8}, {3, 1, 8}, {3, 2, 8}, {3, 2, 16}};
    const Pattern patterns[] = {Pattern::NoisyGradient, Pattern::Flat, Pattern::Stripes, Pattern::Noise};
    for (const Layout &layout : layouts)
        for (const Pattern pattern : patterns)
            for (const uint32_t nearValue : {0u, 3u}) {
                SCOPED_TRACE(::testing::Message() << layout.components << " components, ILV " << layout.ilv << ", "
                                                  << layout.bits << " bits, " << PatternName(pattern) << ", NEAR "
                                                  << nearValue);
                const Image image = MakeImage(301, 13, layout.components, layout.bits, pattern, 7 + nearValue);
                const Coded baseline = CodeWith(JlsLineCodersBaseline, image, layout.ilv, nearValue);
                const Coded bmi = CodeWith(JlsLineCodersBmi, image, layout.ilv, nearValue);
                // Both encodes have to succeed first, or two empty streams would pass as equal.
                ASSERT_EQ(baseline.stream.status, StatusSuccess);
                ASSERT_EQ(bmi.stream.status, StatusSuccess);
                EXPECT_EQ(bmi.stream.bytes, baseline.stream.bytes);
                EXPECT_EQ(bmi.decoded.status, StatusSuccess);
                EXPECT_EQ(bmi.decoded.rows, baseline.decoded.rows);
                EXPECT_EQ(bmi.cut.status, baseline.cut.status);
                EXPECT_EQ(bmi.cut.rows, baseline.cut.rows);
            }
}

TEST(LineCoders, OnlyABuildTheProcessorRunsCanBeForced) {
    ProcessorChoiceRestored restored;
    // The accepted values run from -1, the processor's choice, to JlsLineCodersBmi; -2 and one
    // past the last build lie just outside.
    EXPECT_FALSE(JlsForceLineCoders(-2));
    EXPECT_FALSE(JlsForceLineCoders(JlsLineCodersBmi + 1));
    // This holds on either kind of processor: forcing succeeds exactly where the build can run.
    EXPECT_EQ(JlsForceLineCoders(JlsLineCodersBmi), JlsProcessorRunsBmiLineCoders());
    ASSERT_TRUE(JlsForceLineCoders(JlsLineCodersBaseline));
    EXPECT_EQ(JlsActiveLineCoders(), JlsLineCodersBaseline);
    ASSERT_TRUE(JlsForceLineCoders(-1));
    const char *asked = std::getenv("JLS_LINE_CODERS");
    const bool baselineAsked = asked != nullptr && std::strcmp(asked, "baseline") == 0;
    // With JLS_LINE_CODERS set to baseline, the baseline build is expected even on a processor
    // that runs the other; unset or with another value, the processor decides.
    EXPECT_EQ(JlsActiveLineCoders() == JlsLineCodersBmi, JlsProcessorRunsBmiLineCoders() && !baselineAsked);
}

}  // namespace
}  // namespace jlstest
