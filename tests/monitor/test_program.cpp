// The program as systemd runs it: it tells systemd on its notify socket that it is ready,
// reloading and stopping; SIGHUP with a changed area measures the new area, SIGHUP with a broken
// file keeps the configuration in use and says why; SIGTERM publishes every camera offline and
// ends with status 0.
#include <sys/un.h>

#include <fstream>

#include "MonitorTestSupport.h"

namespace {

// A datagram socket in the place of systemd's notify socket.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("no notify socket");
        timeval t{0, 100000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~NotifySocket() { close(m_fd); }
    // Waits for a datagram holding the text.
    bool Expect(const std::string& text, double seconds) {
        const auto until = SteadyClock::now() + std::chrono::duration<double>(seconds);
        char buffer[4096];
        while (SteadyClock::now() < until) {
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) m_seen += std::string(buffer, static_cast<size_t>(n)) + "\n";
            if (m_seen.find(text) != std::string::npos) {
                m_seen.erase(0, m_seen.find(text) + text.size());
                return true;
            }
        }
        return false;
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::string m_seen;
};

std::string Camera(const char* rect) {
    return std::string(R"(
[[cameras]]
name = "press"
virtual = true
[cameras.scene]
background = 25.0
discs = [ { x = 0.25, y = 0.5, radius = 0.15, celsius = 60.0 } ]
[[cameras.areas]]
name = "watch"
rect = )") + rect + R"(
alarm = { above = 40.0 }
)";
}

}  // namespace

TEST(Program, ReloadsOnHangupAndEndsCleanlyOnTerm) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/#");
    TempDir dir;
    const std::string file = dir.Write("monitor.toml", BrokerPart(broker.Port()) + Camera("[100, 20, 110, 30]"));
    const std::string log = dir.File("log.txt");
    NotifySocket notify(dir.File("notify"));
    setenv("NOTIFY_SOCKET", dir.File("notify").c_str(), 1);
    Child service({IMAGER_MONITOR_PATH, file}, log);
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(notify.Expect("READY=1", 20.0)) << "systemd not told it is ready";
    const std::string measurements = "test/press/measurements";
    const auto mean = [](double value) {
        return [value](const Json& j) { return std::fabs(j["areas"][0]["mean"].get<double>() - value) < 0.3; };
    };
    ASSERT_GE(bus.WaitForMessage(measurements, mean(25.0), 10.0), 0);

    // The area moved onto the hot disc: measured there, and in alarm.
    dir.Write("monitor.toml", BrokerPart(broker.Port()) + Camera("[36, 56, 44, 64]"));
    kill(service.Pid(), SIGHUP);
    ASSERT_TRUE(notify.Expect("RELOADING=1", 5.0));
    ASSERT_TRUE(notify.Expect("READY=1", 5.0));
    const size_t reloaded = bus.Messages().size();
    ASSERT_GE(bus.WaitForMessage(measurements, mean(60.0), 5.0, reloaded), 0) << "the changed area is not measured";
    ASSERT_GE(bus.WaitForMessage("test/press/alarms/watch", [](const Json& j) { return j["state"] == "in"; }, 5.0), 0);
    EXPECT_TRUE(bus.On("test/press/status").back().Body()["state"] == "online") << "the camera went offline";

    // A broken file: refused with its line, the configuration in use goes on.
    const std::string broken = BrokerPart(broker.Port()) + Camera("[36, 56, 44]");
    dir.Write("monitor.toml", broken);
    kill(service.Pid(), SIGHUP);
    ASSERT_TRUE(notify.Expect("STATUS=reload refused", 5.0));
    const size_t refused = bus.Messages().size();
    ASSERT_GE(bus.WaitForMessage(measurements, mean(60.0), 5.0, refused), 0) << "the service stopped measuring";
    std::string text;
    ReadFileBounded(log, 1 << 20, &text);
    const auto line = std::count(broken.begin(), broken.begin() + broken.find("rect ="), '\n') + 1;
    EXPECT_NE(text.find("reload refused, the configuration in use stays: " + file + ":" + std::to_string(line) +
                        ": cameras[0].areas[0].rect: expected an array of 4 whole numbers"),
              std::string::npos)
        << text;

    // The end: offline with the reason, status 0, systemd told.
    EXPECT_EQ(service.Stop(SIGTERM, 10.0), 0);
    EXPECT_TRUE(notify.Expect("STOPPING=1", 1.0));
    const auto status = bus.On("test/press/status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().Body()["state"], "offline");
    EXPECT_EQ(status.back().Body()["reason"], "the service stopped");
}

TEST(Program, HelpAndVersion) {
    TempDir dir;
    const std::string out = dir.File("out.txt");
    Child help({IMAGER_MONITOR_PATH, "--help"}, out);
    EXPECT_EQ(help.Wait(10), 0);
    Child version({IMAGER_MONITOR_PATH, "--version"}, out);
    EXPECT_EQ(version.Wait(10), 0);
    Child none({IMAGER_MONITOR_PATH}, out);
    EXPECT_EQ(none.Wait(10), 2);
    std::string text;
    ReadFileBounded(out, 1 << 20, &text);
    EXPECT_NE(text.find("Usage: imager_monitor [--virtual] CONFIG.toml"), std::string::npos) << text;
    EXPECT_NE(text.find("imager_monitor (thermal imager kit) " KIT_VERSION), std::string::npos) << text;
    EXPECT_NE(text.find("imager_monitor: no configuration file given (see --help)"), std::string::npos) << text;
}

// --virtual: the cameras of the file, serials and all, are virtual cameras.
TEST(Program, VirtualOptionRunsTheFilesCameras) {
    Broker broker;
    Subscriber bus(broker.Port(), "test/#");
    TempDir dir;
    const std::string file = dir.Write("monitor.toml", BrokerPart(broker.Port()) +
                                                           "[[cameras]]\nname = \"door\"\nserial = 40001\n");
    Child service({IMAGER_MONITOR_PATH, "--virtual", file}, dir.File("log.txt"));
    const int online = bus.WaitForMessage("test/door/status", [](const Json& j) { return j["state"] == "online"; }, 20.0);
    ASSERT_GE(online, 0);
    EXPECT_EQ(bus.Messages()[online].Body()["serial"], 40001);
    EXPECT_GE(bus.WaitForMessage("test/door/measurements", [](const Json&) { return true; }, 5.0), 0);
    EXPECT_EQ(service.Stop(SIGINT, 10.0), 0);
}

// The systemd unit as systemd reads it, with the built program in the place of the installed one.
TEST(Program, SystemdUnitVerifies) {
    if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is missing";
    std::string unit;
    ASSERT_EQ(ReadFileBounded(std::string(KIT_SOURCE_DIR) + "/monitor/imager-monitor.service", 1 << 16, &unit), S_OK);
    const std::string installed = "ExecStart=/usr/bin/imager_monitor ";
    ASSERT_NE(unit.find(installed), std::string::npos);
    unit.replace(unit.find(installed), installed.size(), std::string("ExecStart=") + IMAGER_MONITOR_PATH + " ");
    EXPECT_NE(unit.find("Type=notify"), std::string::npos);
    TempDir dir;
    const std::string out = dir.File("out.txt");
    Child verify({"/usr/bin/systemd-analyze", "verify", dir.Write("imager-monitor.service", unit)}, out);
    EXPECT_EQ(verify.Wait(30), 0);
    std::string said;
    ReadFileBounded(out, 1 << 20, &said);
    EXPECT_EQ(said, "") << "systemd finds fault with the unit";
}
