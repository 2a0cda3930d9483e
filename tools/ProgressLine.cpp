/*
 * Redraws one line on standard error from its start with a carriage return, remembering the last
 * text's length to blank what is left of it and its time to hold back redraws.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cstdio>

#include "Linux_IO.h"

namespace {

constexpr int32_t kPeriodMs = 500;

}  // namespace

ProgressLine::ProgressLine() : m_on(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::Show(const std::string& text) {
    // The first text after End() is drawn at once, because m_shown is false then.
    if (m_on && m_shown && TimeDiff(timeGetTime(), m_lastShown) < kPeriodMs) return;
    ShowNow(text);
}

void ProgressLine::ShowNow(const std::string& text) {
    if (!m_on) return;
    // Blanks over what a longer text before left on the line.
    const std::string blanks(m_length > text.size() ? m_length - text.size() : 0, ' ');
    std::fprintf(stderr, "\r%s%s", text.c_str(), blanks.c_str());
    std::fflush(stderr);
    m_shown = true;
    m_length = text.size();
    m_lastShown = timeGetTime();
}

void ProgressLine::End() {
    if (!m_shown) return;
    std::fputc('\n', stderr);
    m_shown = false;
    m_length = 0;
}

void ProgressLine::Finish(const std::string& text) {
    ShowNow(text);
    End();
}
