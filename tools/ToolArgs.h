// What the command-line tools share in reading their arguments and reporting: strict numbers,
// the version line, and messages on standard error in the form "program: message".
#ifndef IMGPROC_TOOLS_TOOLARGS_H
#define IMGPROC_TOOLS_TOOLARGS_H

#include <cstdint>
#include <string>

namespace tool_args {

// A whole number from 0 to max written with digits only (no sign, no spaces).
bool ParseCount(const char* text, uint64_t max, uint64_t* value);
// A non-negative decimal number of seconds below a day.
bool ParseSeconds(const char* text, double* value);
// --help prints help and --version "program (thermal imager kit) 1.0.0" on standard output; true
// when the argument was one of them (the tool then ends with status 0).
bool AnswerInfoOption(const char* argument, const char* program, const char* help);
// The help lines of --cali-dir and --config-dir, for the tools that open a camera: what is read
// from where, and where the camera's state goes.
extern const char* const kCameraFoldersHelp;
// "program: message" on standard error; returns the exit status for a failure (1).
int Fail(const char* program, const std::string& message);
// A usage error: the message and a pointer to --help; returns the exit status for it (2).
int Usage(const char* program, const std::string& message);

}  // namespace tool_args

#endif
