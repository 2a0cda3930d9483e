/*
 * Emulates a thermal camera's HID endpoint and its frame clock in memory. Host reports enter
 * through HidWrite, which logs them and either changes state or queues a reply that HidRead later
 * hands out. AdvanceFrames drives the other half: each frame moves the temperatures and the
 * shutter flag, whose closing puts deferred bias values into effect. Both halves share one mutex;
 * methods ending in Locked expect the caller to hold it, and because std::mutex is not recursive
 * they must not call the public methods that lock it.
 */
#include "VirtualCamera.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace {

constexpr uint8_t kMain = 0x34;
constexpr uint8_t kSensor = 0x4D;
constexpr size_t kMaxArgs = 64;

// The counter is atomic because cameras may be constructed on several threads at once; each still
// gets its own path, starting with "virtual:hidraw0".
std::string NextPath() {
    static std::atomic<unsigned> next{0};
    return "virtual:hidraw" + std::to_string(next++);
}

void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutBytes(uint8_t* p, SimTemperatureCodec::Bytes b) {
    p[0] = b.b0;
    p[1] = b.b1;
}

// Reads 14 bits, left-justified in a big-endian word: 0x80 0x04 gives 0x2000 | 0x01 = 0x2001. The
// lowest two bits of the second byte are dropped.
uint16_t TenBit(const uint8_t* args) { return static_cast<uint16_t>((args[0] << 6) | (args[1] >> 2)); }

// Decides whether a command is answered or executed. A code listed here gets a reply and never
// reaches HandleMainLocked or HandleSensorLocked, so a setter code must not be added.
bool IsQuery(uint8_t group, uint8_t code) {
    if (group == kSensor) return code == 0x14;
    if (group != kMain) return false;
    switch (code) {
        case 0x59: case 0x60: case 0x61: case 0x64: case 0x66: case 0x67: case 0x72:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The serial goes to three places. SetIdentity and SetPifCalibration can later change their own
// copies, while m_serial stays fixed.
VirtualCamera::VirtualCamera(uint32_t serial, uint16_t hardwareRev, uint16_t firmware)
    : m_serial(serial), m_hardwareRev(hardwareRev), m_path(NextPath()), m_firmware(firmware) {
    m_identity.serial = std::to_wstring(serial);
    m_pifCalibration.serial = serial;
}

VirtualCamera::UsbIdentity VirtualCamera::Identity() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_identity;
}

void VirtualCamera::SetIdentity(const UsbIdentity& identity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identity = identity;
}

uint16_t VirtualCamera::FirmwareVersion() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firmware;
}

void VirtualCamera::SetFirmwareVersion(uint16_t version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware = version;
}

void VirtualCamera::SetVariantFlag(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_variantFlag = on;
}

bool VirtualCamera::PowerOn() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_power;
}

bool VirtualCamera::BiasEnabled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bias;
}

uint16_t VirtualCamera::Skim() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The 12-bit value sits left-justified in its DAC word: 0x1230 reads as 0x123.
    return static_cast<uint16_t>(m_dac[0] >> 4);
}

// Unfolds a value of up to 16 bits from its DAC word: 0x1232 gives 0x123 | 0x2000 = 0x2123.
uint16_t VirtualCamera::Fid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Bits 12 to 15 arrive in the low nibble.
    return static_cast<uint16_t>((m_dac[1] >> 4) | ((m_dac[1] & 0x0F) << 12));
}

// Indexes 0 and 1 read the same words as Skim and Fid, so one write shows up in both views. Here
// the low nibble is dropped, and an index outside 0..3 yields 0.
uint16_t VirtualCamera::Tec(int index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index > 3) return 0;
    return static_cast<uint16_t>(m_dac[index] >> 4);
}

bool VirtualCamera::TecControl() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tecControl;
}

bool VirtualCamera::AntiFlicker() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_antiFlicker;
}

VirtualCamera::PifSettings VirtualCamera::Pif() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pif;
}

uint16_t VirtualCamera::FlagCycleCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flagCycleCount;
}

VirtualCamera::Temperatures VirtualCamera::GetTemperatures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_temps;
}

void VirtualCamera::SetTemperatures(const Temperatures& t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_temps = t;
}

void VirtualCamera::SetTemperatureDrift(double chipPerFrame, double housingPerFrame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chipDrift = chipPerFrame;
    m_housingDrift = housingPerFrame;
}

void VirtualCamera::SetThermalDrift(const ThermalModel::Settings& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thermal.Set(settings);
}

void VirtualCamera::SetFrameRate(double framesPerSecond) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A rate of 0 or less keeps the previous step, which also avoids a division by zero.
    if (framesPerSecond > 0.0) m_frameSeconds = 1.0 / framesPerSecond;
}

void VirtualCamera::SetPifInputs(uint16_t analog, bool digital) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Limits the input to 14 bits, so that the shift by 2 in the status record still fits a 16-bit
    // word.
    m_pifAnalogIn = static_cast<uint16_t>(analog & 0x3FFF);
    m_pifDigitalIn = digital;
}

VirtualCamera::PifCalibration VirtualCamera::GetPifCalibration() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pifCalibration;
}

void VirtualCamera::SetPifCalibration(const PifCalibration& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pifCalibration = record;
}

TFlagState VirtualCamera::FlagState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flag;
}

uint32_t VirtualCamera::FrameCounter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameCounter;
}

void VirtualCamera::SetFrameCounter(uint32_t counter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameCounter = counter;
}

void VirtualCamera::SetAutoFlagPeriod(uint32_t frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_autoFlagPeriod = frames;
    // Counting starts afresh, so with the flag open the first automatic cycle comes a full period
    // after this call.
    m_framesSinceFlag = 0;
}

// The lock is held for the whole batch, so other threads see the state before or after all the
// frames, not in between.
void VirtualCamera::AdvanceFrames(uint32_t frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint32_t i = 0; i < frames; ++i) StepFrameLocked();
}

// The per-frame drift is added before the thermal step, so the model closes its gaps from
// temperatures that already include it.
void VirtualCamera::StepFrameLocked() {
    ++m_frameCounter;
    m_temps.chip += m_chipDrift;
    m_temps.housing += m_housingDrift;
    m_thermal.Step(m_frameSeconds, &m_temps.chip, &m_temps.flag, &m_temps.housing);
    StepFlagLocked();
}

// Enters a state for the given number of frames; 0 means it holds until a command changes it. The
// pending bias values are applied on any entry into the closed state, whether by a timed cycle or
// by a close command.
void VirtualCamera::EnterFlagStateLocked(TFlagState state, uint32_t frames) {
    m_flag = state;
    m_flagFramesLeft = frames;
    if (state != fsFlagClose) return;
    // Values sent for "apply with the next flag cycle" take effect while the flag is closed.
    if (m_skimPending) m_dac[0] = m_pendingSkim;
    if (m_fidPending) m_dac[1] = m_pendingFid;
    m_skimPending = m_fidPending = false;
}

void VirtualCamera::SetFlagStuck(bool stuck) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flagStuck = stuck;
}

void VirtualCamera::StepFlagLocked() {
    // A stuck flag also freezes a running countdown, which continues from the same frame once the
    // flag is freed.
    if (m_flagStuck) return;
    if (m_flag == fsFlagOpen) {
        // An automatic cycle reuses the last commanded count. The period counts only open frames:
        // with a period of 100 and a count of 4, starts lie 100 + 2 + 7 + 2 = 111 frames apart.
        if (m_autoFlagPeriod != 0 && ++m_framesSinceFlag >= m_autoFlagPeriod)
            StartFlagCycleLocked(m_flagCycleCount);
        return;
    }
    // Zero is tested before the decrement, because a held state would otherwise wrap around to a
    // huge countdown. A state entered with 2 frames is left on the second step.
    if (m_flagFramesLeft == 0 || --m_flagFramesLeft != 0) return;
    switch (m_flag) {
        case fsFlagClosing:
            // The count is read only now, at the end of closing. A close command given while the
            // flag was still closing turns the timed stay into a hold.
            EnterFlagStateLocked(fsFlagClose,
                                 m_flagHeldClosed ? 0 : m_flagCycleCount + FlagExtraCloseFrames);
            break;
        case fsFlagClose:
            EnterFlagStateLocked(fsFlagOpening, FlagMoveFrames);
            break;
        default:
            EnterFlagStateLocked(fsFlagOpen, 0);
            m_framesSinceFlag = 0;
            break;
    }
}

// The count is stored even if the flag is busy or stuck. No second cycle is queued, but a new
// count that arrives during closing still sets how long the current cycle stays closed.
void VirtualCamera::StartFlagCycleLocked(uint16_t count) {
    m_flagCycleCount = count;
    if (m_flag != fsFlagOpen || m_flagStuck) return;
    m_flagHeldClosed = false;
    EnterFlagStateLocked(fsFlagClosing, FlagMoveFrames);
}

// From open or opening, a full closing movement starts. If the flag is already closing, the hold
// mark alone suffices; if it is closed on a timer, clearing the countdown turns that into a hold.
void VirtualCamera::CloseFlagLocked() {
    if (m_flagStuck) return;
    m_flagHeldClosed = true;
    if (m_flag == fsFlagOpen || m_flag == fsFlagOpening)
        EnterFlagStateLocked(fsFlagClosing, FlagMoveFrames);
    else if (m_flag == fsFlagClose)
        m_flagFramesLeft = 0;
}

// Reversing a closing flag skips the closed state, so pending bias values remain pending until a
// later closing completes.
void VirtualCamera::OpenFlagLocked() {
    if (m_flagStuck) return;
    m_flagHeldClosed = false;
    if (m_flag == fsFlagClose || m_flag == fsFlagClosing)
        EnterFlagStateLocked(fsFlagOpening, FlagMoveFrames);
}

void VirtualCamera::FillStatusRecord(uint8_t* record, SimTemperatureCodec::ChipScale scale) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    FillStatusRecordLocked(record, scale);
}

// Writes exactly StatusRecordSize bytes, which the caller's buffer must hold. Offsets not filled
// below stay 0 from the memset. Byte order differs by field: the firmware is little-endian, the
// counters are big-endian.
void VirtualCamera::FillStatusRecordLocked(uint8_t* r, SimTemperatureCodec::ChipScale scale) const {
    memset(r, 0, StatusRecordSize);
    PutBytes(r + 0, SimTemperatureCodec::EncodeP(m_hardwareRev, m_temps.processor));
    PutBytes(r + 2, SimTemperatureCodec::EncodeC(m_hardwareRev, m_temps.chip, scale));
    PutBytes(r + 4, SimTemperatureCodec::EncodeT(m_hardwareRev, m_temps.flag));
    PutBytes(r + 7, SimTemperatureCodec::EncodeT(m_hardwareRev, m_temps.housing));
    // Left-justifies the 14-bit input: 0x3FFF is sent as 0xFF 0xFC.
    PutBE16(r + 9, static_cast<uint16_t>(m_pifAnalogIn << 2));
    r[11] = static_cast<uint8_t>(m_flag);
    r[12] = 2;  // high-speed USB
    PutBytes(r + 13, SimTemperatureCodec::EncodeT(m_hardwareRev, m_temps.house));
    PutLE16(r + 15, m_firmware);
    r[19] = static_cast<uint8_t>((m_pifDigitalIn ? 0x10 : 0) | (m_variantFlag ? 0x20 : 0));
    r[21] = static_cast<uint8_t>(m_frameCounter >> 24);
    r[22] = static_cast<uint8_t>(m_frameCounter >> 16);
    r[23] = static_cast<uint8_t>(m_frameCounter >> 8);
    r[24] = static_cast<uint8_t>(m_frameCounter);
    // When the record answers a query, this count already includes that query, since
    // QueueReplyLocked increments it before building the reply. It wraps to 0 after 65535.
    PutBE16(r + 25, m_readRequests);
    PutBE16(r + 27, m_readRequests);
    r[29] = m_lastQuery;
}

bool VirtualCamera::Plugged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

void VirtualCamera::Unplug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plugged = false;
    m_replies.clear();
    // Wakes a HidRead that is blocked, so that it notices the unplugging and returns -1 instead of
    // waiting on.
    m_replyReady.notify_all();
}

void VirtualCamera::Plug() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Plugging in a camera that is already plugged changes nothing; a new generation here would
    // invalidate handles that are still good.
    if (m_plugged) return;
    m_plugged = true;
    ++m_generation;
}

uint64_t VirtualCamera::PlugGeneration() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

void VirtualCamera::VanishAfterNextEnumeration() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vanishAfterEnumeration = true;
}

// Does the work of Unplug inline, because the mutex is already held. The request is used up, so
// after a later Plug the camera stays listed.
void VirtualCamera::Enumerated() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_vanishAfterEnumeration) return;
    m_vanishAfterEnumeration = false;
    m_plugged = false;
    m_replies.clear();
    m_replyReady.notify_all();
}

void VirtualCamera::LoseNextReply() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back({true, {}});
}

void VirtualCamera::InjectNextReply(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint8_t> reply(bytes.begin(), bytes.begin() + std::min(bytes.size(), ReplySize));
    // An empty reply would make HidRead return 0, which is also its result for a time-out, so one
    // zero byte is delivered instead.
    if (reply.empty()) reply.push_back(0);
    m_faults.push_back({false, reply});
}

void VirtualCamera::DelayNextReply(int milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back({false, {}, milliseconds});
}

std::vector<std::vector<uint8_t>> VirtualCamera::ReceivedReports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<uint8_t>> reports;
    reports.reserve(m_log.size());
    for (const LoggedReport& r : m_log) reports.push_back(r.bytes);
    return reports;
}

// Entries match those of ReceivedReports by index only if no report arrives and the log is not
// cleared between the two calls, as each takes the lock separately.
std::vector<std::chrono::steady_clock::time_point> VirtualCamera::ReceivedReportTimes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Clock::time_point> times;
    times.reserve(m_log.size());
    for (const LoggedReport& r : m_log) times.push_back(r.time);
    return times;
}

uint64_t VirtualCamera::ReceivedReportCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logCount;
}

void VirtualCamera::ClearReceivedReports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
    m_logCount = 0;
}

// The generation ties a handle to one plugging: after Unplug and Plug, a handle with generation 1
// meets m_generation 2 and keeps failing.
bool VirtualCamera::AliveLocked(uint64_t generation) const {
    return m_plugged && generation == m_generation;
}

int VirtualCamera::HidWrite(uint64_t generation, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!AliveLocked(generation) || !data || length == 0) return -1;
    // Drops the oldest entry before adding one, so the log never exceeds its limit while
    // m_logCount keeps counting.
    if (m_log.size() == ReportLogSize) m_log.pop_front();
    m_log.push_back({std::vector<uint8_t>(data, data + length), Clock::now()});
    ++m_logCount;
    // Runs after logging, so reports that have no effect are recorded too, and the full length is
    // returned for them as well.
    HandleCommandLocked(data, length);
    return static_cast<int>(length);
}

int VirtualCamera::HidRead(uint64_t generation, uint8_t* data, size_t length, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    // This check has a side effect: it moves a delayed reply into the queue once it is due. It
    // therefore has to run again after each wake-up.
    auto ready = [&] {
        if (!m_lateReply.empty() && Clock::now() >= m_lateDue) {
            m_replies.push_back(std::move(m_lateReply));
            m_lateReply.clear();
        }
        return !m_replies.empty() || !AliveLocked(generation);
    };
    while (!ready()) {
        const bool late = !m_lateReply.empty();
        // Tested after ready(), so a time-out of 0 still picks up a reply that is already queued.
        if (timeoutMs >= 0 && Clock::now() >= deadline) break;
        // Nothing sends a notification when a delayed reply falls due, so the wait must end by
        // itself at that moment. With a time-out of 1000 ms and a reply due in 200 ms, it ends at
        // 200; with a time-out of 100 ms, it ends at 100 and the reply is left for a later read.
        if (timeoutMs < 0 && !late)
            m_replyReady.wait(lock);
        else
            m_replyReady.wait_until(lock, timeoutMs < 0 || (late && m_lateDue < deadline) ? m_lateDue : deadline);
    }
    // Checked again after the wait, since the lock was released meanwhile and the camera may have
    // been unplugged.
    if (!AliveLocked(generation) || !data) return -1;
    if (m_replies.empty()) return 0;
    const std::vector<uint8_t> reply = std::move(m_replies.front());
    m_replies.pop_front();
    // A reply longer than the buffer is cut, and the rest is lost because the whole report has
    // already left the queue.
    const size_t n = std::min(length, reply.size());
    memcpy(data, reply.data(), n);
    return static_cast<int>(n);
}

void VirtualCamera::HandleCommandLocked(const uint8_t* cmd, size_t length) {
    // The anti-flicker command comes with a leading 0x00.
    if (cmd[0] == 0x00) {
        ++cmd;
        --length;
    }
    if (length < 2) return;
    // Zero-filled, so arguments missing from a short report read as 0: 0x34 0x55 alone opens the
    // flag. Argument bytes beyond kMaxArgs are ignored.
    uint8_t args[kMaxArgs] = {};
    memcpy(args, cmd + 2, std::min(length - 2, kMaxArgs));
    if (IsQuery(cmd[0], cmd[1]))
        QueueReplyLocked(cmd[0], cmd[1]);
    else if (cmd[0] == kMain)
        HandleMainLocked(cmd[1], args);
    else if (cmd[0] == kSensor)
        HandleSensorLocked(cmd[1], args);
}

// The channel's lowest bit asks for the value to wait for the flag; the rest selects the word, so
// 0x14 gives (0x14 - 0x10) / 2 = 2. Channels outside 0x10..0x17 are ignored.
void VirtualCamera::WriteDacLocked(uint8_t channel, uint16_t raw) {
    const uint8_t base = channel & 0xFE;
    if (base < 0x10 || base > 0x16) return;
    const int index = (base - 0x10) / 2;
    // Deferral exists only from revision 20 on, and only for words 0 and 1; otherwise an odd
    // channel writes at once. A second deferred value replaces the first, while an immediate write
    // leaves a pending one in place to take over at the next closing.
    const bool withFlag = (channel & 1) != 0 && m_hardwareRev >= 20;
    if (withFlag && index == 0) {
        m_pendingSkim = raw;
        m_skimPending = true;
    } else if (withFlag && index == 1) {
        m_pendingFid = raw;
        m_fidPending = true;
    } else {
        m_dac[index] = raw;
    }
}

void VirtualCamera::HandleMainLocked(uint8_t code, const uint8_t* a) {
    switch (code) {
        // The value is big-endian after the channel: arguments 0x10 0x12 0x30 store 0x1230, which
        // Skim reports as 0x123.
        case 0x58: WriteDacLocked(a[0], static_cast<uint16_t>((a[1] << 8) | a[2])); break;
        case 0x55:
            if (a[0])
                CloseFlagLocked();
            else
                OpenFlagLocked();
            break;
        case 0x65: StartFlagCycleLocked(static_cast<uint16_t>((a[0] << 8) | a[1])); break;
        case 0x40: m_power = a[0] != 0; break;
        case 0x5F: m_tecControl = a[0] != 0; break;
        // Unlike the other analog values, this one starts at the second argument.
        case 0x5E: m_pif.out = TenBit(a + 1); break;
        case 0x6D: m_pif.inFlagMode = a[0] != 0; break;
        case 0x69: m_pif.outMode = a[0]; break;
        case 0x70: m_pif.inDigitalFlagMode = a[0] != 0; break;
        case 0x6A: m_pif.outFlagOpen = TenBit(a); break;
        case 0x6B: m_pif.outFlagClosed = TenBit(a); break;
        case 0x6C: m_pif.outFlagMoving = TenBit(a); break;
        case 0x6F: m_pif.inFlagThreshold = TenBit(a); break;
        case 0x6E: m_pif.inFlagOpenIfLower = a[0] != 0; break;
        case 0x71: m_pif.inDigitalFlagLowActive = a[0] != 0; break;
        // The argument is inverted: 0 switches anti-flicker on and any other value switches it
        // off.
        case 0x73: m_antiFlicker = a[0] == 0; break;
        default: break;  // accepted without effect
    }
}

void VirtualCamera::HandleSensorLocked(uint8_t code, const uint8_t* a) {
    if (code != 0x13) return;
    if (a[0] == 0x04) m_bias = true;
    if (a[0] == 0x05) m_bias = false;
}

// Each query uses up at most one fault, in the order they were added. The query is counted and
// remembered even if its reply is lost.
void VirtualCamera::QueueReplyLocked(uint8_t group, uint8_t code) {
    ++m_readRequests;
    m_lastQuery = code;
    std::vector<uint8_t> reply(ReplySize, 0);
    if (!m_faults.empty()) {
        ReplyFault fault = std::move(m_faults.front());
        m_faults.pop_front();
        if (fault.lose) return;
        if (fault.delayMs > 0) {
            // The reply is built now, so it shows the camera's state at the time of the query, not
            // at the time of delivery.
            BuildReplyLocked(group, code, reply.data());
            m_lateReply = std::move(reply);
            m_lateDue = Clock::now() + std::chrono::milliseconds(fault.delayMs);
            return;
        }
        reply = std::move(fault.bytes);
    } else {
        BuildReplyLocked(group, code, reply.data());
    }
    m_replies.push_back(std::move(reply));
    m_replyReady.notify_all();
}

// The caller passes a zeroed buffer of ReplySize bytes; whatever the chosen record does not fill
// is sent as 0.
void VirtualCamera::BuildReplyLocked(uint8_t group, uint8_t code, uint8_t* r) const {
    if (group != kMain || code != 0x72) {
        FillStatusRecordLocked(r, SimTemperatureCodec::chipForHid);
        return;
    }
    // The PIF calibration record, packed little-endian from byte 1 on.
    const PifCalibration& c = m_pifCalibration;
    r[0] = code;
    r[1] = 17;
    r[2] = c.version;
    // The two halves together form one little-endian 32-bit number: 0x00012345 is sent as 45 23 01
    // 00.
    PutLE16(r + 3, static_cast<uint16_t>(c.serial & 0xFFFF));
    PutLE16(r + 5, static_cast<uint16_t>(c.serial >> 16));
    PutLE16(r + 7, c.inFactor);
    PutLE16(r + 9, static_cast<uint16_t>(c.inOffset));
    r[11] = c.inShift;
    PutLE16(r + 12, c.outFactor);
    PutLE16(r + 14, static_cast<uint16_t>(c.outOffset));
    r[16] = c.outShift;
    uint8_t sum = 0;
    // The checksum is the sum of bytes 1 to 16 modulo 256, so it must come after all of them are
    // set. A default record with serial 5 gives 17 + 1 + 5 + 10 + 1 = 34.
    for (int i = 1; i <= 16; ++i) sum = static_cast<uint8_t>(sum + r[i]);
    r[17] = sum;
}
