/*
 * Drives a camera session frame by frame and appends what its recording stream delivers to a file.
 * Run() starts and warms up the chain, then calls Next() in a loop; the static callbacks find the
 * recorder through a global pointer, do the writing and report back through m_written and
 * m_failed. Nothing is written until Start() has filled the file header and set m_recording. At
 * the end the file is closed, or discarded when it holds no frame.
 */
#include "Recorder.h"

#include <cmath>
#include <cstdio>

#include "Linux_IO.h"

namespace {

// Live camera, recording stream, energy recorded through the multiplexer.
constexpr int32_t kRecordingChain = 0x007;
// The recording header the multiplexer writes in front of each frame: 92 bytes, the version
// that carries the frame counter and the flag state.
constexpr uint16_t kFrameHeaderVersion = 1006;

// The chain's callbacks are plain functions: the one recorder of the process.
Recorder* g_recorder = nullptr;

}  // namespace

// Start() copies this geometry into the file header, so it has to arrive before that header is
// filled.
void Recorder::OnRecordingInit(uint16_t, FrameConfig* config) {
    if (g_recorder != nullptr) g_recorder->m_frame = *config;
}

void Recorder::OnRecordingFrame(uint16_t, FrameBuffer* frame) {
    Recorder* r = g_recorder;
    // Keep() is tested last because it counts each frame it is asked about: frames of the warm-up
    // must not shift the rate's slots.
    if (r == nullptr || !r->m_recording || r->m_failed || !r->Keep()) return;
    const int64_t timestamp = frame->metadata != nullptr ? frame->metadata->Timestamp : 0;
    // The file is made with its first frame: a recording stopped before it leaves none.
    const bool ready =
        r->m_writer.IsOpen() || r->m_writer.Create(r->m_settings.output, r->m_header, r->m_settings.replace);
    if (ready && r->m_writer.Append(frame->data, timestamp))
        r->m_written = true;
    else
        r->m_failed = true;
}

// With a rate to keep, the camera's frame that begins each 1/fps second of its stream: frame i
// begins slot i * fps / rate.
bool Recorder::Keep() {
    // At 10 of 32 frames a second, frames 0, 4, 7 and 10 are kept: 3 * 10 / 32 is 0 and 4 * 10 /
    // 32 is 1, so frame 4 begins a new slot. Start() refuses an fps above the camera's rate.
    const uint64_t i = m_offered++;
    const uint64_t rate = m_camera.Frequency();
    return m_settings.fps == 0 || rate == 0 || i == 0 || i * m_settings.fps / rate != (i - 1) * m_settings.fps / rate;
}

bool Recorder::Stopped(const volatile sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

bool Recorder::WarmUp(double seconds, const volatile sig_atomic_t* stop) {
    const int64_t frames = static_cast<int64_t>(seconds * m_camera.Frequency());
    for (int64_t i = 0; i < frames && !Stopped(stop); ++i) {
        if (!m_camera.Next()) return false;
        char text[96];
        std::snprintf(text, sizeof text, "warming up: %.0f s to the flag cycle that starts the recording",
                      std::ceil(static_cast<double>(frames - i) / m_camera.Frequency()));
        m_progress.Show(text);
    }
    // The flag cycle after it takes a moment and ends on its own.
    m_progress.ShowNow("flag cycle: waiting for the shutter flag to close and open again");
    if (!Stopped(stop) && !m_camera.WarmUp(0)) return false;
    // Run() takes the camera's error only when m_error is empty, so this text reaches the caller.
    if (Stopped(stop)) m_error = "stopped during the warm-up: nothing was recorded";
    return !Stopped(stop);
}

bool Recorder::Start(const Settings& settings, const volatile sig_atomic_t* stop) {
    ImgProcConfig config{};
    config.OnFrameInit[ipdtRecording] = OnRecordingInit;
    config.OnFrame[ipdtRecording] = OnRecordingFrame;
    if (!m_camera.Open(settings.camera, config, kRecordingChain)) return false;
    if (settings.fps > m_camera.Frequency()) {
        m_error = "--fps " + std::to_string(settings.fps) + " is above the camera's " +
                  std::to_string(m_camera.Frequency()) + " frames a second";
        return false;
    }
    ImageProcessing& ip = m_camera.Processing();
    RecordingMetadata* meta = nullptr;
    if (ip.GetMetadataPointer(reinterpret_cast<void**>(&meta)) != S_OK) return false;
    meta->HeaderSize = sizeof(RecordingMetadata);
    meta->Version = kFrameHeaderVersion;
    if (!WarmUp(settings.warmUp, stop)) return false;

    m_header = RecordingHeader();
    m_header.serial = m_camera.Serial();
    m_header.frame = m_frame;
    // The unit is 100 ns: 25 frames a second give 400000. Without an fps the camera's own interval
    // stays.
    if (settings.fps != 0) m_header.frame.AvgTimePerFrame = 10000000 / settings.fps;
    if (ip.GetRecordingDetails(&m_header.details) != S_OK) return false;
    const TempCalcStruct& request = m_camera.TableRequest();
    m_header.emissivity = request.Emissivity;
    m_header.transmissivity = request.Transmissivity;
    m_header.tempFlag = request.TempFlag;
    m_header.tempAmbient = request.TempAmbient;
    m_recording = true;
    return true;
}

void Recorder::CountDropped() {
    FrameMetadata meta{};
    if (m_camera.Processing().GetCurrentMetadata(ipdtEnergy, &meta) != S_OK) return;
    // A step from 100 to 103 adds 2 dropped frames, one from 100 to 101 none. The first counter
    // seen only sets the reference.
    if (m_haveCounter && meta.CounterHW > m_lastCounter + 1) m_dropped += meta.CounterHW - m_lastCounter - 1;
    m_lastCounter = meta.CounterHW;
    m_haveCounter = true;
}

void Recorder::ShowProgress(bool last) {
    if (!m_progress.On()) return;
    const double rate = m_settings.fps != 0 ? m_settings.fps : m_camera.Frequency();
    // Taken from the frames recorded, not from a clock: 50 frames at 25 a second show 2.0 s.
    const double seconds = rate != 0 ? Frames() / rate : 0.0;
    char text[128];
    std::snprintf(text, sizeof text, "recorded %u%s frames, %.1f s, %llu dropped", Frames(),
                  m_limit != 0 ? (" of " + std::to_string(m_limit)).c_str() : "", seconds,
                  static_cast<unsigned long long>(m_dropped));
    if (last)
        m_progress.Finish(text);
    else
        m_progress.Show(text);
}

bool Recorder::Run(const Settings& settings, const volatile sig_atomic_t* stop, const FrameHook& hook) {
    // Set before Start(), since the callbacks registered there do nothing without it.
    g_recorder = this;
    m_settings = settings;
    m_progress = ProgressLine(settings.progress);
    bool ok = Start(settings, stop);
    if (!ok && m_error.empty()) m_error = m_camera.Error().empty() ? "cannot start the recording" : m_camera.Error();
    const double rate = settings.fps != 0 ? settings.fps : m_camera.Frequency();
    // Seconds win over a frame count when both are given. They are rounded to whole frames: 2.5 s
    // at 25 a second is 62.5, which becomes 63.
    m_limit = settings.seconds > 0 ? static_cast<uint64_t>(settings.seconds * rate + 0.5) : settings.frames;
    const uint64_t limit = m_limit;
    while (ok && (limit == 0 || Frames() < limit) && !Stopped(stop)) {
        // Cleared before each Next(), so that the hook runs only when the callback has written a
        // frame during this step.
        m_written = false;
        if (!m_camera.Next()) {
            m_error = m_camera.Error();
            ok = false;
            break;
        }
        // The callback returns nothing, so a failed write is noticed here, after Next() has come
        // back.
        if (m_failed) {
            m_error = m_writer.Error();
            ok = false;
            break;
        }
        CountDropped();
        if (m_written && hook) hook(m_camera.Processing(), Frames() - 1);
        ShowProgress(false);
    }
    m_recording = false;
    if (Frames() > 0) ShowProgress(true);
    m_progress.End();
    if (Frames() > 0) {
        // Close() runs after a failure too, so that the frames already written get their count,
        // but its error does not replace the earlier one.
        if (!m_writer.Close() && ok) {
            m_error = m_writer.Error();
            ok = false;
        }
    } else {
        // A file without a frame is no recording: what was begun of it goes.
        m_writer.Discard();
        if (ok) m_error = "stopped before the first frame: nothing was recorded";
        ok = false;
    }
    g_recorder = nullptr;
    return ok;
}
