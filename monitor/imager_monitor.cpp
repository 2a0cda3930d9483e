// imager_monitor: the monitoring service. Runs the cameras of its configuration file, publishes
// their status, measurements and alarms to an MQTT broker and, where configured, streams their
// pictures over RTSP; as a systemd service of Type=notify, it tells systemd when it is ready,
// reloading and stopping. SIGHUP reloads the file (a file that cannot be used keeps the one in
// use), SIGTERM and SIGINT end it with every camera published offline.
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <systemd/sd-daemon.h>

#include "ConfigReader.h"
#include "KitVersion.h"
#include "Log.h"
#include "MonitorService.h"

namespace {

constexpr const char* kProgram = "imager_monitor";
constexpr const char* kHelp =
    "Usage: imager_monitor [--virtual] CONFIG.toml\n"
    "       imager_monitor --check CONFIG.toml\n"
    "Runs the cameras of the configuration file and publishes their status, measurements and\n"
    "alarms to its MQTT broker, and their pictures over RTSP where configured (docs/monitoring.md).\n"
    "\n"
    "  --check         check the configuration file and exit: 0 when it can be used, 1 with the\n"
    "                  file, line and key of the first fault on standard error\n"
    "  --virtual       every camera of the file is a virtual camera (to try a configuration\n"
    "                  without the cameras)\n"
    "  -h, --help      this help\n"
    "  --version       the kit's version\n"
    "\n"
    "Signals: SIGHUP reloads the file, SIGTERM and SIGINT stop the service.\n"
    "Exit status: 0 when stopped by a signal or the file is good, 1 on a failure, 2 on bad arguments.\n";

int Usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

// Under systemd each line carries its priority for the journal; elsewhere, the program's name.
void Log(TLogLevel level, const char* message, void*) {
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    static const char* const names[] = {"error", "warning", "info", "debug"};
    static const int priorities[] = {3, 4, 6, 7};
    const int l = level < llError ? 0 : level > llDebug ? 3 : level;
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", priorities[l], message);
    else
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, names[l], message);
}

int Serve(const std::string& file, bool allVirtual) {
    MonitorConfig config;
    std::string error;
    if (!ConfigReader::Load(file, &config, &error)) return Fail(error);
    // The signals are taken here, by this thread alone: every thread started from now on has
    // them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    MonitorService service(allVirtual);
    if (!service.Start(config, &error)) {
        service.Stop("the service could not start: " + error);
        return Fail(error);
    }
    LogMessage(llInfo, "running %zu camera(s) from %s", config.cameras.size(), file.c_str());
    sd_notify(0, "READY=1\nSTATUS=running");
    while (true) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal != SIGHUP) break;
        sd_notify(0, "RELOADING=1");
        MonitorConfig next;
        if (!ConfigReader::Load(file, &next, &error)) {
            LogMessage(llError, "reload refused, the configuration in use stays: %s", error.c_str());
            sd_notifyf(0, "READY=1\nSTATUS=reload refused: %s", error.c_str());
            continue;
        }
        if (!service.Reload(next, &error)) LogMessage(llError, "reload: %s", error.c_str());
        LogMessage(llInfo, "reloaded %s", file.c_str());
        sd_notify(0, "READY=1\nSTATUS=running");
    }
    sd_notify(0, "STOPPING=1");
    LogMessage(llInfo, "stopping");
    service.Stop("the service stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    SetLogHandler(Log, nullptr);
    const option options[] = {{"check", no_argument, nullptr, 'c'},
                              {"virtual", no_argument, nullptr, 'v'},
                              {"help", no_argument, nullptr, 'h'},
                              {"version", no_argument, nullptr, 'V'},
                              {nullptr, 0, nullptr, 0}};
    bool check = false, allVirtual = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
        switch (c) {
            case 'c': check = true; break;
            case 'v': allVirtual = true; break;
            case 'h': std::fputs(kHelp, stdout); return 0;
            case 'V': std::printf("%s (thermal imager kit) %s\n", kProgram, IMGPROC_VERSION); return 0;
            default: return Usage(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (optind != argc - 1) return Usage(optind == argc ? "no configuration file given" : "one configuration file only");
    const std::string file = argv[optind];
    if (!check) return Serve(file, allVirtual);
    MonitorConfig config;
    std::string error;
    if (!ConfigReader::Load(file, &config, &error)) return Fail(error);
    std::printf("%s: %zu camera(s), broker %s:%u\n", file.c_str(), config.cameras.size(), config.broker.host.c_str(),
                config.broker.port);
    return 0;
}
