// A live chain on a virtual camera: the camera registered on the simulated bus, an ImagerHID
// opened on it, the format definition file of its layouts, a manager built with the standard live
// chain, and the camera's raw stream feeding it.
#ifndef IMGPROC_TESTS_SOURCETESTSUPPORT_H
#define IMGPROC_TESTS_SOURCETESTSUPPORT_H

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <vector>

#include "FormatFileWriter.h"
#include "ImgProc.h"
#include "ImagerHID.h"
#include "OpMD.h"
#include "OpSrc.h"
#include "VirtualCameraRegistry.h"
#include "VirtualStream.h"
#include "support/TempDir.h"

class LiveCamera {
public:
    static constexpr uint32_t Serial = 17030;

    // flags: the manager's configuration word; the format file is written unless told otherwise.
    // watchSource: a frame callback at the source, which keeps the source's own image written for
    // SourceImage(); without one the flag stage takes the image from the raw frame itself.
    LiveCamera(uint16_t hardwareRev, const VirtualLayout& layout, int32_t flags = 0x001, bool writeFormats = true,
               bool watchSource = true)
        : camera(Serial, hardwareRev, 2213), stream(camera.Get(), layout) {
        if (writeFormats) {
            EXPECT_TRUE(FormatFileWriter::Write(dir.Path()));
        }
        EXPECT_EQ(hid.Init(VirtualCamera::Vendor, VirtualCamera::Product, Serial), 0);
        std::wstring wide = dir.WidePath();
        wcsncpy(config.ApplDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        wcsncpy(config.CaliDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        wcsncpy(config.ConfigDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        config.SerialNumber = static_cast<int32_t>(Serial);
        frame = stream.RawConfig();
        // No calibration file: Create reports it, the chain is built all the same.
        ip.Create(0, &hid, &config, &frame, &input, flags);
        EXPECT_NE(input, nullptr);
        if (watchSource && Source() != nullptr) Source()->OnFrame = [](uint16_t, FrameBuffer*) {};
        camera->ClearReceivedReports();
    }

    int32_t Init() { return ip.Init(); }

    // The next raw frame of the stream through the chain.
    int32_t Feed() {
        VirtualStream::FrameInfo info = stream.NextFrame(static_cast<uint16_t*>(input));
        int64_t media = info.sequence;
        NewFrameBuffer nfb{input, &info.timestamp, &media};
        return ip.NewFrame(&nfb);
    }

    OpSource* Source() const { return static_cast<OpSource*>(ip.Operations[opSrcIR]); }
    OpMetadata* Metadata() const { return static_cast<OpMetadata*>(ip.Operations[opMD]); }
    const uint16_t* SourceImage() const { return reinterpret_cast<const uint16_t*>(Source()->Buffer->data); }
    const uint16_t* FlagImage() const { return reinterpret_cast<const uint16_t*>(ip.Operations[opFlag]->Buffer->data); }
    const FrameMetadata& SourceMetadata() const { return *Source()->Buffer->metadata; }

    TempDir dir;
    ScopedVirtualCamera camera;
    VirtualStream stream;
    ImagerHID hid;
    ImageProcessing ip;
    ImgProcConfig config{};
    FrameConfig frame{};
    void* input = nullptr;
};

inline const VirtualLayout& LayoutOf(int32_t rawWidth, int32_t rawHeight, int32_t rate) {
    const VirtualLayout* layout = FormatFileWriter::Find(rawWidth, rawHeight, rate);
    if (layout == nullptr) throw std::runtime_error("no such virtual layout");
    return *layout;
}

// The image the source must deliver for a sensor frame of the default pattern under a mask.
inline std::vector<uint16_t> ExpectedImage(const VirtualLayout& l, uint64_t sensorFrame, uint16_t mask) {
    std::vector<uint16_t> image;
    for (int32_t y = 0; y < l.height; ++y)
        for (int32_t x = 0; x < l.width; ++x)
            image.push_back(static_cast<uint16_t>(
                (VirtualStream::DefaultPattern(x, y, sensorFrame) | VirtualStream::StatusBits(x, y, sensorFrame)) &
                mask));
    return image;
}

#endif
