/*
 * Keeps the host's picture of one camera and turns physical settings into the device values that
 * HIDDevice sends. Init has to come first: it resets the coefficients, looks the camera up, opens
 * it and switches power on, and the destructor undoes this for an opened camera. Setters store the
 * new state before sending it, so the getters answer from memory whatever the exchange returned.
 * The PIF scaling uses coefficients that clearglobal makes neutral and InitPif loads from the
 * camera.
 */
#include "ImagerHID.h"

#include <cmath>
#include <new>

namespace {

// Limits to 0..limit and truncates; a value that is not a number counts as 0.
uint16_t LimitTruncate(float value, float limit) {
    if (!(value > 0.0f)) return 0;
    // The limit is tested before the cast because converting a float outside the range of uint16_t
    // is undefined. With limit 1100, 12.9 gives 12 and 1100.7 gives 1100.
    if (value >= limit) return static_cast<uint16_t>(limit);
    return static_cast<uint16_t>(value);
}

float Clamp(float value, float lo, float hi) {
    // Written as a negation so that a value that is not a number ends at lo.
    if (!(value >= lo)) return lo;
    return value > hi ? hi : value;
}

// Truncates toward zero and keeps the low 16 bits, as the TEC register takes it.
uint16_t TruncateToWord(float value) {
    if (!std::isfinite(value)) return 0;
    // The upper bound is the largest float below 2^31, which keeps the int32_t cast defined. Going
    // through int32_t also gives negative values a defined result: -1.5 becomes -1 and then 65535.
    const double v = Clamp(value, -2147483648.0f, 2147483520.0f);
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

}  // namespace

ImagerHID::ImagerHID()
    : TecEnable(false),
      m_bFlag(false),
      m_bPwrCtl(false),
      m_bAntiFlicker(false),
      uiPifIn(0),
      uiPifOut(0),
      m_bBias(false),
      m_IsOpen(false),
      m_FlagState(fsFlagOpen),
      m_TempTec(25.0f),
      m_FWCypVers(0),
      m_FWMspVers(0),
      m_HardwareRev(0),
      pdevdesc(new DEVICE_DESCRIPTION()),
      pHkd(new DEVICE_HKD()),
      m_PifInMode(pifmOff),
      m_PifInDigitalMode(pifmOff),
      m_PifOutMode(pifmOff),
      m_PifInFlagThreshold(0),
      m_PifInFlagOpenIfLower(false),
      m_PifInThreshold(0),
      m_PifInOpenIfLower(false),
      m_PifOutFlagOpen(0),
      m_PifOutFlagClosed(0),
      m_PifOutFlagMoving(0),
      m_PifInDigitalFlagLowActive(false),
      m_PifInDigitalLowActive(true) {
    // Has to run in the body, once pHkd exists, because it writes through that pointer. It also
    // gives the coefficients and ids, absent from the list above, their first values.
    clearglobal();
}

ImagerHID::~ImagerHID() {
    // Without an open device there is nothing to switch off, and no command is sent.
    if (!m_IsOpen) return;
    // Leave the sensor unbiased and unpowered.
    HIDDev.SetFidFlex(0, false);
    // Goes to HIDDev directly: SetSkim and SetFid would skip the write if the stored value were
    // already 0. Bias goes off before power, and the device is closed last since the commands need
    // it.
    HIDDev.SetSkimFlex(0, false);
    HIDDev.EnableBias(false);
    HIDDev.SetPwrCtl(false);
    HIDDev.CloseHIDDevice();
}

// Restores ids, coefficients and bias values. The TEC values, the PIF modes and the switch states
// are left as they are.
void ImagerHID::clearglobal() {
    m_uiVid = m_uiPid = m_uiSernr = 0;
    m_uiVersion = m_uiCount = 0;
    m_strManufacturer.clear();
    m_strProduct.clear();
    TempTecMax = 55.0f;
    TempTecMin = 0.0f;
    TempBoxOffset = 0.0f;
    TempChipFactor = 1.0f;
    TempChipOffset = 0.0f;
    TempFlagOffset = 0.0f;
    TempTecOffset = 294.5f;
    TempTecGain = 13.055f;
    PifInOffset = 0.0f;
    PifInGain = 1.0f;
    PifOutOffset = 0.0f;
    PifOutGain = 1.0f;
    pHkd->BiasFid = pHkd->BiasSkim = 0;
    pHkd->BiasFid_Adjust = pHkd->BiasSkim_Adjust = 0;
}

int32_t ImagerHID::Init(uint32_t vid, uint32_t pid, uint32_t serial) {
    // Must precede the three assignments, as it sets the same ids to 0.
    clearglobal();
    m_uiVid = vid;
    m_uiPid = pid;
    m_uiSernr = serial;
    if (!ImagerGetDeviceInfo()) return -1;
    OpenImagerDevice();
    if (!m_IsOpen) return -1;
    // The result of this command does not change what Init returns; an opened camera counts as
    // success.
    SetPowerEnable(true);
    return 0;
}

// The descriptor works both ways: it goes in with the wanted ids and comes back describing the
// camera found. Copying it back is what replaces a requested serial 0 with the real one. If the
// lookup fails, the members keep the requested ids.
bool ImagerHID::ImagerGetDeviceInfo() {
    try {
        *pdevdesc = DEVICE_DESCRIPTION();
        pdevdesc->vid = m_uiVid;
        pdevdesc->pid = m_uiPid;
        pdevdesc->serial_number = m_uiSernr;
        pdevdesc->version = m_uiVersion;
        pdevdesc->count = m_uiCount;
        if (HIDDev.GetHIDDeviceInfo(pdevdesc.get()) != 0) return false;
        m_strManufacturer = pdevdesc->manufacturer;
        m_strProduct = pdevdesc->product;
        m_uiVid = pdevdesc->vid;
        m_uiPid = pdevdesc->pid;
        m_uiSernr = pdevdesc->serial_number;
        m_uiVersion = pdevdesc->version;
        m_uiCount = pdevdesc->count;
        return true;
    } catch (const std::bad_alloc&) {
        // The string copies can run out of memory; the caller then sees the same false as for a
        // failed lookup.
        return false;
    }
}

// Opens what ImagerGetDeviceInfo left in the descriptor, so that call has to come first.
void ImagerHID::OpenImagerDevice() { m_IsOpen = HIDDev.OpenHIDDevice(pdevdesc.get()); }

int32_t ImagerHID::SetHIDLog(int32_t level, const char* fileName) {
    // The transport keeps no log: a request for one fails instead of promising a file that never
    // appears. Level 0 asks for none, which is what there is.
    if (level == 0) return S_OK;
    return HIDDev.SetLogging(level, fileName) == 0 ? S_OK : E_NOTIMPL;
}

uint16_t ImagerHID::GetFirmwareRev() {
    // 0 means not read yet. A failed read leaves 0 as well, so the next call asks again, while a
    // real version is queried once.
    if (m_FWCypVers == 0) HIDDev.GetFwCypVers(&m_FWCypVers);
    return m_FWCypVers;
}

uint16_t ImagerHID::GetHardwareRev() {
    HIDDev.GetHardwareRev(&m_HardwareRev);
    return m_HardwareRev;
}

int32_t ImagerHID::GetShortImagerCaps() {
    // Firmware up to 1914 is answered with 1 without asking for the variant. An unreadable version
    // counts as 0 and takes this path too.
    if (GetFirmwareRev() <= 1914) return 1;
    uint8_t variant = 0;
    HIDDev.GetVariantFlag(&variant);
    return variant;
}

int32_t ImagerHID::GetHIDBuffer(uint8_t* buffer, uint16_t size) {
    // Carries the buffer size in and the copied length out, so a block that could not be fetched
    // is reported as 0.
    uint16_t length = size;
    HIDDev.GetHIDBuf(buffer, &length);
    return length;
}

int32_t ImagerHID::SetTecEnable(bool on) {
    TecEnable = on;
    PauseBeforeCommand();
    return HIDDev.SetTecCtl(on);
}

int32_t ImagerHID::SetTempTec(float temp) {
    m_TempTec = temp;
    const float limited = Clamp(temp, TempTecMin, TempTecMax);
    // With the default coefficients 25 degrees gives 13.055 * (294.5 - 25) = 3518.3, sent as 3518.
    // SetTecA then recomputes m_TempTec from that word, so GetTempTec reports about 25.02, not the
    // exact request.
    return SetTecA(TruncateToWord(TempTecGain * (TempTecOffset - limited)));
}

void ImagerHID::UpdateTempTec() {
    // Guards the division below; with a gain of 0 the word cannot be turned back into a
    // temperature.
    if (TempTecGain == 0.0f) {
        m_TempTec = 0.0f;
        return;
    }
    m_TempTec = Clamp(TempTecOffset - pHkd->TecA / TempTecGain, TempTecMin, TempTecMax);
}

// Common path of the four TEC channels: member is the stored copy, send the matching HIDDevice
// command. Unlike SetBias it sends even when the value has not changed.
int32_t ImagerHID::SetTecValue(uint16_t* member, uint16_t value, TecCommand send) {
    *member = value;
    PauseBeforeCommand();
    return (HIDDev.*send)(value);
}

int32_t ImagerHID::SetTecA(uint16_t value) {
    const int32_t result = SetTecValue(&pHkd->TecA, value, &HIDDevice::SetTec_A);
    // Channel A is the one the temperature setting is derived from, so the other channels leave
    // m_TempTec alone.
    UpdateTempTec();
    return result;
}
int32_t ImagerHID::SetTecB(uint16_t value) {
    return SetTecValue(&pHkd->TecB, value, &HIDDevice::SetTec_B);
}
int32_t ImagerHID::SetTecC(uint16_t value) {
    return SetTecValue(&pHkd->TecC, value, &HIDDevice::SetTec_C);
}
int32_t ImagerHID::SetTecD(uint16_t value) {
    return SetTecValue(&pHkd->TecD, value, &HIDDevice::SetTec_D);
}

int32_t ImagerHID::SetBias(uint16_t* member, uint16_t value, BiasCommand send, bool waitForFlag) {
    // The plain and the waiting setter share one stored value: SetSkim(500) after
    // SetSkim_WaitForFlag(500) sends nothing. An unchanged value also skips the pause.
    if (*member == value) return 0;
    *member = value;
    PauseBeforeCommand();
    return (HIDDev.*send)(value, waitForFlag);
}

int32_t ImagerHID::SetSkim(uint16_t value) {
    return SetBias(&pHkd->BiasSkim, value, &HIDDevice::SetSkimFlex, false);
}
int32_t ImagerHID::SetSkim_WaitForFlag(uint16_t value) {
    return SetBias(&pHkd->BiasSkim, value, &HIDDevice::SetSkimFlex, true);
}
int32_t ImagerHID::SetFid(uint16_t value) {
    return SetBias(&pHkd->BiasFid, value, &HIDDevice::SetFidFlex, false);
}
int32_t ImagerHID::SetFid_WaitForFlag(uint16_t value) {
    return SetBias(&pHkd->BiasFid, value, &HIDDevice::SetFidFlex, true);
}

int32_t ImagerHID::SetBiasEnable(bool on) {
    m_bBias = on;
    PauseBeforeCommand();
    return HIDDev.EnableBias(on);
}

int32_t ImagerHID::SetPowerEnable(bool on) {
    m_bPwrCtl = on;
    return HIDDev.SetPwrCtl(on);
}

int32_t ImagerHID::SetFlag(TFlagState state) {
    m_FlagState = state;
    // Any state but open closes the flag. GetFlag answers from this bool, so it reports open or
    // closed and no third state.
    m_bFlag = state != fsFlagOpen;
    return HIDDev.SetFlag(m_bFlag);
}

int32_t ImagerHID::SetFlagCycle(uint16_t value) { return HIDDev.SteuerFlagCycle(value); }

int32_t ImagerHID::GetPifIn(uint16_t* value) {
    if (!value) return E_POINTER;
    uint16_t raw = 0;
    const int32_t result = HIDDev.GetPif(&raw);
    // Keeps the unscaled reading, while the caller gets the scaled one. After a failed query raw
    // is 0 and *value is just the limited offset, so the result must be checked.
    uiPifIn = raw;
    *value = LimitTruncate(raw * PifInGain + PifInOffset, PifLimit);
    return result;
}

// Limits after scaling, so the bound applies to the device value. With gain 2 and offset 5, 100
// becomes 205.
uint16_t ImagerHID::PifOutToRaw(float value) const {
    return LimitTruncate(value * PifOutGain + PifOutOffset, PifLimit);
}

// Inverse of PifOutToRaw, used by the level getters: 205 gives 100 again with gain 2 and offset 5.
// Both directions truncate, so other coefficients can return slightly less than was set.
uint16_t ImagerHID::PifOutToValue(uint16_t raw) const {
    return LimitTruncate((raw - PifOutOffset) / PifOutGain, PifLimit);
}

int32_t ImagerHID::SetPifOut(float value) {
    uiPifOut = PifOutToRaw(value);
    return HIDDev.SetPif(uiPifOut);
}

int32_t ImagerHID::SetPIFInMode(TPifMode mode) {
    m_PifInMode = mode;
    // The camera is told flag mode or not; the other modes all go out as 0 and are told apart by
    // the stored member alone.
    return HIDDev.SetPifInMode(mode == pifmFlag);
}

int32_t ImagerHID::SetPIFInDigitalMode(TPifMode mode) {
    m_PifInDigitalMode = mode;
    return HIDDev.SetPifInDigitalMode(mode == pifmFlag);
}

int32_t ImagerHID::SetPIFOutMode(TPifMode mode) {
    m_PifOutMode = mode;
    // Here the mode number itself is sent, not a yes or no as for the inputs.
    return HIDDev.SetPifOutMode(static_cast<uint8_t>(mode & 0xFF));
}

int32_t ImagerHID::SetPIFInFlagThreshold(uint16_t value) {
    // The limit of 1010 also keeps the threshold within the 10 bits that SetPif10 transmits.
    m_PifInFlagThreshold = value > PifThresholdLimit ? PifThresholdLimit : value;
    return HIDDev.SetPifInFlagThreshold(m_PifInFlagThreshold);
}

int32_t ImagerHID::SetPIFInFlagOpenIfLower(bool on) {
    m_PifInFlagOpenIfLower = on;
    return HIDDev.SetPifInFlagOpenIfLower(on);
}

int32_t ImagerHID::SetPIFOutFlagOpen(float value) {
    m_PifOutFlagOpen = PifOutToRaw(value);
    return HIDDev.SetPifOutFlagOpen(m_PifOutFlagOpen);
}
int32_t ImagerHID::SetPIFOutFlagClosed(float value) {
    m_PifOutFlagClosed = PifOutToRaw(value);
    return HIDDev.SetPifOutFlagClosed(m_PifOutFlagClosed);
}
int32_t ImagerHID::SetPIFOutFlagMoving(float value) {
    m_PifOutFlagMoving = PifOutToRaw(value);
    return HIDDev.SetPifOutFlagMoving(m_PifOutFlagMoving);
}

int32_t ImagerHID::SetPIFInDigitalFlagLowActive(bool on) {
    m_PifInDigitalFlagLowActive = on;
    return HIDDev.SetPifInDigitalFlagLowActive(on);
}

// Returns the value actually kept, not an exchange result: 2000 is stored and returned as 1010.
uint16_t ImagerHID::SetPIFInThreshold(uint16_t value) {
    m_PifInThreshold = value > PifThresholdLimit ? PifThresholdLimit : value;
    return m_PifInThreshold;
}

int32_t ImagerHID::SetAntiFlicker(bool on) {
    m_bAntiFlicker = on;
    return HIDDev.SetAntiFlicker(on);
}

float ImagerHID::GetTempChip() {
    float temp = HIDDevice::NoTemperature;
    HIDDev.GetTchip(&temp);
    // The factor applies to the -100 of a failed query too, so with a factor other than 1 the
    // substitute is no longer -100 plus the offset.
    return temp * TempChipFactor + TempChipOffset;
}

float ImagerHID::GetTempBox() {
    float temp = HIDDevice::NoTemperature;
    HIDDev.GetTBox(&temp);
    return temp + TempBoxOffset;
}

float ImagerHID::GetTempFlag() {
    float temp = HIDDevice::NoTemperature;
    HIDDev.GetTFlag(&temp);
    return temp + TempFlagOffset;
}

uint32_t ImagerHID::InitPif() {
    _PIF_EEPROM record{};
    if (HIDDev.GetPifEEPROM(&record) != 0) {
        // Back to neutral, so that coefficients loaded earlier do not stay in use after a failed
        // read.
        PifInOffset = 0.0f;
        PifInGain = 1.0f;
        PifOutOffset = 0.0f;
        PifOutGain = 1.0f;
        return 0;
    }
    PifInOffset = record.PifIn.Offset * 0.1f;
    // ldexp with a negative exponent divides by a power of two: factor 160 and shift 4 give 16 /
    // 16 = 1.0. Offsets are stored in tenths, so -25 means -2.5.
    PifInGain = std::ldexp(record.PifIn.Factor * 0.1f, -record.PifIn.ShiftFactor);
    PifOutOffset = record.PifOut.Offset * 0.1f;
    // The output factor is scaled by 10 where the input factor is scaled by 0.1: factor 32 and
    // shift 5 give 320 / 32 = 10.
    PifOutGain = std::ldexp(record.PifOut.Factor * 10.0f, -record.PifOut.ShiftFactor);
    return record.SerNo;
}
