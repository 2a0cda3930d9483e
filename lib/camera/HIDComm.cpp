/*
 * Finds a HID device, opens it and exchanges reports with it through the call table that
 * SelectedHid() returns. Lookup and open both walk a full enumeration and copy the match's
 * identity into the caller's description, but only open_device keeps a handle. Command then runs
 * an exchange: drain old input, write, and read one reply if asked. Replies land in the shared
 * InputReport buffer, so use or copy one before the next read overwrites it.
 */
#include "HIDComm.h"

#include <hidapi/hidapi.h>
#include <sys/select.h>

#include <cstring>

namespace {

void CopyHidString(wchar_t* dst, const wchar_t* src) {
    if (!src) {
        dst[0] = L'\0';
        return;
    }
    wcsncpy(dst, src, HID_STRING_LENGTH - 1);
    // wcsncpy adds no terminator when the source fills the limit, so the last element is set by
    // hand.
    dst[HID_STRING_LENGTH - 1] = L'\0';
}

bool Matches(uint32_t wanted, uint32_t actual) { return wanted == 0 || wanted == actual; }

}  // namespace

HIDComm::HIDComm()
    : InputReport{},
      handle(nullptr),
      MyDeviceDetected(false),
      MyDeviceOpened(false),
      DeviceHardwareRev(0),
      Capabilities{0, 0},
      LogLevel(0),
      ReplyLength(0),
      Calls(&SelectedHid()) {}

HIDComm::~HIDComm() { close_device(); }

uint32_t HIDComm::SerialNumberFromString(const wchar_t* serial) {
    uint32_t value = 0;
    // L"12A" goes 1, 12, then stops at the letter, giving 12. Null, empty or a leading non-digit
    // gives 0.
    for (; serial && *serial >= L'0' && *serial <= L'9'; ++serial)
        value = value * 10u + static_cast<uint32_t>(*serial - L'0');
    return value;
}

// Writes the identity of the device taken into the description and the transport.
static void FillDescription(DEVICE_DESCRIPTION* desc, const hid_device_info* dev, uint16_t* hwRev) {
    desc->vid = dev->vendor_id;
    desc->pid = dev->product_id;
    desc->version = dev->release_number;
    *hwRev = dev->release_number;
    CopyHidString(desc->manufacturer, dev->manufacturer_string);
    CopyHidString(desc->product, dev->product_string);
    desc->serial_number = HIDComm::SerialNumberFromString(dev->serial_number);
}

int32_t HIDComm::get_device_info(DEVICE_DESCRIPTION* desc) {
    if (!desc) return 1;
    const HidCalls& hid = SelectedHid();
    hid_device_info* list = hid.enumerate(0, 0);
    int32_t result = 1;
    for (const hid_device_info* dev = list; dev; dev = dev->next) {
        if (Matches(desc->vid, dev->vendor_id) && Matches(desc->pid, dev->product_id) &&
            Matches(desc->serial_number, SerialNumberFromString(dev->serial_number))) {
            ++desc->count;
            // This overwrites the lookup key, so repeating the call with the same description
            // searches for this device's vid, pid and serial, not the original wildcards.
            FillDescription(desc, dev, &DeviceHardwareRev);
            MyDeviceDetected = true;
            result = 0;
            break;
        }
    }
    // The strings and path belong to the list, so they must be copied or used before this.
    hid.free_enumeration(list);
    return result;
}

bool HIDComm::open_device(DEVICE_DESCRIPTION* desc) {
    if (!desc) return false;
    // A second open would otherwise leak the handle that is still open.
    close_device();
    // Switched only after close_device, so the old handle is closed through the calls that opened
    // it.
    Calls = &SelectedHid();
    hid_device_info* list = Calls->enumerate(0, 0);
    for (const hid_device_info* dev = list; dev; dev = dev->next) {
        if (desc->vid == dev->vendor_id && desc->pid == dev->product_id &&
            Matches(desc->serial_number, SerialNumberFromString(dev->serial_number))) {
            FillDescription(desc, dev, &DeviceHardwareRev);
            handle = Calls->open_path(dev->path);
            if (handle) {
                Capabilities.InputReportByteLength = InputReportSize;
                Capabilities.OutputReportByteLength = OutputReportSize;
                MyDeviceOpened = true;
            }
            // The first match ends the search even if open_path failed; the description is filled
            // in either case.
            break;
        }
    }
    Calls->free_enumeration(list);
    return MyDeviceOpened;
}

int32_t HIDComm::close_device() {
    if (handle) Calls->close(handle);
    handle = nullptr;
    MyDeviceOpened = false;
    return 0;
}

int32_t HIDComm::Command(const uint8_t* command, uint16_t length, bool readReply, uint8_t** reply) {
    if (!MyDeviceOpened || !handle || !command || length == 0 || length > OutputReportSize)
        return -1;
    uint8_t report[OutputReportSize] = {};
    memcpy(report, command, length);
    // Most replies carry no echo of their command: a late one would pass for this one's.
    drain_input();
    if (write_to_device(report) < 0) return -1;
    if (!readReply) return 0;
    const int32_t n = read_from_device();
    // Set even when the read failed, so check the return value before using the bytes.
    if (reply) *reply = InputReport;
    return n < 0 ? -1 : 0;
}

int32_t HIDComm::write_to_device(const uint8_t* report) {
    if (!handle || !report) return -1;
    return Calls->write(handle, report, OutputReportSize);
}

int32_t HIDComm::read_from_device() {
    ReplyLength = 0;
    // Clears the whole buffer, so a short reply is not followed by bytes of an earlier one.
    memset(InputReport, 0, sizeof(InputReport));
    if (!handle) return -1;
    // A time-out (0 bytes) is a lost reply.
    const int n = Calls->read_timeout(handle, InputReport, InputReportSize, ReplyTimeoutMs);
    if (n <= 0) return -1;
    ReplyLength = n;
    return n;
}

void HIDComm::drain_input() {
    uint8_t stale[InputReportSize];
    // A zero time-out returns at once; an empty queue or an error ends the loop, and the cap stops
    // a constantly sending device from holding it.
    for (int i = 0; i < MaxStaleReports && Calls->read_timeout(handle, stale, InputReportSize, 0) > 0; ++i) {
    }
}

int32_t HIDComm::sleep_ms(uint32_t ms) {
    // select without descriptors acts as a timer: 1500 ms becomes 1 s and 500000 us, keeping
    // tv_usec below one million.
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return select(0, nullptr, nullptr, nullptr, &tv);
}

int32_t HIDComm::OpenLog(int32_t level, const char* fileName) {
    (void)level;
    (void)fileName;
    return -1;
}
