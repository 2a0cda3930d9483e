// The camera's HID transport: finds the camera among the machine's HID devices, opens it, sends
// one 41-byte output report per command and reads one 64-byte input report per answered command.
// It knows nothing about what the commands mean (that is HIDDevice).
#ifndef IMGPROC_HIDCOMM_H
#define IMGPROC_HIDCOMM_H

#include <cstdint>
#include <cwchar>

#include "HidCalls.h"

struct hid_device_;

#define HID_STRING_LENGTH 256

// The lookup key going in, the device's identity coming out.
struct DEVICE_DESCRIPTION {
    uint32_t pid;                          // 0 = any (lookup only)
    uint32_t vid;                          // 0 = any (lookup only)
    wchar_t manufacturer[HID_STRING_LENGTH];
    wchar_t product[HID_STRING_LENGTH];
    uint32_t version;                      // USB release number (bcdDevice)
    uint32_t serial_number;                // the serial-number string as a decimal number; 0 = any
    uint32_t count;                        // incremented by each successful lookup
};

struct HID_CAPS {
    uint16_t InputReportByteLength;
    uint16_t OutputReportByteLength;
};

class HIDComm {
public:
    static constexpr uint16_t InputReportSize = 64;
    static constexpr uint16_t OutputReportSize = 41;
    // A reply that has not arrived after this long is lost: the camera answers within a few
    // milliseconds, and a pulled cable must not stall the frame thread.
    static constexpr int ReplyTimeoutMs = 1000;

    HIDComm();
    ~HIDComm();
    HIDComm(const HIDComm&) = delete;
    HIDComm& operator=(const HIDComm&) = delete;

    // 0 when a device matched (vid, pid, serial each 0 or equal), 1 otherwise. Never opens.
    int32_t get_device_info(DEVICE_DESCRIPTION* desc);
    // Opens the first device with exactly this vid and pid (serial 0 = any); true when open.
    bool open_device(DEVICE_DESCRIPTION* desc);
    int32_t close_device();

    // One exchange: sends the command bytes zero-padded to 41 bytes and, when a reply is asked
    // for, reads it; *reply then points at InputReport (ReplyLength bytes are valid).
    // 0, or -1 when closed, on bad arguments, a failed write or a failed or timed-out read.
    int32_t Command(const uint8_t* command, uint16_t length, bool readReply, uint8_t** reply);
    int32_t write_to_device(const uint8_t* report);
    int32_t read_from_device();
    // Discards input reports that are already waiting (replies that came after their time-out),
    // at most MaxStaleReports of them.
    void drain_input();
    static constexpr int MaxStaleReports = 64;

    uint16_t get_send_buffer_len() const { return Capabilities.OutputReportByteLength; }
    uint16_t get_receive_buffer_len() const { return Capabilities.InputReportByteLength; }
    uint16_t get_hardware_rev() const { return DeviceHardwareRev; }
    int32_t sleep_ms(uint32_t ms);
    // Logging is not available.
    int32_t OpenLog(int32_t level, const char* fileName);

    // The serial-number string read as an unsigned decimal number up to the first non-digit.
    static uint32_t SerialNumberFromString(const wchar_t* serial);

    uint8_t InputReport[256];
    hid_device_* handle;
    bool MyDeviceDetected;
    bool MyDeviceOpened;
    uint16_t DeviceHardwareRev;
    HID_CAPS Capabilities;
    int32_t LogLevel;
    // Bytes of the last reply; the rest of InputReport is zero.
    int32_t ReplyLength;
    // The HID calls the open handle came from (the selected ones while closed).
    const HidCalls* Calls;
};

#endif
