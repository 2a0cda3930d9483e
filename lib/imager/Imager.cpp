/*
 * Runs one thermal camera: it opens the control interface, builds a processing chain around it,
 * pushes raw frames through and hands temperature frames to the caller's callback. Setup goes
 * strictly from camera to chain to calibration range to tables, and a failing step releases what
 * was built before it. Each processed frame also drives a periodic check of the housing, flag and
 * chip temperatures, which recomputes the temperature table or starts a flag cycle when they have
 * drifted. The chain's static callbacks find their object through a thread-local pointer that is
 * bound only during setup and frame processing.
 */
#include "Imager.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "SimpleXML_Linux.h"

namespace calorix {

namespace {

// The chain's callbacks carry no user pointer; they reach the wrapper that is running its chain
// on this thread. Each wrapper binds itself only for the calls it makes into its own manager.
thread_local Imager* t_active = nullptr;

// A path longer than 259 characters is cut. wcsncpy writes no terminator when the source fills the
// whole count, hence the explicit one in the last element.
void CopyDirectory(wchar_t* dst, const std::string& path) {
    const std::wstring wide = PathToWide(path.c_str());
    std::wcsncpy(dst, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
    dst[IMGPROC_DIR_LENGTH - 1] = L'\0';
}

// Creates path and its missing parents, private to the user as a state folder should be.
bool MakeDirectories(const std::string& path) {
    // The search starts at 1 so that a leading slash does not yield an empty path: "/a/b" makes
    // "/a" here and "/a/b" below. Results for the parents are ignored, because most of them exist
    // already and a real obstacle shows up in the final mkdir.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    LogMessage(llWarning, "cannot create the state folder %s: %s", path.c_str(), std::strerror(errno));
    return false;
}

// "fields of view: 23, 48", for a message that says what the calibration offers.
std::string OpticsList(ImageProcessing& ip) {
    int32_t count = 0;
    ip.GetCaliOpticsCount(&count);
    std::string list;
    for (int32_t i = 0; i < count; ++i) {
        int32_t fov = 0;
        if (ip.GetCaliOpticsFOV(i, &fov) != S_OK) continue;
        list += (list.empty() ? "" : ", ") + std::to_string(fov);
    }
    return "fields of view: " + (list.empty() ? std::string("none") : list);
}

std::string RangeList(ImageProcessing& ip, int32_t fov) {
    int32_t count = 0;
    ip.GetCaliTempRangeCount(fov, &count);
    std::string list;
    for (int32_t i = 0; i < count; ++i) {
        float min = 0, max = 0;
        if (ip.GetCaliTempRangeMin(fov, i, &min) != S_OK || ip.GetCaliTempRangeMax(fov, i, &max) != S_OK) continue;
        // The longest text fits: %g prints a float in at most 12 characters (-3.40282e+38), so
        // separator, two numbers and " to " take 30 plus the terminator.
        char range[48];
        std::snprintf(range, sizeof range, "%s%g to %g", list.empty() ? "" : ", ", min, max);
        list += range;
    }
    return "ranges: " + (list.empty() ? std::string("none") : list);
}

// A configuration file is a few lines; anything larger is not one.
constexpr size_t kConfigurationBytes = 64 * 1024;

// The reader takes the root element's tags on lines of their own (text beside them is not read):
// a configuration written on one line is given its line breaks.
std::string RootTagsOnLinesOfTheirOwn(std::string text) {
    // "<imager><fov>23</fov></imager>" becomes three lines. The closing tag is searched for only
    // after the first insertion, so its position already counts the added line break. Text without
    // a complete opening tag is returned unchanged.
    const size_t open = text.find("<imager");
    const size_t openEnd = open == std::string::npos ? open : text.find('>', open);
    if (openEnd != std::string::npos) text.insert(openEnd + 1, "\n");
    const size_t close = text.rfind("</imager>");
    if (close != std::string::npos && openEnd != std::string::npos && close > openEnd) text.insert(close, "\n");
    return text;
}

// Reads the element key of the configuration file and hands its text to parse; false, with a
// message that names the element (as name) and its text, when it is missing or parse refuses it.
template <class Parse>
bool ConfigurationValue(SimpleXML& xml, const wchar_t* key, const char* file, const char* name, const char* kind,
                        Parse parse) {
    std::wstring text;
    if (!xml.GetText(key, &text)) {
        LogMessage(llError, "configuration file %s: %s is missing", file, name);
        return false;
    }
    if (parse(text)) return true;
    LogMessage(llError, "configuration file %s: %s \"%s\" is not %s", file, name, SimpleXML::Shown(text).c_str(), kind);
    return false;
}

}  // namespace

// Tries XDG_STATE_HOME, then HOME, then the home folder of the user database. Relative paths are
// skipped at each stage, since their meaning would change with the working directory.
std::string DefaultStateDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/imager";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        // A folder shared by all users (/tmp) would let another user plant the files.
        const passwd* user = getpwuid(getuid());
        home = user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? user->pw_dir : nullptr;
    }
    // Without a home: the library's own default, the "Imager" folder of the working directory.
    return home != nullptr ? std::string(home) + "/.local/state/imager" : std::string();
}

// Restores the previous pointer rather than null, so that a wrapper used from inside another
// wrapper's callback on the same thread hands control back to the outer one.
class Imager::ActiveScope {
public:
    explicit ActiveScope(Imager* imager) : m_previous(t_active) { t_active = imager; }
    ~ActiveScope() { t_active = m_previous; }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    Imager* m_previous;
};

// When the configuration is refused, setUp does not run, so neither camera nor chain is created.
// The constructor throws nothing for this; the reason is in the log.
Imager::Imager(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, const char* configFile,
               const ImagerSetup& setup)
    : m_setup(setup) {
    int32_t fov = 0;
    float min = 0, max = 0;
    if (readConfiguration(configFile, &fov, &min, &max)) setUp(serial, width, height, framerate, fov, min, max);
}

bool Imager::readConfiguration(const char* configFile, int32_t* fov, float* min, float* max) {
    SimpleXML xml;
    const char* file = configFile != nullptr ? configFile : "";
    std::string text;
    // Cleared so that a value left by an earlier call is not reported. If it is still 0 after a
    // failure, the file is taken to have been refused for its kind or size.
    errno = 0;
    if (ReadFileBounded(file, kConfigurationBytes, &text) != S_OK) {
        LogMessage(llError, "configuration file %s cannot be read: %s", file,
                   errno != 0 ? std::strerror(errno) : "it is not a regular file of at most 64 KiB");
        return false;
    }
    xml.OpenText(RootTagsOnLinesOfTheirOwn(text), L"imager");
    xml.SetNode();
    // Values are parsed into wider locals, and the caller's outputs are written only after all
    // three have passed. A failure therefore leaves them as they were.
    int64_t f = 0;
    double lo = 0, hi = 0;
    // The field of view is a whole number, the range limits are numbers a float holds.
    const auto whole = [&](const wchar_t* key, const char* name, int64_t* value) {
        return ConfigurationValue(xml, key, file, name, "a whole number", [&](const std::wstring& text) {
            return SimpleXML::ParseWhole(text, value) && *value >= INT32_MIN && *value <= INT32_MAX;
        });
    };
    // The comparison with FLT_MAX is false for NaN and infinity as well as for values that are too
    // large, so the later cast to float is always in range.
    const auto real = [&](const wchar_t* key, const char* name, double* value) {
        return ConfigurationValue(xml, key, file, name, "a number", [&](const std::wstring& text) {
            return SimpleXML::ParseReal(text, value) && std::fabs(*value) <= FLT_MAX;
        });
    };
    // The reading order follows the nesting: fov belongs to the root element, and the move to the
    // temperature node must come before min and max are read.
    if (!whole(L"fov", "fov", &f)) return false;
    if (!xml.SetNode(L"temperature")) {
        LogMessage(llError, "configuration file %s: temperature is missing", file);
        return false;
    }
    if (!real(L"min", "temperature/min", &lo) || !real(L"max", "temperature/max", &hi)) return false;
    *fov = static_cast<int32_t>(f);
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
    // The manager first: it leaves the process's timer and releases the chain that borrows the camera.
    m_ip.reset();
    m_hid.reset();
}

void Imager::setUp(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, int32_t fov, float min,
                   float max) {
    // The clock is settled before anything else because the check period starts on the next line,
    // ahead of opening the camera. Time spent on setup thus counts towards the warm-up.
    if (m_setup.clock == nullptr) m_setup.clock = timeGetTime;
    m_checkStart = m_setup.clock();
    m_widthIn = width;
    m_heightIn = height;
    // The raw frame: the image with the camera's status line below it.
    LogMessage(llDebug, "Init thermal imager with size: %ux%u@%u Hz", width, height, framerate);
    // Must be refused here, as createChain divides by the frame rate.
    if (framerate == 0) {
        LogMessage(llError, "frame rate 0 Hz: the camera reports no frame rate");
        return;
    }
    // Written as a negation so that a NaN limit is refused too, along with equal limits.
    if (!(min < max)) {
        LogMessage(llError, "temperature range %g to %g: the minimum must be below the maximum", min, max);
        return;
    }
    if (!m_setup.configDirectory.empty()) MakeDirectories(m_setup.configDirectory);

    // Bound before the first step, so that callbacks raised while the chain is being built already
    // reach this object, such as the one that delivers the output size.
    ActiveScope active(this);
    // The order is fixed: the chain takes the opened camera, the range is selected through the
    // chain, and the tables are loaded for the selected range. The first failure skips the
    // remaining steps.
    if (!openCamera(serial) || !createChain(serial, width, height, framerate) || !selectRange(fov, min, max) ||
        !loadTables()) {
        fail();
        return;
    }
    m_autoFlag = true;
}

// Any result that is not negative counts as success, not just S_OK. E_FAIL, for example, is
// negative as a signed number and is logged as 0x80004005.
bool Imager::succeeded(int32_t result, const char* step) {
    if (result >= 0) return true;
    LogMessage(llError, "%s failed (result 0x%08X)", step, static_cast<unsigned>(result));
    return false;
}

// The manager goes before the camera that its chain borrows. The input pointer was filled in by
// the manager's Create, so it is cleared with it instead of being left dangling.
void Imager::fail() {
    m_ip.reset();
    m_hid.reset();
    m_input.data = nullptr;
}

bool Imager::openCamera(unsigned long serial) {
    m_hid = std::make_unique<ImagerHID>();
    if (m_hid->Init(Vendor, Product, static_cast<uint32_t>(serial)) == S_OK) return true;
    LogMessage(llError, "camera %lu: its control interface (USB %04x:%04x) cannot be opened", serial, Vendor, Product);
    return false;
}

bool Imager::createChain(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate) {
    ImgProcConfig config{};
    config.SerialNumber = static_cast<int32_t>(serial);
    CopyDirectory(config.ConfigDirectory, m_setup.configDirectory);
    CopyDirectory(config.CaliDirectory, m_setup.caliDirectory);
    CopyDirectory(config.ApplDirectory, m_setup.applDirectory);
    // Only the temperature data kind gets callbacks; the entries for the other kinds stay null
    // from the initialisation of config.
    config.OnFrameInit[ipdtTemp] = cbOnFrameInit;
    config.OnFrame[ipdtTemp] = cbOnFrame;
    FrameConfig frameConfig{};
    frameConfig.Width = static_cast<int32_t>(width);
    frameConfig.Height = static_cast<int32_t>(height);
    frameConfig.BitCount = 16;
    // The interval is in 100 ns units and truncated: 30 Hz gives 10000000 / 30 = 333333.
    frameConfig.AvgTimePerFrame = 10000000 / static_cast<int64_t>(framerate);

    m_ip = std::make_unique<ImageProcessing>();
    // A live camera chain with the standard stages; bit 2 alone changes nothing.
    const int32_t created = m_ip->Create(0, m_hid.get(), &config, &frameConfig, &m_input.data, 5);
    if (created == E_INVALIDARG || created == E_FRAMEFORMAT) {
        LogMessage(llError, "frame of %ux%u at %u Hz: no camera delivers it", width, height, framerate);
        return false;
    }
    if (created < 0 && m_ip->Global.MissingCaliFilename != nullptr) {
        // A file that is there but refused has been named with the reason already.
        LogMessage(llError, "camera %lu: calibration file %s.xml %s", serial,
                   WideToPath(m_ip->Global.MissingCaliFilename).c_str(),
                   created == E_ACCESSDENIED ? "is missing" : "cannot be used");
        return false;
    }
    if (!succeeded(created, "building the processing chain")) return false;
    // Registered before Init, so that flag changes and errors raised during initialisation are not
    // lost.
    m_ip->SetCallback_OnFlagState(cbOnFlagState);
    m_ip->SetCallback_OnError(cbOnError);
    if (m_ip->Init() >= 0) return true;
    LogMessage(llError, "cannot initialize the image processing chain (format definitions missing?)");
    return false;
}

bool Imager::selectRange(int32_t fov, float min, float max) {
    if (!succeeded(m_ip->InitCali(true), "writing the calibration to the camera")) return false;
    const int32_t selected = m_ip->SetOpticsAndTemprange(fov, min, max);
    // The result does not tell which argument was refused. Looking up the field of view alone
    // separates an unknown fov from a range that this fov does not offer, and the message lists
    // the valid choices.
    if (selected == E_INVALIDARG) {
        int32_t index = 0;
        if (m_ip->GetCaliOpticsIndex(fov, &index) != S_OK || index < 0)
            LogMessage(llError, "fov %d is not in the calibration (%s)", fov, OpticsList(*m_ip).c_str());
        else
            LogMessage(llError, "temperature range %g to %g is not in the calibration of fov %d (%s)", min, max, fov,
                       RangeList(*m_ip, fov).c_str());
        return false;
    }
    return succeeded(selected, "selecting the optics and the temperature range");
}

bool Imager::loadTables() {
    if (!succeeded(m_ip->LoadCaliFields(), "reading the calibration data")) return false;
    if (!succeeded(m_ip->LoadTemperatureTable(), "loading the temperature table")) return false;

    // These first readings feed the initial table and are also the baseline for later drift
    // checks.
    readTemperatures(&m_lastHousing, &m_lastFlag, &m_lastChip);
    m_tc = TempCalcStruct();
    m_tc.EnergyOnly = false;
    m_tc.Emissivity = 1.0f;
    m_tc.Transmissivity = 1.0f;
    m_tc.AltEmissivityCount = 0;
    m_tc.AltEmissivities = nullptr;
    m_tc.RefCorrection = false;
    if (!succeeded(refreshTable(m_lastHousing, m_lastFlag), "computing the temperature table")) return false;

    return succeeded(m_ip->SetReduceMode(0, rmSkip), "setting the frame reducer") &&
           succeeded(m_ip->SetFramerate(0, 30.0), "setting the frame rate of 30 Hz");
}

// Only the two temperatures change here; the other fields of m_tc keep what loadTables set, so
// that must have run first. Ambient is estimated as 5 degrees below the housing: a housing at 35
// gives 30.
int32_t Imager::refreshTable(float housing, float flag) {
    m_tc.TempFlag = flag;
    m_tc.TempAmbient = housing - 5.0f;
    return m_ip->SetTemperatureTable(&m_tc);
}

// The frame must hold width * height pixels of two bytes, status line included. For 382x288 that
// is 220032 bytes. Image and time stamps are in place before NewFrame starts the chain.
int32_t Imager::process(unsigned char* frame) {
    if (!isReady() || frame == nullptr) return E_POINTER;
    std::memcpy(m_input.data, frame, static_cast<size_t>(m_widthIn) * m_heightIn * 2);
    // Milliseconds become 100 ns units: 5 ms is stored as 50000.
    m_timestamp = static_cast<int64_t>(m_setup.clock()) * 10000;
    m_timestampMedia += 1;
    ActiveScope active(this);
    const int32_t result = m_ip->NewFrame(&m_input);
    // During the warm-up the check is still due with the automatic flag off, because that check is
    // what ends the warm-up. Checks are driven by frames, so none happens while no frame arrives,
    // and their outcome does not alter the returned result.
    if (!m_autoFlag && !m_warmingUp) return result;
    if (TimeDiff(m_setup.clock(), m_checkStart) < static_cast<int32_t>(CheckPeriodMs)) return result;
    m_checkStart = m_setup.clock();
    checkTemperatures();
    return result;
}

// A negative elapsed time is treated as 0, so the answer never exceeds one check period.
uint32_t Imager::warmUpRemainingMs() const {
    if (!m_warmingUp) return 0;
    const int32_t elapsed = TimeDiff(m_setup.clock(), m_checkStart);
    return elapsed >= static_cast<int32_t>(CheckPeriodMs) ? 0 : CheckPeriodMs - static_cast<uint32_t>(std::max(elapsed, 0));
}

// The first check ends the warm-up and treats all three readings as changed, which renews the
// baselines, recomputes the table and starts a flag cycle. Afterwards a baseline moves only when
// its own change is large enough, so slow drift adds up across checks until it counts.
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

// Takes the manager's mutex, which is not recursive, so a caller must not hold it already. It is
// released on return, before the callers go on to other manager calls.
void Imager::readTemperatures(float* housing, float* flag, float* chip) {
    CAutoGuard<MUTEX_TYPE> guard(m_ip->g_mtx);
    *housing = m_hid->GetTempBox();
    *flag = m_hid->GetTempFlag();
    *chip = m_hid->GetTempChip();
}

// Movement in either direction counts, but only beyond the threshold plus the tolerance; a
// difference of exactly that sum does not.
Imager::Changes Imager::compareTemperatures(float lastHousing, float lastFlag, float lastChip, float housing,
                                            float flag, float chip) {
    auto moved = [](float last, float now, float threshold) {
        return std::fabs(last - now) > threshold + ThresholdTolerance;
    };
    return {moved(lastHousing, housing, HousingThreshold), moved(lastFlag, flag, FlagThreshold),
            moved(lastChip, chip, ChipThreshold)};
}

// The size is kept because the frame callback receives no dimensions; cbOnFrame passes these
// values on with each image.
void Imager::cbOnFrameInit(uint16_t, FrameConfig* config) {
    if (t_active == nullptr || config == nullptr) return;
    t_active->m_widthOut = static_cast<uint32_t>(config->Width);
    t_active->m_heightOut = static_cast<uint32_t>(config->Height);
}

// Frames are withheld from the caller during the warm-up, although the chain processes them as
// usual.
void Imager::cbOnFrame(uint16_t, FrameBuffer* frame) {
    Imager* self = t_active;
    if (self == nullptr || self->m_warmingUp || self->m_cbFrame == nullptr || frame == nullptr) return;
    self->m_cbFrame(static_cast<uint16_t*>(frame->data), self->m_widthOut, self->m_heightOut);
}

void Imager::cbOnFlagState(uint16_t, TFlagState state, double, int32_t) {
    if (t_active == nullptr) return;
    // Opening, closing and error count as closed too, so the image stays frozen for the whole flag
    // cycle and not just while the flag covers the sensor.
    t_active->m_flagClosed = state != fsFlagOpen;
    // The manager can be null here: fail() resets it while this object is still bound, and a
    // unique_ptr is already empty when it destroys its object.
    if (t_active->m_ip != nullptr) t_active->m_ip->SetFreezeImage(state != fsFlagOpen);
}

// The error is logged even when the caller has set no error callback.
void Imager::cbOnError(uint16_t, uint16_t error) {
    Imager* self = t_active;
    if (self == nullptr) return;
    LogMessage(llError, "camera error %u%s", error, error == ErrorFrozenStream ? ": the raw stream is frozen" : "");
    if (self->m_cbError != nullptr) self->m_cbError(error);
}

}  // namespace calorix
