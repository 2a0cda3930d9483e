// Camera control of one camera: finds and opens its HID interface, keeps the last value written
// for every setting (getters never touch the device), converts between physical and device values
// with per-camera coefficients, and hands the status block to the raw source.
#ifndef IMGPROC_IMAGERHID_H
#define IMGPROC_IMAGERHID_H

#include <cstdint>
#include <memory>
#include <string>

#include "HIDDevice.h"
#include "OperationTypes.h"

// Bias and TEC values last sent to the camera.
struct DEVICE_HKD {
    uint16_t BiasFid;
    uint16_t BiasSkim;
    uint16_t BiasFid_Adjust;
    uint16_t BiasSkim_Adjust;
    uint16_t TecA;
    uint16_t TecB;
    uint16_t TecC;
    uint16_t TecD;
};

class ImagerHID {
public:
    static constexpr float PifLimit = 1100.0f;
    static constexpr uint16_t PifThresholdLimit = 1010;

    ImagerHID();
    ~ImagerHID();
    ImagerHID(const ImagerHID&) = delete;
    ImagerHID& operator=(const ImagerHID&) = delete;

    // Finds and opens the camera (serial 0: the first match) and switches its sensor power on.
    // 0 when open, -1 when not found or not opened.
    int32_t Init(uint32_t vid, uint32_t pid, uint32_t serial);
    int32_t Init(uint32_t vid, uint32_t pid) { return Init(vid, pid, 0); }
    bool ImagerGetDeviceInfo();
    void OpenImagerDevice();
    void clearglobal();
    // E_NOTIMPL for any level but 0 (off): the transport keeps no log.
    int32_t SetHIDLog(int32_t level, const char* fileName);

    uint32_t GetSerialNumber() const { return m_uiSernr; }
    uint16_t GetFirmwareRev();
    uint16_t GetHardwareRev();
    int32_t GetShortImagerCaps();
    // Copies the 64-byte status block into buffer (size bytes); its length, or 0 on failure.
    int32_t GetHIDBuffer(uint8_t* buffer, uint16_t size);
    int32_t sleep_ms(uint32_t ms) { return HIDDev.Hidcomm.sleep_ms(ms); }
    bool IsOpen() const { return m_IsOpen; }
    const wchar_t* GetManufacturer() const { return m_strManufacturer.c_str(); }
    const wchar_t* GetProduct() const { return m_strProduct.c_str(); }

    int32_t SetTecEnable(bool on);
    bool GetTecEnable() const { return TecEnable; }
    int32_t SetTempTec(float temp);
    float GetTempTec() const { return m_TempTec; }
    int32_t SetTecA(uint16_t value);
    int32_t SetTecB(uint16_t value);
    int32_t SetTecC(uint16_t value);
    int32_t SetTecD(uint16_t value);
    uint16_t GetTecA() const { return pHkd->TecA; }
    uint16_t GetTecB() const { return pHkd->TecB; }
    uint16_t GetTecC() const { return pHkd->TecC; }
    uint16_t GetTecD() const { return pHkd->TecD; }

    // Nothing is sent when the value equals the one last sent.
    int32_t SetSkim(uint16_t value);
    int32_t SetSkim_WaitForFlag(uint16_t value);
    uint16_t GetSkim() const { return pHkd->BiasSkim; }
    void SetSkim_Adjust(uint16_t value) { pHkd->BiasSkim_Adjust = value; }
    uint16_t GetSkim_Adjust() const { return pHkd->BiasSkim_Adjust; }
    int32_t SetFid(uint16_t value);
    int32_t SetFid_WaitForFlag(uint16_t value);
    uint16_t GetFid() const { return pHkd->BiasFid; }
    void SetFid_Adjust(uint16_t value) { pHkd->BiasFid_Adjust = value; }
    uint16_t GetFid_Adjust() const { return pHkd->BiasFid_Adjust; }

    int32_t SetBiasEnable(bool on);
    bool GetBiasEnable() const { return m_bBias; }
    int32_t SetPowerEnable(bool on);
    bool GetPowerEnable() const { return m_bPwrCtl; }
    int32_t SetFlag(TFlagState state);
    TFlagState GetFlag() const { return m_bFlag ? fsFlagClose : fsFlagOpen; }
    int32_t SetFlagCycle(uint16_t value);

    // The scaled PIF input (0..1100); the exchange result is returned.
    int32_t GetPifIn(uint16_t* value);
    int32_t SetPifOut(float value);
    int32_t SetPIFInMode(TPifMode mode);
    TPifMode GetPIFInMode() const { return m_PifInMode; }
    int32_t SetPIFInDigitalMode(TPifMode mode);
    TPifMode GetPIFInDigitalMode() const { return m_PifInDigitalMode; }
    int32_t SetPIFOutMode(TPifMode mode);
    TPifMode GetPIFOutMode() const { return m_PifOutMode; }
    int32_t SetPIFInFlagThreshold(uint16_t value);
    uint16_t GetPIFInFlagThreshold() const { return m_PifInFlagThreshold; }
    int32_t SetPIFInFlagOpenIfLower(bool on);
    bool GetPIFInFlagOpenIfLower() const { return m_PifInFlagOpenIfLower; }
    int32_t SetPIFOutFlagOpen(float value);
    int32_t SetPIFOutFlagClosed(float value);
    int32_t SetPIFOutFlagMoving(float value);
    uint16_t GetPIFOutFlagOpen() const { return PifOutToValue(m_PifOutFlagOpen); }
    uint16_t GetPIFOutFlagClosed() const { return PifOutToValue(m_PifOutFlagClosed); }
    uint16_t GetPIFOutFlagMoving() const { return PifOutToValue(m_PifOutFlagMoving); }
    int32_t SetPIFInDigitalFlagLowActive(bool on);
    bool GetPIFInDigitalFlagLowActive() const { return m_PifInDigitalFlagLowActive; }
    // Kept for input modes the camera does not act on itself; not sent.
    uint16_t SetPIFInThreshold(uint16_t value);
    uint16_t GetPIFInThreshold() const { return m_PifInThreshold; }
    void SetPIFInOpenIfLower(bool on) { m_PifInOpenIfLower = on; }
    bool GetPIFInOpenIfLower() const { return m_PifInOpenIfLower; }
    void SetPIFInDigitalLowActive(bool on) { m_PifInDigitalLowActive = on; }
    bool GetPIFInDigitalLowActive() const { return m_PifInDigitalLowActive; }
    int32_t SetAntiFlicker(bool on);
    bool GetAntiFlicker() const { return m_bAntiFlicker; }

    // Temperatures with the calibration offsets applied; a failed query gives -100 plus them.
    float GetTempChip();
    float GetTempBox();
    float GetTempFlag();

    // Takes the PIF coefficients from the camera's calibration record: its serial number, or 0
    // (and neutral coefficients) when the record cannot be read.
    uint32_t InitPif();

    float TempTecMax;
    float TempTecMin;
    float TempBoxOffset;
    float TempChipFactor;
    float TempChipOffset;
    float TempFlagOffset;
    float TempTecOffset;
    float TempTecGain;
    float PifInOffset;
    float PifInGain;
    float PifOutOffset;
    float PifOutGain;
    HIDDevice HIDDev;
    bool TecEnable;
    bool m_bFlag;
    bool m_bPwrCtl;
    bool m_bAntiFlicker;
    uint16_t uiPifIn;
    uint16_t uiPifOut;
    bool m_bBias;
    bool m_IsOpen;
    uint32_t m_uiVid;
    uint32_t m_uiPid;
    uint32_t m_uiSernr;
    std::wstring m_strManufacturer;
    std::wstring m_strProduct;
    uint32_t m_uiVersion;
    uint32_t m_uiCount;
    TFlagState m_FlagState;
    float m_TempTec;
    uint16_t m_FWCypVers;
    uint16_t m_FWMspVers;
    uint16_t m_HardwareRev;
    std::unique_ptr<DEVICE_DESCRIPTION> pdevdesc;
    std::unique_ptr<DEVICE_HKD> pHkd;
    TPifMode m_PifInMode;
    TPifMode m_PifInDigitalMode;
    TPifMode m_PifOutMode;
    uint16_t m_PifInFlagThreshold;
    bool m_PifInFlagOpenIfLower;
    uint16_t m_PifInThreshold;
    bool m_PifInOpenIfLower;
    uint16_t m_PifOutFlagOpen;
    uint16_t m_PifOutFlagClosed;
    uint16_t m_PifOutFlagMoving;
    bool m_PifInDigitalFlagLowActive;
    bool m_PifInDigitalLowActive;

private:
    using BiasCommand = int32_t (HIDDevice::*)(uint16_t, bool);
    using TecCommand = int32_t (HIDDevice::*)(uint16_t);
    int32_t SetBias(uint16_t* member, uint16_t value, BiasCommand send, bool waitForFlag);
    int32_t SetTecValue(uint16_t* member, uint16_t value, TecCommand send);
    void PauseBeforeCommand() { HIDDev.Hidcomm.sleep_ms(10); }
    uint16_t PifOutToRaw(float value) const;
    uint16_t PifOutToValue(uint16_t raw) const;
    void UpdateTempTec();
};

#endif
