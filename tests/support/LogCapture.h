// Collects the kit's log messages for the life of a scope, in place of standard error.
#ifndef TESTS_SUPPORT_LOGCAPTURE_H
#define TESTS_SUPPORT_LOGCAPTURE_H

#include <string>
#include <vector>

#include "Log.h"

class LogCapture {
public:
    struct Line {
        TLogLevel level;
        std::string text;
    };

    LogCapture() { SetLogHandler(&LogCapture::Collect, this); }
    ~LogCapture() { SetLogHandler(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Line>& Lines() const { return m_lines; }
    // All messages, one a line.
    std::string Text() const {
        std::string all;
        for (const Line& l : m_lines) all += l.text + "\n";
        return all;
    }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    static void Collect(TLogLevel level, const char* message, void* user) {
        static_cast<LogCapture*>(user)->m_lines.push_back({level, message});
    }
    std::vector<Line> m_lines;
};

#endif
