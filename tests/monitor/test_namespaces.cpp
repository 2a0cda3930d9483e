// Several hosts on one machine: three network namespaces of the test's own on one bridge, the
// broker in one, the program with two virtual cameras in each of the other two; a subscriber on one
// of the hosts sees all four cameras' measurements and alarms. Skipped where namespaces cannot be
// made (no root, no iproute2).
#include <fstream>
#include <set>
#include <sstream>

#include "MonitorTestSupport.h"

namespace {

// The test's own addresses, inside its namespaces only (the range set aside for testing).
constexpr const char* kBrokerAddress = "198.18.30.1";

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The namespaces and their links, removed at the end of the scope.
class Hosts {
public:
    Hosts() : m_prefix("i30t" + std::to_string(getpid() % 100000)) {}
    ~Hosts() {
        for (const std::string& ns : m_made) Shell("ip netns del " + ns);
    }
    std::string Name(const std::string& host) const { return m_prefix + host; }
    // The broker's host with the bridge, and two hosts linked to it; false when they cannot be made.
    bool Make() {
        const std::string b = Name("b");
        if (!Add(b) || !Run(b, "ip link set lo up") || !Run(b, "ip link add br0 type bridge") ||
            !Run(b, "ip link set br0 up") || !Run(b, std::string("ip addr add ") + kBrokerAddress + "/24 dev br0"))
            return false;
        for (int i = 1; i <= 2; ++i) {
            const std::string h = Name("h" + std::to_string(i)), v = "v" + std::to_string(i);
            if (!Add(h) || !Run(b, "ip link add " + v + " type veth peer name eth0 netns " + h) ||
                !Run(b, "ip link set " + v + " master br0 up") || !Run(h, "ip link set lo up") ||
                !Run(h, "ip addr add 198.18.30." + std::to_string(i + 1) + "/24 dev eth0") ||
                !Run(h, "ip link set eth0 up"))
                return false;
        }
        return true;
    }

private:
    bool Add(const std::string& ns) {
        if (Shell("ip netns add " + ns) != 0) return false;
        m_made.push_back(ns);
        return true;
    }
    static bool Run(const std::string& ns, const std::string& command) {
        return Shell("ip netns exec " + ns + " " + command) == 0;
    }

    std::string m_prefix;
    std::vector<std::string> m_made;
};

std::string HostConfig(int host) {
    std::string text = std::string("topic_prefix = \"plant\"\npublish_interval = 0.2\n[broker]\nhost = \"") +
                       kBrokerAddress + "\"\nclient_id = \"host" + std::to_string(host) + "\"\n";
    for (const char* camera : {"a", "b"}) text += Crossing{1.0}.Camera("host" + std::to_string(host) + camera, "");
    return text;
}

}  // namespace

TEST(Namespaces, TwoHostsOneBrokerFourCameras) {
    if (access("/usr/bin/mosquitto_sub", X_OK) != 0) GTEST_SKIP() << "mosquitto_sub (mosquitto-clients) is missing";
    Hosts hosts;
    if (!hosts.Make()) GTEST_SKIP() << "network namespaces cannot be made here (root and iproute2 are needed)";
    TempDir dir;
    const std::string broker = dir.Write("broker.conf", std::string("listener 1883 ") + kBrokerAddress +
                                                            "\nallow_anonymous true\n");
    Child mosquitto({"ip", "netns", "exec", hosts.Name("b"), "/usr/sbin/mosquitto", "-c", broker}, dir.File("broker.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string seen = dir.File("seen.txt");
    Child subscriber({"ip", "netns", "exec", hosts.Name("h1"), "/usr/bin/mosquitto_sub", "-h", kBrokerAddress, "-t",
                      "plant/#", "-v"},
                     seen);
    Child first({"ip", "netns", "exec", hosts.Name("h1"), IMAGER_MONITOR_PATH, dir.Write("h1.toml", HostConfig(1))},
                dir.File("h1.log"));
    Child second({"ip", "netns", "exec", hosts.Name("h2"), IMAGER_MONITOR_PATH, dir.Write("h2.toml", HostConfig(2))},
                 dir.File("h2.log"));

    const std::set<std::string> cameras{"host1a", "host1b", "host2a", "host2b"};
    std::set<std::string> measured, alarmed;
    const auto until = SteadyClock::now() + std::chrono::seconds(30);
    while (SteadyClock::now() < until && (measured != cameras || alarmed != cameras)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ifstream in(seen);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string topic;
            words >> topic;
            const std::string camera = topic.substr(6, topic.find('/', 6) - 6);
            if (topic == "plant/" + camera + "/measurements") measured.insert(camera);
            if (topic == "plant/" + camera + "/alarms/gate" && line.find("\"state\":\"in\"") != std::string::npos)
                alarmed.insert(camera);
        }
    }
    EXPECT_EQ(measured, cameras);
    EXPECT_EQ(alarmed, cameras);
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_EQ(second.Stop(), 0);
}
