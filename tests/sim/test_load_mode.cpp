// The virtual camera's load mode: a loop of frames rendered once and streamed again and again,
// with the camera's state, counter and time stamps running on, and frames rendered afresh
// whenever the loop would not show what the camera sees.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "SensorModel.h"
#include "SourceMetadata.h"
#include "VirtualDemo.h"
#include "VirtualStream.h"

namespace {

constexpr uint32_t kSerial = 31300;
constexpr uint32_t kLoop = 4;

const VirtualLayout& Layout160() { return FormatFileWriter::Layouts().front(); }

// A camera biased for the first range, looking into the demo's room with noise, so that every
// frame rendered differs from every other.
struct Camera {
    explicit Camera(uint32_t loop)
        : set(kSerial, Layout160().width, Layout160().height),
          camera(std::make_shared<VirtualCamera>(kSerial, 20, 2213)),
          sensor(set),
          stream(camera, Layout160()) {
        const CalibrationSet::RangeCalibration& r = set.Ranges().front();
        const uint16_t skim = static_cast<uint16_t>(r.skim << 4), fid = static_cast<uint16_t>(r.fid << 4);
        const uint8_t dacs[][5] = {{0x34, 0x58, 0x10, static_cast<uint8_t>(skim >> 8), static_cast<uint8_t>(skim)},
                                   {0x34, 0x58, 0x12, static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)}};
        const uint8_t bias[] = {0x4D, 0x13, 0x04};
        for (const auto& d : dacs) camera->HidWrite(camera->PlugGeneration(), d, sizeof d);
        camera->HidWrite(camera->PlugGeneration(), bias, sizeof bias);
        sensor.SetScene(VirtualDemo::DemoScene());
        sensor.SetNetd(0.05, 5);
        sensor.Attach(stream);
        stream.SetLoop(loop);
    }

    // The next raw frame: its image (without the status bits), counter and time stamp.
    struct Frame {
        std::vector<uint16_t> image;
        uint32_t counter;
        int64_t timestamp;
        TFlagState flag;
    };
    Frame Next() {
        std::vector<uint16_t> raw(stream.RawWords());
        const VirtualStream::FrameInfo info = stream.NextFrame(raw.data());
        Frame f;
        const size_t pixels = static_cast<size_t>(Layout160().width) * Layout160().height;
        for (size_t i = 0; i < pixels; ++i) f.image.push_back(raw[i] & 0x3FFF);
        _SOURCE_METADATA record;
        std::memcpy(&record, &raw[pixels], sizeof record);  // the metadata line follows the image
        f.counter = SourceMetadataBE32(record.FrameCounter);
        f.timestamp = info.timestamp;
        f.flag = static_cast<TFlagState>(record.FlagState);
        return f;
    }

    CalibrationSet set;
    std::shared_ptr<VirtualCamera> camera;
    SensorModel sensor;
    VirtualStream stream;
};

}  // namespace

TEST(LoadMode, TheLoopIsTheCamerasFirstFramesShownAgainWithTheClockRunningOn) {
    Camera live(0), looped(kLoop);
    std::vector<Camera::Frame> first;
    for (uint32_t k = 0; k < 3 * kLoop; ++k) {
        SCOPED_TRACE(k);
        const Camera::Frame l = live.Next(), f = looped.Next();
        if (k < kLoop) {
            EXPECT_EQ(f.image, l.image) << "rendered as without the loop";
            first.push_back(f);
        } else {
            EXPECT_EQ(f.image, first[k % kLoop].image);
            EXPECT_NE(f.image, l.image) << "the live camera renders every frame afresh";
        }
        EXPECT_EQ(f.counter, l.counter);
        EXPECT_EQ(f.timestamp, l.timestamp);
    }
}

TEST(LoadMode, FramesTheLoopWouldNotShowAreRenderedAfresh) {
    Camera c(kLoop);
    std::vector<Camera::Frame> loop;
    for (uint32_t k = 0; k < kLoop; ++k) loop.push_back(c.Next());

    // A flag cycle: the frames with the flag in view are the flag's, and the loop comes back.
    const uint8_t cycle[] = {0x34, 0x65, 0x00, 0x04};
    c.camera->HidWrite(c.camera->PlugGeneration(), cycle, sizeof cycle);
    uint64_t k = kLoop, closed = 0;
    for (; k < kLoop + 40; ++k) {
        const Camera::Frame f = c.Next();
        if (f.flag == fsFlagOpen) {
            EXPECT_EQ(f.image, loop[k % kLoop].image) << k;
        } else {
            EXPECT_NE(f.image, loop[k % kLoop].image) << k;
            ++closed;
        }
    }
    EXPECT_GT(closed, 4u);

    // The camera warms (the flag with its housing): a new loop, rendered at the new temperature,
    // then shown again.
    VirtualCamera::Temperatures t = c.camera->GetTemperatures();
    t.housing += 2.0;
    t.flag += 2.0;
    c.camera->SetTemperatures(t);
    std::vector<Camera::Frame> warm;
    for (uint32_t n = 0; n < 2 * kLoop; ++n, ++k) {
        const Camera::Frame f = c.Next();
        if (n < kLoop) {
            EXPECT_NE(f.image, loop[k % kLoop].image) << k;
            warm.push_back(f);
        } else {
            EXPECT_EQ(f.image, warm[n % kLoop].image) << k;
        }
    }
}
