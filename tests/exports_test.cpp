// The argument checks of the five exports.
#include <gtest/gtest.h>
#include <jlsfilter/jlsfilter.h>

TEST(ExportArguments, NullRecordsAreRefused) {
    EXPECT_EQ(fltInfo(nullptr), StatusInvalidArgument);
    EXPECT_EQ(fltLoad(nullptr), StatusInvalidArgument);
    EXPECT_EQ(fltSave(nullptr), StatusInvalidArgument);
}
