#include "CaptureCamera.h"

#include <cmath>
#include <cstring>

#include "Linux_IO.h"
#include "OpFreeze.h"

namespace {

// The chain's callbacks carry no user pointer; they reach the camera that is reading on this
// thread, which binds itself only for the calls it makes into its own manager.
thread_local CaptureCamera* t_active = nullptr;

class ActiveScope {
public:
    explicit ActiveScope(CaptureCamera* camera) : m_previous(t_active) { t_active = camera; }
    ~ActiveScope() { t_active = m_previous; }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    CaptureCamera* m_previous;
};

// A live camera with the standard stages.
constexpr int32_t kLiveChain = 0x001;
// The chain's mark of a pixel without a valid temperature.
constexpr uint16_t kInvalidPixel = 0x8000;
// Within the two seconds that a caller waits at most for a camera that failed.
constexpr uint32_t kNoFrameLimitMs = 1500;
constexpr float kZeroCelsius = 273.15f;
// A flag cycle takes well under a second; more than this many frames is a flag that does not move.
constexpr uint32_t kFlagCycleFrames = 600;

// Hundredths of a kelvin, rounded; 0 for an invalid pixel (NaN) or one outside the 16 bits.
void ToCentikelvin(const float* celsius, size_t pixels, uint16_t* out) {
    for (size_t i = 0; i < pixels; ++i) {
        const float v = (celsius[i] + kZeroCelsius) * 100.0f + 0.5f;
        out[i] = v >= 1.0f && v < 65536.0f ? static_cast<uint16_t>(v) : 0;
    }
}

// The colouring's input: tenths of a degree above -100 degrees C, rounded; the coldest for an
// invalid pixel.
void ToTenths(const float* celsius, size_t pixels, uint16_t* out) {
    for (size_t i = 0; i < pixels; ++i) {
        const float v = celsius[i] * 10.0f + 1000.5f;
        out[i] = v >= 0.0f && v < 65536.0f ? static_cast<uint16_t>(v) : 0;
    }
}

}  // namespace

int CaptureCamera::Fail(int code, const std::string& message) {
    m_error = message;
    return code;
}

int CaptureCamera::Open(const tcap_options& options, uint32_t freezeAfterFrames) {
    CameraSession::Options tool;
    tool.virtualCamera = options.virtual_camera != 0;
    tool.serial = options.serial;
    tool.realTime = options.real_time != 0;
    tool.freezeAfterFrames = freezeAfterFrames;
    tool.virtualWidth = options.virtual_width;
    tool.opticsGiven = true;
    tool.fov = options.fov;
    tool.rangeMin = options.range_min;
    tool.rangeMax = options.range_max;
    tool.noFrameLimitMs = kNoFrameLimitMs;
    if (options.config_dir != nullptr) tool.configDirectory = options.config_dir;
    if (options.cali_dir != nullptr) tool.caliDirectory = options.cali_dir;
    ImgProcConfig config{};
    config.OnFrame[ipdtTemp] = OnTempFrame;
    ActiveScope active(this);
    if (!m_camera.Open(tool, config, kLiveChain))
        return Fail(m_camera.OpenFailure() == CameraSession::Failure::Optics ? TCAP_E_INVALIDARG : TCAP_E_NOCAMERA,
                    m_camera.Error());
    ImageProcessing& ip = m_camera.Processing();
    FrameConfig temp{};
    int16_t decimal = 0;
    if (ip.GetConfig(ipdtTemp, &temp) != S_OK || temp.Width <= 0 || temp.Height <= 0 || temp.BitCount != 16 ||
        ip.GetTemprangeDecimal(&decimal, true) != S_OK)
        return Fail(TCAP_E_FAIL, "the processing chain gives no temperature image");
    m_width = static_cast<uint32_t>(temp.Width);
    m_height = static_cast<uint32_t>(temp.Height);
    m_decimal = static_cast<uint16_t>(decimal);
    const OpBase* source = ip.OpSourceIR != opNone ? ip.Operations[ip.OpSourceIR] : nullptr;
    if (source == nullptr || source->Buffer == nullptr || source->Buffer->config == nullptr ||
        source->Buffer->config->Width != temp.Width || source->Buffer->config->Height != temp.Height ||
        source->Buffer->config->BitCount != 16)
        return Fail(TCAP_E_FAIL, "the processing chain's raw image does not match its temperature image");
    m_source = source;
    m_colours.setSize(m_width, m_height);
    m_colours.setDynamicScaling(true);
    m_celsius.resize(static_cast<size_t>(m_width) * m_height);
    m_tenths.resize(m_celsius.size());
    m_rgbRows.resize(static_cast<size_t>(m_colours.getStride()) * m_height * 3);
    m_camera.SetAutoFlag(options.auto_flag != 0);
    m_camera.SetHoldWhileFlagMoves(true);
    if (ip.StartFlag() != S_OK) return Fail(TCAP_E_FAIL, "the camera refused its first flag cycle");
    return TCAP_OK;
}

int CaptureCamera::Failed(CameraSession::Frame frame) {
    switch (frame) {
        case CameraSession::Frame::Late:
            return Fail(TCAP_E_TIMEOUT, m_camera.Error());
        case CameraSession::Frame::Unplugged:
            return m_ended = Fail(TCAP_E_UNPLUGGED, m_camera.Error());
        case CameraSession::Frame::Stopped:
        case CameraSession::Frame::Frozen:
            return m_ended = Fail(TCAP_E_FROZEN, m_camera.Error());
        default:
            return Fail(TCAP_E_FAIL, m_camera.Error());
    }
}

int CaptureCamera::Read(int timeoutMs, const Outputs& out) {
    if (m_ended != TCAP_OK)
        return Fail(TCAP_E_CLOSED, std::string("the camera ended earlier: ") + tcap_strerror(m_ended));
    const uint32_t limit = timeoutMs < 0 ? kNoFrameLimitMs : static_cast<uint32_t>(timeoutMs);
    const uint32_t start = timeGetTime();
    ActiveScope active(this);
    m_out = out;
    m_delivered = false;
    // A raw frame that the chain takes in without a temperature image out (the frame reducer)
    // is followed by the next one.
    while (!m_delivered) {
        const int32_t spent = TimeDiff(timeGetTime(), start);
        const uint32_t left = spent >= static_cast<int32_t>(limit) ? 0 : limit - static_cast<uint32_t>(spent);
        const CameraSession::Frame frame = m_camera.NextWithin(left);
        if (frame != CameraSession::Frame::Processed) return Failed(frame);
        if (m_framesBeforeFlag > kFlagCycleFrames)
            return m_ended = Fail(TCAP_E_FAIL, "the camera's shutter flag did not close and open again");
    }
    return TCAP_OK;
}

bool CaptureCamera::Calibrated(TFlagState state) {
    if (m_calibrated) return true;
    ++m_framesBeforeFlag;
    m_flagClosed = m_flagClosed || state == fsFlagClose;
    if (m_flagClosed && state == fsFlagOpen) ++m_framesOpen;
    // The picture stays held for a few frames after the flag opened.
    m_calibrated = m_framesOpen > OpFreeze::ExtraFrames + 1;
    return m_calibrated;
}

void CaptureCamera::Deliver(const int16_t* temps, const FrameMetadata& meta) {
    if (!Calibrated(meta.FlagState)) return;
    const size_t pixels = static_cast<size_t>(m_width) * m_height;
    float* celsius = m_out.celsius != nullptr ? m_out.celsius : m_celsius.data();
    for (size_t i = 0; i < pixels; ++i)
        celsius[i] = static_cast<uint16_t>(temps[i]) == kInvalidPixel ? NAN : OpBase::FromINTCond(temps[i], m_decimal);
    if (m_out.centikelvin != nullptr) ToCentikelvin(celsius, pixels, m_out.centikelvin);
    if (m_out.raw != nullptr) std::memcpy(m_out.raw, m_source->Buffer->data, pixels * sizeof(uint16_t));
    if (m_out.rgb != nullptr) {
        ToTenths(celsius, pixels, m_tenths.data());
        const bool packed = m_colours.getStride() == m_width;
        m_colours.convertTemperatureToPalette(m_tenths.data(), packed ? m_out.rgb : m_rgbRows.data());
        const size_t row = static_cast<size_t>(m_width) * 3;
        for (uint32_t y = 0; !packed && y < m_height; ++y)
            std::memcpy(m_out.rgb + y * row, m_rgbRows.data() + static_cast<size_t>(y) * m_colours.getStride() * 3, row);
    }
    if (m_out.info != nullptr) {
        m_out.info->timestamp = meta.Timestamp;
        m_out.info->counter = meta.Counter;
        m_out.info->flag_state = meta.FlagState;
        m_out.info->temp_chip = meta.TempChip;
        m_out.info->temp_flag = meta.TempFlag;
        m_out.info->temp_housing = meta.TempBox;
    }
    m_delivered = true;
}

int CaptureCamera::FlagCycle() {
    if (m_ended != TCAP_OK)
        return Fail(TCAP_E_CLOSED, std::string("the camera ended earlier: ") + tcap_strerror(m_ended));
    if (m_camera.Processing().StartFlag() != S_OK) return Fail(TCAP_E_FAIL, "the camera refused a flag cycle");
    return TCAP_OK;
}

int CaptureCamera::UnplugAfter(double seconds) {
    // Called from any thread: the virtual camera unplugs itself on a thread of its own, and the
    // reader's message is left alone.
    VirtualDemo* demo = m_camera.Virtual();
    if (demo == nullptr) return TCAP_E_INVALIDARG;
    demo->UnplugAfter(seconds);
    return TCAP_OK;
}

void CaptureCamera::OnTempFrame(uint16_t, FrameBuffer* frame) {
    if (t_active != nullptr && frame != nullptr && frame->data != nullptr && frame->metadata != nullptr)
        t_active->Deliver(static_cast<const int16_t*>(frame->data), *frame->metadata);
}
