// A tool's progress on a terminal: one line on standard error, drawn over itself at most twice a
// second. Off a terminal (a log, a pipe) it shows nothing.
#ifndef IMGPROC_TOOLS_PROGRESSLINE_H
#define IMGPROC_TOOLS_PROGRESSLINE_H

#include <cstdint>
#include <string>

class ProgressLine {
public:
    // On when standard error is a terminal.
    ProgressLine();
    explicit ProgressLine(bool on) : m_on(on) {}
    bool On() const { return m_on; }
    // Shows the text unless the line was drawn less than half a second ago.
    void Show(const std::string& text);
    // Shows the text at once.
    void ShowNow(const std::string& text);
    // Ends the line shown, so that what follows on standard error starts a line of its own.
    void End();
    // Shows the final text and ends the line.
    void Finish(const std::string& text);

private:
    bool m_on;
    bool m_shown = false;
    uint32_t m_lastShown = 0;
    size_t m_length = 0;
};

#endif
