/*
 * Serves camera pictures over RTSP from pipelines fed by RtspFeed objects. Start creates the
 * server and must succeed before Mount or Unmount, which use it. Mount registers two factories per
 * camera; when a client makes the server build a pipeline, OnConfigure attaches the feed to its
 * appsrc, and OnUnprepared detaches it at the end. These callbacks hold plain feed pointers, so
 * m_streams must keep the feeds alive.
 */
#include "RtspServer.h"

#include <cmath>

#include <gst/rtsp-server/rtsp-server.h>

#include "Log.h"

namespace {

// The false colour: x264 tuned for latency, a key frame every second, so that a client that joins
// sees a picture within a second.
std::string ColourLaunch(int fps) {
    return "( appsrc name=src ! videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency "
           "speed-preset=ultrafast key-int-max=" +
           std::to_string(fps) + " ! rtph264pay name=pay0 pt=96 config-interval=1 )";
}

// The temperatures as they are, with their caps sent again every second for clients that join.
const char* const kRadiometricLaunch = "( appsrc name=src ! rtpgstpay name=pay0 pt=96 config-interval=1 )";

void OnUnprepared(GstRTSPMedia*, gpointer feed) { static_cast<RtspFeed*>(feed)->Detach(); }

// Runs for each media built, before its pipeline is prepared, so the appsrc has its caps and queue
// limits before data flows.
void OnConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer feed) {
    GstElement* element = gst_rtsp_media_get_element(media);
    // Finds the "name=src" of the launch text. The reference returned is the caller's to release;
    // Attach takes its own.
    GstElement* src = gst_bin_get_by_name_recurse_up(GST_BIN(element), "src");
    if (src != nullptr) {
        static_cast<RtspFeed*>(feed)->Attach(src);
        gst_object_unref(src);
    }
    gst_object_unref(element);
    g_signal_connect(media, "unprepared", G_CALLBACK(OnUnprepared), feed);
}

void AddMount(GstRTSPServer* server, const std::string& path, const std::string& launch, RtspFeed* feed) {
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    // One pipeline for all clients of a mount. A feed holds a single appsrc, so a second pipeline
    // would take the frames away from the first.
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(OnConfigure), feed);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    // The mount points take ownership of the factory, so only mounts is released here.
    gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);
    g_object_unref(mounts);
}

// Ends the path for new clients only; media already built goes on for those who watch it.
void RemoveMount(GstRTSPServer* server, const std::string& path) {
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_remove_factory(mounts, path.c_str());
    g_object_unref(mounts);
}

}  // namespace

RtspServer::~RtspServer() { Stop(); }

bool RtspServer::Start(const std::string& address, uint16_t port, std::string* error) {
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        *error = "GStreamer cannot be initialised";
        return false;
    }
    // Checked now because a launch text is parsed only when a client comes, and a missing plugin
    // would otherwise show up only then.
    for (const char* element : {"appsrc", "videoconvert", "x264enc", "rtph264pay", "rtpgstpay"}) {
        GstElementFactory* factory = gst_element_factory_find(element);
        if (factory == nullptr) {
            *error = std::string("the GStreamer element ") + element +
                     " is missing (x264enc is in gstreamer1.0-plugins-ugly, the others in -base and -good)";
            return false;
        }
        gst_object_unref(factory);
    }
    // A context of its own keeps the server off GLib's default one, which other code in the
    // process may use.
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(m_server, address.c_str());
    gst_rtsp_server_set_service(m_server, std::to_string(port).c_str());
    m_source = gst_rtsp_server_attach(m_server, m_context);
    if (m_source == 0) {
        *error = "the RTSP server cannot listen on " + address + ":" + std::to_string(port);
        // Frees the context, loop and server made so far; the thread has not started, so there is
        // nothing to join.
        Stop();
        return false;
    }
    m_thread = std::thread([this] { g_main_loop_run(m_loop); });
    LogMessage(llInfo, "RTSP: listening on %s:%u", address.c_str(), port);
    return true;
}

// Can be called after a failed Start or twice: each part is tested before use and cleared after.
// The feeds are detached but stay in m_streams, as media may still point to them.
void RtspServer::Stop() {
    if (m_thread.joinable()) {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Streams& streams : m_streams) {
            streams.colour->Detach();
            streams.radiometric->Detach();
        }
    }
    if (m_server != nullptr) {
        // The source id belongs to m_context. g_source_remove would look in the default context
        // and miss it.
        GSource* source = m_source != 0 ? g_main_context_find_source_by_id(m_context, m_source) : nullptr;
        if (source != nullptr) g_source_destroy(source);
        g_object_unref(m_server);
        m_server = nullptr;
        m_source = 0;
    }
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
    if (m_context != nullptr) g_main_context_unref(m_context);
    m_loop = nullptr;
    m_context = nullptr;
}

RtspServer::Streams RtspServer::Mount(const std::string& name, uint32_t width, uint32_t height, double frameRate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Caps and key frame interval need a whole number of at least 1: 8.7 becomes 9, and 0.3
    // becomes 1 instead of 0.
    const int fps = std::max(1, static_cast<int>(std::lround(frameRate)));
    const std::string size = ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                             ",framerate=" + std::to_string(fps) + "/1";
    // Widened before multiplying, so that the product cannot overflow 32 bits. 160 x 120 gives
    // 19200 pixels: 57600 bytes of RGB, 38400 of GRAY16_LE.
    const size_t pixels = static_cast<size_t>(width) * height;
    Streams& streams = m_streams.emplace_back();
    streams.colour = std::make_shared<RtspFeed>("video/x-raw,format=RGB" + size, pixels * 3);
    streams.radiometric = std::make_shared<RtspFeed>("video/x-raw,format=GRAY16_LE" + size, pixels * 2);
    // Mounting a name again replaces its paths, so that new clients get the new size and rate.
    RemoveMount(m_server, "/" + name);
    RemoveMount(m_server, "/" + name + "/radiometric");
    AddMount(m_server, "/" + name, ColourLaunch(fps), streams.colour.get());
    AddMount(m_server, "/" + name + "/radiometric", kRadiometricLaunch, streams.radiometric.get());
    // Returned as a copy, since a later Mount may move the vector's elements; the caller shares
    // the feeds.
    return streams;
}

void RtspServer::Unmount(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RemoveMount(m_server, "/" + name);
    RemoveMount(m_server, "/" + name + "/radiometric");
}
