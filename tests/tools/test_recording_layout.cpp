// The recording file byte for byte: what the writer puts down and what the reader takes from a
// file made here by hand, field by field in little-endian order. The same test on every
// processor the kit is built for (x86-64, and aarch64 under emulation) shows that a recording made
// on one plays on the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RecordingFile.h"
#include "support/TempDir.h"

namespace {

class Bytes {
public:
    void Put(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    void PutFloat(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Put(bits, 4);
    }
    void PutText(const char* text, size_t size) { bytes.append(text, size); }
    void PadTo(size_t size) { bytes.resize(size, '\0'); }

    std::string bytes;
};

// A 48 x 3 frame with one header row (a row of 48 pixels holds the frame's metadata record), at
// 120 frames a second, and its two frames.
constexpr int32_t kWidth = 48;
constexpr int32_t kHeight = 3;
constexpr int64_t kInterval = 83333;
constexpr uint32_t kSerial = 0x01020304;
const int64_t kTimes[2] = {0x0102030405060708LL, -2};

RecordingHeader Header() {
    RecordingHeader h;
    h.serial = kSerial;
    h.frame = {kWidth, kHeight, 16, kInterval};
    h.details.IR = {kWidth, kHeight - 1, 16, kInterval};
    h.details.MetainfoLines = 1;
    h.emissivity = 0.95f;
    h.tempFlag = 25.5f;
    h.tempAmbient = -12.25f;
    h.transmissivity = 0.5f;
    return h;
}

std::vector<uint16_t> Frame(int index) {
    std::vector<uint16_t> words(kWidth * kHeight);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x8001 + 0x0102 * i + index);
    return words;
}

void PutFrameConfig(Bytes& b, int32_t width, int32_t height, int32_t bits, int64_t interval) {
    b.Put(static_cast<uint32_t>(width), 4);
    b.Put(static_cast<uint32_t>(height), 4);
    b.Put(static_cast<uint32_t>(bits), 4);
    b.Put(static_cast<uint64_t>(interval), 8);
}

// The file as the format describes it.
std::string ExpectedFile(uint32_t frameCount) {
    Bytes b;
    b.PutText("THIMGREC", 8);
    b.Put(1, 2);    // version
    b.Put(128, 2);  // header size
    b.Put(kSerial, 4);
    PutFrameConfig(b, kWidth, kHeight, 16, kInterval);
    PutFrameConfig(b, kWidth, kHeight - 1, 16, kInterval);
    PutFrameConfig(b, 0, 0, 0, 0);  // no visible stream
    b.Put(0, 4);  // IR to visible ratio
    b.Put(1, 4);  // header rows
    b.PutFloat(0.95f);
    b.PutFloat(25.5f);
    b.PutFloat(-12.25f);
    b.PutFloat(0.5f);
    b.Put(frameCount, 4);
    b.PadTo(128);
    for (uint32_t f = 0; f < frameCount; ++f) {
        b.PutText("TIFR", 4);
        b.Put(f, 4);
        b.Put(static_cast<uint64_t>(kTimes[f]), 8);
        for (uint16_t w : Frame(static_cast<int>(f))) b.Put(w, 2);
    }
    return b.bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(RecordingLayout, TheWriterPutsDownTheLittleEndianLayout) {
    TempDir dir;
    const std::string path = dir.File("run.tirec");
    RecordingWriter writer;
    ASSERT_TRUE(writer.Create(path, Header(), false)) << writer.Error();
    for (int f = 0; f < 2; ++f) ASSERT_TRUE(writer.Append(Frame(f).data(), kTimes[f])) << writer.Error();
    ASSERT_TRUE(writer.Close()) << writer.Error();
    const std::string got = ReadFile(path);
    const std::string expected = ExpectedFile(2);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "byte " << i;
}

TEST(RecordingLayout, TheReaderTakesEveryFieldFromAFileMadeByHand) {
    TempDir dir;
    const std::string path = dir.Write("run.tirec", ExpectedFile(2));
    RecordingReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.Error();
    const RecordingHeader& h = reader.Header();
    EXPECT_EQ(h.serial, kSerial);
    EXPECT_EQ(h.frame.Width, kWidth);
    EXPECT_EQ(h.frame.Height, kHeight);
    EXPECT_EQ(h.frame.BitCount, 16);
    EXPECT_EQ(h.frame.AvgTimePerFrame, kInterval);
    EXPECT_EQ(h.details.IR.Height, kHeight - 1);
    EXPECT_EQ(h.details.MetainfoLines, 1);
    EXPECT_EQ(h.emissivity, 0.95f);
    EXPECT_EQ(h.tempFlag, 25.5f);
    EXPECT_EQ(h.tempAmbient, -12.25f);
    EXPECT_EQ(h.transmissivity, 0.5f);
    EXPECT_EQ(h.frameCount, 2u);
    ASSERT_EQ(reader.Frames(), 2u);
    EXPECT_FALSE(reader.Truncated());
    for (uint32_t f = 0; f < 2; ++f) {
        std::vector<uint16_t> frame(kWidth * kHeight);
        int64_t time = 0;
        ASSERT_TRUE(reader.Read(f, frame.data(), &time)) << reader.Error();
        EXPECT_EQ(time, kTimes[f]);
        EXPECT_EQ(frame, Frame(static_cast<int>(f))) << "frame " << f;
    }
}
