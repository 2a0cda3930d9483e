// The service's RTSP server (gst-rtsp-server), on a GLib main loop of its own thread. Each camera
// that streams has two mounts named after it:
//   rtsp://HOST:PORT/NAME              false colour, H.264 (x264), with the colour bar and the spots
//   rtsp://HOST:PORT/NAME/radiometric  hundredths of a kelvin, GRAY16_LE, in GStreamer's own RTP
//                                      payload (rtpgstpay), for GStreamer clients
// The media is built when the first client comes and shared by every client of the mount; the
// camera's frames reach it through the mount's feeds.
#ifndef IMGPROC_MONITOR_RTSPSERVER_H
#define IMGPROC_MONITOR_RTSPSERVER_H

#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "RtspFeed.h"

typedef struct _GstRTSPServer GstRTSPServer;
typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;

class RtspServer {
public:
    struct Streams {
        std::shared_ptr<RtspFeed> colour;
        std::shared_ptr<RtspFeed> radiometric;
    };

    RtspServer() = default;
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // Listens on the address and port; false with the reason (the port taken, an encoder missing).
    bool Start(const std::string& address, uint16_t port, std::string* error);
    void Stop();
    // The mounts of a camera whose pictures are width x height at the frame rate.
    Streams Mount(const std::string& name, uint32_t width, uint32_t height, double frameRate);
    void Unmount(const std::string& name);

private:
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GstRTSPServer* m_server = nullptr;
    unsigned m_source = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    // Every feed ever mounted: media that a client still holds may use it until the server stops.
    std::vector<Streams> m_streams;
};

#endif
