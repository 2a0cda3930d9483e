/*
 * Reads numbers from the command line, answers the two information options and prints error
 * messages. Both parsers must match the whole text and write *value only on success, so a caller's
 * default survives a refusal. Fail and Usage return the exit status, 1 or 2, for the tool to pass
 * on.
 */
#include "ToolArgs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KitVersion.h"

namespace tool_args {

const char* const kCameraFoldersHelp =
    "  --cali-dir DIR     the camera's calibration: Cali-<serial>.xml and its range files (default\n"
    "                     /usr/lib/imager/Cali; the format definitions, Formats.def, are read\n"
    "                     from /usr/lib/imager)\n"
    "  --config-dir DIR   where the camera's state is kept: its flag offsets and difference image\n"
    "                     (default $XDG_STATE_HOME/imager, or ~/.local/state/imager)\n";

bool ParseCount(const char* text, uint64_t max, uint64_t* value) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    // Leading zeros are accepted: with a max of 100, "007" gives 7.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

bool ParseSeconds(const char* text, double* value) {
    // strtod itself would skip leading spaces and take a sign, "inf" or "nan"; requiring a digit
    // first refuses these, and ".5" as well.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // A number too large for a double, such as 1e999, comes back as infinity and is refused here;
    // 86400 itself is already too long.
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0 || v >= 86400) return false;
    *value = v;
    return true;
}

bool AnswerInfoOption(const char* argument, const char* program, const char* help) {
    if (std::strcmp(argument, "--help") == 0) {
        std::fputs(help, stdout);
        return true;
    }
    if (std::strcmp(argument, "--version") == 0) {
        std::printf("%s (thermal imager kit) %s\n", program, IMGPROC_VERSION);
        return true;
    }
    return false;
}

int Fail(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
}

int Usage(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
    return 2;
}

}  // namespace tool_args
