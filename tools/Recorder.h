// imager_record's work: a camera's recording chain (the multiplexer of the energy stream) into a
// recording file, for a number of frames or seconds, with a progress line on a terminal that says
// what the recording waits for and how far it is.
#ifndef IMGPROC_TOOLS_RECORDER_H
#define IMGPROC_TOOLS_RECORDER_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "CameraSession.h"
#include "ProgressLine.h"
#include "RecordingFile.h"

class Recorder {
public:
    struct Settings {
        CameraSession::Options camera;
        // The file, or "-" for standard output; an existing file is replaced only when allowed.
        std::string output;
        bool replace = false;
        // Stop after this many recorded frames, or this many seconds of the camera's stream; 0: no
        // limit.
        uint64_t frames = 0;
        double seconds = 0;
        // Recorded frames a second, at most the camera's rate; 0: every frame. The camera's frame
        // that begins each 1/fps second of its stream is recorded as it came (frames are not
        // averaged: each keeps its own time stamp and status).
        uint32_t fps = 0;
        // Seconds of frames before the recording starts; a flag cycle follows them in any case.
        double warmUp = 0;
        // A progress line on standard error.
        bool progress = false;
    };
    // Called after each recorded frame with the live chain and the frame's number.
    using FrameHook = std::function<void(ImageProcessing& live, uint32_t index)>;

    // Records until a limit is reached or *stop is set; false with the reason in Error(). The
    // frames written before a failure stay a valid recording. Stopped before the first frame
    // (during the warm-up, say), it fails and leaves no file.
    bool Run(const Settings& settings, const volatile sig_atomic_t* stop, const FrameHook& hook = nullptr);
    uint32_t Frames() const { return m_writer.Frames(); }
    // The frames the recording was to hold (0: until stopped).
    uint64_t Limit() const { return m_limit; }
    uint64_t Dropped() const { return m_dropped; }
    const std::string& Error() const { return m_error; }

private:
    static void OnRecordingInit(uint16_t, FrameConfig* config);
    static void OnRecordingFrame(uint16_t, FrameBuffer* frame);
    static bool Stopped(const volatile sig_atomic_t* stop);
    bool Start(const Settings& settings, const volatile sig_atomic_t* stop);
    bool WarmUp(double seconds, const volatile sig_atomic_t* stop);
    bool Keep();
    void CountDropped();
    void ShowProgress(bool last);

    CameraSession m_camera;
    RecordingWriter m_writer;
    Settings m_settings;
    ProgressLine m_progress{false};
    RecordingHeader m_header;
    FrameConfig m_frame{};
    uint64_t m_limit = 0;
    // Camera frames offered to the recording since it started.
    uint64_t m_offered = 0;
    bool m_recording = false;
    bool m_written = false;
    bool m_failed = false;
    uint64_t m_dropped = 0;
    uint32_t m_lastCounter = 0;
    bool m_haveCounter = false;
    std::string m_error;
};

#endif
