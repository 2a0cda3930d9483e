// The virtual camera's own clock, seen through its capture node: in real time frames happen
// whether or not they are read, and a reader that stops loses frames and sees the gap in the
// camera's frame counter, the sequence numbers and the time stamps; without real time nothing is
// lost and every run is the same. No test here asserts on speed: waits are bounded only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/select.h>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "SensorModel.h"
#include "SourceMetadata.h"
#include "VirtualCameraRegistry.h"
#include "VirtualDemo.h"
#include "VirtualHid.h"
#include "VirtualV4L2.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSerial = 31200;

const VirtualLayout& Layout382() { return *FormatFileWriter::Find(384, 290, 80); }

// What the reader learns of one frame: the driver's sequence number and time stamp, and the
// camera's frame counter from the status record in the frame's first line.
struct Seen {
    uint32_t sequence;
    int64_t microseconds;
    uint32_t counter;
    TFlagState flag;
};

// A reader of the camera's capture node through the seam's calls, as the capture code reads.
class Reader {
public:
    Reader(const VirtualCamera& camera, VirtualV4L2::NodeSettings settings, uint32_t buffers) : m_calls(VirtualV4L2::Calls()) {
        VirtualV4L2::Configure(camera, settings);
        m_fd = m_calls.open(VirtualV4L2::NodePath(camera).c_str(), 0);
        EXPECT_GE(m_fd, 0);
        v4l2_requestbuffers req{};
        req.count = buffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        EXPECT_EQ(m_calls.ioctl(m_fd, VIDIOC_REQBUFS, &req), 0);
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b = Buffer(i);
            EXPECT_EQ(m_calls.ioctl(m_fd, VIDIOC_QUERYBUF, &b), 0);
            void* start = m_calls.mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, b.m.offset);
            EXPECT_NE(start, MAP_FAILED);
            m_maps.push_back({start, b.length});
            Queue(i);
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(m_calls.ioctl(m_fd, VIDIOC_STREAMON, &type), 0);
    }
    ~Reader() {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_calls.ioctl(m_fd, VIDIOC_STREAMOFF, &type);
        for (const Map& m : m_maps) m_calls.munmap(m.start, m.length);
        m_calls.close(m_fd);
        VirtualV4L2::ResetSettings();
    }

    // Waits (at most two seconds) for the next frame and takes its buffer.
    uint32_t Dequeue() {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(m_fd, &fds);
        timeval limit{2, 0};
        EXPECT_EQ(m_calls.select(m_fd + 1, &fds, nullptr, nullptr, &limit), 1);
        v4l2_buffer b = Buffer(0);
        EXPECT_EQ(m_calls.ioctl(m_fd, VIDIOC_DQBUF, &b), 0);
        const uint8_t* words = static_cast<const uint8_t*>(m_maps[b.index].start);
        _SOURCE_METADATA record;
        std::memcpy(&record, words, sizeof record);  // the status record is the first line's start
        seen.push_back({b.sequence, b.timestamp.tv_sec * 1000000 + b.timestamp.tv_usec,
                        SourceMetadataBE32(record.FrameCounter), static_cast<TFlagState>(record.FlagState)});
        return b.index;
    }
    void Queue(uint32_t index) {
        v4l2_buffer b = Buffer(index);
        EXPECT_EQ(m_calls.ioctl(m_fd, VIDIOC_QBUF, &b), 0);
    }
    // Takes the next frame and gives its buffer back at once.
    void Read(int frames) {
        for (int i = 0; i < frames; ++i) Queue(Dequeue());
    }
    const uint16_t* Words(uint32_t index) const { return static_cast<const uint16_t*>(m_maps[index].start); }

    std::vector<Seen> seen;

private:
    struct Map {
        void* start;
        size_t length;
    };
    static v4l2_buffer Buffer(uint32_t index) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return b;
    }

    const V4L2Calls& m_calls;
    int m_fd = -1;
    std::vector<Map> m_maps;
};

// Frames missing between consecutive frames seen, by sequence number.
uint64_t Gaps(const std::vector<Seen>& seen) {
    uint64_t gaps = 0;
    for (size_t k = 1; k < seen.size(); ++k) gaps += seen[k].sequence - seen[k - 1].sequence - 1;
    return gaps;
}

VirtualV4L2::NodeSettings RealTime(uint32_t maxBuffers = 8) {
    VirtualV4L2::NodeSettings s;
    s.layout = &Layout382();
    s.realTime = true;
    s.maxBuffers = maxBuffers;
    return s;
}

}  // namespace

TEST(VirtualClock, AReaderThatStopsLosesTheFramesOfItsPauseAndSeesTheGap) {
    ScopedVirtualCamera camera(kSerial, 20, 2213);
    Reader reader(*camera, RealTime(), 2);
    reader.Read(5);
    // Holds a frame for 100 ms, as a reader busy with it would: the other buffer catches the next
    // frame, every later one until the held buffer is back is lost.
    const uint32_t held = reader.Dequeue();
    const Clock::time_point stop = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double away = std::chrono::duration<double>(Clock::now() - stop).count();
    reader.Queue(held);
    reader.Read(4);

    const std::vector<Seen>& s = reader.seen;
    const size_t h = 5;  // the held frame
    EXPECT_EQ(s[h + 1].sequence, s[h].sequence + 1) << "the oldest frame is kept";
    const uint32_t lost = s[h + 2].sequence - s[h + 1].sequence - 1;
    // 100 ms at 80 Hz is 8 frames, one of which the queued buffer caught.
    EXPECT_GE(lost, 6u);
    EXPECT_LE(lost, static_cast<uint32_t>(away * 80) + 1);
    // The counter and the time stamps show the same gap as the sequence numbers, and the node
    // counts exactly what the reader missed.
    for (size_t k = 1; k < s.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s[k].counter - s[k - 1].counter, s[k].sequence - s[k - 1].sequence);
        EXPECT_EQ(s[k].microseconds - s[k - 1].microseconds, 12500 * static_cast<int64_t>(s[k].sequence - s[k - 1].sequence));
    }
    EXPECT_EQ(VirtualV4L2::LostFrames(*camera), Gaps(s));
}

TEST(VirtualClock, ACommandReachesOnlyTheFramesAfterIt) {
    ScopedVirtualCamera camera(kSerial, 20, 2213);
    Reader reader(*camera, RealTime(), 2);
    // The reader is away: the two buffers catch the stream's first frames, with the flag open;
    // a flag command sent through the HID seam then closes it for the frames after it only.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const HidCalls& hid = VirtualHid::Calls();
    hid_device_* device = hid.open_path(camera->Path().c_str());
    ASSERT_NE(device, nullptr);
    uint8_t close[41] = {0x34, 0x55, 0x01};
    ASSERT_EQ(hid.write(device, close, sizeof close), static_cast<int>(sizeof close));
    hid.close(device);
    reader.Read(4);
    const std::vector<Seen>& s = reader.seen;
    EXPECT_EQ(s[0].sequence, 0u);
    EXPECT_EQ(s[1].sequence, 1u);
    EXPECT_EQ(s[0].flag, fsFlagOpen);
    EXPECT_EQ(s[1].flag, fsFlagOpen);
    EXPECT_GE(s[2].sequence, 4u) << "60 ms at 80 Hz";
    EXPECT_NE(s[3].flag, fsFlagOpen);
}

TEST(VirtualClock, AReaderThatKeepsUpLosesNothing) {
    ScopedVirtualCamera camera(kSerial, 20, 2213);
    Reader reader(*camera, RealTime(), 8);
    // A quarter of a second of frames, with eight buffers to spare for a slow moment.
    reader.Read(20);
    EXPECT_EQ(Gaps(reader.seen), 0u);
    EXPECT_EQ(VirtualV4L2::LostFrames(*camera), 0u);
}

TEST(VirtualClock, WithoutRealTimeNothingIsLostAndEveryRunIsTheSame) {
    const CalibrationSet set(kSerial, Layout382().width, Layout382().height);
    std::vector<std::vector<uint16_t>> runs[2];
    for (auto& frames : runs) {
        ScopedVirtualCamera camera(kSerial, 20, 2213);
        auto sensor = std::make_shared<SensorModel>(set);
        sensor->SetScene(VirtualDemo::DemoScene());
        sensor->SetNetd(0.05, 3);
        VirtualV4L2::NodeSettings settings;
        settings.layout = &Layout382();
        settings.source = [sensor](const VirtualStream::SensorFrame& f, uint16_t* image) { sensor->Render(f, image); };
        Reader reader(*camera, settings, 2);
        for (int i = 0; i < 12; ++i) {
            const uint32_t index = reader.Dequeue();
            frames.emplace_back(reader.Words(index), reader.Words(index) + Layout382().rawWidth * Layout382().rawHeight);
            // A slow reader: a frame's time and more.
            if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reader.Queue(index);
        }
        EXPECT_EQ(Gaps(reader.seen), 0u);
        EXPECT_EQ(VirtualV4L2::LostFrames(*camera), 0u);
    }
    EXPECT_TRUE(runs[0] == runs[1]);
}

TEST(VirtualClock, LoadModeIsChosenPerCamera) {
    const CalibrationSet set(kSerial, Layout382().width, Layout382().height);
    const size_t rawWords = static_cast<size_t>(Layout382().rawWidth) * Layout382().rawHeight;
    for (uint32_t loop : {0u, 2u}) {
        SCOPED_TRACE(loop);
        ScopedVirtualCamera camera(kSerial + loop, 20, 2213);
        auto sensor = std::make_shared<SensorModel>(set);
        sensor->SetScene(VirtualDemo::DemoScene());
        sensor->SetNetd(0.05);
        VirtualV4L2::NodeSettings settings;
        settings.layout = &Layout382();
        settings.source = [sensor](const VirtualStream::SensorFrame& f, uint16_t* image) { sensor->Render(f, image); };
        settings.loopFrames = loop;
        Reader reader(*camera, settings, 4);
        std::vector<std::vector<uint16_t>> images;
        for (int i = 0; i < 3; ++i) {
            const uint32_t index = reader.Dequeue();
            // The image rows below the metadata line, without the status bits.
            images.emplace_back();
            for (size_t w = static_cast<size_t>(Layout382().rawWidth); w < rawWords; ++w)
                images.back().push_back(reader.Words(index)[w] & 0x3FFF);
            reader.Queue(index);
        }
        EXPECT_EQ(images[2] == images[0], loop == 2);
        EXPECT_NE(images[1], images[0]);
    }
}
