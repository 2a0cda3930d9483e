// The kit's one way of saying something: every message of the library goes through LogMessage,
// with a level. A program sends the messages to its own handler, lowers or raises the level, or
// silences them; by default they go to standard error, never to standard output.
#ifndef IMGPROC_LOG_H
#define IMGPROC_LOG_H

#include <cstdint>

enum TLogLevel : int32_t { llError = 0, llWarning = 1, llInfo = 2, llDebug = 3 };

// Receives one message without its line end. Called under the logging lock: it must not log.
typedef void (*fpOnLog)(TLogLevel level, const char* message, void* user);

// Messages above maxLevel are dropped; llInfo by default. A level below llError silences all.
void SetLogLevel(int32_t maxLevel);
// Null restores the default handler, which writes "imgproc <level>: <message>" lines to standard
// error.
void SetLogHandler(fpOnLog handler, void* user);
// printf-style; the text is cut at 1023 bytes.
void LogMessage(TLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
