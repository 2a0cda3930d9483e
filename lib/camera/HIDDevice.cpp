/*
 * Packs each request into a short byte array and passes it to the transport, through Send when no
 * answer is expected and through Query when one is. The setters mostly differ in how they spread a
 * value over the bytes, so SetByte, SetTec12 and SetPif10 hold the shared layouts. The getters
 * name the reply length they need, read fixed offsets and replace the result when the exchange
 * fails. The hardware revision held by the transport selects the temperature formulas and decides
 * whether a bias value may wait for the flag.
 */
#include "HIDDevice.h"

#include <cstring>

namespace {

constexpr uint8_t kMain = 0x34;    // the camera's main controller
constexpr uint8_t kSensor = 0x4D;  // the sensor side
constexpr uint8_t kSetDac = 0x58;
// Both bias channel codes are even because SetSkimFlex and SetFidFlex put the wait request into
// bit 0: 0x10 becomes 0x11.
constexpr uint8_t kSkimChannel = 0x10;
constexpr uint8_t kFidChannel = 0x12;
constexpr uint32_t kBiasPauseMs = 10;

uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
// Low byte first, the reverse of the Hi, Lo order used in commands: bytes 0x34, 0x12 give 0x1234.
uint16_t LE16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

}  // namespace

int32_t HIDDevice::Send(const uint8_t* command, uint16_t length) {
    return Hidcomm.Command(command, length, false, nullptr);
}

int32_t HIDDevice::Query(const uint8_t* command, uint16_t length, size_t needed,
                         const uint8_t** reply) {
    uint8_t* r = nullptr;
    // Any transport failure, whatever its code, becomes -1 here, and *reply stays unwritten.
    if (Hidcomm.Command(command, length, true, &r) != 0 || !r) return -1;
    // The sign test has to come first: a negative length cast to size_t would be huge and pass as
    // long enough.
    if (Hidcomm.ReplyLength < 0 || static_cast<size_t>(Hidcomm.ReplyLength) < needed) return -1;
    *reply = r;
    return 0;
}

int32_t HIDDevice::SetByte(uint8_t code, uint8_t value) {
    const uint8_t cmd[] = {kMain, code, value};
    return Send(cmd, sizeof(cmd));
}

// Left-aligns a 12-bit value in a 16-bit word, high byte first: 0x0ABC becomes 0xABC0 and travels
// as 0xAB, 0xC0. Bits 12 to 15 of the argument are shifted out.
int32_t HIDDevice::SetTec12(uint8_t channel, uint16_t value) {
    const uint16_t v = static_cast<uint16_t>(value << 4);
    const uint8_t cmd[] = {kMain, kSetDac, channel, Hi(v), Lo(v)};
    return Send(cmd, sizeof(cmd));
}

// Carries bits 0 to 9 of the value: the upper four in the first byte, the lower six left-aligned
// in the second. 1010 (0x3F2) travels as 0x0F, 0xC8.
int32_t HIDDevice::SetPif10(uint8_t code, uint16_t value) {
    const uint8_t cmd[] = {kMain, code, static_cast<uint8_t>((value >> 6) & 0x0F),
                           static_cast<uint8_t>((value << 2) & 0xFF)};
    return Send(cmd, sizeof(cmd));
}

// Sends the word unshifted, unlike SetTec_A on the same channel: 0x0ABC goes out as 0x0A, 0xBC
// here and as 0xAB, 0xC0 there.
int32_t HIDDevice::SetTec(uint16_t value) {
    const uint8_t cmd[] = {kMain, kSetDac, 0x10, Hi(value), Lo(value)};
    return Send(cmd, sizeof(cmd));
}

int32_t HIDDevice::SetTec_A(uint16_t value) { return SetTec12(0x10, value); }
int32_t HIDDevice::SetTec_B(uint16_t value) { return SetTec12(0x12, value); }
int32_t HIDDevice::SetTec_C(uint16_t value) { return SetTec12(0x14, value); }
int32_t HIDDevice::SetTec_D(uint16_t value) { return SetTec12(0x16, value); }

int32_t HIDDevice::SetSkimFlex(uint16_t value, bool waitForFlag) {
    // Below revision 20 the wait request is dropped without an error and the value goes out on the
    // plain channel code.
    const uint8_t sync = (waitForFlag && Hidcomm.DeviceHardwareRev >= 20) ? 1 : 0;
    return SetTec12(kSkimChannel | sync, value);
}

// Up to 0x0FFF the bytes equal those of SetTec12. Above that the top nibble is kept instead of
// lost: 0x1ABC travels as 0xAB, 0xC1.
int32_t HIDDevice::SetFidFlex(uint16_t value, bool waitForFlag) {
    const uint8_t sync = (waitForFlag && Hidcomm.DeviceHardwareRev >= 20) ? 1 : 0;
    // Bits 12 to 15 travel in the low nibble of the second value byte.
    const uint8_t cmd[] = {kMain, kSetDac, static_cast<uint8_t>(kFidChannel | sync),
                           static_cast<uint8_t>((value >> 4) & 0xFF),
                           static_cast<uint8_t>(((value << 4) | (value >> 12)) & 0xFF)};
    return Send(cmd, sizeof(cmd));
}

int32_t HIDDevice::EnableBias(bool on) {
    if (on) {
        // The on and off commands differ in the third byte alone, 0x04 against 0x05.
        const uint8_t cmd[] = {kSensor, 0x13, 0x04, 0x00, 0x00, 0x00, 0x00};
        return Send(cmd, sizeof(cmd));
    }
    // Skim and FID go to 0 before the bias is switched off.
    SetTec12(kSkimChannel, 0);
    // The pauses keep 10 ms between the two zero writes and again before the switch-off command.
    // The results of the zero writes are not looked at; the caller gets that of the last command.
    Hidcomm.sleep_ms(kBiasPauseMs);
    SetTec12(kFidChannel, 0);
    Hidcomm.sleep_ms(kBiasPauseMs);
    const uint8_t cmd[] = {kSensor, 0x13, 0x05, 0x00, 0x00, 0x00, 0x00};
    return Send(cmd, sizeof(cmd));
}

int32_t HIDDevice::SetFlag(bool close) { return SetByte(0x55, close ? 1 : 0); }

int32_t HIDDevice::SteuerFlagCycle(uint16_t value) {
    const uint8_t cmd[] = {kMain, 0x65, Hi(value), Lo(value), 0x00};
    return Send(cmd, sizeof(cmd));
}

int32_t HIDDevice::SetPwrCtl(bool on) { return SetByte(0x40, on ? 1 : 0); }
int32_t HIDDevice::SetTecCtl(bool on) { return SetByte(0x5F, on ? 1 : 0); }

// Same split as SetPif10, but with a zero byte in front and without the four-bit mask, so values
// above 1023 survive: 1100 travels as 0x11, 0x30.
int32_t HIDDevice::SetPif(uint16_t value) {
    const uint8_t cmd[] = {kMain, 0x5E, 0x00, static_cast<uint8_t>((value >> 6) & 0xFF),
                           static_cast<uint8_t>((value << 2) & 0xFF)};
    return Send(cmd, sizeof(cmd));
}

int32_t HIDDevice::SetPifInMode(bool flagMode) { return SetByte(0x6D, flagMode ? 1 : 0); }
int32_t HIDDevice::SetPifOutMode(uint8_t mode) { return SetByte(0x69, mode); }
int32_t HIDDevice::SetPifInDigitalMode(bool flagMode) { return SetByte(0x70, flagMode ? 1 : 0); }
// The three output levels and the flag threshold share the 10-bit layout and differ in the command
// code.
int32_t HIDDevice::SetPifOutFlagOpen(uint16_t value) { return SetPif10(0x6A, value); }
int32_t HIDDevice::SetPifOutFlagClosed(uint16_t value) { return SetPif10(0x6B, value); }
int32_t HIDDevice::SetPifOutFlagMoving(uint16_t value) { return SetPif10(0x6C, value); }
int32_t HIDDevice::SetPifInFlagThreshold(uint16_t value) { return SetPif10(0x6F, value); }
int32_t HIDDevice::SetPifInFlagOpenIfLower(bool on) { return SetByte(0x6E, on ? 1 : 0); }
int32_t HIDDevice::SetPifInDigitalFlagLowActive(bool on) { return SetByte(0x71, on ? 1 : 0); }

int32_t HIDDevice::SetAntiFlicker(bool on) {
    // The sense is inverted on the wire: switching on sends 0, switching off sends 1.
    const uint8_t cmd[] = {0x00, kMain, 0x73, static_cast<uint8_t>(on ? 0 : 1)};
    return Send(cmd, sizeof(cmd));
}

int32_t HIDDevice::GetFlag(uint8_t* state) {
    if (!state) return E_POINTER;
    const uint8_t cmd[] = {kMain, 0x64};
    const uint8_t* r = nullptr;
    // The state is reply byte 11, hence at least 12 bytes. On failure r is still null, so the
    // result has to be tested before r is read.
    const int32_t result = Query(cmd, sizeof(cmd), 12, &r);
    *state = result == 0 ? r[11] : FlagMoving;
    return result;
}

// Shared path of the temperature getters: offset is the first of two reply bytes, so offset + 2
// bytes are required. The conversion runs on success alone; otherwise *temp becomes NoTemperature.
int32_t HIDDevice::QueryTemperature(uint8_t group, uint8_t code, size_t offset,
                                    Conversion convert, float* temp) {
    if (!temp) return E_POINTER;
    const uint8_t cmd[] = {group, code};
    const uint8_t* r = nullptr;
    const int32_t result = Query(cmd, sizeof(cmd), offset + 2, &r);
    *temp = result == 0 ? convert(Hidcomm.DeviceHardwareRev, r[offset], r[offset + 1])
                        : NoTemperature;
    return result;
}

// GetTproc and GetTchip send the same command and read neighbouring byte pairs, 0 and 1 here, 2
// and 3 there.
int32_t HIDDevice::GetTproc(float* temp) {
    return QueryTemperature(kSensor, 0x14, 0, ConvertTempP, temp);
}
int32_t HIDDevice::GetTchip(float* temp) {
    return QueryTemperature(kSensor, 0x14, 2, ConvertTempC, temp);
}
int32_t HIDDevice::GetTFlag(float* temp) {
    return QueryTemperature(kMain, 0x61, 4, ConvertTempT, temp);
}
int32_t HIDDevice::GetTBox(float* temp) {
    return QueryTemperature(kMain, 0x59, 7, ConvertTempT, temp);
}
int32_t HIDDevice::GetTHouse(float* temp) {
    return QueryTemperature(kMain, 0x66, 13, ConvertTempT, temp);
}

// Undoes the packing of SetPif: reply bytes 0x11, 0x30 give 17 * 64 + 12 = 1100.
int32_t HIDDevice::GetPif(uint16_t* value) {
    if (!value) return E_POINTER;
    const uint8_t cmd[] = {kMain, 0x60};
    const uint8_t* r = nullptr;
    const int32_t result = Query(cmd, sizeof(cmd), 11, &r);
    *value = result == 0 ? static_cast<uint16_t>((r[9] << 6) + (r[10] >> 2)) : 0;
    return result;
}

int32_t HIDDevice::GetFwCypVers(uint16_t* version) {
    if (!version) return E_POINTER;
    const uint8_t cmd[] = {kMain, 0x67, 0x00, 0x00, 0x00};
    const uint8_t* r = nullptr;
    // The version sits in bytes 15 and 16, low byte first. The substitute 0 lets
    // ImagerHID::GetFirmwareRev recognise a failed read and ask again.
    const int32_t result = Query(cmd, sizeof(cmd), 17, &r);
    *version = result == 0 ? LE16(r + 15) : 0;
    return result;
}

int32_t HIDDevice::GetHIDBuf(uint8_t* buffer, uint16_t* length) {
    if (!buffer || !length) return E_POINTER;
    const uint16_t size = HIDComm::InputReportSize;
    const uint8_t cmd[] = {kMain, 0x59};
    const uint8_t* r = nullptr;
    // A buffer that cannot hold the whole block is refused rather than overrun.
    const int32_t result = *length < size ? -1 : Query(cmd, sizeof(cmd), size, &r);
    // Reached for a short buffer, where no command was sent, and for a failed exchange. The buffer
    // is cleared while *length still holds its size; setting the length to 0 first would clear
    // nothing.
    if (result != 0) {
        memset(buffer, 0, *length);
        *length = 0;
        return -1;
    }
    memcpy(buffer, r, size);
    *length = size;
    return 0;
}

// The flag is bit 5 of byte 19 in the reply that GetHIDBuf copies whole: 0x20 gives 1, 0xDF gives
// 0.
int32_t HIDDevice::GetVariantFlag(uint8_t* flag) {
    if (!flag) return E_POINTER;
    const uint8_t cmd[] = {kMain, 0x59};
    const uint8_t* r = nullptr;
    const int32_t result = Query(cmd, sizeof(cmd), 20, &r);
    *flag = result == 0 ? static_cast<uint8_t>((r[19] >> 5) & 1) : 0;
    return result;
}

int32_t HIDDevice::GetPifEEPROM(_PIF_EEPROM* record) {
    if (!record) return E_POINTER;
    const uint8_t cmd[] = {kMain, 0x72};
    const uint8_t* r = nullptr;
    // One byte precedes the 17-byte record, so 18 are needed. If the query fails, *record keeps
    // what the caller had in it.
    if (Query(cmd, sizeof(cmd), 1 + sizeof(_PIF_EEPROM_Packed), &r) != 0) return -1;
    *record = _PIF_EEPROM{};
    // The record's own first byte states its size. On a mismatch the caller gets -1 and a zeroed
    // record, as it was cleared just before.
    if (r[1] != sizeof(_PIF_EEPROM_Packed)) return -1;
    _PIF_EEPROM_Packed p;
    // Copying into the packed struct avoids reading the reply through a struct pointer; the
    // multi-byte fields are then assembled from their bytes.
    memcpy(&p, r + 1, sizeof(p));
    record->Size = p.Size;
    record->Version = p.Version;
    // Low half first: bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678. The halves are widened before
    // the shift so that the upper one is not shifted into a sign bit.
    record->SerNo = static_cast<uint32_t>(LE16(p.SerNo)) |
                    (static_cast<uint32_t>(LE16(p.SerNo + 2)) << 16);
    // The offset is signed, so 0xFFF6 has to become -10 rather than 65526.
    record->PifIn = {LE16(p.PifIn.Factor), static_cast<int16_t>(LE16(p.PifIn.Offset)),
                     p.PifIn.ShiftFactor};
    record->PifOut = {LE16(p.PifOut.Factor), static_cast<int16_t>(LE16(p.PifOut.Offset)),
                      p.PifOut.ShiftFactor};
    record->Checksum = p.Checksum;
    return 0;
}

int32_t HIDDevice::GetHardwareRev(uint16_t* rev) {
    if (!rev) return E_POINTER;
    *rev = Hidcomm.DeviceHardwareRev;
    return 0;
}

int32_t HIDDevice::SetLogging(int32_t level, const char* fileName) {
    return Hidcomm.OpenLog(level, fileName);
}

float HIDDevice::ConvertTempT(uint16_t rev, uint8_t b0, uint8_t b1) {
    // Signed, high byte first, in 1/128 degree: 0x0C80 is 3200 and gives 25.0.
    if (rev >= 20) return static_cast<int16_t>((b0 << 8) | b1) / 128.0f;
    // 12-bit two's complement in 1/16 degree, turned into whole tenths.
    const int32_t v = 16 * b0 + (b1 >> 4);
    // 5/8 turns sixteenths into tenths: 0x19, 0x00 gives v = 400, w = 250 and 25.0. Values above
    // 2047 are negative, and 2560 is 4096 * 5/8: v = 4095 gives 2559 - 2560 = -1, that is -0.1.
    const int32_t w = (5 * v) / 8;
    return (v <= 2047 ? w : w - 2560) * 0.1f;
}

float HIDDevice::ConvertTempP(uint16_t rev, uint8_t b0, uint8_t b1) {
    if (rev >= 20) return static_cast<int16_t>((b0 << 8) | b1) / 128.0f;
    // Older revisions deliver this pair low byte first, the opposite of the branch above. A raw
    // 4096 gives 825 - 600 = 225 tenths, 22.5 degrees.
    const int32_t l = b0 | (b1 << 8);
    return (((l * 825) >> 12) - 600) * 0.1f;
}

float HIDDevice::ConvertTempC(uint16_t rev, uint8_t b0, uint8_t b1) {
    const uint16_t x = static_cast<uint16_t>((b0 << 8) | b1);
    // Three linear formulas, each falling as the raw value rises. Revision 20 has its own, so this
    // test must stay strictly greater: a raw 2000 gives about 35.1 here but 31.5 at revision 20.
    if (rev > 20) return x * -0.02838844f + 91.9264f;
    if (rev == 20) return x * 3.3f * 0.000244140625f / -0.029096f + 86.926f;
    // Below revision 20 the low byte comes first and the sum is kept in tenths: a raw 14000 gives
    // a = 10253 and about 30.7 degrees.
    const int32_t a = ((b0 | (b1 << 8)) * 3000) >> 12;
    return (a * -0.1552f * 1.7f + 3011.9f) * 0.1f;
}
