// The camera's command set: turns control requests into command reports and decodes the replies.
// Every operation returns the exchange result (0, or -1 when it failed); a query that fails also
// delivers a fixed substitute (temperatures -100, flag state 2, PIF input 0, firmware 0, ...).
#ifndef IMGPROC_HIDDEVICE_H
#define IMGPROC_HIDDEVICE_H

#include <cstddef>
#include <cstdint>

#include "HIDComm.h"
#include "OperationTypes.h"

struct _PIF_EEPROM_Pif {
    uint16_t Factor;
    int16_t Offset;
    uint8_t ShiftFactor;
};

// The PIF calibration record, unpacked.
struct _PIF_EEPROM {
    uint8_t Size;
    uint8_t Version;
    uint32_t SerNo;
    _PIF_EEPROM_Pif PifIn;
    _PIF_EEPROM_Pif PifOut;
    uint8_t Checksum;
};

// The same record as it travels: little-endian fields without gaps.
#pragma pack(push, 1)
struct _PIF_EEPROM_Pif_Packed {
    uint8_t Factor[2];
    uint8_t Offset[2];
    uint8_t ShiftFactor;
};
struct _PIF_EEPROM_Packed {
    uint8_t Size;
    uint8_t Version;
    uint8_t SerNo[4];
    _PIF_EEPROM_Pif_Packed PifIn;
    _PIF_EEPROM_Pif_Packed PifOut;
    uint8_t Checksum;
};
#pragma pack(pop)
static_assert(sizeof(_PIF_EEPROM_Packed) == 17, "packed PIF record is 17 bytes");

class HIDDevice {
public:
    static constexpr float NoTemperature = -100.0f;
    static constexpr uint8_t FlagMoving = 2;

    // Commands without reply.
    int32_t SetTec(uint16_t value);
    int32_t SetTec_A(uint16_t value);
    int32_t SetTec_B(uint16_t value);
    int32_t SetTec_C(uint16_t value);
    int32_t SetTec_D(uint16_t value);
    // waitForFlag: revision 20 and above apply the value with the next flag cycle.
    int32_t SetSkimFlex(uint16_t value, bool waitForFlag);
    int32_t SetFidFlex(uint16_t value, bool waitForFlag);
    int32_t EnableBias(bool on);
    int32_t SetFlag(bool close);
    int32_t SteuerFlagCycle(uint16_t value);
    int32_t SetPwrCtl(bool on);
    int32_t SetTecCtl(bool on);
    int32_t SetPif(uint16_t value);
    int32_t SetPifInMode(bool flagMode);
    int32_t SetPifOutMode(uint8_t mode);
    int32_t SetPifInDigitalMode(bool flagMode);
    int32_t SetPifOutFlagOpen(uint16_t value);
    int32_t SetPifOutFlagClosed(uint16_t value);
    int32_t SetPifOutFlagMoving(uint16_t value);
    int32_t SetPifInFlagThreshold(uint16_t value);
    int32_t SetPifInFlagOpenIfLower(bool on);
    int32_t SetPifInDigitalFlagLowActive(bool on);
    int32_t SetAntiFlicker(bool on);

    // Queries. Out arguments must be given (E_POINTER otherwise, without I/O).
    int32_t GetFlag(uint8_t* state);
    int32_t GetTproc(float* temp);
    int32_t GetTchip(float* temp);
    int32_t GetTFlag(float* temp);
    int32_t GetTBox(float* temp);
    int32_t GetTHouse(float* temp);
    int32_t GetPif(uint16_t* value);
    int32_t GetFwCypVers(uint16_t* version);
    // *length: the buffer's size going in (at least 64), the reply's length (64) or 0 coming out.
    int32_t GetHIDBuf(uint8_t* buffer, uint16_t* length);
    int32_t GetVariantFlag(uint8_t* flag);
    int32_t GetPifEEPROM(_PIF_EEPROM* record);

    // Without I/O.
    int32_t GetHardwareRev(uint16_t* rev);
    bool GetTempSensorsHighResolution() const { return Hidcomm.DeviceHardwareRev > 19; }
    int32_t GetDeviceSetup() { return -1; }
    int32_t SetLogging(int32_t level, const char* fileName);
    int32_t GetHIDDeviceInfo(DEVICE_DESCRIPTION* desc) { return Hidcomm.get_device_info(desc); }
    bool OpenHIDDevice(DEVICE_DESCRIPTION* desc) { return Hidcomm.open_device(desc); }
    int32_t CloseHIDDevice() { return Hidcomm.close_device(); }

    // The temperature conversions of the replies for hardware revision rev; b0 and b1 are the two
    // reply bytes in the order they arrive.
    static float ConvertTempT(uint16_t rev, uint8_t b0, uint8_t b1);
    static float ConvertTempP(uint16_t rev, uint8_t b0, uint8_t b1);
    static float ConvertTempC(uint16_t rev, uint8_t b0, uint8_t b1);

    HIDComm Hidcomm;

private:
    int32_t Send(const uint8_t* command, uint16_t length);
    // One answered exchange whose reply must cover at least `needed` bytes; a shorter reply is a
    // failure, so nothing is decoded from bytes the camera did not send.
    int32_t Query(const uint8_t* command, uint16_t length, size_t needed, const uint8_t** reply);
    int32_t SetTec12(uint8_t channel, uint16_t value);
    int32_t SetPif10(uint8_t code, uint16_t value);
    int32_t SetByte(uint8_t code, uint8_t value);
    using Conversion = float (*)(uint16_t, uint8_t, uint8_t);
    int32_t QueryTemperature(uint8_t group, uint8_t code, size_t offset, Conversion convert,
                             float* temp);
};

#endif
