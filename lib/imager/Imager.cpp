#include "Imager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "SimpleXML_Linux.h"

namespace calorix {

namespace {

// The chain's callbacks carry no user pointer; they reach the wrapper that is running its chain
// on this thread. Each wrapper binds itself only for the calls it makes into its own manager.
thread_local Imager* t_active = nullptr;

void CopyDirectory(wchar_t* dst, const std::string& path) {
    const std::wstring wide = PathToWide(path.c_str());
    std::wcsncpy(dst, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
    dst[IMGPROC_DIR_LENGTH - 1] = L'\0';
}

}  // namespace

class Imager::ActiveScope {
public:
    explicit ActiveScope(Imager* imager) : m_previous(t_active) { t_active = imager; }
    ~ActiveScope() { t_active = m_previous; }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    Imager* m_previous;
};

Imager::Imager(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, const char* configFile,
               const ImagerSetup& setup)
    : m_setup(setup) {
    int32_t fov = 0;
    float min = 0, max = 0;
    if (readConfiguration(configFile, &fov, &min, &max, "Imager::Imager")) setUp(serial, width, height, framerate, fov, min, max);
}

bool Imager::readConfiguration(const char* configFile, int32_t* fov, float* min, float* max, const char* who) {
    SimpleXML xml;
    const char* file = configFile != nullptr ? configFile : "";
    const std::wstring path = PathToWide(file);
    if (!xml.Open(path.c_str(), L"imager")) {
        std::printf("WARNING - %s: cannot find configuration file %s\n", who, file);
        return false;
    }
    int f = 0, lo = 0, hi = 0;
    bool ok = xml.GetInt(L"fov", &f) && xml.SetNode(L"temperature");
    ok = ok && xml.GetInt(L"min", &lo) && xml.GetInt(L"max", &hi);
    if (!ok) {
        std::printf("WARNING - %s: no fov or temperature range in configuration file %s\n", who, file);
        return false;
    }
    *fov = f;
    *min = static_cast<float>(lo);
    *max = static_cast<float>(hi);
    return true;
}

Imager::Imager(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, int32_t fov, float min,
               float max, const ImagerSetup& setup)
    : m_setup(setup) {
    setUp(serial, width, height, framerate, fov, min, max);
}

Imager::~Imager() {
    // The manager first: it stops its timer thread and releases the chain that borrows the camera.
    m_ip.reset();
    m_hid.reset();
}

void Imager::setUp(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, int32_t fov, float min,
                   float max) {
    if (m_setup.clock == nullptr) m_setup.clock = timeGetTime;
    m_checkStart = m_setup.clock();
    m_widthIn = width;
    m_heightIn = height;
    std::printf("Init thermal imager with size: %ux%u@%u Hz\n", width, height, framerate);

    m_hid = std::make_unique<ImagerHID>();
    m_hid->Init(Vendor, Product, static_cast<uint32_t>(serial));

    ImgProcConfig config{};
    config.SerialNumber = static_cast<int32_t>(serial);
    CopyDirectory(config.ConfigDirectory, m_setup.configDirectory);
    CopyDirectory(config.CaliDirectory, m_setup.caliDirectory);
    CopyDirectory(config.ApplDirectory, m_setup.applDirectory);
    config.OnFrameInit[ipdtTemp] = cbOnFrameInit;
    config.OnFrame[ipdtTemp] = cbOnFrame;
    FrameConfig frameConfig{};
    frameConfig.Width = static_cast<int32_t>(width);
    frameConfig.Height = static_cast<int32_t>(height);
    frameConfig.BitCount = 16;
    frameConfig.AvgTimePerFrame = framerate != 0 ? 10000000 / static_cast<int64_t>(framerate) : 0;

    ActiveScope active(this);
    m_ip = std::make_unique<ImageProcessing>();
    // A live camera chain with the standard stages; bit 2 alone changes nothing.
    m_ip->Create(0, m_hid.get(), &config, &frameConfig, &m_input.data, 5);
    m_ip->SetCallback_OnFlagState(cbOnFlagState);
    if (m_ip->Init() < 0) {
        m_ip.reset();
        m_hid.reset();
        m_input.data = nullptr;
        std::printf("Error initializing image processing chain\n");
        return;
    }
    m_ip->InitCali(true);
    m_ip->SetOpticsAndTemprange(fov, min, max);
    m_ip->LoadCaliFields();
    m_ip->LoadTemperatureTable();

    readTemperatures(&m_lastHousing, &m_lastFlag, &m_lastChip);
    m_tc = TempCalcStruct();
    m_tc.EnergyOnly = false;
    m_tc.Emissivity = 1.0f;
    m_tc.Transmissivity = 1.0f;
    m_tc.AltEmissivityCount = 0;
    m_tc.AltEmissivities = nullptr;
    m_tc.RefCorrection = false;
    refreshTable(m_lastHousing, m_lastFlag);

    m_ip->SetReduceMode(0, rmSkip);
    m_ip->SetFramerate(0, 30.0);
    m_autoFlag = true;
}

void Imager::refreshTable(float housing, float flag) {
    m_tc.TempFlag = flag;
    m_tc.TempAmbient = housing - 5.0f;
    m_ip->SetTemperatureTable(&m_tc);
}

int32_t Imager::process(unsigned char* frame) {
    if (!isReady() || frame == nullptr) return E_POINTER;
    std::memcpy(m_input.data, frame, static_cast<size_t>(m_widthIn) * m_heightIn * 2);
    m_timestamp = static_cast<int64_t>(m_setup.clock()) * 10000;
    m_timestampMedia += 1;
    ActiveScope active(this);
    const int32_t result = m_ip->NewFrame(&m_input);
    if (!m_autoFlag && !m_warmingUp) return result;
    if (TimeDiff(m_setup.clock(), m_checkStart) < static_cast<int32_t>(CheckPeriodMs)) return result;
    m_checkStart = m_setup.clock();
    checkTemperatures();
    return result;
}

void Imager::checkTemperatures() {
    float housing = 0, flag = 0, chip = 0;
    readTemperatures(&housing, &flag, &chip);
    Changes changed{true, true, true};
    if (m_warmingUp)
        m_warmingUp = false;
    else
        changed = compareTemperatures(m_lastHousing, m_lastFlag, m_lastChip, housing, flag, chip);
    if (changed.flag) m_lastFlag = flag;
    if (changed.chip) m_lastChip = chip;
    if (changed.housing) {
        m_lastHousing = housing;
        refreshTable(housing, flag);
    }
    if (changed.flag || changed.chip) m_ip->StartFlag();
}

void Imager::readTemperatures(float* housing, float* flag, float* chip) {
    CAutoGuard<MUTEX_TYPE> guard(m_ip->g_mtx);
    *housing = m_hid->GetTempBox();
    *flag = m_hid->GetTempFlag();
    *chip = m_hid->GetTempChip();
}

Imager::Changes Imager::compareTemperatures(float lastHousing, float lastFlag, float lastChip, float housing,
                                            float flag, float chip) {
    auto moved = [](float last, float now, float threshold) {
        return std::fabs(last - now) > threshold + ThresholdTolerance;
    };
    return {moved(lastHousing, housing, HousingThreshold), moved(lastFlag, flag, FlagThreshold),
            moved(lastChip, chip, ChipThreshold)};
}

void Imager::cbOnFrameInit(uint16_t, FrameConfig* config) {
    if (t_active == nullptr || config == nullptr) return;
    t_active->m_widthOut = static_cast<uint32_t>(config->Width);
    t_active->m_heightOut = static_cast<uint32_t>(config->Height);
}

void Imager::cbOnFrame(uint16_t, FrameBuffer* frame) {
    Imager* self = t_active;
    if (self == nullptr || self->m_warmingUp || self->m_cbFrame == nullptr || frame == nullptr) return;
    self->m_cbFrame(static_cast<uint16_t*>(frame->data), self->m_widthOut, self->m_heightOut);
}

void Imager::cbOnFlagState(uint16_t, TFlagState state, double, int32_t) {
    if (t_active != nullptr && t_active->m_ip != nullptr) t_active->m_ip->SetFreezeImage(state != fsFlagOpen);
}

}  // namespace calorix
