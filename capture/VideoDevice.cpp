/*
 * Streams frames from a capture node through buffers shared with the driver. The calls go in
 * order: open_device, init_device (which also maps the buffers), start_capturing, then get_frame
 * and release_frame in turn, stop_capturing and close_device. m_index names the buffer the reader
 * holds, -1 for none, and ties each release to the get before it.
 */
#include "VideoDevice.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

// The table is kept by reference and must outlive the device.
VideoDevice::VideoDevice(const V4L2Calls& calls) : m_calls(calls) { FD_ZERO(&m_fds); }

VideoDevice::~VideoDevice() { close_device(); }

int VideoDevice::xioctl(unsigned long request, void* arg) const { return m_calls.ioctl(m_fd, request, arg); }

int VideoDevice::open_device(const char* path) {
    // A second open would overwrite the first descriptor and leak it.
    if (m_fd >= 0 || path == nullptr) return -1;
    m_fd = m_calls.open(path, O_RDWR);
    return m_fd < 0 ? -1 : 0;
}

int VideoDevice::close_device() {
    if (m_fd < 0) return -1;
    uninit_device();
    const int r = m_calls.close(m_fd);
    // With the descriptor marked closed, the destructor's own close_device does nothing after an
    // explicit one.
    m_fd = -1;
    m_index = -1;
    return r == 0 ? 0 : -1;
}

int VideoDevice::get_framesize(uint32_t* width, uint32_t* height, uint32_t* framerate) {
    v4l2_fmtdesc fmt{};
    fmt.index = 0;
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_ENUM_FMT, &fmt) == -1) return -1;

    v4l2_frmsizeenum size{};
    size.index = 0;
    size.pixel_format = fmt.pixelformat;
    // Only a discrete size carries one width and height; a stepwise or continuous range is
    // refused.
    if (xioctl(VIDIOC_ENUM_FRAMESIZES, &size) == -1 || size.type != V4L2_FRMSIZE_TYPE_DISCRETE) return -1;
    if (size.discrete.width == 0 || size.discrete.width > MaxSide || size.discrete.height == 0 ||
        size.discrete.height > MaxSide)
        return -1;
    *width = size.discrete.width;
    *height = size.discrete.height;

    v4l2_frmivalenum interval{};
    interval.index = 0;
    interval.pixel_format = fmt.pixelformat;
    interval.width = size.discrete.width;
    interval.height = size.discrete.height;
    if (xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == -1 || interval.type != V4L2_FRMIVAL_TYPE_DISCRETE ||
        interval.discrete.numerator == 0)
        return -1;
    *framerate = interval.discrete.denominator / interval.discrete.numerator;
    // An interval is seconds per frame, so its inverse is the rate: 1/25 gives 25, 1001/30000
    // gives 29 and 2/1 gives 0, which fails.
    return *framerate == 0 ? -1 : 0;
}

int VideoDevice::init_device(uint32_t width, uint32_t height) {
    v4l2_capability cap{};
    if (xioctl(VIDIOC_QUERYCAP, &cap) == -1) return -1;
    if (!(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) || !(cap.capabilities & V4L2_CAP_STREAMING)) return -1;

    v4l2_cropcap cropcap{};
    cropcap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_CROPCAP, &cropcap) == -1) return -1;
    v4l2_crop crop{};
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    crop.c = cropcap.defrect;
    // Many capture devices cannot crop at all, which is fine.
    if (xioctl(VIDIOC_S_CROP, &crop) == -1 && errno != EINVAL) return -1;

    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = width;
    fmt.fmt.pix.height = height;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(VIDIOC_S_FMT, &fmt) == -1) return -1;

    // The format has to be set first, because the driver sizes its buffers for the format in
    // force.
    if (init_mmap() != 0) return -1;
    xioctl(VIDIOC_G_FMT, &fmt);
    return 0;
}

int VideoDevice::init_mmap() {
    // Mapping twice would mix old and new buffers under the same indices.
    if (!m_buffers.empty()) return -1;
    v4l2_requestbuffers req{};
    req.count = RequestedBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may change the count: asked for 4 it can grant 2, which is enough, while 1 fails.
    if (xioctl(VIDIOC_REQBUFS, &req) == -1 || req.count < MinimumBuffers) return -1;

    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(VIDIOC_QUERYBUF, &buf) == -1) {
            // Undoes the mappings made so far: when buffer 2 fails, 0 and 1 are unmapped.
            uninit_device();
            return -1;
        }
        void* start = m_calls.mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
        if (start == MAP_FAILED) {
            uninit_device();
            return -1;
        }
        m_buffers.push_back({start, buf.length});
    }
    return 0;
}

int VideoDevice::wait_readable(int seconds) {
    // select overwrites the set, so it is rebuilt for each wait.
    FD_ZERO(&m_fds);
    FD_SET(m_fd, &m_fds);
    m_tv.tv_sec = seconds;
    m_tv.tv_usec = 0;
    int r;
    do {
        // Linux leaves the time not yet waited in m_tv, so a repeat after a signal waits only for
        // the rest.
        r = m_calls.select(m_fd + 1, &m_fds, nullptr, nullptr, &m_tv);
    } while (r == -1 && errno == EINTR);
    return r > 0 ? 0 : -1;
}

int VideoDevice::start_capturing() {
    if (m_fd < 0 || m_buffers.empty()) return -1;
    // Every buffer is queued before the stream starts, so that the driver has room for the first
    // frames.
    for (uint32_t i = 0; i < m_buffers.size(); ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(VIDIOC_QBUF, &buf) == -1) return -1;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type) == -1) return -1;
    // Success means a first frame is ready; it stays queued for get_frame.
    return wait_readable(FrameTimeoutSeconds);
}

int VideoDevice::stop_capturing() {
    if (m_fd < 0) return -1;
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // STREAMOFF takes all buffers back from the queues, so a held frame can no longer be released.
    m_index = -1;
    return xioctl(VIDIOC_STREAMOFF, &type) == -1 ? -1 : 0;
}

int VideoDevice::get_frame(void** start, size_t* length) {
    if (m_fd < 0 || m_buffers.empty()) return -1;
    // A blocking dequeue could wait for ever once the device is gone.
    if (wait_readable(FrameTimeoutSeconds) != 0) return -1;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_DQBUF, &buf) == -1) return -1;
    if (buf.index >= m_buffers.size()) return -1;
    // One index is remembered, so each frame must be released before the next is fetched. The
    // bytes at *start are the reader's until then.
    m_index = static_cast<int>(buf.index);
    const Buffer& b = m_buffers[buf.index];
    *start = b.start;
    *length = buf.bytesused < b.length ? buf.bytesused : b.length;
    return 0;
}

int VideoDevice::release_frame() {
    if (m_fd < 0 || m_index < 0) return -1;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = static_cast<uint32_t>(m_index);
    // Cleared before the request, so a second release fails instead of queueing the buffer twice.
    m_index = -1;
    return xioctl(VIDIOC_QBUF, &buf) == -1 ? -1 : 0;
}

int VideoDevice::uninit_device() {
    int result = 0;
    // A failed unmap is reported but does not stop the others.
    for (const Buffer& b : m_buffers)
        if (m_calls.munmap(b.start, b.length) == -1) result = -1;
    m_buffers.clear();
    m_index = -1;
    return result;
}

int VideoDevice::get_framesize_type(uint32_t* count, std::vector<frame_size>* sizes) {
    sizes->clear();
    for (uint32_t i = 0;; ++i) {
        v4l2_frmsizeenum size{};
        size.index = i;
        size.pixel_format = V4L2_PIX_FMT_YUYV;
        // The driver refuses the first index past its list, which ends the loop.
        if (xioctl(VIDIOC_ENUM_FRAMESIZES, &size) == -1) break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) sizes->push_back({size.discrete.width, size.discrete.height});
    }
    *count = static_cast<uint32_t>(sizes->size());
    return sizes->empty() ? -1 : 0;
}
