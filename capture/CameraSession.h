// A camera program's session with one camera: finds the camera on the machine (or, with
// `virtualCamera`, plugs in the built-in virtual camera looking at its room), opens its video
// and control nodes, builds the processing chain on its calibration (optics and range from the
// viewer's configuration file or given directly), and then runs the camera's frames through the
// chain: it waits for each frame within the camera's no-frame limit and tells a camera that was
// unplugged, went silent or whose stream froze from one that is merely late.
//
// The chain is either a manager that the session builds with the configuration word the program
// asks for (Open), or the high-level wrapper with its standard live chain, its warm-up and its
// automatic flag control (OpenWithWrapper). Every program of the kit opens its cameras here: the
// tools, the viewer, the capture library and what stands on it. As a FrameSession it is what the
// capture library's camera runs on, as it runs on a recording's (RecordingSession).
//
// A session is used from one thread at a time; different sessions are independent, also while
// they open at the same time (each virtual camera gets a serial of its own).
#ifndef IMGPROC_CAPTURE_CAMERASESSION_H
#define IMGPROC_CAPTURE_CAMERASESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaptureSeams.h"
#include "FrameSession.h"
#include "Imager.h"
#include "ImagerHID.h"
#include "ImagerUVC.h"
#include "ImgProc.h"
#include "TempTable.h"
#include "VirtualDemo.h"

class CameraSession : public FrameSession {
public:
    struct Options {
        bool virtualCamera = false;
        // The camera's serial number; 0: the first camera found. With the virtual camera, the
        // serial it gets (0: one that no other virtual camera of this process has).
        uint32_t serial = 0;
        // Virtual camera only: off, frames come as fast as they are processed.
        bool realTime = true;
        // Virtual camera only: its stream repeats its last frame after this many (0: never).
        uint64_t freezeAfterFrames = 0;
        // Virtual camera only: load mode, a loop of this many frames rendered once and streamed
        // on the camera's clock (0: every frame rendered; see VirtualDemo::Prepare).
        uint32_t virtualLoopFrames = 0;
        // Virtual camera only: the width of its image (0: its usual stream; see VirtualDemo).
        uint32_t virtualWidth = 0;
        // Virtual camera only: still warming up, its readout drifting with it (VirtualDemo).
        bool virtualWarmingUp = false;
        // The viewer's configuration file (optics and range); the virtual camera brings its own.
        std::string configFile;
        // Optics and range without a configuration file: a field of view of 0 is the
        // calibration's first, a range of 0 to 0 the first range of those optics.
        bool opticsGiven = false;
        int32_t fov = 0;
        float rangeMin = 0.0f;
        float rangeMax = 0.0f;
        // A camera that stops delivering frames for this long is gone.
        uint32_t noFrameLimitMs = 2000;
        // Where the camera's files are; empty: the kit's defaults (calorix::ImagerSetup): what
        // the kit writes for the camera, its calibration, its format definitions.
        std::string configDirectory;
        std::string caliDirectory;
        std::string applDirectory;
        // How a real camera is reached; null tables: the machine's own. (The virtual camera
        // brings its own tables.)
        CameraSeams seams;
    };

    // Which step an Open failed at.
    enum class Failure {
        None,
        Arguments,    // the options themselves (no configuration, no such virtual stream)
        NoCamera,     // no camera (with that serial) on the machine
        VideoNode,    // its video node cannot be opened or started
        ControlNode,  // its HID control node cannot be opened
        Setup,        // the chain or the calibration cannot be set up
        Optics        // the calibration has no such optics or range
    };

    CameraSession() = default;
    ~CameraSession() override;

    // Finds and opens the camera and sets up a manager with the configuration word `flags`;
    // `config` carries the program's frame callbacks (the session follows the flag and the
    // errors itself). False with the reason in Error().
    bool Open(const Options& options, const ImgProcConfig& config, int32_t flags);
    // Finds and opens the camera and hands its frames to the high-level wrapper, which builds the
    // standard live chain from the configuration file and logs what fails. False with the reason
    // in Error().
    bool OpenWithWrapper(const Options& options);

    // Grabs the next frame and runs it through the chain. False when the camera stopped
    // delivering frames or the chain refused the frame.
    bool Next();
    // Waits at most timeoutMs (and never past the no-frame limit) for the next frame and runs it
    // through the chain; Error() says what went wrong.
    Frame NextWithin(uint32_t timeoutMs) override;
    // Frames for `seconds` of the camera's rate, then a flag cycle, so that the offsets are fresh.
    bool WarmUp(double seconds);
    // Starts a flag cycle; false with the reason in Error().
    bool FlagCycle();
    // With the session's own chain: the temperature table for the emissivity and surroundings
    // (see FrameSession); NaN surroundings: the housing's temperature less 5 degrees, following it
    // as it moves.
    bool SetEmissivity(float emissivity, float surroundings) override;
    float Emissivity() const override { return m_request.Emissivity; }
    float Surroundings() const override { return m_request.TempAmbient; }
    // Frames the camera took that never reached the chain, from the gaps in its frame counter,
    // since the session opened.
    uint64_t FramesLost() const override { return m_framesLost; }
    // Flag cycles whose opening gave the chain new offsets. A cycle whose closed frames were lost
    // (a reader too slow for the camera's rate) measures nothing: the session then runs another
    // at once, up to FlagAttempts in a row.
    uint32_t FlagCyclesMeasured() const override { return m_flagCyclesMeasured; }
    // Whether the last FlagAttempts cycles all measured nothing.
    bool FlagUnmeasurable() const override { return m_flagCyclesFailed >= FlagAttempts; }
    static constexpr uint32_t FlagAttempts = 4;
    // With the session's own chain: every few seconds, as the wrapper does, a new temperature
    // table when the housing temperature moved and a flag cycle when the flag or chip moved.
    void SetAutoFlag(bool on) { m_autoFlag = on; }
    // With the session's own chain: while the flag is not open the temperature image holds the
    // last picture, so that no frame shows the flag.
    void SetHoldWhileFlagMoves(bool on) { m_holdWhileFlagMoves = on; }
    // Told of every failure the chain reports while it runs a frame (256 the stream is frozen,
    // 512 a flag cycle did not start, 513 the flag opened without a closed-flag average), on the
    // thread of NextWithin, from inside it.
    void SetErrorCallback(calorix::Imager::fpOnImagerError fn) { m_onError = fn; }

    const std::string& Error() const override { return m_error; }
    Failure OpenFailure() const { return m_failure; }
    ImageProcessing& Processing() override { return m_wrapper ? *m_wrapper->processing() : m_ip; }
    // The wrapper of OpenWithWrapper, or null.
    calorix::Imager* Wrapper() { return m_wrapper.get(); }
    uint32_t Serial() const override { return m_serial; }
    uint32_t Width() const { return m_uvc ? m_uvc->GetWidth() : 0; }
    uint32_t Height() const { return m_uvc ? m_uvc->GetHeight() : 0; }
    uint32_t Frequency() const { return m_uvc ? m_uvc->GetFrequency() : 0; }
    double FrameRate() const override { return Frequency(); }
    const char* VideoPath() const { return m_uvc ? m_uvc->GetPath() : ""; }
    // The table request in use: emissivity 1, the flag and housing temperatures of the set-up.
    const TempCalcStruct& TableRequest() const { return m_request; }
    // The virtual camera, or null.
    const VirtualDemo* Virtual() const { return m_demo.get(); }
    VirtualDemo* Virtual() { return m_demo.get(); }
    // The camera control object of the session's own chain.
    ImagerHID& Hid() { return m_hid; }
    // Time stamp of the last frame, 100 ns.
    int64_t Timestamp() const { return m_timestamp; }

private:
    class ActiveScope;

    bool Fail(Failure failure, const std::string& message);
    Frame Say(Frame frame, const std::string& message);
    bool OpenVideo(const Options& options, calorix::ImagerSetup* setup, std::string* configFile);
    bool SetUpChain(const Options& options, const calorix::ImagerSetup& setup, const std::string& configFile,
                    const ImgProcConfig& config, int32_t flags);
    bool SetUpCalibration(const Options& options, const std::string& configFile);
    bool SelectOptics(int32_t fov, float min, float max);
    bool StartStream();
    bool ChooseVirtualSerial(uint32_t* serial) const;
    bool PlugVirtualCamera(const Options& options, const VirtualLayout& layout, uint32_t* serial);
    void CountLostFrames();
    Frame Grab(uint32_t timeoutMs, void* destination);
    bool Process();
    void FollowFlag();
    void CheckTemperatures();
    void ReadTemperatures(float* housing, float* flag, float* chip);

    static void OnFlagState(uint16_t imgIndex, TFlagState state, double value, int32_t info);
    static void OnError(uint16_t imgIndex, uint16_t error);
    static void OnWrapperError(uint16_t error);

    std::unique_ptr<VirtualDemo> m_demo;
    std::unique_ptr<ImagerUVC> m_uvc;
    ImagerHID m_hid;
    ImageProcessing m_ip;
    std::unique_ptr<calorix::Imager> m_wrapper;
    ImgProcConfig m_config{};
    void* m_input = nullptr;
    // The wrapper copies each frame into its chain itself; it is grabbed into this buffer.
    std::vector<uint8_t> m_raw;
    TempCalcStruct m_request;
    uint32_t m_serial = 0;
    int64_t m_timestamp = 0;
    int64_t m_sequence = 0;
    uint32_t m_noFrameLimitMs = 2000;
    bool m_waiting = false;
    uint32_t m_waitingSince = 0;
    bool m_frozen = false;
    // The flag as the last frame showed it, whether the cycle under way has measured nothing, the
    // cycles that measured the flag and those in a row that did not.
    TFlagState m_lastFlagState = fsFlagOpen;
    bool m_flagNoAverage = false;
    uint32_t m_flagCyclesMeasured = 0;
    uint32_t m_flagCyclesFailed = 0;
    bool m_autoFlag = false;
    bool m_holdWhileFlagMoves = false;
    calorix::Imager::fpOnImagerError m_onError = nullptr;
    uint32_t m_checkStart = 0;
    float m_lastHousing = 0.0f, m_lastFlag = 0.0f, m_lastChip = 0.0f;
    // The table's surroundings follow the housing unless the caller gave them.
    bool m_surroundingsFollowHousing = true;
    // The camera's frame counter at the last frame, and the frames its gaps add up to.
    bool m_haveCounter = false;
    uint32_t m_lastCounter = 0;
    uint64_t m_framesLost = 0;
    Failure m_failure = Failure::None;
    std::string m_error;
};

#endif
