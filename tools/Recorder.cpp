#include "Recorder.h"

#include <cstdio>

#include "Linux_IO.h"

namespace {

// Live camera, recording stream, energy recorded through the multiplexer.
constexpr int32_t kRecordingChain = 0x007;
// The recording header the multiplexer writes in front of each frame: 92 bytes, the version
// that carries the frame counter and the flag state.
constexpr uint16_t kFrameHeaderVersion = 1006;
constexpr uint32_t kProgressPeriodMs = 500;

// The chain's callbacks are plain functions: the one recorder of the process.
Recorder* g_recorder = nullptr;

}  // namespace

void Recorder::OnRecordingInit(uint16_t, FrameConfig* config) {
    if (g_recorder != nullptr) g_recorder->m_frame = *config;
}

void Recorder::OnRecordingFrame(uint16_t, FrameBuffer* frame) {
    Recorder* r = g_recorder;
    if (r == nullptr || !r->m_recording || r->m_failed) return;
    const int64_t timestamp = frame->metadata != nullptr ? frame->metadata->Timestamp : 0;
    // The file is made with its first frame: a recording stopped before it leaves none.
    const bool ready = r->m_writer.IsOpen() || r->m_writer.Create(r->m_output, r->m_header);
    if (ready && r->m_writer.Append(frame->data, timestamp))
        r->m_written = true;
    else
        r->m_failed = true;
}

bool Recorder::Stopped(const volatile sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

bool Recorder::WarmUp(double seconds, const volatile sig_atomic_t* stop) {
    const int64_t frames = static_cast<int64_t>(seconds * m_camera.Frequency());
    for (int64_t i = 0; i < frames && !Stopped(stop); ++i)
        if (!m_camera.Next()) return false;
    // The flag cycle after it takes a moment and ends on its own.
    if (!Stopped(stop) && !m_camera.WarmUp(0)) return false;
    if (Stopped(stop)) m_error = "stopped during the warm-up: nothing was recorded";
    return !Stopped(stop);
}

bool Recorder::Start(const Settings& settings, const volatile sig_atomic_t* stop) {
    ImgProcConfig config{};
    config.OnFrameInit[ipdtRecording] = OnRecordingInit;
    config.OnFrame[ipdtRecording] = OnRecordingFrame;
    if (!m_camera.Open(settings.camera, config, kRecordingChain)) return false;
    ImageProcessing& ip = m_camera.Processing();
    RecordingMetadata* meta = nullptr;
    if (ip.GetMetadataPointer(reinterpret_cast<void**>(&meta)) != S_OK) return false;
    meta->HeaderSize = sizeof(RecordingMetadata);
    meta->Version = kFrameHeaderVersion;
    if (!WarmUp(settings.warmUp, stop)) return false;

    m_header = RecordingHeader();
    m_header.serial = m_camera.Serial();
    m_header.frame = m_frame;
    if (ip.GetRecordingDetails(&m_header.details) != S_OK) return false;
    const TempCalcStruct& request = m_camera.TableRequest();
    m_header.emissivity = request.Emissivity;
    m_header.transmissivity = request.Transmissivity;
    m_header.tempFlag = request.TempFlag;
    m_header.tempAmbient = request.TempAmbient;
    m_output = settings.output;
    m_recording = true;
    m_lastShown = timeGetTime();
    return true;
}

void Recorder::CountDropped() {
    FrameMetadata meta{};
    if (m_camera.Processing().GetCurrentMetadata(ipdtEnergy, &meta) != S_OK) return;
    if (m_haveCounter && meta.CounterHW > m_lastCounter + 1) m_dropped += meta.CounterHW - m_lastCounter - 1;
    m_lastCounter = meta.CounterHW;
    m_haveCounter = true;
}

void Recorder::ShowProgress(bool last) {
    const uint32_t now = timeGetTime();
    if (!last && TimeDiff(now, m_lastShown) < static_cast<int32_t>(kProgressPeriodMs)) return;
    m_lastShown = now;
    const double seconds = m_camera.Frequency() != 0 ? static_cast<double>(Frames()) / m_camera.Frequency() : 0.0;
    std::fprintf(stderr, "\rrecorded %u frames, %.1f s, %llu dropped%s", Frames(), seconds,
                 static_cast<unsigned long long>(m_dropped), last ? "\n" : "");
}

bool Recorder::Run(const Settings& settings, const volatile sig_atomic_t* stop, const FrameHook& hook) {
    g_recorder = this;
    bool ok = Start(settings, stop);
    if (!ok && m_error.empty()) m_error = m_camera.Error().empty() ? "cannot start the recording" : m_camera.Error();
    const uint64_t limit = settings.seconds > 0 ? static_cast<uint64_t>(settings.seconds * m_camera.Frequency() + 0.5)
                                                : settings.frames;
    while (ok && (limit == 0 || Frames() < limit) && !Stopped(stop)) {
        m_written = false;
        if (!m_camera.Next()) {
            m_error = m_camera.Error();
            ok = false;
            break;
        }
        if (m_failed) {
            m_error = m_writer.Error();
            ok = false;
            break;
        }
        CountDropped();
        if (m_written && hook) hook(m_camera.Processing(), Frames() - 1);
        if (settings.progress) ShowProgress(false);
    }
    m_recording = false;
    if (settings.progress && Frames() > 0) ShowProgress(true);
    if (Frames() > 0) {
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
