// Recording and playing back through the manager: a live chain on the virtual camera with an
// energy recording and a visible stream, then a playback chain that demultiplexes the recorded
// frames; images and the per-frame values must come back as they were recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../acquisition/SourceTestSupport.h"
#include "Linux_IO.h"

namespace {

struct Captured {
    std::vector<uint8_t> bytes;
    FrameMetadata meta;
};

int32_t g_bytes[IMGPROC_DATA_TYPES];
std::vector<Captured>* g_frames[IMGPROC_DATA_TYPES];

template <IPDataType Kind>
void Capture(uint16_t, FrameBuffer* fb) {
    const auto* data = static_cast<const uint8_t*>(fb->data);
    g_frames[Kind]->push_back(Captured{std::vector<uint8_t>(data, data + g_bytes[Kind]), *fb->metadata});
}

template <IPDataType Kind>
void Measure(uint16_t, FrameConfig* fc) {
    g_bytes[Kind] = fc->Width * fc->Height * fc->BitCount / 8;
}

template <IPDataType Kind>
void Wire(ImgProcConfig& config, std::vector<Captured>& sink) {
    g_frames[Kind] = &sink;
    config.OnFrame[Kind] = Capture<Kind>;
    config.OnFrameInit[Kind] = Measure<Kind>;
}

// The camera's format file with a second channel of the same geometry: the visible stream.
std::string TwoChannelFormats(const VirtualLayout& layout) {
    std::string text = FormatFileWriter::Text({layout});
    const std::string out = "Out = " + std::to_string(layout.width) + " " + std::to_string(layout.height) + " " +
                            std::to_string(layout.OutRate()) + "\n";
    text.replace(text.find("Channels = 1"), 12, "Channels = 2");
    text.replace(text.find(out), out.size(), out + out);
    return text;
}

}  // namespace

TEST(RecordingRoundTrip, ThousandFramesComeBackBitExact) {
    constexpr int kFrames = 1000;
    const VirtualLayout& layout = LayoutOf(160, 121, 120);
    std::vector<Captured> recorded, energy, visible;
    RecordingDetails details{};
    {
        LiveCamera live(21, layout, 0x001, false);
        live.dir.Write("Formats.def", TwoChannelFormats(layout));
        Wire<ipdtRecording>(live.config, recorded);
        Wire<ipdtEnergy>(live.config, energy);
        Wire<ipdtVisible>(live.config, visible);
        ASSERT_EQ(live.ip.Create(0, &live.hid, &live.config, &live.frame, &live.input, 0x047), E_ACCESSDENIED);
        RecordingMetadata* header = nullptr;
        ASSERT_EQ(live.ip.GetMetadataPointer(reinterpret_cast<void**>(&header)), S_OK);
        header->HeaderSize = 92;
        header->Version = 1006;
        header->Application1[0] = 0xA5;  // the application's part travels unchanged
        ASSERT_EQ(live.Init(), S_OK);
        EXPECT_TRUE(live.ip.Global.HasVisibleStream);
        live.camera->SetAutoFlagPeriod(150);  // flag states change within the recording
        for (int i = 0; i < kFrames; ++i) {
            live.camera->SetPifInputs(static_cast<uint16_t>(i * 37 % 4096), i % 3 == 0);
            ASSERT_EQ(live.Feed(), S_OK);
        }
        ASSERT_EQ(live.ip.GetRecordingDetails(&details), S_OK);
    }
    ASSERT_EQ(recorded.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(energy.size(), recorded.size());
    ASSERT_EQ(visible.size(), recorded.size());
    EXPECT_EQ(details.IRVisRatio, 1);
    EXPECT_EQ(details.MetainfoLines, 1);

    // Playback of the recorded frames.
    std::vector<Captured> playedEnergy, playedVisible;
    ImageProcessing play;
    ImgProcConfig config{};
    Wire<ipdtEnergy>(config, playedEnergy);
    Wire<ipdtVisible>(config, playedVisible);
    FrameConfig recordedFrame{160, 120 + 1 + 120, 16, layout.RawFrameConfig().AvgTimePerFrame};
    void* input = nullptr;
    ASSERT_EQ(play.Create(0, nullptr, &config, &recordedFrame, &input, 0x0C0), S_OK);
    ASSERT_EQ(play.SetRecordingDetails(&details), S_OK);
    ASSERT_EQ(play.Init(), S_OK);
    NewFrameBuffer nfb{input, nullptr, nullptr};
    for (const Captured& frame : recorded) {
        ASSERT_EQ(frame.bytes.size(), static_cast<size_t>(160 * 241 * 2));
        std::memcpy(input, frame.bytes.data(), frame.bytes.size());
        ASSERT_EQ(play.NewFrameEx(&nfb, const_cast<FrameMetadata*>(&frame.meta)), S_OK);
    }
    ASSERT_EQ(playedEnergy.size(), energy.size());
    ASSERT_EQ(playedVisible.size(), visible.size());
    int flagStates = 0;
    for (size_t i = 0; i < energy.size(); ++i) {
        ASSERT_EQ(playedEnergy[i].bytes, energy[i].bytes) << "IR image " << i;
        ASSERT_EQ(playedVisible[i].bytes, visible[i].bytes) << "visible image " << i;
        const FrameMetadata& was = energy[i].meta;
        const FrameMetadata& is = playedEnergy[i].meta;
        EXPECT_EQ(is.CounterHW, was.CounterHW) << i;
        EXPECT_EQ(is.FlagState, was.FlagState) << i;
        EXPECT_EQ(is.PIFin, was.PIFin) << i;
        EXPECT_NEAR(is.TempChip, was.TempChip, 0.005) << i;
        EXPECT_NEAR(is.TempFlag, was.TempFlag, 0.005) << i;
        EXPECT_NEAR(is.TempBox, was.TempBox, 0.005) << i;
        flagStates += i > 0 && was.FlagState != energy[i - 1].meta.FlagState;
    }
    EXPECT_GT(flagStates, 4);  // the recording really carried changing flag states
    // The header of the last frame is the manager's recording header now.
    EXPECT_EQ(play.RecMetadata.Application1[0], 0xA5);
    EXPECT_EQ(play.RecMetadata.CounterHW, energy.back().meta.CounterHW);
}
