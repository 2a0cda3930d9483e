/*
 * Pins the buffer size arithmetic, the byte layout of the recording header and the numeric
 * identifiers, so a change to one of the checked values fails here. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "OperationTypes.h"

TEST(BufferConfig, GeometryFromFrameConfig) {
    struct Case {
        int32_t width, height;
        uint16_t bits;
        int32_t size, imageSize;
    };
    // Image size is width * height * bits / 8 in signed arithmetic: 1 * -1 * 4 is -4 bits, which
    // truncates to 0 bytes.
    const Case cases[] = {
        {160, 120, 16, 19200, 38400},
        {160, 120, 12, 19200, 28800},
        {3, 1, 12, 3, 4},     // 36 bits: truncated to 4 bytes
        {-3, 1, 12, -3, -4},  // negative: truncated toward zero, not rounded down to -5
        {1, -1, 4, -1, 0},
    };
    for (const Case& c : cases) {
        FrameConfig fc{c.width, c.height, c.bits, 400000};
        BufferConfig bc(&fc);
        EXPECT_EQ(bc.Size, c.size) << c.width << "x" << c.height;
        EXPECT_EQ(bc.ImageSize, c.imageSize) << c.width << "x" << c.height << "@" << c.bits;
        EXPECT_EQ(bc.DataType, ipdtNone);
        FrameConfig back = bc.GetFrameConfig();
        EXPECT_EQ(back.Width, c.width);
        EXPECT_EQ(back.Height, c.height);
        EXPECT_EQ(back.BitCount, c.bits);
        EXPECT_EQ(back.AvgTimePerFrame, 400000);
    }
}

TEST(BufferConfig, CopyKeepsEveryField) {
    FrameConfig fc{20, 10, 16, 123};
    BufferConfig a(&fc);
    // Set by hand because construction from a FrameConfig leaves ipdtNone; a copy rebuilt from
    // geometry alone would lose it.
    a.DataType = ipdtTemp;
    BufferConfig b(&a);
    EXPECT_EQ(b.Width, 20);
    EXPECT_EQ(b.ImageSize, 400);
    EXPECT_EQ(b.AvgTimePerFrame, 123);
    EXPECT_EQ(b.DataType, ipdtTemp);
}

TEST(RecordingMetadata, LittleEndianFileLayout) {
    RecordingMetadata md{};
    md.HeaderSize = 92;
    md.TableLambda = 0x01020304;
    md.CounterHW = 0xA1B2C3D4;
    md.FlagState = 3;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&md);
    EXPECT_EQ(bytes[0], 92);
    // Four distinct byte values reveal both a moved field and a swapped byte order.
    EXPECT_EQ(bytes[60], 0x04);
    EXPECT_EQ(bytes[63], 0x01);
    EXPECT_EQ(bytes[68], 0xD4);
    EXPECT_EQ(bytes[71], 0xA1);
    EXPECT_EQ(bytes[72], 3);
    EXPECT_EQ(sizeof(RecordingMetadata), 92u);
}

TEST(Identifiers, ValuesCallersCompareAgainst) {
    // With the top bit set these codes are negative as int32_t, so a check for r < 0 catches them.
    EXPECT_EQ(E_POINTER, static_cast<int32_t>(0x80004003));
    EXPECT_EQ(E_INVALIDARG, static_cast<int32_t>(0x80070057));
    EXPECT_EQ(opCopy, 27);
    EXPECT_EQ(opNone, 28);
    EXPECT_EQ(pifmUser, 65535);
    EXPECT_EQ(ipdtVisible, 6);
    EXPECT_EQ(sizeof(FrameMetadata), 48u);
}
