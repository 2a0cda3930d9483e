#include "RecordingSession.h"

#include <thread>

#include "Log.h"

namespace {

// The class stage measures from its fourth frame on.
constexpr int kClassStageWarmUp = 3;

}  // namespace

bool RecordingSession::Open(const std::string& path, bool realTime, const ImgProcConfig& callbacks) {
    m_path = path;
    m_realTime = realTime;
    if (!m_reader.Open(path)) {
        m_error = m_reader.Error();
        return false;
    }
    if (m_reader.Truncated())
        LogMessage(llWarning, "%s is cut short; playing its %u complete frames", path.c_str(), m_reader.Frames());
    if (!m_player.Open(callbacks)) {
        m_error = path + ": " + m_player.Error();
        return false;
    }
    // The first frame is played ahead until the class stage measures, so that the areas and
    // points have the values of the recording's own first frame.
    for (int i = 0; i < kClassStageWarmUp; ++i)
        if (!m_player.Play(m_reader.FirstIntact())) {
            m_error = path + ": " + m_player.Error();
            return false;
        }
    m_request = m_player.TableRequest();
    return true;
}

FrameSession::Frame RecordingSession::Say(Frame frame, const std::string& message) {
    m_error = message;
    return frame;
}

std::string RecordingSession::Ended() const {
    std::string words =
        m_path + ": the recording ended after " + std::to_string(m_played) + (m_played == 1 ? " frame" : " frames");
    if (m_skipped > 0)
        words += "; " + std::to_string(m_skipped) + (m_skipped == 1 ? " damaged frame was" : " damaged frames were") +
                 " skipped";
    return words;
}

void RecordingSession::SkipDamaged() {
    for (; m_next < m_reader.Frames() && m_reader.Damaged(m_next); ++m_next) {
        LogMessage(llWarning, "%s: frame %u is damaged and skipped", m_path.c_str(), m_next);
        ++m_skipped;
    }
}

FrameSession::Frame RecordingSession::NextWithin(uint32_t timeoutMs) {
    SkipDamaged();
    if (m_next >= m_reader.Frames()) return Say(Frame::Ended, Ended());
    if (!WaitFor(m_next, timeoutMs)) return Say(Frame::Late, "no frame within " + std::to_string(timeoutMs) + " ms");
    const uint32_t index = m_next++;
    if (!m_player.Play(index)) {
        ++m_skipped;
        return Say(Frame::Refused, m_path + ": " + m_player.Error());
    }
    ++m_played;
    return Frame::Processed;
}

// Frames are due one interval apart from the first one played. A reader that fell behind by more
// than a frame starts the count again from now, so that the frames it missed do not follow at once.
bool RecordingSession::WaitFor(uint32_t index, uint32_t timeoutMs) {
    if (!m_realTime) return true;
    const Clock::time_point now = Clock::now();
    const std::chrono::nanoseconds interval(m_reader.Header().frame.AvgTimePerFrame * 100);
    const Clock::time_point due = m_paceStart + static_cast<int64_t>(index - m_paceIndex) * interval;
    if (!m_paced || now > due + interval) {
        m_paced = true;
        m_paceStart = now;
        m_paceIndex = index;
        return true;
    }
    if (due - now > std::chrono::milliseconds(timeoutMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    std::this_thread::sleep_until(due);
    return true;
}

double RecordingSession::FrameRate() const {
    const int64_t interval = m_reader.Header().frame.AvgTimePerFrame;
    return interval > 0 ? 1e7 / static_cast<double>(interval) : 0.0;
}

bool RecordingSession::SetEmissivity(float emissivity, float surroundings) {
    return ChangeTable(m_player.Chain(), &m_request, emissivity, surroundings, m_player.TableRequest().TempAmbient,
                       &m_error);
}
