// Decoded-line delivery: the direct road, the work-bitmap road with its final
// hand-over, the row flags, and what each road holds after a refusal or a
// decoding failure.
#include <gtest/gtest.h>

#include <vector>

#include "filter/delivery.h"
#include "host/host.h"
#include "tavkern_controls.h"

namespace {

struct DeliveredRow {
    int32_t row;
    int32_t flags;
    int32_t firstByte;
    int32_t duringLine;  // the line being handed over when the callback ran
};

std::vector<DeliveredRow> delivered;
int32_t lineInDelivery = -1;
int32_t refuseRow = -1;

int32_t JLS_STDCALL RecordRow(int32_t context, BitmapRecord *, uint8_t *bytes, int32_t flags,
                              int32_t row, int32_t count, int32_t userValue) {
    EXPECT_EQ(context, 11);
    EXPECT_EQ(userValue, 22);
    EXPECT_EQ(count, 1);
    delivered.push_back({row, flags, bytes[0], lineInDelivery});
    return row == refuseRow ? 0 : 1;
}

class DeliveryTest : public testing::Test {
protected:
    void SetUp() override {
        delivered.clear();
        refuseRow = -1;
        TavkernResetControls();
        record = LoadRecord{};
        record.bitmap = &target;
        record.rowCallback = RecordRow;
        record.callbackContext = 11;
        record.userValue = 22;
    }

    // A grey target of the given height, 8 pixels wide, on the given road.
    void UseTarget(int32_t rows, int32_t bitsPerPixel) {
        target = BitmapRecord{};
        target.width = 8;
        target.height = rows;
        target.bitsPerPixel = bitsPerPixel;
        target.bytesPerRow = bitsPerPixel;  // a row of bitsPerPixel / 8 bytes x 8 pixels
        JlsOpenDelivery(&delivery, &record, bitsPerPixel == 24 ? JlsOutputDirect : JlsOutputWorkBitmap);
    }

    void TearDown() override { JlsCloseDelivery(&delivery); }

    // Hands over line y whose bytes all hold the value 10 + y.
    int32_t Deliver(int32_t y) {
        line.assign(64, static_cast<uint8_t>(10 + y));
        lineInDelivery = y;
        return JlsDeliverLine(&delivery, y, line.data());
    }

    JlsDelivery delivery = {};
    BitmapRecord target;
    LoadRecord record;
    std::vector<uint8_t> line;
};

}  // namespace

TEST_F(DeliveryTest, DirectRoadCallsBackAtOnce) {
    UseTarget(3, 24);
    for (int32_t y = 0; y < 3; ++y) ASSERT_EQ(Deliver(y), 1);
    ASSERT_EQ(delivered.size(), 3u);
    const int32_t flags[3] = {7, 3, 11};
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(delivered[y].row, y);
        EXPECT_EQ(delivered[y].flags, flags[y]);
        EXPECT_EQ(delivered[y].duringLine, y);
        EXPECT_EQ(delivered[y].firstByte, 10 + y);
    }
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
}

TEST_F(DeliveryTest, WorkBitmapRoadHandsEveryRowOverAfterTheLast) {
    UseTarget(3, 8);
    ASSERT_EQ(Deliver(0), 1);
    ASSERT_EQ(Deliver(1), 1);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(TavkernBitmapsHeld(), 1);
    ASSERT_EQ(Deliver(2), 1);
    ASSERT_EQ(delivered.size(), 3u);
    const int32_t flags[3] = {7, 3, 11};
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(delivered[y].row, y);
        EXPECT_EQ(delivered[y].flags, flags[y]);
        EXPECT_EQ(delivered[y].duringLine, 2);
        EXPECT_EQ(delivered[y].firstByte, 10 + y);  // read back from the work bitmap
    }
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
}

TEST_F(DeliveryTest, OneRowImageCarriesFlags15OnBothRoads) {
    for (const int32_t bits : {24, 16}) {
        SetUp();
        UseTarget(1, bits);
        ASSERT_EQ(Deliver(0), 1) << bits;
        ASSERT_EQ(delivered.size(), 1u) << bits;
        EXPECT_EQ(delivered[0].flags, 15) << bits;
    }
}

TEST_F(DeliveryTest, RefusedRowStopsTheHandOverAndReleasesTheBitmap) {
    UseTarget(3, 8);
    refuseRow = 1;
    ASSERT_EQ(Deliver(0), 1);
    ASSERT_EQ(Deliver(1), 1);
    EXPECT_EQ(Deliver(2), 0);
    ASSERT_EQ(delivered.size(), 2u);  // row 0, then the refused row 1
    EXPECT_EQ(TavkernBitmapsHeld(), 0);

    // On the direct road the refusal comes back at once.
    SetUp();
    UseTarget(3, 24);
    refuseRow = 0;
    EXPECT_EQ(Deliver(0), 0);
}

TEST_F(DeliveryTest, DecodingFailureReleasesTheWorkBitmap) {
    UseTarget(8, 8);
    for (int32_t y = 0; y < 5; ++y) ASSERT_EQ(Deliver(y), 1);
    EXPECT_EQ(TavkernBitmapsHeld(), 1);
    JlsCloseDelivery(&delivery);
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(DeliveryTest, WorkBitmapThatCannotBeCreatedStopsAtRowZero) {
    UseTarget(3, 8);
    TavkernFailAllocation(1, 0);
    EXPECT_EQ(Deliver(0), StatusNoMemory);
    EXPECT_EQ(TavkernBitmapsHeld(), 0);
    EXPECT_TRUE(delivered.empty());
}
