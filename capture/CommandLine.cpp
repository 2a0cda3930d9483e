/*
 * Runs a program's command line through handlers registered beforehand, then checks the camera
 * settings and output paths before work starts. Switch, Value and CameraOptions fill m_entries;
 * Parse turns that list into a getopt_long table and calls the handler of each option it meets, so
 * registration comes first. The checks need the values that the handlers stored, so they follow
 * Parse. Parse and the checks answer with Proceed when the program may go on, and with another
 * code when it should end. The stop signals are separate: a handler notes the signal's number for
 * the program to poll.
 */
#include "CommandLine.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "Imager.h"
#include "KitVersion.h"
#include "OutputFile.h"

namespace {

// getopt_long's code of the first option of the table; help and version have codes below it.
constexpr int kFirstOption = 256;
constexpr int kVersion = 1;

// Zero until a stop signal comes. The type is one that the language lets a signal handler write
// while the interrupted code reads it.
volatile sig_atomic_t g_stopSignal = 0;

void NoteStop(int signal) { g_stopSignal = signal; }

}  // namespace

const char* const CommandLine::CameraHelp =
    "  --config FILE.xml  a real camera's optics and range, as for imager_example\n"
    "  --cali-dir DIR     the camera's calibration: Cali-<serial>.xml and its range files (default\n"
    "                     /usr/lib/imager/Cali; the format definitions, Formats.def, are read\n"
    "                     from /usr/lib/imager)\n"
    "  --config-dir DIR   where the camera's state is kept: its flag offsets and difference image\n"
    "                     (default $XDG_STATE_HOME/imager, or ~/.local/state/imager)\n"
    "  --virtual          the built-in virtual camera instead of a real one; it brings its own\n"
    "                     configuration and calibration (no --config)\n";

// The name is kept as a pointer, so its string must outlive this object.
CommandLine::CommandLine(const char* program, std::string help) : m_program(program), m_help(std::move(help)) {}

// The wrapped handler returns an empty string, which Parse takes as accepted; a switch cannot
// refuse.
void CommandLine::Switch(const char* name, std::function<void()> set) {
    m_entries.push_back({name, false, [set](const char*) {
                             set();
                             return std::string();
                         }});
}

void CommandLine::Value(const char* name, Handler take) { m_entries.push_back({name, true, std::move(take)}); }

// The handlers keep the pointer, so the options must live until Parse has returned.
void CommandLine::CameraOptions(CameraSession::Options* options) {
    Switch("virtual", [options] { options->virtualCamera = true; });
    const auto text = [](std::string* target) {
        return [target](const char* value) {
            *target = value;
            return std::string();
        };
    };
    Value("config", text(&options->configFile));
    Value("cali-dir", text(&options->caliDirectory));
    Value("config-dir", text(&options->configDirectory));
}

int CommandLine::Parse(int argc, char** argv, std::vector<std::string>* operands) {
    std::vector<option> table;
    // An option's code is kFirstOption plus its index, so code 258 leads back to m_entries[2]. The
    // table borrows the names' characters, so handlers must not register further options during
    // Parse.
    for (size_t i = 0; i < m_entries.size(); ++i)
        table.push_back({m_entries[i].name.c_str(), m_entries[i].hasValue ? required_argument : no_argument, nullptr,
                         kFirstOption + static_cast<int>(i)});
    table.push_back({"help", no_argument, nullptr, 'h'});
    table.push_back({"version", no_argument, nullptr, kVersion});
    // getopt_long finds the end of the table by this all-zero entry.
    table.push_back({nullptr, 0, nullptr, 0});
    // The messages are the program's own; 0 starts getopt afresh.
    opterr = 0;
    optind = 0;
    for (;;) {
        // The leading colon makes a missing value come back as ':' and not as '?', so the two
        // errors get different messages.
        const int code = getopt_long(argc, argv, ":h", table.data(), nullptr);
        if (code == -1) break;
        const char* argument = argv[optind - 1];
        if (code == 'h') {
            std::fputs(m_help.c_str(), stdout);
            return Done;
        }
        if (code == kVersion) {
            std::printf("%s (thermal imager kit) %s\n", m_program, IMGPROC_VERSION);
            return Done;
        }
        if (code == ':') return Usage(std::string(argument) + " needs a value");
        // For a known long option given an unwanted value, as in --virtual=1, getopt_long leaves
        // that option's code in optopt; an unknown long option leaves 0 and an unknown letter its
        // character, both below kFirstOption.
        if (code == '?')
            return Usage(optopt >= kFirstOption ? "--" + m_entries[optopt - kFirstOption].name + " takes no value"
                                                : std::string("unknown option ") + argument);
        // Handlers run in command line order, so those before a refused option have already stored
        // their values. For a switch optarg is null.
        const std::string why = m_entries[code - kFirstOption].take(optarg);
        if (!why.empty()) return Usage(why);
    }
    // Operands are appended; what the vector held before stays.
    for (int i = optind; i < argc; ++i) operands->push_back(argv[i]);
    return Proceed;
}

int CommandLine::CheckCamera(const CameraSession::Options& options) const {
    if (options.virtualCamera && !options.configFile.empty())
        return Usage("--config is for a real camera: the virtual camera brings its own");
    if (!options.virtualCamera && options.configFile.empty())
        return Usage("a real camera needs --config FILE.xml (or use --virtual)");
    struct stat st {};
    if (!options.caliDirectory.empty() && (stat(options.caliDirectory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return Fail("--cali-dir " + options.caliDirectory + ": no such folder");
    // The remaining checks read the configuration file, which a virtual camera does not have.
    if (options.virtualCamera) return Proceed;
    const char* file = options.configFile.c_str();
    // Tried before the parser so that the message can carry the system's reason.
    if (access(file, R_OK) != 0) return Fail("configuration file " + options.configFile + ": " + std::strerror(errno));
    int32_t fov = 0;
    float min = 0, max = 0;
    // The kit's log has said what is wrong in it.
    if (!calorix::Imager::readConfiguration(file, &fov, &min, &max))
        return Fail("configuration file " + options.configFile +
                    " needs <imager> with <fov> and <temperature> with <min> and <max>");
    return Proceed;
}

int CommandLine::CheckOutputs(const std::vector<std::string>& paths, bool replace) const {
    std::set<std::string> seen;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        // Paths are compared as text, and empty ones, meaning no such output, were skipped above.
        if (!seen.insert(path).second)
            return Usage(OutputFile::IsStandardOutput(path) ? std::string("only one output can go to standard output")
                                                            : path + " is given for two outputs");
        const std::string why = OutputFile::Check(path, replace);
        if (!why.empty()) return Fail(why);
    }
    return Proceed;
}

int CommandLine::Fail(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", m_program, message.c_str());
    return Failed;
}

int CommandLine::Usage(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", m_program, message.c_str(), m_program);
    return BadArguments;
}

// Takes decimal digits only: no sign, space or empty text. On failure *value keeps what it had.
bool CommandLine::ParseCount(const char* text, uint64_t max, uint64_t* value) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests v * 10 + digit against max without computing it, so nothing wraps. With max 255
        // and v 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6 gives 24 and is
        // refused. Checking digit > max first keeps the subtraction from going below zero.
        if (digit > max || v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// Requiring a leading digit shuts out what strtod would accept by itself: spaces, signs, "inf" and
// "nan". An exponent still passes, so "1e3" is 1000, but 86400 and above is refused.
bool CommandLine::ParseSeconds(const char* text, double* value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0 || v >= 86400) return false;
    *value = v;
    return true;
}

void CommandLine::CatchStopSignals() {
    // Zeroed flags leave out SA_RESTART, so a blocking call that the signal interrupts can fail
    // with EINTR instead of resuming, and its caller gets to look at the flag.
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Returns a reference, so a caller that holds it sees a signal that arrives later.
const volatile sig_atomic_t& CommandLine::StopSignal() { return g_stopSignal; }
