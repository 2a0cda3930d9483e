// One camera of the capture library, for C++ callers as well as for the library's C interface: a
// camera session (real or virtual), or a recording played as one, whose calibrated frames are
// handed out as temperatures,
// hundredths of a kelvin, raw words and false colour, with the kit's analysis on them: areas with
// alarms, points, hot and cold spots, the table's emissivity, the palette and colour range, and
// the picture's geometry. It keeps the shutter flag's closed frames out of the picture, as the
// viewer does, and with the automatic flag runs a flag cycle when the camera's temperatures move.
// Its first frames come after a first flag cycle, which it starts when it opens: before that the
// flag offsets are stale, and the analysis takes no value from them. A recording's frames come as
// they were recorded, each once, and then the recording ends (TCAP_E_END); it has no flag to
// cycle and no cable to pull.
//
// Every call may come from any thread; they are taken one at a time (a call waits while a read
// waits for its frame). Abort and UnplugAfter do not wait: Abort makes a read in progress, and
// every later call, end with TCAP_E_CLOSED. Results are the TCAP_ codes of thermal_capture.h, with
// the words of the last failure in Error().
#ifndef THERMAL_CAPTURE_CAPTURECAMERA_H
#define THERMAL_CAPTURE_CAPTURECAMERA_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AlarmQueue.h"
#include "AreaMeasurements.h"
#include "CameraSession.h"
#include "FalseColour.h"
#include "FrameSession.h"
#include "OpSrc.h"
#include "PictureGeometry.h"
#include "SpotSearch.h"
#include "TemperatureCodes.h"
#include "thermal_capture.h"

class CaptureCamera {
public:
    // The caller's buffers for one frame; null: not wanted.
    struct Outputs {
        float* celsius;
        uint16_t* centikelvin;
        uint16_t* raw;
        uint8_t* rgb;
        tcap_frame_info* info;
    };

    CaptureCamera() = default;
    CaptureCamera(const CaptureCamera&) = delete;
    CaptureCamera& operator=(const CaptureCamera&) = delete;

    // The virtual camera's stream freezes after freezeAfterFrames frames, and in load mode streams
    // a loop of loopFrames frames (0: neither).
    int Open(const tcap_options& options, uint32_t freezeAfterFrames, uint32_t loopFrames);
    // With the session's options as they are (another camera's seams, say), but the library's
    // no-frame limit.
    int Open(CameraSession::Options options, bool autoFlag);
    // A recording of imager_record; realTime: its frames at its recording's rate, else as fast as
    // they are read.
    int OpenRecording(const std::string& path, bool realTime);
    int Read(int timeoutMs, const Outputs& out);
    int FlagCycle();
    void Abort();
    int UnplugAfter(double seconds);
    int DropFrames(uint32_t frames);

    uint32_t Width() const;
    uint32_t Height() const;
    double FrameRate() const;
    uint32_t Serial() const;
    // Frames lost before the frame read last, and since the camera opened.
    void FramesLost(uint32_t* beforeLast, uint64_t* total) const;
    std::string Error() const;
    // TCAP_E_INVALIDARG, with these words in Error(): for what a caller refuses before the call.
    int Refuse(const std::string& message) { return Fail(TCAP_E_INVALIDARG, message); }

    int AddArea(const tcap_area& area, int32_t* id);
    int ChangeArea(int32_t id, const tcap_area& area);
    int RemoveArea(int32_t id);
    int GetArea(int32_t id, tcap_area_value* value);
    int SetAlarmCallback(tcap_alarm_callback callback, void* user);
    int PollAlarms(tcap_alarm_event* events, int32_t capacity);
    uint64_t AlarmsLost() const;
    int SetPoints(const float* xy, int32_t count);
    int GetPoints(float* celsius, int32_t count);
    int SetSpotSearch(uint32_t size);
    int SetSpotWindow(float low, float high);
    int SetSpotExcludes(const tcap_rect* rects, int32_t count);
    int GetSpots(tcap_spot* hot, tcap_spot* cold);
    int SetSpotMarkers(bool on);
    // The false colour picture with the colour bar drawn into it along its right edge.
    int SetColourBar(bool on);
    int SetEmissivity(float emissivity, float surroundings);
    int GetEmissivity(float* emissivity, float* surroundings);
    int SetPalette(const char* palette);
    int SetColourRange(int32_t mode, float min, float max);
    int GetColourRange(int32_t* mode, float* min, float* max);
    int SetGeometry(const tcap_geometry& geometry);
    int GetGeometry(tcap_geometry* geometry);
    // Sets the camera's analog process-interface output to a value of 0 to 1100 (the camera's
    // output units, as ImagerHID::SetPifOut takes them): the first call hands the output to the
    // host, out of the flag's hands.
    int SetProcessOutput(float value);

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    int Fail(int code, const std::string& message);
    int Failed(FrameSession::Frame frame);
    int Ended();
    // The analysis on the session's chain, once it is open.
    int SetUp();
    bool AttachAnalysis();
    // The picture's size after the chain was set up or its geometry changed.
    void TakePictureSize();
    void Deliver(const Outputs& out);
    void TakeFrame(const int16_t* temps, const FrameMetadata& meta);
    void DeliverAlarm(const tcap_alarm_event& event);
    // Whether the first flag cycle is over, given the flag state of the next frame.
    bool Calibrated(TFlagState state);

    static void OnTempFrame(uint16_t imgIndex, FrameBuffer* frame);
    static void OnHotspot(uint16_t imgIndex, int32_t x, int32_t y);
    static void OnColdspot(uint16_t imgIndex, int32_t x, int32_t y);
    static void OnPoints(uint16_t imgIndex, int32_t count, float* values);

    mutable std::recursive_mutex m_calls;
    std::atomic<bool> m_aborted{false};
    std::unique_ptr<FrameSession> m_session;
    // The session when it is a camera's; null for a recording.
    CameraSession* m_camera = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    const TemperatureCodes* m_codes = nullptr;
    // The frame of the chain that the read delivers: its temperature codes and metadata.
    const int16_t* m_temps = nullptr;
    FrameMetadata m_meta{};
    bool m_taken = false;
    bool m_calibrated = false;
    uint32_t m_framesOpen = 0;
    uint32_t m_framesBeforeFlag = 0;
    // The stages the frames are read from: the raw source's sensor words, the class image.
    const OpBase* m_source = nullptr;
    // A camera's raw source, which may lend its image to the flag stage instead of writing it; null
    // for a recording, whose demultiplexer writes the recorded words.
    OpSource* m_lender = nullptr;
    const OpBase* m_classes = nullptr;
    OpTemp2Class* m_classStage = nullptr;
    // A camera that failed for good answers with this code from then on.
    int m_ended = TCAP_OK;
    // The frame counter's losses: the session's total when the last frame was read, and before.
    uint64_t m_lostAtRead = 0;
    uint32_t m_lostBeforeLast = 0;

    AreaMeasurements m_areas;
    AlarmQueue m_alarms;
    tcap_alarm_callback m_alarmCallback = nullptr;
    void* m_alarmUser = nullptr;
    std::vector<float> m_points;
    SpotSearch m_spots;
    FalseColour m_colour;
    PictureGeometry m_geometry;

    // UnplugAfter does not wait for a read: it has a lock of its own.
    std::mutex m_unplugLock;
    bool m_unplugScheduled = false;
    bool m_outputTaken = false;
    mutable std::mutex m_errorLock;
    std::string m_error;
};

#endif
