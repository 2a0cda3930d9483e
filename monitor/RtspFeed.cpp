/*
 * Lends pooled GStreamer buffers to a frame producer and passes the filled ones to an appsrc.
 * Attach sets up the pool and source, Begin maps one buffer, and Push or Drop must end it before
 * the next Begin, as only one is held. The mutex covers each call but not the filling in between,
 * so Detach can fall between Begin and Push.
 */
#include "RtspFeed.h"

#include <gst/app/gstappsrc.h>

#include "Log.h"

namespace {

// Buffers in flight between the camera and the encoder or payloader: a few frames of latency.
constexpr guint kPoolBuffers = 8;
// Half the pool, so that a full queue still leaves buffers for the encoder and for the frame being
// filled.
constexpr guint64 kQueuedBuffers = 4;
// GstAppLeakyType's GST_APP_LEAKY_TYPE_DOWNSTREAM: a full queue drops its oldest buffer.
constexpr gint kDropOldest = 2;

}  // namespace

RtspFeed::RtspFeed(std::string caps, size_t frameBytes) : m_capsText(std::move(caps)), m_bytes(frameBytes) {}

RtspFeed::~RtspFeed() {
    Drop();
    Detach();
}

void RtspFeed::Attach(GstElement* appsrc) {
    GstCaps* caps = gst_caps_from_string(m_capsText.c_str());
    GstBufferPool* pool = gst_buffer_pool_new();
    GstStructure* config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(m_bytes), 2, kPoolBuffers);
    // set_config takes ownership of config, so it is not freed here.
    const bool pooled = gst_buffer_pool_set_config(pool, config) && gst_buffer_pool_set_active(pool, TRUE);
    // The appsrc stamps each buffer with the running time on arrival, which is why Push sets no
    // timestamp.
    g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "block",
                 FALSE, "max-buffers", kQueuedBuffers, "leaky-type", kDropOldest, nullptr);
    gst_caps_unref(caps);
    if (!pooled) {
        LogMessage(llError, "RTSP: no buffers for the stream %s", m_capsText.c_str());
        gst_object_unref(pool);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Attach replaces the source and pool of the first.
    Release();
    m_src = GST_ELEMENT(gst_object_ref(appsrc));
    m_pool = pool;
    m_wanted = true;
}

void RtspFeed::Detach() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Release();
}

void RtspFeed::Release() {
    m_wanted = false;
    if (m_pool != nullptr) {
        // Buffers still in flight keep the pool alive and are freed once they have come back.
        gst_buffer_pool_set_active(m_pool, FALSE);
        gst_object_unref(m_pool);
        m_pool = nullptr;
    }
    if (m_src != nullptr) {
        gst_object_unref(m_src);
        m_src = nullptr;
    }
}

uint8_t* RtspFeed::Begin() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A frame that nobody watches is not counted as dropped; a failed acquire or map is.
    if (m_pool == nullptr) return nullptr;
    GstBufferPoolAcquireParams params{};
    // With all 8 buffers out, the acquire fails at once instead of holding up the camera.
    params.flags = GST_BUFFER_POOL_ACQUIRE_FLAG_DONTWAIT;
    GstBuffer* buffer = nullptr;
    if (gst_buffer_pool_acquire_buffer(m_pool, &buffer, &params) != GST_FLOW_OK) {
        ++m_dropped;
        return nullptr;
    }
    if (!gst_buffer_map(buffer, &m_map, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        ++m_dropped;
        return nullptr;
    }
    m_buffer = buffer;
    return m_map.data;
}

void RtspFeed::Push() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buffer == nullptr) return;
    gst_buffer_unmap(m_buffer, &m_map);
    GstBuffer* buffer = m_buffer;
    m_buffer = nullptr;
    // The media may have ended since Begin: the buffer then goes back to its pool.
    if (m_src == nullptr || gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer) != GST_FLOW_OK) {
        // A push takes the buffer over even when it fails, so it is released here only if no push
        // was tried.
        if (m_src == nullptr) gst_buffer_unref(buffer);
        ++m_dropped;
        return;
    }
    ++m_pushed;
}

void RtspFeed::Drop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buffer == nullptr) return;
    gst_buffer_unmap(m_buffer, &m_map);
    gst_buffer_unref(m_buffer);
    m_buffer = nullptr;
}
