// The command line of the kit's programs, the same in every one: options read with getopt_long
// (--name value, --name=value, -h), --help and --version answered on standard output, numbers
// read strictly, and messages on standard error as one line "program: message", with the exit
// statuses 0 done, 1 failed, 2 bad arguments. The options of the programs that open a camera, the
// checks of their camera settings and their outputs before any camera is searched, and the
// handling of Ctrl+C are here as well.
#ifndef IMGPROC_CAPTURE_COMMANDLINE_H
#define IMGPROC_CAPTURE_COMMANDLINE_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CameraSession.h"

class CommandLine {
public:
    static constexpr int Done = 0;
    static constexpr int Failed = 1;
    static constexpr int BadArguments = 2;
    // What Parse and the checks return when the program goes on.
    static constexpr int Proceed = -1;

    // Takes an option's value (null for an option without one); returns why it is refused, or an
    // empty text.
    using Handler = std::function<std::string(const char* value)>;

    // The help lines of the camera options (--virtual, --config, --cali-dir, --config-dir).
    static const char* const CameraHelp;

    CommandLine(const char* program, std::string help);

    // An option without a value (--json) and one with a value (--frames N).
    void Switch(const char* name, std::function<void()> set);
    void Value(const char* name, Handler take);
    // --virtual, --config FILE.xml, --cali-dir DIR, --config-dir DIR.
    void CameraOptions(CameraSession::Options* options);

    // Reads the arguments into the options and the operands (the other arguments, "-" among
    // them) in order. Proceed, or the status to end with: Done after --help or --version,
    // BadArguments after a message.
    int Parse(int argc, char** argv, std::vector<std::string>* operands);

    // Before any camera is searched: --config only, and always, for a real camera, the file
    // readable and naming the optics and range, the calibration folder there. Proceed, or the
    // status after a message.
    int CheckCamera(const CameraSession::Options& options) const;
    // Before anything is begun: each output can be written (OutputFile::Check), standard output
    // at most once, no file twice. Empty paths are outputs not asked for.
    int CheckOutputs(const std::vector<std::string>& paths, bool replace) const;

    // "program: message" on standard error; Failed.
    int Fail(const std::string& message) const;
    // The message and a pointer to --help; BadArguments.
    int Usage(const std::string& message) const;
    const char* Program() const { return m_program; }

    // A whole number from 0 to max in decimal digits only (no sign, no blanks).
    static bool ParseCount(const char* text, uint64_t max, uint64_t* value);
    // A non-negative decimal number of seconds below a day.
    static bool ParseSeconds(const char* text, double* value);

    // Ctrl+C (SIGINT) and SIGTERM set StopSignal() to the signal's number, so that a program ends
    // its work cleanly; it then ends with StoppedStatus(), as the shell shows a program that the
    // signal ended (130 for Ctrl+C).
    static void CatchStopSignals();
    static const volatile sig_atomic_t& StopSignal();
    static int StoppedStatus() { return 128 + StopSignal(); }

private:
    struct Entry {
        std::string name;
        bool hasValue;
        Handler take;
    };

    const char* m_program;
    std::string m_help;
    std::vector<Entry> m_entries;
};

#endif
