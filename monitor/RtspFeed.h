// One live stream of the RTSP server: the frames of one camera, in one format, handed to the
// appsrc of the media that the server builds while clients watch. The camera's thread asks for a
// buffer, lets the camera write its picture straight into it, and pushes it; when no client
// watches, or the stream falls behind, there is no buffer and the frame is not streamed (counted).
// Nothing here waits: buffers come from a pool without waiting and the appsrc drops its oldest.
#ifndef IMGPROC_MONITOR_RTSPFEED_H
#define IMGPROC_MONITOR_RTSPFEED_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <gst/gst.h>

class RtspFeed {
public:
    // Caps of the frames, e.g. "video/x-raw,format=RGB,width=160,height=120,framerate=80/1", and
    // the bytes of one.
    RtspFeed(std::string caps, size_t frameBytes);
    ~RtspFeed();
    RtspFeed(const RtspFeed&) = delete;
    RtspFeed& operator=(const RtspFeed&) = delete;

    // From the server's thread: the media's appsrc as clients begin to watch, and its end.
    void Attach(GstElement* appsrc);
    void Detach();

    // Whether a client watches.
    bool Wanted() const { return m_wanted.load(std::memory_order_relaxed); }
    // A buffer for the next frame, or null; Push hands it on, Drop returns it unused.
    uint8_t* Begin();
    void Push();
    void Drop();
    uint64_t Dropped() const { return m_dropped.load(); }
    uint64_t Pushed() const { return m_pushed.load(); }

private:
    void Release();

    std::string m_capsText;
    size_t m_bytes;
    std::mutex m_mutex;
    std::atomic<bool> m_wanted{false};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_pushed{0};
    GstElement* m_src = nullptr;
    GstBufferPool* m_pool = nullptr;
    // The buffer between Begin and Push or Drop, mapped for writing.
    GstBuffer* m_buffer = nullptr;
    GstMapInfo m_map{};
};

#endif
