// A broker that wants a login: the password from the configuration's password file gets the
// cameras on; a wrong one is refused by the broker, which the log says without the password.
#include <sys/stat.h>

#include "MonitorTestSupport.h"
#include "support/LogCapture.h"

namespace {

std::string Login(uint16_t port, const std::string& passwordFile) {
    return BrokerPart(port) + "username = \"monitor\"\npassword_file = \"" + passwordFile +
           "\"\n[[cameras]]\nname = \"door\"\nvirtual = true\n";
}

}  // namespace

TEST(Login, PasswordFileLogsTheCamerasOn) {
    TempDir dir;
    const std::string users = dir.File("users");
    ASSERT_EQ(std::system(("mosquitto_passwd -c -b " + users + " monitor 'right horse' >/dev/null 2>&1").c_str()), 0);
    // Started as root, the broker reads it as the account mosquitto.
    chmod(dir.Path().c_str(), 0711);
    chmod(users.c_str(), 0644);
    Broker broker("allow_anonymous false\npassword_file " + users + "\n");
    {
        Subscriber bus(broker.Port(), "test/#");
        EXPECT_LT(bus.WaitForMessage("test/door/status", [](const Json&) { return true; }, 1.0), 0)
            << "the broker lets anyone in";
    }
    const std::string right = dir.Write("right", "right horse\n"), wrong = dir.Write("wrong", "wrong horse\n");
    LogCapture log;
    {
        RunningService service(Login(broker.Port(), wrong));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    EXPECT_NE(log.Text().find("refused imager-monitor-door: Connection Refused: not authorised"), std::string::npos)
        << log.Text();
    EXPECT_EQ(log.Text().find("horse"), std::string::npos) << "the password shows in the log";

    RunningService service(Login(broker.Port(), right));
    // The subscriber logs in as well.
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    mosquitto_username_pw_set(client, "monitor", "right horse");
    std::atomic<bool> online{false};
    mosquitto_user_data_set(client, &online);
    mosquitto_message_callback_set(client, [](mosquitto*, void* flag, const mosquitto_message* m) {
        if (std::string(static_cast<const char*>(m->payload), m->payloadlen).find("\"online\"") != std::string::npos)
            static_cast<std::atomic<bool>*>(flag)->store(true);
    });
    ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", broker.Port(), 10), MOSQ_ERR_SUCCESS) << broker.Log();
    mosquitto_subscribe(client, nullptr, "test/door/status", 1);
    const auto until = SteadyClock::now() + std::chrono::seconds(10);
    while (!online && SteadyClock::now() < until) mosquitto_loop(client, 100, 1);
    mosquitto_destroy(client);
    EXPECT_TRUE(online) << "the camera's status did not reach the broker";
}
