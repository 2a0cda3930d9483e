// The one-object interface for a program that has a camera's raw frames and wants temperature
// images: opens the camera's control interface, builds a manager with the standard live chain,
// loads the calibration and the temperature table for one optics and range, and hands every
// temperature image to one user callback. Every five seconds it checks the camera's housing, flag
// and chip temperatures, refreshes the table when the housing moved and starts a flag cycle when
// the flag or the chip moved.
//
// Each wrapper owns its camera control object and its manager and releases both when destroyed,
// so a program may hold several. A wrapper is used from one thread: the one that constructs it
// and calls process; the user callback runs on that thread from inside process.
#ifndef IMGPROC_IMAGER_H
#define IMGPROC_IMAGER_H

#include <cstdint>
#include <memory>
#include <string>

#include "ImagerHID.h"
#include "ImgProc.h"
#include "Linux_IO.h"
#include "TempTable.h"

namespace calorix {

// Millisecond clock with wrap-around.
typedef uint32_t (*fpMillisecondClock)();

// The folder for what the library writes (flag offsets, difference images):
// "$XDG_STATE_HOME/imager", or "~/.local/state/imager" without it (the home from $HOME or the
// user database); empty, the library's "Imager" folder of the working directory, without a home.
std::string DefaultStateDirectory();

// Where the wrapper looks for the camera's files, and its clock. The calibration and the format
// definitions are only read; the configuration directory is written to, so its default is the
// user's state folder (created at set-up when missing), never the installed files.
struct ImagerSetup {
    std::string configDirectory = DefaultStateDirectory();
    std::string caliDirectory = "/usr/lib/imager/Cali";
    std::string applDirectory = "/usr/lib/imager";
    // Paces the temperature check and stamps the frames.
    fpMillisecondClock clock = timeGetTime;
};

class Imager {
public:
    typedef void (*fpOnImagerFrame)(uint16_t* image, uint32_t width, uint32_t height);
    // The kit's failure codes during process: 256 the raw stream is frozen, 512 a requested flag
    // cycle did not start, 513 the flag opened without a closed-flag average.
    typedef void (*fpOnImagerError)(uint16_t error);
    static constexpr uint16_t ErrorFrozenStream = 256;

    static constexpr uint32_t Vendor = 0x0403;
    static constexpr uint32_t Product = 0xDE37;
    static constexpr uint32_t CheckPeriodMs = 5000;
    static constexpr float HousingThreshold = 0.1f;
    static constexpr float FlagThreshold = 0.1f;
    static constexpr float ChipThreshold = 0.2f;
    // Below any sensor's resolution: keeps a change of exactly a threshold from counting as
    // above it when the readings are not exactly representable.
    static constexpr float ThresholdTolerance = 1e-4f;

    // Reads "fov" and "temperature"/"min", "max" below the root "imager" of configFile.
    Imager(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, const char* configFile,
           const ImagerSetup& setup = ImagerSetup());
    Imager(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, int32_t fov, float min, float max,
           const ImagerSetup& setup = ImagerSetup());
    ~Imager();
    Imager(const Imager&) = delete;
    Imager& operator=(const Imager&) = delete;

    // Reads "fov" and "temperature"/"min", "max" below the root "imager" of configFile; false,
    // with a message naming the file in the kit's log, when the file or a value is missing.
    static bool readConfiguration(const char* configFile, int32_t* fov, float* min, float* max);

    // False when a set-up step failed (the log says which value); process then refuses.
    bool isReady() const { return m_ip != nullptr && m_input.data != nullptr; }
    uint32_t getWidth() const { return m_widthOut; }
    uint32_t getHeight() const { return m_heightOut; }
    void setFrameCallback(fpOnImagerFrame fn) { m_cbFrame = fn; }
    // Called on the thread of process, from inside it.
    void setErrorCallback(fpOnImagerError fn) { m_cbError = fn; }
    void setAutoflagControl(bool on) { m_autoFlag = on; }
    bool isWarmingUp() const { return m_warmingUp; }
    // While warming up: the time left until the first temperature check and its flag cycle.
    uint32_t warmUpRemainingMs() const;
    // Whether the camera's flag is closed (frames then repeat the last open-flag image).
    bool isFlagClosed() const { return m_flagClosed; }

    // Which temperatures moved past their thresholds since the last values.
    struct Changes {
        bool housing;
        bool flag;
        bool chip;
    };
    static Changes compareTemperatures(float lastHousing, float lastFlag, float lastChip, float housing, float flag,
                                       float chip);

    // Processes one raw frame of width x height 16-bit words. The manager's result; E_POINTER
    // when the wrapper is not ready.
    int32_t process(unsigned char* frame);

    // The camera control object and the manager, for settings the wrapper does not offer.
    ImagerHID* hid() const { return m_hid.get(); }
    ImageProcessing* processing() const { return m_ip.get(); }

private:
    class ActiveScope;

    void setUp(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate, int32_t fov, float min,
               float max);
    bool openCamera(unsigned long serial);
    bool createChain(unsigned long serial, uint32_t width, uint32_t height, uint32_t framerate);
    bool selectRange(int32_t fov, float min, float max);
    bool loadTables();
    // False, after the message, for a failed step; the wrapper is then left empty.
    bool succeeded(int32_t result, const char* step);
    void fail();
    void checkTemperatures();
    // Housing, flag and chip temperatures from the camera, under the manager's lock, which the
    // manager's timer holds while it talks to the same camera.
    void readTemperatures(float* housing, float* flag, float* chip);
    int32_t refreshTable(float housing, float flag);

    static void cbOnFrameInit(uint16_t imgIndex, FrameConfig* config);
    static void cbOnFrame(uint16_t imgIndex, FrameBuffer* frame);
    static void cbOnFlagState(uint16_t imgIndex, TFlagState state, double value, int32_t info);
    static void cbOnError(uint16_t imgIndex, uint16_t error);

    ImagerSetup m_setup;
    float m_lastHousing = 0.0f;
    float m_lastFlag = 0.0f;
    float m_lastChip = 0.0f;
    bool m_autoFlag = false;
    // Declared before the manager, which borrows it, so that it is released after the manager.
    std::unique_ptr<ImagerHID> m_hid;
    std::unique_ptr<ImageProcessing> m_ip;
    int64_t m_timestamp = 0;
    int64_t m_timestampMedia = 0;
    NewFrameBuffer m_input{nullptr, &m_timestamp, &m_timestampMedia};
    TempCalcStruct m_tc;
    fpOnImagerFrame m_cbFrame = nullptr;
    fpOnImagerError m_cbError = nullptr;
    uint32_t m_widthIn = 0;
    uint32_t m_heightIn = 0;
    uint32_t m_widthOut = 0;
    uint32_t m_heightOut = 0;
    uint32_t m_checkStart = 0;
    bool m_warmingUp = true;
    bool m_flagClosed = false;
};

}  // namespace calorix

#endif
