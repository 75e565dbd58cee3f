// The encoder's word-wide run scans against the one-sample-at-a-time scan they
// replace: the same run length and the same line afterwards, for runs that end
// anywhere within a word or reach the line's end, on run values and NEARs whose
// accepted range is clipped at 0 or at the largest sample; in the baseline
// line coder build and, where the processor runs it, in the second one, whose
// 32-bit scans take SSE2.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codestream/line_coders.h"
#include "encode/run_scan.h"

namespace {

// The reference: test one sample (or pixel) after another, storing the run value.
int32_t ReferenceRun(std::vector<uint8_t> &line, int32_t from, int32_t X, const int32_t *RUNval, int32_t components,
                     int32_t sampleBytes, int32_t NEAR) {
    int32_t run = 0;
    for (int32_t i = from; i < X; ++i, ++run) {
        bool inRun = true;
        for (int32_t m = 0; m < components; ++m) {
            const int32_t sample = JlsGetSample(line.data(), i * components + m, sampleBytes);
            inRun = inRun && sample - RUNval[m] <= NEAR && RUNval[m] - sample <= NEAR;
        }
        if (!inRun) break;
        for (int32_t m = 0; m < components; ++m) JlsPutSample(line.data(), i * components + m, RUNval[m], sampleBytes);
    }
    return run;
}

// sse2Sure: scan as a line coder build that runs only where SSE2 is.
int32_t ScannedRun(std::vector<uint8_t> &line, int32_t from, int32_t X, const int32_t *RUNval, int32_t components,
                   int32_t sampleBytes, int32_t NEAR, bool sse2Sure) {
    if (components == 1) {
        if (sampleBytes == 2) return JlsScanComponentRun<2>(line.data(), from, X, RUNval[0], NEAR);
#if JLS_RUN_SCAN_SSE2
        if (sse2Sure) return JlsScanComponentRun<1, true>(line.data(), from, X, RUNval[0], NEAR);
#endif
        return JlsScanComponentRun<1, false>(line.data(), from, X, RUNval[0], NEAR);
    }
    if (sampleBytes == 2) return JlsScanPixelRun<2>(line.data(), from, X, RUNval, NEAR);
#if JLS_RUN_SCAN_SSE2
    if (sse2Sure) return JlsScanPixelRun<1, true>(line.data(), from, X, RUNval, NEAR);
#endif
    return JlsScanPixelRun<1, false>(line.data(), from, X, RUNval, NEAR);
}

}  // namespace

TEST(RunScan, SameRunAndLineAsOneSampleAtATime) {
    // The processor's choice comes back however the test ends.
    struct ChoiceRestored {
        ~ChoiceRestored() { EXPECT_TRUE(JlsForceLineCoders(-1)); }
    } restored;
    std::vector<int32_t> builds{JlsLineCodersBaseline};
    if (JlsProcessorRunsBmiLineCoders()) builds.push_back(JlsLineCodersBmi);
    for (const int32_t build : builds) {
        ASSERT_TRUE(JlsForceLineCoders(build));
        // The second build runs only where the processor has SSE2.
        const bool sse2Sure = JLS_RUN_SCAN_SSE2_SURE || build == JlsLineCodersBmi;
        std::mt19937 random(7);
        struct Layout {
            int32_t components, sampleBytes, maxval;
        };
        const Layout layouts[] = {{1, 1, 255}, {1, 2, 65535}, {1, 2, 4095}, {3, 1, 255}, {3, 2, 65535}};
        const int32_t nears[] = {0, 1, 3, 20, 255};
        for (const Layout &layout : layouts) {
            for (const int32_t NEAR : nears) {
                for (int32_t trial = 0; trial < 400; ++trial) {
                    // Lines of up to 300 samples: runs filled with short stores and longer ones.
                    const int32_t X = 1 + static_cast<int32_t>(random() % 300);
                    const int32_t from = static_cast<int32_t>(random() % X);
                    // Run values at the ends of the range and in between.
                    int32_t RUNval[3];
                    for (int32_t &value : RUNval) {
                        const int32_t pick = static_cast<int32_t>(random() % 4);
                        value = pick == 0 ? 0 : pick == 1 ? layout.maxval : static_cast<int32_t>(random() % (layout.maxval + 1));
                    }
                    // Samples inside the run (some at its range's edges), then one
                    // just outside or anything, then anything.
                    const int32_t runLength = static_cast<int32_t>(random() % (X - from + 1));
                    std::vector<uint8_t> line(static_cast<size_t>(X * layout.components * layout.sampleBytes) + 8, 0xA5);
                    for (int32_t i = 0; i < X; ++i)
                        for (int32_t m = 0; m < layout.components; ++m) {
                            int32_t value = static_cast<int32_t>(random() % (layout.maxval + 1));
                            if (i >= from && i < from + runLength) {
                                const int32_t offset = static_cast<int32_t>(random() % (2 * NEAR + 1)) - NEAR;
                                value = random() % 3 == 0 ? RUNval[m] + (offset < 0 ? -NEAR : NEAR) : RUNval[m] + offset;
                            } else if (i == from + runLength && random() % 2 == 0) {
                                value = RUNval[m] + (random() % 2 == 0 ? NEAR + 1 : -NEAR - 1);
                            }
                            value = value < 0 ? 0 : value > layout.maxval ? layout.maxval : value;
                            JlsPutSample(line.data(), i * layout.components + m, value, layout.sampleBytes);
                        }
                    std::vector<uint8_t> expected = line;
                    const int32_t want =
                        ReferenceRun(expected, from, X, RUNval, layout.components, layout.sampleBytes, NEAR);
                    const int32_t got = ScannedRun(line, from, X, RUNval, layout.components, layout.sampleBytes, NEAR, sse2Sure);
                    ASSERT_EQ(got, want) << "components " << layout.components << ", bytes " << layout.sampleBytes
                                         << ", NEAR " << NEAR << ", X " << X << ", from " << from << ", build " << build;
                    ASSERT_EQ(line, expected) << "the line after the scan, NEAR " << NEAR;
                }
            }
        }
    }
}
