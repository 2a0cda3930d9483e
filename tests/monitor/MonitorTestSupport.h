// What the monitoring service's tests share: a real mosquitto broker of the test's own on
// 127.0.0.1 at a free port (stopped and started again at will), a real MQTT subscriber that keeps
// every message with its arrival time, the service run in the test's process from a configuration
// text, and the built program run as a child process.
#ifndef IMGPROC_TESTS_MONITORTESTSUPPORT_H
#define IMGPROC_TESTS_MONITORTESTSUPPORT_H

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include "ConfigReader.h"
#include "MonitorService.h"
#include "Scene.h"
#include "VirtualCameraRegistry.h"
#include "support/TempDir.h"

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// A TCP port of 127.0.0.1 that nothing listens on now.
inline uint16_t FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error("no free port");
    close(s);
    return ntohs(a.sin_port);
}

// A child process; killed with SIGKILL if still running at the end of the scope.
class Child {
public:
    Child() = default;
    explicit Child(const std::vector<std::string>& argv, const std::string& output = "/dev/null") { Run(argv, output); }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Run(const std::vector<std::string>& argv, const std::string& output) {
        m_pid = fork();
        if (m_pid == 0) {
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            FILE* out = freopen(output.c_str(), "a", stderr);
            if (out != nullptr) dup2(fileno(stderr), STDOUT_FILENO);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    pid_t Pid() const { return m_pid; }
    // Sends the signal and waits at most `seconds` for the end; the exit status, or -1.
    int Stop(int signal = SIGTERM, double seconds = 10.0) {
        if (m_pid <= 0) return -1;
        kill(m_pid, signal);
        return Wait(seconds);
    }
    int Wait(double seconds) {
        const auto until = SteadyClock::now() + std::chrono::duration<double>(seconds);
        int status = 0;
        while (SteadyClock::now() < until) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
};

// The Debian package's broker, its own configuration in a scratch directory, no persistence: a
// restart forgets the retained messages, as a broker that lost its disk does.
class Broker {
public:
    explicit Broker(const std::string& extra = "") : m_port(FreePort()) {
        m_config = m_dir.Write("mosquitto.conf", "listener " + std::to_string(m_port) +
                                                     " 127.0.0.1\nallow_anonymous true\n" + extra);
        Start();
    }
    uint16_t Port() const { return m_port; }
    // What the broker said.
    std::string Log() const {
        std::string text;
        ReadFileBounded(m_dir.File("broker.log"), 1 << 20, &text);
        return text;
    }
    void Start() {
        m_child = std::make_unique<Child>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", m_config},
                                          m_dir.File("broker.log"));
        // Listening once a client can connect.
        const auto until = SteadyClock::now() + std::chrono::seconds(5);
        while (SteadyClock::now() < until && !Listening()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void Stop() { m_child.reset(); }

private:
    bool Listening() const {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }

    TempDir m_dir;
    uint16_t m_port;
    std::string m_config;
    std::unique_ptr<Child> m_child;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained;
    SteadyClock::time_point arrived;
    std::chrono::system_clock::time_point wall;
    Json Body() const { return payload.empty() ? Json() : Json::parse(payload); }
};

// A subscriber of a topic filter, connected with libmosquitto; it reconnects by itself.
class Subscriber {
public:
    Subscriber(uint16_t port, const std::string& filter, const std::string& host = "127.0.0.1") : m_filter(filter) {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_client, [](mosquitto* m, void* self, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->m_filter.c_str(), 1);
        });
        mosquitto_message_callback_set(m_client, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->m_mutex);
            s->m_messages.push_back({m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen),
                                     m->retain, SteadyClock::now(), std::chrono::system_clock::now()});
            s->m_wake.notify_all();
        });
        mosquitto_reconnect_delay_set(m_client, 1, 1, false);
        mosquitto_connect(m_client, host.c_str(), port, 10);
        mosquitto_loop_start(m_client);
    }
    ~Subscriber() {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, true);
        mosquitto_destroy(m_client);
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<Message> On(const std::string& topic) {
        std::vector<Message> out;
        for (Message& m : Messages())
            if (m.topic == topic) out.push_back(m);
        return out;
    }
    // Waits at most `seconds` for the messages to satisfy the condition.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done, double seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(m_messages); });
    }
    // Waits for a message on the topic whose body satisfies the condition; its index, or -1.
    int WaitForMessage(const std::string& topic, const std::function<bool(const Json&)>& match, double seconds,
                       size_t from = 0) {
        int found = -1;
        WaitFor(
            [&](const std::vector<Message>& all) {
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i].topic == topic && !all[i].payload.empty() && match(Json::parse(all[i].payload))) {
                        found = static_cast<int>(i);
                        return true;
                    }
                return false;
            },
            seconds);
        return found;
    }

private:
    std::string m_filter;
    mosquitto* m_client = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Message> m_messages;
};

// The broker's part of a configuration for a test's broker, with a short interval.
inline std::string BrokerPart(uint16_t port, const std::string& prefix = "test", double interval = 0.1) {
    return "topic_prefix = \"" + prefix + "\"\npublish_interval = " + std::to_string(interval) +
           "\n[broker]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n";
}

inline MonitorConfig ParseConfig(const std::string& text) {
    MonitorConfig config;
    std::string error;
    if (!ConfigReader::Parse(text, "test.toml", &config, &error)) throw std::runtime_error(error);
    return config;
}

// The service on a configuration text, for the life of a scope.
class RunningService {
public:
    explicit RunningService(const std::string& text) {
        std::string error;
        if (!m_service.Start(ParseConfig(text), &error)) throw std::runtime_error(error);
    }
    ~RunningService() { m_service.Stop("the test ended"); }
    MonitorService& Service() { return m_service; }

private:
    MonitorService m_service;
};

constexpr double kFrameUnits = 1e7;

// Seconds of the wall clock since the epoch of the service's "time" ("2024-05-01T12:00:00.125Z").
inline double WallSeconds(const std::string& iso) {
    std::tm t{};
    int ms = 0;
    if (sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec,
               &ms) != 7)
        return NAN;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<double>(timegm(&t)) + ms / 1000.0;
}

inline double WallSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// The tests' crossing camera: a disc at 60 degrees C of a tenth of the picture's height in radius
// crossing a 25-degree background from left to right at `speed` widths per second, and the area
// "gate" of 4 x 4 pixels on its path with an alarm above 40 degrees (hysteresis 2) and the alarm's
// further options.
struct Crossing {
    static constexpr tcap_rect Gate{70, 58, 74, 62};
    double speed;

    std::string Camera(const std::string& name, const std::string& alarmOptions, const std::string& extra = "") const {
        return "[[cameras]]\nname = \"" + name + "\"\nvirtual = true\n" + extra +
               "[cameras.scene]\nbackground = 25.0\ncrossing = [ { y = 0.5, radius = 0.1, celsius = 60.0, speed = " +
               std::to_string(speed) + " } ]\n[[cameras.areas]]\nname = \"gate\"\nrect = [70, 58, 74, 62]\n" +
               "alarm = { above = 40.0, hysteresis = 2.0" + alarmOptions + " }\n";
    }
    // The scene's temperature at a pixel, and its mean over the gate, at a frame time.
    double At(int32_t x, int32_t y, double seconds) const {
        return Scene::MovingObject(Scene::Uniform(25.0), 60.0, 0.5, 0.1, speed).Temperature({x, y, 160, 120, seconds});
    }
    double GateMean(double seconds) const {
        const Scene scene = Scene::MovingObject(Scene::Uniform(25.0), 60.0, 0.5, 0.1, speed);
        double sum = 0;
        for (int32_t y = Gate.top; y < Gate.bottom; ++y)
            for (int32_t x = Gate.left; x < Gate.right; ++x) sum += scene.Temperature({x, y, 160, 120, seconds});
        return sum / ((Gate.right - Gate.left) * (Gate.bottom - Gate.top));
    }
};

// The registered virtual camera of a serial, or null.
inline std::shared_ptr<VirtualCamera> VirtualBySerial(uint32_t serial) {
    for (const auto& camera : VirtualCameraRegistry::Cameras())
        if (camera->SerialNumber() == serial) return camera;
    return nullptr;
}

#endif
