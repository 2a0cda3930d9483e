// Memory-mapped streaming from one Video4Linux2 capture node. Every kernel call goes through the
// V4L2Calls table given at construction. Operations return 0 on success and -1 on failure.
#ifndef IMGPROC_CAPTURE_VIDEODEVICE_H
#define IMGPROC_CAPTURE_VIDEODEVICE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/select.h>

#include "SystemSeams.h"

class VideoDevice {
public:
    struct frame_size {
        uint32_t width;
        uint32_t height;
    };

    // Buffers asked from the driver, and the fewest that streaming works with.
    static constexpr uint32_t RequestedBuffers = 4;
    static constexpr uint32_t MinimumBuffers = 2;
    // Frame sides beyond this are no camera's: a query that reports one fails.
    static constexpr uint32_t MaxSide = 8192;
    // Longest wait for a filled buffer.
    static constexpr int FrameTimeoutSeconds = 2;

    explicit VideoDevice(const V4L2Calls& calls = SystemV4L2());
    ~VideoDevice();
    VideoDevice(const VideoDevice&) = delete;
    VideoDevice& operator=(const VideoDevice&) = delete;

    int open_device(const char* path);
    // Unmaps the buffers, then closes the descriptor.
    int close_device();
    // The first format's first frame size and that size's first frame interval as whole frames
    // per second; fails for a size of 0 or above MaxSide and for a rate below 1.
    int get_framesize(uint32_t* width, uint32_t* height, uint32_t* framerate);
    int init_device(uint32_t width, uint32_t height);
    int init_mmap();
    int start_capturing();
    int stop_capturing();
    // Waits at most FrameTimeoutSeconds for a filled buffer and dequeues it; start and length
    // describe the bytes the driver filled.
    int get_frame(void** start, size_t* length);
    int release_frame();
    int uninit_device();
    // Every discrete frame size offered for "YUYV".
    int get_framesize_type(uint32_t* count, std::vector<frame_size>* sizes);

private:
    struct Buffer {
        void* start;
        size_t length;
    };

    int xioctl(unsigned long request, void* arg) const;
    // Waits until the descriptor is readable: 0, or -1 on time-out or error.
    int wait_readable(int seconds);

    const V4L2Calls& m_calls;
    int m_fd = -1;
    std::vector<Buffer> m_buffers;
    int m_index = -1;
    fd_set m_fds;
    timeval m_tv{};
};

#endif
