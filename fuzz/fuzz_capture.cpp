// The capture classes against a driver whose every answer comes from the fuzzer: failures,
// frame sizes and intervals, buffer counts, indices, lengths and filled sizes, readiness.
// Run with -close_fd_mask=1: the capture code reports refused devices on standard output.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <linux/videodev2.h>
#include <sys/mman.h>

#include "ImagerUVC.h"

namespace {

// The fuzz input as the driver's answers, used up from front to back. Past the end it gives zeros,
// which for open and ioctl mean success, since they fail on 0xFF alone.
struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;

    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
};

// Global because the driver functions below carry no object; each input starts it afresh.
Script g_script;
// The driver's buffer memory; lengths beyond it are refused by mmap.
std::vector<uint8_t> g_memory(1 << 20);

// The descriptor is a mere number: all calls that would use it are replaced here too.
int FOpen(const char*, int) { return g_script.Byte() == 0xFF ? -1 : 5; }
int FClose(int) { return 0; }

// The first byte decides on failure, and only a successful call uses up more for its answer. A
// failed call leaves arg as it was.
int FIoctl(int, unsigned long request, void* arg) {
    if (g_script.Byte() == 0xFF) return -1;
    switch (request) {
        case VIDIOC_ENUM_FMT: static_cast<v4l2_fmtdesc*>(arg)->pixelformat = g_script.Word(); break;
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(arg);
            // Covers the three kinds V4L2 defines, 1 to 3, and the undefined 0. The sizes go in
            // through the discrete member whatever the kind; as it shares a union with stepwise,
            // the other kinds read the same bytes.
            s->type = g_script.Byte() % 4;
            s->discrete.width = g_script.Word() % 10000;
            s->discrete.height = g_script.Word() % 10000;
            break;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* i = static_cast<v4l2_frmivalenum*>(arg);
            i->type = g_script.Byte() % 4;
            i->discrete.numerator = g_script.Byte();
            i->discrete.denominator = g_script.Word();
            break;
        }
        case VIDIOC_QUERYCAP: static_cast<v4l2_capability*>(arg)->capabilities = g_script.Word(); break;
        case VIDIOC_REQBUFS: static_cast<v4l2_requestbuffers*>(arg)->count = g_script.Byte(); break;
        case VIDIOC_QUERYBUF:
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(arg);
            // The index runs from 0 to 7 whatever count VIDIOC_REQBUFS gave, so it may lie beyond
            // the buffers granted.
            b->index = g_script.Byte() % 8;
            b->length = g_script.Word();
            b->bytesused = g_script.Word();
            b->m.offset = g_script.Word();
            break;
        }
        default: break;
    }
    return 0;
}

// All mappings share the one block, so lengths up to 1048576 succeed and the contents of buffers
// overlap.
void* FMmap(void*, size_t length, int, int, int, off_t) {
    return length <= g_memory.size() ? g_memory.data() : MAP_FAILED;
}
int FMunmap(void*, size_t) { return 0; }
int FSelect(int, fd_set*, fd_set*, fd_set*, timeval*) {
    errno = EIO;
    // Gives -1, 0 or 1: error, timeout or ready. A script at its end gives -1, not an endless run
    // of timeouts.
    return g_script.Byte() % 3 - 1;
}

const V4L2Calls kDriver{FOpen, FClose, FIoctl, FMmap, FMunmap, FSelect};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_script = Script{data, size, 0};
    ImagerUVC uvc("/dev/video-fuzz", kDriver, SystemUdev());
    if (uvc.OpenDevice() != 0) return 0;
    // Two bytes per pixel; the cast makes the product size_t from the first multiplication on.
    std::vector<uint8_t> frame(static_cast<size_t>(uvc.GetWidth()) * uvc.GetHeight() * 2);
    uvc.Start();
    // At most eight tries, fewer when the script runs out. Start's result is ignored, so GetFrame
    // is also tried on a stream that did not start.
    for (int i = 0; i < 8 && g_script.pos < g_script.size; ++i)
        if (uvc.GetFrame(frame.data())) uvc.ReleaseFrame();
    // No frame is held at this point, which puts a release without a matching GetFrame to the
    // test.
    uvc.ReleaseFrame();
    uvc.Stop();
    uvc.CloseDevice();
    return 0;
}
