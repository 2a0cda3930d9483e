// The camera's video function: finds its Video4Linux2 node through udev by USB vendor, product
// and serial number, and grabs its raw 16-bit frames (announced as YUYV) unchanged.
#ifndef IMGPROC_CAPTURE_IMAGERUVC_H
#define IMGPROC_CAPTURE_IMAGERUVC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "SystemSeams.h"
#include "VideoDevice.h"

class ImagerUVC {
public:
    static constexpr const char* Vendor = "0403";
    static constexpr const char* Product = "de37";

    explicit ImagerUVC(const char* path = nullptr, const V4L2Calls& v4l2 = SystemV4L2(),
                       const UdevCalls& udev = SystemUdev());
    ~ImagerUVC();
    ImagerUVC(const ImagerUVC&) = delete;
    ImagerUVC& operator=(const ImagerUVC&) = delete;

    // The found camera's serial number, 0 when none was found.
    unsigned long FindFirstDevice();
    unsigned long FindDeviceBySerial(unsigned long serial);
    unsigned long FindDevice(unsigned long serial);
    // The device node path; empty while no camera was found.
    const char* GetPath() const;

    int OpenDevice();
    int Start();
    int Stop();
    int CloseDevice();

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetFrequency() const { return m_frequency; }

    // Copies one frame of Width x Height x 2 bytes into destination. False, with nothing copied,
    // when no frame could be dequeued or the dequeued one was too short (it is queued again).
    bool GetFrame(void* destination);
    int ReleaseFrame();

private:
    std::unique_ptr<VideoDevice> m_device;
    const UdevCalls& m_udev;
    std::string m_path;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_frequency = 0;
    void* m_bufferStart = nullptr;
    size_t m_bufferLength = 0;
};

#endif
