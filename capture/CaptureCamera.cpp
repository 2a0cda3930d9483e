/*
 * Turns a camera session, live or played from a recording, into a camera that is read frame by
 * frame. Read drives the session in short waits; inside each wait the chain calls back on the same
 * thread, the callbacks reach the camera through t_active, and TakeFrame notes the temperature
 * image, which Deliver then converts into the outputs asked for. An Open or OpenRecording that
 * succeeded has to come first, since SetUp finds the chain's stages that the other calls use.
 * Calls on the picture, the analysis and the settings hold m_calls; Abort, Error and UnplugAfter
 * stay outside it, so that they get through while a read is waiting.
 */
#include "CaptureCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Describe.h"
#include "Linux_IO.h"
#include "OpFreeze.h"
#include "OpSpot.h"
#include "RecordingSession.h"
#include "VirtualCameraRegistry.h"

namespace {

// The chain's callbacks carry no user pointer; they reach the camera that is reading on this
// thread, which binds itself only for the calls it makes into its own manager.
thread_local CaptureCamera* t_active = nullptr;

// Binds a camera to this thread for one scope. The binding before it is put back at the end, so
// scopes may nest, and a null camera switches the callbacks off for a while, as OpenRecording
// does. A copy would put the old binding back a second time, at the wrong moment.
class ActiveScope {
public:
    explicit ActiveScope(CaptureCamera* camera) : m_previous(t_active) { t_active = camera; }
    ~ActiveScope() { t_active = m_previous; }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    CaptureCamera* m_previous;
};

// A live camera with the standard stages, measured at the full rate: the spot search of a small
// picture is complete in every frame.
constexpr int32_t kLiveChain = 0x001 | 0x010;
// Within the two seconds that a caller waits at most for a camera that failed.
constexpr uint32_t kNoFrameLimitMs = 1500;
// A flag cycle takes well under a second; more than this many frames is a flag that does not move.
constexpr uint32_t kFlagCycleFrames = 600;
// A read looks this often whether the camera is being closed.
constexpr uint32_t kAbortSliceMs = 20;
// What the class stage reports for a point outside the picture.
constexpr float kNoValue = -100.0f;
// The class stage's own capacity: SetPoints refuses a larger count before the stage sees it.
constexpr int32_t kMaxPoints = OpTemp2Class::MaxPointCount;
// Far below the jump of 0x80000000 from which CameraSession::CountLostFrames takes the counter to
// have gone back and counts no loss.
constexpr uint32_t kMaxDroppedFrames = 1000000;

}  // namespace

// Returns the code it was given, so that a caller can store the message and leave in one
// statement. The message has a lock of its own because Read holds m_calls for as long as it waits.
int CaptureCamera::Fail(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_error = message;
    return code;
}

// Returns a copy: another thread may replace the message as soon as the lock is released.
std::string CaptureCamera::Error() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_error;
}

// The answer to calls after the end. The code is TCAP_E_CLOSED in both cases; what ended the
// camera is told only in the message, and a close under way goes before an earlier failure.
int CaptureCamera::Ended() {
    if (m_aborted) return Fail(TCAP_E_CLOSED, "the camera is being closed");
    return Fail(TCAP_E_CLOSED, std::string("the camera ended earlier: ") + CodeWords(m_ended));
}

// Translates the C options and leaves the lock and the work to the overload below.
int CaptureCamera::Open(const tcap_options& options, uint32_t freezeAfterFrames, uint32_t loopFrames) {
    CameraSession::Options tool;
    tool.virtualCamera = options.virtual_camera != 0;
    tool.serial = options.serial;
    tool.realTime = options.real_time != 0;
    tool.freezeAfterFrames = freezeAfterFrames;
    tool.virtualLoopFrames = loopFrames;
    tool.virtualWidth = options.virtual_width;
    // With the optics marked as given, the session asks for no configuration file; a field of view
    // of 0 and a range of 0 to 0 then pick the calibration's first ones.
    tool.opticsGiven = true;
    tool.fov = options.fov;
    tool.rangeMin = options.range_min;
    tool.rangeMax = options.range_max;
    // A null directory leaves the string empty, which stands for the kit's default; a std::string
    // must not be assigned a null pointer.
    if (options.config_dir != nullptr) tool.configDirectory = options.config_dir;
    if (options.cali_dir != nullptr) tool.caliDirectory = options.cali_dir;
    return Open(tool, options.auto_flag != 0);
}

int CaptureCamera::Open(CameraSession::Options options, bool autoFlag) {
    Lock lock(m_calls);
    // Replaces whatever limit the options carried, the session's default of 2000 ms included.
    options.noFrameLimitMs = kNoFrameLimitMs;
    ImgProcConfig config{};
    config.OnFrame[ipdtTemp] = OnTempFrame;
    ActiveScope active(this);
    auto camera = std::make_unique<CameraSession>();
    // m_session owns the session; m_camera only points to the same object as a live camera. It
    // stays null for a recording, and that is how the calls below tell the two apart.
    m_camera = camera.get();
    m_session = std::move(camera);
    // Optics or a range that the calibration lacks are the caller's argument to correct; the other
    // failures of opening are reported as no camera.
    if (!m_camera->Open(options, config, kLiveChain))
        return Fail(m_camera->OpenFailure() == CameraSession::Failure::Optics ? TCAP_E_INVALIDARG : TCAP_E_NOCAMERA,
                    m_camera->Error());
    const int result = SetUp();
    if (result != TCAP_OK) return result;
    m_camera->SetAutoFlag(autoFlag);
    // Set before the first flag cycle starts, so that the picture is already held while that cycle
    // moves the flag.
    m_camera->SetHoldWhileFlagMoves(true);
    // Calibrated lets no live frame out before a cycle has measured the flag. With auto_flag off,
    // no temperature check of the session would start one, so it is started here.
    if (m_camera->Processing().StartFlag() != S_OK) return Fail(TCAP_E_FAIL, "the camera refused its first flag cycle");
    return TCAP_OK;
}

// Unlike a live camera, a recording needs no flag cycle and leaves m_camera null.
int CaptureCamera::OpenRecording(const std::string& path, bool realTime) {
    Lock lock(m_calls);
    ImgProcConfig config{};
    config.OnFrame[ipdtTemp] = OnTempFrame;
    auto recording = std::make_unique<RecordingSession>();
    // The frames the recording plays ahead as it opens are no read's.
    ActiveScope none(nullptr);
    // The result is kept until the session has moved into m_session, because the failure message
    // is read from there.
    const bool opened = recording->Open(path, realTime, config);
    m_session = std::move(recording);
    if (!opened) return Fail(TCAP_E_NOCAMERA, m_session->Error());
    // The recorded frames were calibrated when they were recorded.
    m_calibrated = true;
    return SetUp();
}

// Checks that the chain gives what Deliver relies on, then attaches the analysis. Both images must
// have 16 bits per pixel and the same size, as one pixel count serves for converting the
// temperatures and for copying the raw words.
int CaptureCamera::SetUp() {
    ImageProcessing& ip = m_session->Processing();
    FrameConfig temp{};
    int16_t decimal = 0;
    if (ip.GetConfig(ipdtTemp, &temp) != S_OK || temp.Width <= 0 || temp.Height <= 0 || temp.BitCount != 16 ||
        ip.GetTemprangeDecimal(&decimal, true) != S_OK)
        return Fail(TCAP_E_FAIL, "the processing chain gives no temperature image");
    // The chain's decimal setting decides how its 16-bit codes convert to degrees, so the
    // conversion is chosen once from it.
    m_codes = &TemperatureCodes::OfMode(static_cast<uint16_t>(decimal));
    const OpBase* source = ip.OpSourceIR != opNone ? ip.Operations[ip.OpSourceIR] : nullptr;
    if (source == nullptr || source->Buffer == nullptr || source->Buffer->config == nullptr ||
        source->Buffer->config->Width != temp.Width || source->Buffer->config->Height != temp.Height ||
        source->Buffer->config->BitCount != 16)
        return Fail(TCAP_E_FAIL, "the processing chain's raw image does not match its temperature image");
    m_source = source;
    // Null when the source stage is of another type; Deliver then skips the write-out of a lent
    // image.
    m_lender = dynamic_cast<OpSource*>(ip.Operations[ip.OpSourceIR]);
    if (!AttachAnalysis()) return Fail(TCAP_E_FAIL, "the processing chain has no analysis stages");
    TakePictureSize();
    return TCAP_OK;
}

// Finds the class and spot stages and hooks the analysis to them; a missing stage or a refused
// callback makes the whole set-up fail.
bool CaptureCamera::AttachAnalysis() {
    ImageProcessing& ip = m_session->Processing();
    m_classStage = dynamic_cast<OpTemp2Class*>(ip.Operations[opT2Cl]);
    auto* spots = dynamic_cast<OpSpot*>(ip.Operations[opSpot]);
    if (m_classStage == nullptr || spots == nullptr || !m_geometry.Attach(&ip)) return false;
    m_classes = m_classStage;
    m_spots.Attach(spots);
    // The temperature table spans the range widened by 25 degrees: so may the colours.
    const float lowest = ip.Global.TempRangeMin - 25.0f, highest = ip.Global.TempRangeMax + 25.0f;
    // The alarm function captures this camera, so the object has to stay where it is while m_areas
    // can deliver. The hot spot, cold spot and point callbacks are plain functions and find the
    // camera through t_active. For a range of -20 to 100 degrees the colours may span -45 to 125.
    return m_areas.Attach(m_classStage, [this](const tcap_alarm_event& e) { DeliverAlarm(e); }) &&
           m_colour.Attach(m_classStage, lowest, highest) && spots->SetCallback_OnHotspot(OnHotspot) == S_OK &&
           spots->SetCallback_OnColdspot(OnColdspot) == S_OK &&
           m_classStage->SetCallback_OnTempPickerEx(OnPoints) == S_OK;
}

// Keeps the size known before when the chain cannot tell one.
void CaptureCamera::TakePictureSize() {
    FrameConfig temp{};
    if (m_session->Processing().GetConfig(ipdtTemp, &temp) != S_OK) return;
    m_width = static_cast<uint32_t>(temp.Width);
    m_height = static_cast<uint32_t>(temp.Height);
}

uint32_t CaptureCamera::Width() const {
    Lock lock(m_calls);
    return m_width;
}

uint32_t CaptureCamera::Height() const {
    Lock lock(m_calls);
    return m_height;
}

double CaptureCamera::FrameRate() const {
    Lock lock(m_calls);
    return m_session ? m_session->FrameRate() : 0.0;
}

uint32_t CaptureCamera::Serial() const {
    Lock lock(m_calls);
    return m_session ? m_session->Serial() : 0;
}

// beforeLast is the gap found when the last frame was delivered, total the session's count up to
// now. Either pointer may be null.
void CaptureCamera::FramesLost(uint32_t* beforeLast, uint64_t* total) const {
    Lock lock(m_calls);
    if (beforeLast != nullptr) *beforeLast = m_lostBeforeLast;
    if (total != nullptr) *total = m_session ? m_session->FramesLost() : 0;
}

// Unplugged, stopped and frozen are final: the code stays in m_ended and later reads get Ended. A
// late frame, a refused frame and the end of a recording are not kept, so the next read asks the
// session again.
int CaptureCamera::Failed(FrameSession::Frame frame) {
    switch (frame) {
        case FrameSession::Frame::Late:
            return Fail(TCAP_E_TIMEOUT, m_session->Error());
        case FrameSession::Frame::Unplugged:
            return m_ended = Fail(TCAP_E_UNPLUGGED, m_session->Error());
        case FrameSession::Frame::Stopped:
        case FrameSession::Frame::Frozen:
            return m_ended = Fail(TCAP_E_FROZEN, m_session->Error());
        case FrameSession::Frame::Ended:
            return Fail(TCAP_E_END, m_session->Error());
        default:
            return Fail(TCAP_E_FAIL, m_session->Error());
    }
}

// Takes no lock, since a waiting Read holds m_calls. The read sees the flag after its current
// slice, of at most 20 ms. Nothing in these methods clears it again.
void CaptureCamera::Abort() { m_aborted = true; }

int CaptureCamera::Read(int timeoutMs, const Outputs& out) {
    Lock lock(m_calls);
    if (m_aborted || m_ended != TCAP_OK) return Ended();
    // Refused before a frame is taken, so that the call costs the caller no picture.
    if (out.raw != nullptr && !m_geometry.Neutral())
        return Fail(TCAP_E_INVALIDARG, "the raw sensor words are not rearranged: with a geometry set, ask for no raw "
                                       "words (raw is NULL)");
    // A negative timeout waits as long as the camera may stay silent.
    const uint32_t limit = timeoutMs < 0 ? kNoFrameLimitMs : static_cast<uint32_t>(timeoutMs);
    const uint32_t start = timeGetTime();
    ActiveScope active(this);
    // Only a frame taken during this call may end the loop; TakeFrame sets the flag again from
    // inside NextWithin.
    m_taken = false;
    // A raw frame that the chain takes in without a temperature image out (the frame reducer)
    // is followed by the next one; so are the frames of the first flag cycle.
    while (!m_taken) {
        if (m_aborted) return Ended();
        const int32_t spent = TimeDiff(timeGetTime(), start);
        // Held at 0 once the time is used up, as the unsigned subtraction would wrap to a huge
        // wait.
        const uint32_t left = spent >= static_cast<int32_t>(limit) ? 0 : limit - static_cast<uint32_t>(spent);
        // With a timeout of 50 ms and no frame, the slices are about 20, 20 and 10 ms. The session
        // goes on counting the camera's silence over late slices, so slicing does not stretch the
        // no-frame limit.
        const uint32_t slice = std::min(left, kAbortSliceMs);
        // Asked for before the frame runs through the chain; the values come back in OnPoints.
        if (!m_points.empty()) m_classStage->QueryTempPickerEx();
        const FrameSession::Frame frame = m_session->NextWithin(slice);
        // Late is a timeout only when the slice was all the time left; before that it just gives a
        // chance to look at m_aborted.
        if (frame == FrameSession::Frame::Late && left > slice) continue;
        if (frame != FrameSession::Frame::Processed) return Failed(frame);
        m_areas.Collect(m_calibrated);
        // Matters only before the first calibrated frame: later, cycles that measure nothing leave
        // the earlier offsets in use.
        if (!m_calibrated && m_session->FlagUnmeasurable())
            return m_ended = Fail(TCAP_E_FAIL, "the camera's flag cycles measured nothing: their closed frames "
                                               "came faster than they could be read");
        // Passed at the 601st frame that Calibrated counts. A recording starts out calibrated, so
        // its count stays at 0.
        if (m_framesBeforeFlag > kFlagCycleFrames)
            return m_ended = Fail(TCAP_E_FAIL, "the camera's shutter flag did not close and open again");
    }
    // A close that came while the frame was read ends the read all the same.
    if (m_aborted) return Ended();
    // Still under m_calls, because m_temps points into the chain's buffer and the next frame may
    // overwrite it.
    Deliver(out);
    return TCAP_OK;
}

// The first frames are those after the first flag cycle that measured the flag: one whose closed
// frames were lost leaves no offsets, and the session runs another.
bool CaptureCamera::Calibrated(TFlagState state) {
    if (m_calibrated) return true;
    ++m_framesBeforeFlag;
    // The session counts a cycle as measured only after the chain, and with it this callback, is
    // done with the opening frame. That frame therefore still leaves here, and the count of open
    // frames starts with the next one.
    if (m_session->FlagCyclesMeasured() == 0) return false;
    // If ExtraFrames were 3, the fourth open frame would be the first one delivered.
    if (state == fsFlagOpen) ++m_framesOpen;
    // The picture stays held for a few frames after the flag opened.
    m_calibrated = m_framesOpen > OpFreeze::ExtraFrames;
    return m_calibrated;
}

// Keeps a pointer to the image but a copy of the metadata. A frame turned away here leaves m_taken
// false, so Read goes on to the next.
void CaptureCamera::TakeFrame(const int16_t* temps, const FrameMetadata& meta) {
    if (!Calibrated(meta.FlagState)) return;
    m_temps = temps;
    m_meta = meta;
    m_taken = true;
}

void CaptureCamera::Deliver(const Outputs& out) {
    const size_t pixels = static_cast<size_t>(m_width) * m_height;
    if (out.celsius != nullptr) m_codes->ToCelsius(m_temps, pixels, out.celsius);
    if (out.centikelvin != nullptr) m_codes->ToCentikelvin(m_temps, pixels, out.centikelvin);
    if (out.raw != nullptr) {
        // The flag stage may have read the image straight from the raw frame, which is still the
        // one in the chain's input: the source writes it out only for a reader such as this.
        if (m_lender != nullptr) m_lender->WriteLentImage();
        // A picture of 160 by 120 has 19200 pixels, so 38400 bytes are copied; SetUp made sure
        // that the raw image has this size.
        std::memcpy(out.raw, m_source->Buffer->data, pixels * sizeof(uint16_t));
    }
    // Comes before the colours, since MarkSpots draws the spots measured here.
    if (m_spots.Size() > 0) m_spots.Measure(m_temps, m_width, m_height, *m_codes);
    if (out.rgb != nullptr) {
        // Paint covers the whole picture, so the markers and the bar have to follow it.
        m_colour.Paint(reinterpret_cast<const int16_t*>(m_classes->Buffer->data), pixels, out.rgb);
        m_colour.MarkSpots(out.rgb, m_width, m_height, m_spots.Hot(), m_spots.Cold());
        m_colour.DrawBar(out.rgb, m_width, m_height);
    }
    if (out.info != nullptr) {
        out.info->timestamp = m_meta.Timestamp;
        out.info->counter = m_meta.Counter;
        out.info->flag_state = m_meta.FlagState;
        out.info->temp_chip = m_meta.TempChip;
        out.info->temp_flag = m_meta.TempFlag;
        out.info->temp_housing = m_meta.TempBox;
    }
    const uint64_t lost = m_session->FramesLost();
    // With 12 frames lost at the last delivery and 15 now, 3 were lost in between. Reads that
    // failed do not move m_lostAtRead, so their losses count towards the next frame delivered.
    m_lostBeforeLast = static_cast<uint32_t>(std::min<uint64_t>(lost - m_lostAtRead, UINT32_MAX));
    m_lostAtRead = lost;
}

int CaptureCamera::FlagCycle() {
    Lock lock(m_calls);
    if (m_aborted || m_ended != TCAP_OK) return Ended();
    if (m_camera == nullptr) return Fail(TCAP_E_INVALIDARG, "a recording has no shutter flag: its frames play as recorded");
    if (m_camera->Processing().StartFlag() != S_OK) return Fail(TCAP_E_FAIL, "the camera refused a flag cycle");
    return TCAP_OK;
}

int CaptureCamera::UnplugAfter(double seconds) {
    // The virtual camera unplugs itself on a thread of its own; the reader's message is left alone.
    std::lock_guard<std::mutex> lock(m_unplugLock);
    // The session is set once, when the camera opens.
    if (m_camera == nullptr) return Fail(TCAP_E_INVALIDARG, "a recording has no cable to pull");
    VirtualDemo* demo = m_camera->Virtual();
    if (demo == nullptr) return TCAP_E_INVALIDARG;
    // One unplugging per camera: the mark is not taken back here, and a second request gets
    // TCAP_E_BUSY.
    if (m_unplugScheduled) return TCAP_E_BUSY;
    demo->UnplugAfter(seconds);
    m_unplugScheduled = true;
    return TCAP_OK;
}

// Drops nothing itself: it moves the virtual camera's frame counter ahead, and the session counts
// the gap as lost frames.
int CaptureCamera::DropFrames(uint32_t frames) {
    Lock lock(m_calls);
    if (m_camera == nullptr || m_camera->Virtual() == nullptr)
        return Fail(TCAP_E_INVALIDARG, "only the virtual camera drops frames on request");
    if (frames < 1 || frames > kMaxDroppedFrames)
        return Fail(TCAP_E_INVALIDARG,
                    "frames " + std::to_string(frames) + " is not 1 to " + std::to_string(kMaxDroppedFrames));
    // The registry lists the virtual cameras of the whole process, so this one is picked out by
    // its serial.
    for (const auto& camera : VirtualCameraRegistry::Cameras())
        if (camera->SerialNumber() == m_camera->Serial()) {
            camera->SetFrameCounter(camera->FrameCounter() + frames);
            return TCAP_OK;
        }
    return Fail(TCAP_E_FAIL, "the virtual camera is no longer on the bus");
}

// ---- Analysis -----------------------------------------------------------------------------------

int CaptureCamera::AddArea(const tcap_area& area, int32_t* id) {
    Lock lock(m_calls);
    std::string why;
    // The analysis objects return a code and put the reason in why. Only a failure goes through
    // Fail, so a success leaves the last message standing; the other analysis calls work the same
    // way.
    const int result = m_areas.Add(area, m_width, m_height, id, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

int CaptureCamera::ChangeArea(int32_t id, const tcap_area& area) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_areas.Change(id, area, m_width, m_height, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

int CaptureCamera::RemoveArea(int32_t id) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_areas.Remove(id, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

int CaptureCamera::GetArea(int32_t id, tcap_area_value* value) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_areas.Get(id, value, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

// An event goes to the callback or into the queue, not to both: PollAlarms sees nothing new while
// a callback is set.
void CaptureCamera::DeliverAlarm(const tcap_alarm_event& event) {
    if (m_alarmCallback != nullptr)
        m_alarmCallback(m_alarmUser, &event);
    else
        m_alarms.Push(event);
}

// Callback and user pointer change together under the lock. A null callback sends events to the
// queue again.
int CaptureCamera::SetAlarmCallback(tcap_alarm_callback callback, void* user) {
    Lock lock(m_calls);
    m_alarmCallback = callback;
    m_alarmUser = user;
    return TCAP_OK;
}

int CaptureCamera::PollAlarms(tcap_alarm_event* events, int32_t capacity) {
    Lock lock(m_calls);
    // A negative capacity has to be caught before the cast to size_t makes it huge. Null is
    // accepted with a capacity of 0.
    if (capacity < 0 || (capacity > 0 && events == nullptr))
        return Fail(TCAP_E_INVALIDARG, "no room for " + std::to_string(capacity) + " alarm events");
    return static_cast<int>(m_alarms.Pop(events, static_cast<size_t>(capacity)));
}

uint64_t CaptureCamera::AlarmsLost() const {
    Lock lock(m_calls);
    return m_alarms.Lost();
}

// Replaces all points at once. The checks come before the stage is configured, so a bad position
// leaves the earlier points in force.
int CaptureCamera::SetPoints(const float* xy, int32_t count) {
    Lock lock(m_calls);
    if (count < 0 || count > kMaxPoints || (count > 0 && xy == nullptr))
        return Fail(TCAP_E_INVALIDARG, std::to_string(count) + " points" + (xy == nullptr ? " at NULL" : "") +
                                           " (0 to " + std::to_string(kMaxPoints) + ")");
    std::vector<tagFCOORD> points(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Coordinates come in pairs: point 1 is at xy[2], xy[3].
        points[static_cast<size_t>(i)] = tagFCOORD{xy[2 * i], xy[2 * i + 1]};
        if (!std::isfinite(xy[2 * i]) || !std::isfinite(xy[2 * i + 1]))
            return Fail(TCAP_E_INVALIDARG,
                        "point " + std::to_string(i) + " at " + Number(xy[2 * i]) + "," + Number(xy[2 * i + 1]) +
                            " is not a position");
    }
    // Gives the stage a valid address when the points are cleared, as an empty vector's data() may
    // be null.
    const tagFCOORD none{0.0f, 0.0f};
    if (m_classStage->ConfigTempPickerEx(count, count > 0 ? points.data() : &none, true) != S_OK)
        return Fail(TCAP_E_FAIL, "the class stage refused the points");
    // Resized only once the stage has accepted the points, so that both agree on their number. NaN
    // stands until a calibrated frame brings a value.
    m_points.assign(static_cast<size_t>(count), NAN);
    return TCAP_OK;
}

int CaptureCamera::GetPoints(float* celsius, int32_t count) {
    Lock lock(m_calls);
    // Asking for fewer values than there are points is allowed and gives the first ones.
    if (count < 0 || static_cast<size_t>(count) > m_points.size() || (count > 0 && celsius == nullptr))
        return Fail(TCAP_E_INVALIDARG, "asked for " + std::to_string(count) + " points' values, " +
                                           std::to_string(m_points.size()) + " points are set");
    std::copy_n(m_points.begin(), count, celsius);
    return TCAP_OK;
}

int CaptureCamera::SetSpotSearch(uint32_t size) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_spots.SetSize(size, m_width, m_height, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

int CaptureCamera::SetSpotWindow(float low, float high) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_spots.SetWindow(low, high, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

int CaptureCamera::SetSpotExcludes(const tcap_rect* rects, int32_t count) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_spots.SetExcludes(rects, count, m_width, m_height, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

// The spots as the last delivered frame left them; no new measurement is made.
int CaptureCamera::GetSpots(tcap_spot* hot, tcap_spot* cold) {
    Lock lock(m_calls);
    if (hot != nullptr) *hot = m_spots.Hot();
    if (cold != nullptr) *cold = m_spots.Cold();
    return TCAP_OK;
}

int CaptureCamera::SetSpotMarkers(bool on) {
    Lock lock(m_calls);
    m_colour.SetMarkers(on);
    return TCAP_OK;
}

int CaptureCamera::SetColourBar(bool on) {
    Lock lock(m_calls);
    m_colour.SetColourBar(on);
    return TCAP_OK;
}

// On a live camera, NaN surroundings follow the housing less 5 degrees: a housing at 30 gives 25.
int CaptureCamera::SetEmissivity(float emissivity, float surroundings) {
    Lock lock(m_calls);
    if (!m_session->SetEmissivity(emissivity, surroundings)) return Fail(TCAP_E_INVALIDARG, m_session->Error());
    return TCAP_OK;
}

int CaptureCamera::GetEmissivity(float* emissivity, float* surroundings) {
    Lock lock(m_calls);
    if (emissivity != nullptr) *emissivity = m_session->Emissivity();
    if (surroundings != nullptr) *surroundings = m_session->Surroundings();
    return TCAP_OK;
}

int CaptureCamera::SetPalette(const char* palette) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_colour.SetPalette(palette, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

int CaptureCamera::SetColourRange(int32_t mode, float min, float max) {
    Lock lock(m_calls);
    std::string why;
    const int result = m_colour.SetRange(mode, min, max, &why);
    return result == TCAP_OK ? result : Fail(result, why);
}

int CaptureCamera::GetColourRange(int32_t* mode, float* min, float* max) {
    Lock lock(m_calls);
    // GetRange fills all three values, while the caller may pass null for those it does not want.
    int32_t m = 0;
    float lo = 0.0f, hi = 0.0f;
    m_colour.GetRange(&m, &lo, &hi);
    if (mode != nullptr) *mode = m;
    if (min != nullptr) *min = lo;
    if (max != nullptr) *max = hi;
    return TCAP_OK;
}

int CaptureCamera::SetGeometry(const tcap_geometry& geometry) {
    Lock lock(m_calls);
    if (m_aborted) return Ended();
    std::string why;
    const int result = m_geometry.Apply(geometry, &why);
    // Also after a failure: the chain was initialised again on the way back.
    TakePictureSize();
    // The areas and the spot search belong to the picture as it was before, so both are set up
    // anew on the chain as it now stands.
    m_areas.PlaceAll();
    m_spots.Restart();
    return result == TCAP_OK ? result : Fail(result, why);
}

// Here the pointer must not be null, unlike in the other getters.
int CaptureCamera::GetGeometry(tcap_geometry* geometry) {
    Lock lock(m_calls);
    *geometry = m_geometry.Current();
    return TCAP_OK;
}

int CaptureCamera::SetProcessOutput(float value) {
    Lock lock(m_calls);
    if (m_aborted || m_ended != TCAP_OK) return Ended();
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(value >= 0.0f && value <= ImagerHID::PifLimit))
        return Fail(TCAP_E_INVALIDARG, "process output " + Number(value) + " is not 0 to " + Number(ImagerHID::PifLimit));
    if (m_camera == nullptr) return Fail(TCAP_E_INVALIDARG, "a recording has no process interface");
    ImagerHID& hid = m_camera->Hid();
    // The output is switched over once, before the first value. If that fails, the mark stays
    // unset and the next call tries again; a value refused later does not repeat the switch.
    if (!m_outputTaken && hid.SetPIFOutMode(pifmOff) != 0)
        return Fail(TCAP_E_FAIL, "the camera refused to hand its process-interface output to the host");
    m_outputTaken = true;
    if (hid.SetPifOut(value) != 0) return Fail(TCAP_E_FAIL, "the camera refused the process output " + Number(value));
    return TCAP_OK;
}

// ---- The chain's callbacks, on the reading thread -----------------------------------------------

void CaptureCamera::OnTempFrame(uint16_t, FrameBuffer* frame) {
    // Without a bound camera the frame is dropped, as happens with those a recording plays while
    // it opens.
    if (t_active != nullptr && frame != nullptr && frame->data != nullptr && frame->metadata != nullptr)
        t_active->TakeFrame(static_cast<const int16_t*>(frame->data), *frame->metadata);
}

void CaptureCamera::OnHotspot(uint16_t, int32_t x, int32_t y) {
    // Passes on only the position; the temperature is measured in Deliver, from the frame that is
    // handed out.
    if (t_active != nullptr) t_active->m_spots.Found(true, x, y);
}

void CaptureCamera::OnColdspot(uint16_t, int32_t x, int32_t y) {
    if (t_active != nullptr) t_active->m_spots.Found(false, x, y);
}

void CaptureCamera::OnPoints(uint16_t, int32_t count, float* values) {
    // Values from before the first calibrated frame are dropped, so GetPoints gives NaN until
    // then.
    if (t_active == nullptr || !t_active->m_calibrated || values == nullptr) return;
    std::vector<float>& points = t_active->m_points;
    // Bounded by both counts, so neither the stage's values nor m_points are overrun. The stage's
    // -100 for a point outside the picture becomes NaN.
    for (size_t i = 0; i < points.size() && i < static_cast<size_t>(count); ++i)
        points[i] = values[i] == kNoValue ? NAN : values[i];
}
