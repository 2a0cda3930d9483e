// One virtual camera: its state, its answers to the HID command set, its shutter flag and the
// faults it can inject on the HID side. The HID seam (VirtualHid.cpp) reaches it through
// VirtualCameraRegistry; the raw-frame side reads its state and advances it frame by frame.
// Every method is safe to call from any thread.
#ifndef IMGPROC_SIM_VIRTUALCAMERA_H
#define IMGPROC_SIM_VIRTUALCAMERA_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "OperationTypes.h"
#include "SimTemperatureCodec.h"
#include "ThermalModel.h"

class VirtualCamera {
public:
    static constexpr uint16_t Vendor = 0x0403;
    static constexpr uint16_t Product = 0xDE37;
    static constexpr size_t ReplySize = 64;
    static constexpr size_t StatusRecordSize = 30;
    // Frames the flag spends in Closing and in Opening, and the frames it stays closed beyond the
    // count that a flag-cycle command asks for.
    static constexpr uint32_t FlagMoveFrames = 2;
    static constexpr uint32_t FlagExtraCloseFrames = 3;
    static constexpr uint16_t DefaultFlagCycleCount = 4;
    // Output reports the camera keeps for tests to read: the latest ones.
    static constexpr size_t ReportLogSize = 4096;
    // Sensor frames per second of the camera's clock until a stream sets it.
    static constexpr double DefaultFrameRate = 120.0;

    struct Temperatures {
        double chip = 30.0;
        double flag = 25.0;
        double housing = 25.0;
        double house = 24.0;
        double processor = 40.0;
    };

    // What the USB bus shows. Another HID device of the machine is a VirtualCamera with another
    // vendor and product; the serial text may be anything, even non-numeric.
    struct UsbIdentity {
        uint16_t vendor = Vendor;
        uint16_t product = Product;
        std::wstring serial;
        std::wstring manufacturer = L"Virtual Thermal Imaging";
        std::wstring product_name = L"Virtual thermal camera";
    };

    struct PifSettings {
        bool inFlagMode = false;
        bool inDigitalFlagMode = false;
        uint8_t outMode = 0;
        uint16_t out = 0;            // raw analog output value
        uint16_t outFlagOpen = 0;
        uint16_t outFlagClosed = 0;
        uint16_t outFlagMoving = 0;
        uint16_t inFlagThreshold = 0;
        bool inFlagOpenIfLower = false;
        bool inDigitalFlagLowActive = false;
    };

    // The PIF calibration record the camera keeps in its EEPROM.
    struct PifCalibration {
        uint8_t version = 1;
        uint32_t serial = 0;
        uint16_t inFactor = 10;
        int16_t inOffset = 0;
        uint8_t inShift = 0;
        uint16_t outFactor = 1;
        int16_t outOffset = 0;
        uint8_t outShift = 0;
    };

    VirtualCamera(uint32_t serial, uint16_t hardwareRev, uint16_t firmware);
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Identity.
    uint32_t SerialNumber() const { return m_serial; }
    uint16_t HardwareRev() const { return m_hardwareRev; }
    const std::string& Path() const { return m_path; }
    UsbIdentity Identity() const;
    void SetIdentity(const UsbIdentity& identity);
    uint16_t FirmwareVersion() const;
    void SetFirmwareVersion(uint16_t version);
    void SetVariantFlag(bool on);

    // State written by the host.
    bool PowerOn() const;
    bool BiasEnabled() const;
    uint16_t Skim() const;           // 12-bit skim bias in effect
    uint16_t Fid() const;            // FID bias in effect (up to 16 bits)
    uint16_t Tec(int index) const;   // TEC values A..D as 0..3 (12 bits)
    bool TecControl() const;
    bool AntiFlicker() const;
    PifSettings Pif() const;
    uint16_t FlagCycleCount() const;  // parameter of the last flag-cycle command

    // State the camera measures.
    Temperatures GetTemperatures() const;
    void SetTemperatures(const Temperatures& t);
    // Degrees per frame, added to the thermal drift's.
    void SetTemperatureDrift(double chipPerFrame, double housingPerFrame);
    // The camera's own thermal drift (ThermalModel), from the temperatures as they are: set them
    // all to the ambient first for a camera switched on cold. The flag follows the housing with
    // settings.flagSeconds also while the drift is off.
    void SetThermalDrift(const ThermalModel::Settings& settings);
    // Sensor frames per second of the frame clock, which the thermal drift steps by; a stream
    // sets its layout's.
    void SetFrameRate(double framesPerSecond);
    // Analog input 0..16383 (14 bits) and the digital input.
    void SetPifInputs(uint16_t analog, bool digital);
    PifCalibration GetPifCalibration() const;
    void SetPifCalibration(const PifCalibration& record);

    // The frame clock: the shutter flag, pending bias values, temperature drift and the hardware
    // frame counter advance one step per frame.
    void AdvanceFrames(uint32_t frames);
    TFlagState FlagState() const;
    uint32_t FrameCounter() const;
    void SetFrameCounter(uint32_t counter);
    // A flag cycle starts by itself every `frames` frames while the flag is open (0: never).
    void SetAutoFlagPeriod(uint32_t frames);
    // A flag that does not move: it stays where it is, flag commands are taken but change
    // nothing, and no flag cycle starts by itself, until it is freed again.
    void SetFlagStuck(bool stuck);
    // The 30-byte status record as the camera sends it.
    void FillStatusRecord(uint8_t* record, SimTemperatureCodec::ChipScale scale) const;

    // Plugging. An unplugged camera is not enumerated, and handles opened before fail for good.
    bool Plugged() const;
    void Unplug();
    void Plug();
    uint64_t PlugGeneration() const;
    // The camera appears in the next enumeration and is gone right after it.
    void VanishAfterNextEnumeration();
    // Called by the enumeration that has just listed the camera.
    void Enumerated();

    // Reply faults, used in order by the next queries.
    void LoseNextReply();
    // Replaces the next reply with these bytes (at most 64 are delivered, at least 1).
    void InjectNextReply(const std::vector<uint8_t>& bytes);
    // The next reply arrives this long after its query: past the host's time-out it is late,
    // and waits in the input queue for whatever reads next.
    void DelayNextReply(int milliseconds);

    // The latest output reports received (up to ReportLogSize), in order, exactly as written,
    // and the monotonic time at which each arrived; a camera that the host talks to for hours
    // keeps no more.
    std::vector<std::vector<uint8_t>> ReceivedReports() const;
    std::vector<std::chrono::steady_clock::time_point> ReceivedReportTimes() const;
    // Output reports received since the camera was made or the log was cleared, the forgotten
    // ones too.
    uint64_t ReceivedReportCount() const;
    void ClearReceivedReports();

    // The HID endpoint, for the hidapi stand-in: the results of hid_write and hid_read_timeout
    // (timeoutMs < 0 waits until a reply arrives or the camera is unplugged).
    int HidWrite(uint64_t generation, const uint8_t* data, size_t length);
    int HidRead(uint64_t generation, uint8_t* data, size_t length, int timeoutMs);

private:
    struct ReplyFault {
        bool lose;
        std::vector<uint8_t> bytes;
        int delayMs = 0;
    };
    using Clock = std::chrono::steady_clock;

    bool AliveLocked(uint64_t generation) const;
    void HandleCommandLocked(const uint8_t* cmd, size_t length);
    void HandleMainLocked(uint8_t code, const uint8_t* args);
    void HandleSensorLocked(uint8_t code, const uint8_t* args);
    void WriteDacLocked(uint8_t channel, uint16_t raw);
    void QueueReplyLocked(uint8_t group, uint8_t code);
    void BuildReplyLocked(uint8_t group, uint8_t code, uint8_t* reply) const;
    void FillStatusRecordLocked(uint8_t* record, SimTemperatureCodec::ChipScale scale) const;
    void StartFlagCycleLocked(uint16_t count);
    void CloseFlagLocked();
    void OpenFlagLocked();
    void StepFrameLocked();
    void StepFlagLocked();
    void EnterFlagStateLocked(TFlagState state, uint32_t frames);

    const uint32_t m_serial;
    const uint16_t m_hardwareRev;
    const std::string m_path;

    mutable std::mutex m_mutex;
    std::condition_variable m_replyReady;
    UsbIdentity m_identity;
    uint16_t m_firmware;
    bool m_variantFlag = false;
    bool m_power = false;
    bool m_bias = false;
    bool m_tecControl = false;
    bool m_antiFlicker = false;
    // DAC words by channel: 0x10 skim (TEC A), 0x12 FID (TEC B), 0x14 TEC C, 0x16 TEC D.
    uint16_t m_dac[4] = {};
    bool m_skimPending = false;
    bool m_fidPending = false;
    uint16_t m_pendingSkim = 0;
    uint16_t m_pendingFid = 0;
    PifSettings m_pif;
    uint16_t m_pifAnalogIn = 0;
    bool m_pifDigitalIn = false;
    PifCalibration m_pifCalibration;
    Temperatures m_temps;
    double m_chipDrift = 0.0;
    double m_housingDrift = 0.0;
    ThermalModel m_thermal;
    double m_frameSeconds = 1.0 / DefaultFrameRate;
    uint32_t m_frameCounter = 0;
    TFlagState m_flag = fsFlagOpen;
    uint32_t m_flagFramesLeft = 0;   // frames left in a timed flag state; 0 holds it
    bool m_flagHeldClosed = false;   // closed by a flag command: stays closed until opened
    uint16_t m_flagCycleCount = DefaultFlagCycleCount;
    uint32_t m_autoFlagPeriod = 0;
    bool m_flagStuck = false;
    uint32_t m_framesSinceFlag = 0;
    uint16_t m_readRequests = 0;
    uint8_t m_lastQuery = 0;
    bool m_plugged = true;
    bool m_vanishAfterEnumeration = false;
    uint64_t m_generation = 1;
    std::deque<ReplyFault> m_faults;
    std::deque<std::vector<uint8_t>> m_replies;
    // A delayed reply, queued once it is due.
    std::vector<uint8_t> m_lateReply;
    Clock::time_point m_lateDue{};
    struct LoggedReport {
        std::vector<uint8_t> bytes;
        Clock::time_point time;
    };
    std::deque<LoggedReport> m_log;
    uint64_t m_logCount = 0;
};

#endif
