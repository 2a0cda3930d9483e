/*
 * Records a live camera stream to a file, one Run at a time. Start opens the camera chain, lets it
 * warm up, then creates the file from settings the chain has reported by that point. Run then
 * pulls frames with Next, while the static callbacks append the recording frames to the writer and
 * report back through m_written and m_failed. Those callbacks reach the object through g_recorder,
 * so it is set before the chain opens and cleared only after the writer has been closed.
 */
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

// Frames that arrive before Start has created the file are ignored, as m_recording is still false.
// The first failed append latches m_failed, so nothing is written after a gap; Run turns the flag
// into an error.
void Recorder::OnRecordingFrame(uint16_t, FrameBuffer* frame) {
    Recorder* r = g_recorder;
    if (r == nullptr || !r->m_recording || r->m_failed) return;
    const int64_t timestamp = frame->metadata != nullptr ? frame->metadata->Timestamp : 0;
    if (r->m_writer.Append(frame->data, timestamp))
        r->m_written = true;
    else
        r->m_failed = true;
}

bool Recorder::Start(const Settings& settings) {
    ImgProcConfig config{};
    config.OnFrameInit[ipdtRecording] = OnRecordingInit;
    config.OnFrame[ipdtRecording] = OnRecordingFrame;
    if (!m_camera.Open(settings.camera, config, kRecordingChain)) return false;
    ImageProcessing& ip = m_camera.Processing();
    RecordingMetadata* meta = nullptr;
    if (ip.GetMetadataPointer(reinterpret_cast<void**>(&meta)) != S_OK) return false;
    meta->HeaderSize = sizeof(RecordingMetadata);
    meta->Version = kFrameHeaderVersion;
    if (!m_camera.WarmUp(settings.warmUp)) return false;

    RecordingHeader header;
    header.serial = m_camera.Serial();
    // The geometry was copied by OnRecordingInit, so the header can only be filled once the chain
    // has been opened.
    header.frame = m_frame;
    if (ip.GetRecordingDetails(&header.details) != S_OK) return false;
    const TempCalcStruct& request = m_camera.TableRequest();
    header.emissivity = request.Emissivity;
    header.transmissivity = request.Transmissivity;
    header.tempFlag = request.TempFlag;
    header.tempAmbient = request.TempAmbient;
    if (!m_writer.Create(settings.output, header)) {
        m_error = m_writer.Error();
        return false;
    }
    m_recording = true;
    m_lastShown = timeGetTime();
    return true;
}

void Recorder::CountDropped() {
    FrameMetadata meta{};
    if (m_camera.Processing().GetCurrentMetadata(ipdtEnergy, &meta) != S_OK) return;
    // A jump from counter 10 to 13 adds 2. The first frame only sets the baseline, and a repeated
    // or lower counter adds nothing.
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
    bool ok = Start(settings);
    if (!ok && m_error.empty()) m_error = m_camera.Error().empty() ? "cannot start the recording" : m_camera.Error();
    // Rounds to the nearest frame: 2.5 s at 27 Hz gives 67.5 and so 68 frames. A limit of 0 means
    // recording until stop is set or an error occurs.
    const uint64_t limit = settings.seconds > 0 ? static_cast<uint64_t>(settings.seconds * m_camera.Frequency() + 0.5)
                                                : settings.frames;
    while (ok && (limit == 0 || Frames() < limit) && !(stop != nullptr && *stop)) {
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
    // Frames written before an error are still closed into the file, and a failing Close doesn't
    // overwrite the earlier error.
    if (m_writer.Frames() > 0 || ok) {
        if (!m_writer.Close() && ok) {
            m_error = m_writer.Error();
            ok = false;
        }
    }
    g_recorder = nullptr;
    return ok;
}
