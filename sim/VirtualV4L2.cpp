/*
 * Emulates the system calls of a capture driver in memory: open makes a Node under a made-up
 * descriptor, and ioctl, mmap and select look it up again by that number. Buffer indexes travel in
 * a circle, from the caller into the queued list, through Fill into the done list, and back out by
 * Dequeue. A reader must request buffers before it maps, queues or streams. The registry mutex
 * guards the descriptor and settings maps, and each node's own mutex guards its buffers and
 * stream; where both are held, the registry's is taken first.
 */
#include "VirtualV4L2.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/videodev2.h>
#include <sys/mman.h>

#include "VirtualCameraRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors of virtual nodes; below FD_SETSIZE, so that select can watch them.
constexpr int kFirstFd = 700;
// Exclusive, so descriptors 700 to 999 are handed out and at most 300 nodes can be open at once.
constexpr int kLastFd = 1000;
// Buffer offsets are multiples of this, since callers of mmap expect offsets on page boundaries.
constexpr size_t kPage = 4096;
// Longest sleep before the plug state is looked at again.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);
constexpr uint64_t kNanoseconds = 1000000000;

// One capture buffer. Its words are the very memory that VMmap hands to the caller, so the vector
// must not be resized or replaced while mapped is set.
struct Buffer {
    std::vector<uint16_t> words;
    bool queued = false;  // with the driver: waiting for a frame, or filled and not yet dequeued
    bool done = false;    // filled
    bool mapped = false;
    uint32_t bytesUsed = 0;
    uint32_t sequence = 0;
    timeval timestamp{};
};

// The state behind one open descriptor. Two opens of the same camera give two nodes with separate
// buffers, streams and clocks. Camera, generation, settings and layout are set in VOpen and stay
// as they are; the buffers, lists, stream and counters change under the mutex. A buffer's index is
// in at most one of the two lists, and in neither while the caller owns the buffer.
struct Node {
    std::shared_ptr<VirtualCamera> camera;
    uint64_t generation = 0;
    VirtualV4L2::NodeSettings settings;
    VirtualLayout layout;
    size_t frameBytes = 0;
    size_t bufferStep = 0;
    std::vector<Buffer> buffers;
    std::deque<uint32_t> queued;  // waiting for a frame, the next to be filled first
    std::deque<uint32_t> done;    // filled, the oldest first
    std::unique_ptr<VirtualStream> stream;
    bool streaming = false;
    uint64_t streamed = 0;  // frames written into buffers
    // Real time: stream-on, the frames of the clock that have happened since, and those lost.
    Clock::time_point started{};
    // Index of the next frame to deal with in real time. Frames below it have been either filled
    // or counted as lost, so Produce can be called at any moment without making a frame twice.
    uint64_t happened = 0;
    // Not reset by StreamOn, so it adds up over all the streams of this descriptor.
    uint64_t lost = 0;
    std::mutex mutex;

    // The generation is compared as well because a camera that was unplugged and plugged in again
    // is present, yet a descriptor opened before that must stay dead, as it would with real
    // hardware.
    bool Alive() const { return camera->Plugged() && camera->PlugGeneration() == generation; }
    // Frames of the clock whose time has come by `now`: frame k's comes (k + 1) intervals after
    // stream-on.
    uint64_t FramesBy(Clock::time_point now) const {
        // Elapsed time is multiplied before it is divided, so no rounding error builds up from
        // frame to frame. At 60 frames a second the 64-bit product holds for more than nine years
        // of streaming.
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count();
        return elapsed <= 0 ? 0 : static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(layout.rawRate) / kNanoseconds;
    }
    // The first moment at which FramesBy counts frame k.
    Clock::time_point TimeOf(uint64_t k) const {
        // Rounds up, so that FramesBy already counts frame k at the returned moment. At rate 60,
        // frame 0 gives (1000000000 + 59) / 60 = 16666667 ns, and 16666667 * 60 / 1000000000 is 1.
        // Rounded down to 16666666 ns the count would still be 0, and a reader would wake just too
        // early and find nothing.
        const uint64_t rate = static_cast<uint64_t>(layout.rawRate);
        return started + std::chrono::nanoseconds(((k + 1) * kNanoseconds + rate - 1) / rate);
    }
    // When a dequeue can next take a frame: at once when one is waiting, when there is no
    // buffer for one (it fails then) or when frames come as they are asked for.
    Clock::time_point Ready() const {
        // The clock's epoch lies in the past, so a waiter given it does not sleep at all.
        if (!streaming || !done.empty() || queued.empty() || !settings.realTime) return Clock::time_point{};
        return TimeOf(happened);
    }
};

// Nodes are shared pointers so that a call still at work on a node, such as a sleeping dequeue,
// keeps it alive when another thread closes the descriptor. Settings are keyed by node path and
// not by camera object.
struct Registry {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Node>> nodes;
    std::map<std::string, VirtualV4L2::NodeSettings> settings;
};

// A function static is built on first use, so the registry is ready even if another static
// object's constructor calls in here.
Registry& Reg() {
    static Registry registry;
    return registry;
}

// The registry lock is released on return, before the caller locks the node. Keep it so: VMunmap
// locks registry then node, and the opposite nesting elsewhere could deadlock.
std::shared_ptr<Node> Find(int fd) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().nodes.find(fd);
    return it == Reg().nodes.end() ? nullptr : it->second;
}

// The nodes open on a camera, taken out of the registry so that no lock is held across both.
std::vector<std::shared_ptr<Node>> NodesOf(const VirtualCamera& camera) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    std::vector<std::shared_ptr<Node>> nodes;
    for (const auto& entry : Reg().nodes)
        if (entry.second->camera.get() == &camera) nodes.push_back(entry.second);
    return nodes;
}

int Fail(int error) {
    errno = error;
    return -1;
}

int VOpen(const char* path, int) {
    if (path == nullptr) return Fail(EFAULT);
    std::shared_ptr<VirtualCamera> camera;
    for (const auto& c : VirtualCameraRegistry::Cameras())
        if (c->Plugged() && VirtualV4L2::NodePath(*c) == path) camera = c;
    if (!camera) return Fail(ENOENT);

    auto node = std::make_shared<Node>();
    node->camera = camera;
    // Ties the node to the current plugging of the camera; see Alive.
    node->generation = camera->PlugGeneration();
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto s = Reg().settings.find(path);
    // The settings are copied, so a later Configure or Forget leaves this node alone.
    if (s != Reg().settings.end()) node->settings = s->second;
    node->layout = node->settings.layout ? *node->settings.layout : FormatFileWriter::Layouts().front();
    // Two bytes per raw word. The cast comes first so that the whole product is computed as
    // size_t.
    node->frameBytes = static_cast<size_t>(node->layout.rawWidth) * node->layout.rawHeight * 2;
    // Rounds up to whole pages: a frame of 10000 bytes gives (10000 + 4095) / 4096 = 3 pages, a
    // step of 12288.
    node->bufferStep = (node->frameBytes + kPage - 1) / kPage * kPage;
    for (int fd = kFirstFd; fd < kLastFd; ++fd)
        if (Reg().nodes.emplace(fd, node).second) return fd;
    return Fail(EMFILE);
}

// Only the registry's reference is dropped here. The node itself goes when the last call using it
// returns.
int VClose(int fd) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return Reg().nodes.erase(fd) == 1 ? 0 : Fail(EBADF);
}

// Shared by the get and set requests. Whatever format the caller asked for is overwritten with the
// only one there is, which is how a V4L2 driver reports its adjustment.
void FillFormat(const Node& n, v4l2_format* f) {
    f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f->fmt.pix.width = static_cast<uint32_t>(n.layout.rawWidth);
    f->fmt.pix.height = static_cast<uint32_t>(n.layout.rawHeight);
    f->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    f->fmt.pix.field = V4L2_FIELD_NONE;
    f->fmt.pix.bytesperline = static_cast<uint32_t>(n.layout.rawWidth) * 2;
    f->fmt.pix.sizeimage = static_cast<uint32_t>(n.frameBytes);
    f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
}

bool IsCapture(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

int EnumFormat(const Node&, v4l2_fmtdesc* f) {
    if (!IsCapture(f->type) || f->index != 0) return Fail(EINVAL);
    // Saved because the memset below wipes the caller's structure, and both must be returned
    // unchanged.
    const uint32_t index = f->index, type = f->type;
    std::memset(f, 0, sizeof *f);
    f->index = index;
    f->type = type;
    f->pixelformat = V4L2_PIX_FMT_YUYV;
    std::strncpy(reinterpret_cast<char*>(f->description), "YUYV 4:2:2", sizeof f->description - 1);
    return 0;
}

int EnumSize(const Node& n, v4l2_frmsizeenum* s) {
    if (s->pixel_format != V4L2_PIX_FMT_YUYV || s->index != 0) return Fail(EINVAL);
    s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
    s->discrete.width = static_cast<uint32_t>(n.layout.rawWidth);
    s->discrete.height = static_cast<uint32_t>(n.layout.rawHeight);
    return 0;
}

// Answers only for the size that EnumSize reports. The interval is in seconds as a fraction, so a
// layout rate of 60 becomes 1/60.
int EnumInterval(const Node& n, v4l2_frmivalenum* i) {
    if (i->pixel_format != V4L2_PIX_FMT_YUYV || i->index != 0 ||
        i->width != static_cast<uint32_t>(n.layout.rawWidth) || i->height != static_cast<uint32_t>(n.layout.rawHeight))
        return Fail(EINVAL);
    i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
    i->discrete.numerator = 1;
    i->discrete.denominator = static_cast<uint32_t>(n.layout.rawRate);
    return 0;
}

int QueryCap(v4l2_capability* cap) {
    // Zeroing first also ends the strings: each strncpy below leaves at least the last byte
    // untouched.
    std::memset(cap, 0, sizeof *cap);
    std::strncpy(reinterpret_cast<char*>(cap->driver), "uvcvideo", sizeof cap->driver - 1);
    std::strncpy(reinterpret_cast<char*>(cap->card), "Virtual thermal camera", sizeof cap->card - 1);
    std::strncpy(reinterpret_cast<char*>(cap->bus_info), "usb-virtual", sizeof cap->bus_info - 1);
    cap->version = 0x060100;
    cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

int CropCap(const Node& n, v4l2_cropcap* c) {
    if (!IsCapture(c->type)) return Fail(EINVAL);
    c->bounds = {0, 0, static_cast<uint32_t>(n.layout.rawWidth), static_cast<uint32_t>(n.layout.rawHeight)};
    c->defrect = c->bounds;
    c->pixelaspect = {1, 1};
    return 0;
}

// Replaces the whole set of buffers, so indexes and offsets from an earlier request no longer
// count. The caller must read back the count, which may be less than it asked for; a count of 0
// releases the buffers.
int RequestBuffers(Node& n, v4l2_requestbuffers* r) {
    if (!IsCapture(r->type) || r->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
    if (n.streaming) return Fail(EBUSY);
    // Replacing the buffers frees their words, which would leave a caller's mapping pointing at
    // freed memory.
    for (const Buffer& b : n.buffers)
        if (b.mapped) return Fail(EBUSY);
    const uint32_t granted = std::min(r->count, n.settings.maxBuffers);
    n.buffers.assign(granted, Buffer{});
    for (Buffer& b : n.buffers) b.words.assign(n.bufferStep / 2, 0);
    n.queued.clear();
    n.done.clear();
    r->count = granted;
    return 0;
}

void Describe(const Node& n, uint32_t index, v4l2_buffer* b) {
    const Buffer& buf = n.buffers[index];
    b->index = index;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    // The offset is a token that the caller passes to VMmap, which divides it by the same step to
    // get the index back. With a step of 12288, buffer 2 is at 24576.
    b->m.offset = static_cast<uint32_t>(index * n.bufferStep);
    b->length = static_cast<uint32_t>(n.frameBytes);
    b->bytesused = buf.bytesUsed;
    b->sequence = buf.sequence;
    b->timestamp = buf.timestamp;
    b->field = V4L2_FIELD_NONE;
    b->flags = V4L2_BUF_FLAG_MAPPED | (buf.queued ? V4L2_BUF_FLAG_QUEUED : 0) | (buf.done ? V4L2_BUF_FLAG_DONE : 0);
}

int QueryBuffer(const Node& n, v4l2_buffer* b) {
    if (!IsCapture(b->type) || b->index >= n.buffers.size()) return Fail(EINVAL);
    Describe(n, b->index, b);
    return 0;
}

int QueueBuffer(Node& n, v4l2_buffer* b) {
    if (!IsCapture(b->type) || b->memory != V4L2_MEMORY_MMAP || b->index >= n.buffers.size()) return Fail(EINVAL);
    Buffer& buf = n.buffers[b->index];
    // Also true for a filled buffer that has not been dequeued. Accepting it again would put the
    // index into the lists twice, and a frame could overwrite one the caller has yet to collect.
    if (buf.queued) return Fail(EINVAL);
    buf.queued = true;
    buf.done = false;
    n.queued.push_back(b->index);
    Describe(n, b->index, b);
    return 0;
}

// Buffers may be queued before this call and are kept. Each start builds a new stream, so sequence
// numbers begin again at 0; a call while already streaming succeeds and disturbs nothing.
int StreamOn(Node& n) {
    if (n.buffers.empty()) return Fail(EINVAL);
    if (n.streaming) return 0;
    n.stream = std::make_unique<VirtualStream>(n.camera, n.layout);
    if (n.settings.source) n.stream->SetPixelSource(n.settings.source);
    n.stream->SetLoop(n.settings.loopFrames);
    n.streaming = true;
    n.streamed = 0;
    n.started = Clock::now();
    n.happened = 0;
    return 0;
}

// Gives all buffers back to the caller, including filled ones that were never dequeued. They must
// be queued again before the next stream can fill them.
int StreamOff(Node& n) {
    n.streaming = false;
    n.stream.reset();
    n.queued.clear();
    n.done.clear();
    for (Buffer& b : n.buffers) b.queued = b.done = false;
    return 0;
}

// Writes the stream's next raw frame into the oldest queued buffer.
void Fill(Node& n) {
    const uint32_t index = n.queued.front();
    n.queued.pop_front();
    Buffer& buf = n.buffers[index];
    const VirtualStream::FrameInfo info = n.stream->NextFrame(buf.words.data());
    // The count goes up only when a freeze is set, as the test stops at its first half otherwise.
    // The stream freezes after frame number freezeAfterFrames is written, so that frame is the one
    // repeated. Lost frames do not count.
    if (n.settings.freezeAfterFrames != 0 && ++n.streamed == n.settings.freezeAfterFrames) n.stream->SetFrozen(true);
    buf.sequence = info.sequence;
    // Stream stamps are in units of 100 ns: 12345678 becomes 1 s and 2345678 / 10 = 234567
    // microseconds.
    buf.timestamp.tv_sec = info.timestamp / 10000000;
    buf.timestamp.tv_usec = (info.timestamp % 10000000) / 10;
    // Capped at the frame size, so a setting can report a short frame but never more than the
    // buffer holds.
    const size_t used = n.settings.bytesUsed != 0 ? std::min(n.settings.bytesUsed, n.frameBytes) : n.frameBytes;
    buf.bytesUsed = static_cast<uint32_t>(used);
    buf.done = true;
    n.done.push_back(index);
}

// In real time: the frames whose time has come by now, each into a queued buffer or lost.
void Produce(Node& n, Clock::time_point now) {
    if (!n.streaming || !n.settings.realTime) return;
    const uint64_t due = n.FramesBy(now);
    // Earlier frames take the buffers and the later ones are lost. With happened at 3, due at 8
    // and two buffers queued, frames 3 and 4 are filled and 5 to 7 are dropped.
    for (; n.happened < due && !n.queued.empty(); ++n.happened) Fill(n);
    while (n.happened < due) {
        // DropFrames takes a 32-bit count, so a larger gap is passed on in several steps.
        const uint32_t missed = static_cast<uint32_t>(std::min<uint64_t>(due - n.happened, UINT32_MAX));
        n.stream->DropFrames(missed);
        n.lost += missed;
        n.happened += missed;
    }
}

// Hands out the oldest filled buffer; without real time, a queued one is filled first.
int Dequeue(Node& n, v4l2_buffer* b) {
    if (!IsCapture(b->type) || b->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
    if (!n.streaming) return Fail(EINVAL);
    // In real time nothing is made here, since Produce has already run for this call.
    if (n.done.empty() && !n.settings.realTime && !n.queued.empty()) Fill(n);
    if (n.done.empty()) return Fail(EAGAIN);
    const uint32_t index = n.done.front();
    n.done.pop_front();
    Buffer& buf = n.buffers[index];
    // Cleared before Describe, so that the flags returned show the buffer as the caller's; the
    // frame's size, sequence and time stamp stay in place.
    buf.queued = buf.done = false;
    Describe(n, index, b);
    return 0;
}

// Sleeps until `until` or until the camera is gone.
void WaitUntil(const Node& n, Clock::time_point until) {
    // Must be called without the node's mutex, so that other threads can queue buffers or stop the
    // stream meanwhile. The short slices let an unplugged camera end the wait early.
    for (Clock::time_point now = Clock::now(); now < until && n.Alive(); now = Clock::now())
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kWaitSlice));
}

// Expects the node locked, alive and brought up to date by Produce, as VIoctl leaves it. Requests
// not listed get ENOTTY, the usual answer for an unsupported ioctl.
int Control(Node& n, unsigned long request, void* arg) {
    switch (request) {
        case VIDIOC_QUERYCAP: return QueryCap(static_cast<v4l2_capability*>(arg));
        case VIDIOC_ENUM_FMT: return EnumFormat(n, static_cast<v4l2_fmtdesc*>(arg));
        case VIDIOC_ENUM_FRAMESIZES: return EnumSize(n, static_cast<v4l2_frmsizeenum*>(arg));
        case VIDIOC_ENUM_FRAMEINTERVALS: return EnumInterval(n, static_cast<v4l2_frmivalenum*>(arg));
        case VIDIOC_CROPCAP: return CropCap(n, static_cast<v4l2_cropcap*>(arg));
        case VIDIOC_S_CROP: return Fail(EINVAL);
        case VIDIOC_S_FMT:
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (!IsCapture(f->type)) return Fail(EINVAL);
            FillFormat(n, f);
            return 0;
        }
        case VIDIOC_REQBUFS: return RequestBuffers(n, static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_QUERYBUF: return QueryBuffer(n, static_cast<v4l2_buffer*>(arg));
        case VIDIOC_QBUF: return QueueBuffer(n, static_cast<v4l2_buffer*>(arg));
        case VIDIOC_DQBUF: return Dequeue(n, static_cast<v4l2_buffer*>(arg));
        case VIDIOC_STREAMON: return StreamOn(n);
        case VIDIOC_STREAMOFF: return StreamOff(n);
        default: return Fail(ENOTTY);
    }
}

int VIoctl(int fd, unsigned long request, void* arg) {
    std::shared_ptr<Node> node = Find(fd);
    if (!node) return Fail(EBADF);
    if (arg == nullptr) return Fail(EFAULT);
    if (request == VIDIOC_DQBUF) {
        // A blocking dequeue waits for the frame clock.
        Clock::time_point ready;
        {
            std::lock_guard<std::mutex> lock(node->mutex);
            // Only the wake-up time is taken under the lock. The state may change during the
            // sleep, so Dequeue checks it afresh and can still fail with EAGAIN.
            ready = node->Ready();
        }
        WaitUntil(*node, ready);
    }
    std::lock_guard<std::mutex> lock(node->mutex);
    if (!node->Alive()) return Fail(ENODEV);
    // Runs before the request itself, so a buffer queued now cannot catch a frame whose time has
    // already passed, and a stream being stopped first accounts for its due frames.
    Produce(*node, Clock::now());
    return Control(*node, request, arg);
}

// Hands out the buffer's own storage, so frames written by Fill appear to the caller without a
// copy. The address hint is ignored.
void* VMmap(void*, size_t length, int prot, int flags, int fd, off_t offset) {
    std::shared_ptr<Node> node = Find(fd);
    if (!node) {
        errno = EBADF;
        return MAP_FAILED;
    }
    std::lock_guard<std::mutex> lock(node->mutex);
    // The offset must be an exact multiple of the step. With a step of 12288, offset 4096 divides
    // to index 0, but 0 * 12288 is not 4096, so it is refused.
    const size_t index = node->bufferStep != 0 ? static_cast<size_t>(offset) / node->bufferStep : 0;
    if (!node->Alive() || !(flags & MAP_SHARED) || !(prot & PROT_READ) || offset < 0 ||
        index >= node->buffers.size() || static_cast<size_t>(offset) != index * node->bufferStep ||
        length == 0 || length > node->bufferStep) {
        errno = node->Alive() ? EINVAL : ENODEV;
        return MAP_FAILED;
    }
    node->buffers[index].mapped = true;
    return node->buffers[index].words.data();
}

// The buffer is found by its address alone, across all open nodes, and the length is ignored.
// Unmapping is what lets RequestBuffers replace the buffers again.
int VMunmap(void* addr, size_t) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    for (auto& entry : Reg().nodes) {
        std::lock_guard<std::mutex> nodeLock(entry.second->mutex);
        for (Buffer& b : entry.second->buffers)
            if (b.mapped && b.words.data() == addr) {
                b.mapped = false;
                return 0;
            }
    }
    return Fail(EINVAL);
}

// Readable: a filled buffer waits, a frame comes as soon as it is asked for, or the node has
// failed (unplugged, not streaming). Otherwise `ready` is when the next frame fills a buffer.
bool Readable(Node& n, Clock::time_point now, Clock::time_point* ready) {
    // A failed node counts as readable so that the caller goes on to dequeue and learns the error
    // there, instead of waiting for ever.
    if (!n.Alive() || !n.streaming) return true;
    Produce(n, now);
    if (!n.done.empty()) return true;
    // No frame can arrive until a buffer is queued, so there is no wake-up time to offer.
    if (n.queued.empty()) {
        *ready = Clock::time_point::max();
        return false;
    }
    *ready = n.Ready();
    return *ready <= now;
}

// Waits for any of the watched nodes and returns how many are readable, or 0 on timeout. A null
// timeout waits without limit. One descriptor without a node fails the whole call.
int VSelect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
    if (readfds == nullptr) return Fail(EINVAL);
    // The set is copied out first because readfds is also the result and is rewritten on each
    // pass. The shared pointers keep the nodes alive if they are closed during the wait.
    std::vector<std::pair<int, std::shared_ptr<Node>>> watched;
    for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd)
        if (FD_ISSET(fd, readfds)) {
            std::shared_ptr<Node> node = Find(fd);
            if (!node) return Fail(EBADF);
            watched.emplace_back(fd, node);
        }
    if (writefds != nullptr) FD_ZERO(writefds);
    if (exceptfds != nullptr) FD_ZERO(exceptfds);
    const Clock::time_point limit =
        timeout != nullptr ? Clock::now() + std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec)
                           : Clock::time_point::max();
    for (;;) {
        int ready = 0;
        // Becomes the earliest of the time limit and the next frame of any watched node.
        Clock::time_point next = limit;
        FD_ZERO(readfds);
        for (auto& w : watched) {
            std::lock_guard<std::mutex> lock(w.second->mutex);
            Clock::time_point due;
            if (Readable(*w.second, Clock::now(), &due)) {
                FD_SET(w.first, readfds);
                ++ready;
            } else {
                next = std::min(next, due);
            }
        }
        const Clock::time_point now = Clock::now();
        // Tested after the nodes have been looked at, so a zero timeout still polls them once.
        if (ready > 0 || now >= limit) {
            if (timeout != nullptr) *timeout = timeval{0, 0};
            return ready;
        }
        // Sleeps with no lock held, and for one slice at most, so an unplugged camera or a newly
        // queued buffer is noticed within about 5 ms even when no frame is expected.
        std::this_thread::sleep_for(std::min<Clock::duration>(next - now, kWaitSlice));
    }
}

}  // namespace

const V4L2Calls& VirtualV4L2::Calls() {
    static const V4L2Calls calls{VOpen, VClose, VIoctl, VMmap, VMunmap, VSelect};
    return calls;
}

// Swaps the prefix and keeps the rest: "virtual:hidraw3" becomes "virtual:video3". A path without
// that prefix is appended whole. The result serves as both the path to open and the key of the
// settings.
std::string VirtualV4L2::NodePath(const VirtualCamera& camera) {
    static const std::string hid = "virtual:hidraw";
    const std::string& path = camera.Path();
    const std::string suffix = path.compare(0, hid.size(), hid) == 0 ? path.substr(hid.size()) : path;
    return "virtual:video" + suffix;
}

void VirtualV4L2::Configure(const VirtualCamera& camera, const NodeSettings& settings) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().settings[NodePath(camera)] = settings;
}

void VirtualV4L2::Forget(const VirtualCamera& camera) {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().settings.erase(NodePath(camera));
}

size_t VirtualV4L2::ConfiguredCount() {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return Reg().settings.size();
}

void VirtualV4L2::ResetSettings() {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().settings.clear();
}

size_t VirtualV4L2::OpenCount() {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    return Reg().nodes.size();
}

uint64_t VirtualV4L2::LostFrames(const VirtualCamera& camera) {
    uint64_t lost = 0;
    // Only nodes still open are counted; closing a descriptor takes its losses out of the sum.
    for (const std::shared_ptr<Node>& node : NodesOf(camera)) {
        std::lock_guard<std::mutex> lock(node->mutex);
        lost += node->lost;
    }
    return lost;
}

void VirtualV4L2::CatchUp(const VirtualCamera& camera) {
    for (const std::shared_ptr<Node>& node : NodesOf(camera)) {
        std::lock_guard<std::mutex> lock(node->mutex);
        // A node from before an unplugging is skipped, so it cannot advance the camera's state any
        // further.
        if (node->Alive()) Produce(*node, Clock::now());
    }
}
