// Comparisons of test images as GoogleTest assertions, so that a shape that
// differs is a failure of its own rather than a value a bound can let through.
#ifndef JLSFILTER_TESTS_SUPPORT_IMAGE_CHECKS_H
#define JLSFILTER_TESTS_SUPPORT_IMAGE_CHECKS_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "image.h"

namespace jlstest {

// Passes when both images have the same shape and precision and no sample of
// actual lies further than tolerance from expected's; otherwise fails with the
// shape or the first sample out of tolerance.
inline ::testing::AssertionResult SamplesWithin(const Image &expected, const Image &actual, int tolerance) {
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.components != actual.components || expected.bits != actual.bits ||
        expected.samples.size() != actual.samples.size())
        return ::testing::AssertionFailure() << "shapes differ: " << FirstDifference(expected, actual) << ", "
                                             << expected.bits << " against " << actual.bits << " bits";
    for (uint32_t y = 0; y < expected.height; ++y)
        for (uint32_t x = 0; x < expected.width; ++x)
            for (int c = 0; c < expected.components; ++c)
                if (std::abs(expected.at(x, y, c) - actual.at(x, y, c)) > tolerance)
                    return ::testing::AssertionFailure()
                           << "sample x " << x << " y " << y << " component " << c << ": " << actual.at(x, y, c)
                           << " where " << expected.at(x, y, c) << " was expected (tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace jlstest

#endif  // JLSFILTER_TESTS_SUPPORT_IMAGE_CHECKS_H
