/*
 * Formats each message into a local buffer and passes it to the one current handler. The level is
 * an atomic checked without the lock, while handler and user pointer are swapped and used together
 * under g_logMutex.
 */
#include "Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

void ToStandardError(TLogLevel level, const char* message, void*) {
    static const char* const kLevels[] = {"error", "warning", "info", "debug"};
    std::fprintf(stderr, "imgproc %s: %s\n", kLevels[level], message);
}

std::mutex g_logMutex;
fpOnLog g_handler = ToStandardError;
void* g_user = nullptr;
std::atomic<int32_t> g_maxLevel{llInfo};

}  // namespace

void SetLogLevel(int32_t maxLevel) { g_maxLevel.store(maxLevel); }

void SetLogHandler(fpOnLog handler, void* user) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_handler = handler != nullptr ? handler : ToStandardError;
    g_user = handler != nullptr ? user : nullptr;
}

void LogMessage(TLogLevel level, const char* format, ...) {
    // The range test also keeps the index into kLevels within 0 to 3.
    if (level < llError || level > llDebug || level > g_maxLevel.load()) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_handler(level, text, g_user);
}
