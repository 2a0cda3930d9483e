// The service's configuration file: what a good file gives, every refusal naming the file, line
// and key with what was expected, --check answering for the file, and the page's example checked.
#include <fstream>
#include <regex>
#include <sstream>

#include "MonitorTestSupport.h"

namespace {

// The line (from 1) of the first line of text holding `part`.
int LineOf(const std::string& text, const std::string& part) {
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find(part) != std::string::npos) return n;
    // No line of a file has this number, so a mistyped part makes the expected prefix
    // "test.toml:-1: " and the test fails instead of passing by chance.
    return -1;
}

const char* const kCamera = "[[cameras]]\nname = \"a\"\nvirtual = true\n";

// One file to refuse. The name also becomes part of the test's name, so it must be unique and made
// of letters, digits and underscores only, as GoogleTest demands.
struct BadCase {
    const char* name;
    std::string text;
    const char* lineOf;  // the line the message must name
    std::string message; // after "test.toml:LINE: "
};

std::vector<BadCase> BadCases() {
    const std::string broker = "[broker]\nhost = \"127.0.0.1\"\n";
    return {
        {"syntax", std::string("topic_prefix = \"x\n") + kCamera, "topic_prefix", "Error while parsing string"},
        {"unknown_top_key", std::string("colour = 1\n") + kCamera, "colour", "colour: unknown key"},
        {"port_out_of_range", broker + "port = 70000\n" + kCamera, "port", "broker.port: 70000 is not 1 to 65535"},
        {"port_not_a_number", broker + "port = \"1883\"\n" + kCamera, "port",
         "broker.port: expected a whole number from 1 to 65535"},
        {"interval_zero", std::string("publish_interval = 0\n") + kCamera, "publish_interval",
         "publish_interval: 0 is not 0.05 to 3600"},
        {"no_camera", broker, "[broker]", "cameras: no camera: add a [[cameras]] table"},
        {"camera_without_serial", "[[cameras]]\nname = \"a\"\n", "[[cameras]]",
         "cameras[0].serial: a camera needs its serial, or virtual = true"},
        {"camera_name", "[[cameras]]\nname = \"a b\"\nvirtual = true\n", "name",
         "cameras[0].name: \"a b\" is not a name: 1 to 64 letters, digits, '-' or '_'"},
        {"camera_twice", std::string(kCamera) + "[[cameras]]\nname = \"a\"  # again\nvirtual = true\n", "# again",
         "cameras[1].name: \"a\" is taken already"},
        {"virtual_width", std::string(kCamera) + "width = 300\n", "width", "cameras[0].width: 300 is not 160, 382 or 640"},
        {"scene_key_of_a_real_camera", "[[cameras]]\nname = \"a\"\nserial = 5\nwidth = 160\n", "width",
         "cameras[0].width: only a virtual camera has this"},
        {"area_outside_the_image", std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 400, 10]\n",
         "rect", "cameras[0].areas[0].rect.right: 400 is outside the 160 x 120 image"},
        {"area_empty", std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [10, 10, 10, 20]\n", "rect",
         "cameras[0].areas[0].rect: right and bottom must lie beyond left and top"},
        {"area_mode", std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 4, 4]\nmode = \"median\"\n",
         "mode", "cameras[0].areas[0].mode: \"median\" is not \"min\", \"mean\" or \"max\""},
        {"area_unknown_key", std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 4, 4]\ncolor = 1\n",
         "color", "cameras[0].areas[0].color: unknown key"},
        {"mask_rows", std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 2, 2]\nmask = [\"##\"]\n",
         "mask", "cameras[0].areas[0].mask: expected 2 rows, one for each row of rect"},
        {"mask_row", std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 2, 2]\nmask = [\"##\",\n  \"#x\"]\n",
         "\"#x\"", "cameras[0].areas[0].mask[1]: expected 2 characters, '#' measured and '.' not"},
        {"alarm_limits_crossed",
         std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 4, 4]\n[cameras.areas.alarm]\nabove = 10\nbelow = 20\n",
         "below", "cameras[0].areas[0].alarm.below: 20 is above the upper limit 10"},
        {"alarm_without_limit",
         std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 4, 4]\nalarm = { hysteresis = 1 }\n",
         "alarm", "cameras[0].areas[0].alarm: an alarm needs a limit: above, below or both"},
        {"snapshot_without_directory",
         std::string(kCamera) + "[[cameras.areas]]\nname = \"z\"\nrect = [0, 0, 4, 4]\nalarm = { above = 1, snapshot = true }\n",
         "[[cameras]]", "cameras[0].areas: snapshots on alarm need the [snapshots] table"},
        {"rtsp_without_server", std::string(kCamera) + "rtsp = true\n", "rtsp", "cameras[0].rtsp: streams need the [rtsp] table"},
        {"password_file_missing", broker + "username = \"u\"\npassword_file = \"/nonexistent/password\"\n" + kCamera,
         "password_file", "broker.password_file: \"/nonexistent/password\" is not a file that can be read"},
        {"password_without_user", broker + "password_file = \"/etc/hostname\"\n" + kCamera, "password_file",
         "broker.password_file: a password file needs a username"},
        {"emissivity", std::string(kCamera) + "emissivity = 1.5\n", "emissivity", "cameras[0].emissivity: 1.5 is not 0.01 to 1"},
        {"range_reversed", std::string(kCamera) + "range = [100, -20]\n", "range",
         "cameras[0].range: the upper end must lie above the lower"},
        {"scene_disc", std::string(kCamera) + "[cameras.scene]\nbackground = 20\ndiscs = [ { x = 0.5, y = 0.5 } ]\n",
         "discs", "cameras[0].scene.discs[0]: a disc needs x, y, radius and celsius"},
    };
}

// GoogleTest finds this by the argument's namespace, so it must stay beside BadCase. Without it a
// case would be printed as the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// Carries no state of its own; it only ties the cases to the test body.
class BadConfig : public ::testing::TestWithParam<BadCase> {};

}  // namespace

TEST_P(BadConfig, NamesFileLineAndKey) {
    const BadCase& c = GetParam();
    MonitorConfig config;
    std::string error;
    // Stops here if the file is taken, as there would be no refusal to compare.
    ASSERT_FALSE(ConfigReader::Parse(c.text, "test.toml", &config, &error)) << c.text;
    const std::string where = "test.toml:" + std::to_string(LineOf(c.text, c.lineOf)) + ": ";
    EXPECT_EQ(error.rfind(where, 0), 0u) << error;
    // Looked for anywhere in the error, so a message may go on after the expected words, as a
    // syntax error's may with details from the parser.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

// Names each test after its case instead of its index, so adding a case in the middle does not
// rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, BadConfig, ::testing::ValuesIn(BadCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(Config, CompleteFileGivesEverySetting) {
    // The text starts right behind the opening parenthesis: a line break there would shift every
    // line by one.
    const std::string text = R"(topic_prefix = "plant/line1"
publish_interval = 0.5
[broker]
host = "broker.example"
port = 8883
client_id = "line1"
keepalive = 20
reconnect_max = 10
[broker.tls]
ca_file = "/etc/hostname"
[rtsp]
port = 8555
[snapshots]
directory = "/tmp/snaps"
max_megabytes = 2
[[cameras]]
name = "oven"
serial = 12345
fov = 23
range = [0, 250]
emissivity = 0.9
surroundings = 30
rotation = 90
mirror = "horizontal"
colour_range = [20, 80]
output_alarm = 900
rtsp = true
[cameras.spots]
size = 3
window = [0, 200]
markers = false
[[cameras.points]]
name = "p"
x = 10.5
y = 20
[[cameras.areas]]
name = "door"
rect = [10, 10, 13, 12]
mode = "max"
frames = 4
mask = ["#.#", "###"]
alarm = { above = 80, hysteresis = 2, min_duration = 1.5, output = true, snapshot = true }
[[cameras]]
name = "bench"
virtual = true
width = 382
loop_frames = 40
[cameras.scene]
background = 25
discs = [ { x = 0.5, y = 0.5, radius = 0.1, celsius = 60 } ]
crossing = [ { y = 0.3, radius = 0.05, celsius = -5, speed = 0.5 } ]
)";
    const MonitorConfig c = ParseConfig(text);
    EXPECT_EQ(c.topicPrefix, "plant/line1");
    EXPECT_EQ(c.publishInterval, 0.5);
    EXPECT_EQ(c.broker.host, "broker.example");
    EXPECT_EQ(c.broker.port, 8883);
    EXPECT_EQ(c.broker.clientId, "line1");
    EXPECT_EQ(c.broker.caFile, "/etc/hostname");
    EXPECT_EQ(c.broker.reconnectMax, 10);
    // The text holds no switch for the server itself; the [rtsp] table being there is what must
    // set this.
    EXPECT_TRUE(c.rtsp);
    EXPECT_EQ(c.rtspPort, 8555);
    // Megabytes are counted in 1024s: 2 becomes 2097152 bytes.
    EXPECT_EQ(c.snapshotMaxBytes, 2u * 1024 * 1024);
    // The references below index this vector, so a wrong count has to end the test here.
    ASSERT_EQ(c.cameras.size(), 2u);
    const CameraConfig& oven = c.cameras[0];
    EXPECT_EQ(oven.serial, 12345u);
    EXPECT_FALSE(oven.isVirtual);
    EXPECT_EQ(oven.rangeMax, 250.0f);
    EXPECT_EQ(oven.geometry.rotation, 90.0);
    EXPECT_EQ(oven.geometry.mirror, TCAP_MIRROR_HORIZONTAL);
    // Two numbers for `colour_range` select the fixed range, and the second of them, 80, is its
    // upper end.
    EXPECT_EQ(oven.colourRange, TCAP_RANGE_FIXED);
    EXPECT_EQ(oven.colourMax, 80.0f);
    EXPECT_EQ(oven.outputAlarm, 900.0f);
    EXPECT_FALSE(oven.spots.markers);
    EXPECT_EQ(oven.spots.high, 200.0f);
    ASSERT_EQ(oven.areas.size(), 1u);
    const AreaConfig& door = oven.areas[0];
    EXPECT_EQ(door.mode, TCAP_AREA_MAX);
    EXPECT_EQ(door.frames, 4);
    // The rect runs from 10 to 13 and from 10 to 12, right and bottom excluded, so the mask is 3
    // wide and 2 high. Its rows are joined top to bottom: "#.#" gives 1, 0, 1 and "###" gives 1,
    // 1, 1.
    EXPECT_EQ(door.mask, (std::vector<uint8_t>{1, 0, 1, 1, 1, 1}));
    EXPECT_EQ(door.alarm.above, 80.0f);
    // A limit the file leaves out is NaN, which equals nothing, itself included, so it needs isnan
    // and not a comparison.
    EXPECT_TRUE(std::isnan(door.alarm.below));
    EXPECT_EQ(door.alarm.minDuration, 1.5);
    EXPECT_TRUE(door.alarm.output && door.alarm.snapshot);
    // The area keeps its own place in the file, ready to head a message: here "test.toml:36:
    // cameras[0].areas[0]".
    EXPECT_EQ(door.where, "test.toml:" + std::to_string(LineOf(text, "[[cameras.areas]]")) + ": cameras[0].areas[0]");
    const CameraConfig& bench = c.cameras[1];
    EXPECT_TRUE(bench.isVirtual);
    EXPECT_EQ(bench.width, 382u);
    EXPECT_FALSE(bench.scene.room);
    ASSERT_EQ(bench.scene.crossing.size(), 1u);
    // Written as the whole number -5 in the file: whole numbers must be taken where a temperature
    // is a double.
    EXPECT_EQ(bench.scene.crossing[0].celsius, -5.0);
}

// The program: --check answers 0 for a good file, 1 with the refusal on standard error.
TEST(Config, CheckOptionAnswersForTheFile) {
    TempDir dir;
    const std::string good = dir.Write("good.toml", kCamera);
    const std::string bad = dir.Write("bad.toml", std::string(kCamera) + "emissivity = 2\n");
    const std::string out = dir.File("out.txt");
    // All four runs share one output file, read once at the end. The checks below therefore rely
    // on Child adding to the file and catching standard error too, and on each run being waited
    // for before the next starts.
    Child ok({IMAGER_MONITOR_PATH, "--check", good}, out);
    EXPECT_EQ(ok.Wait(30), 0);
    Child refused({IMAGER_MONITOR_PATH, "--check", bad}, out);
    // Status 1 stands for a file that is refused or cannot be read, 2 for a wrong command line.
    EXPECT_EQ(refused.Wait(30), 1);
    Child missing({IMAGER_MONITOR_PATH, "--check", dir.File("missing.toml")}, out);
    EXPECT_EQ(missing.Wait(30), 1);
    Child usage({IMAGER_MONITOR_PATH, "--bogus", good}, out);
    EXPECT_EQ(usage.Wait(30), 2);
    std::string text;
    ReadFileBounded(out, 1 << 20, &text);
    EXPECT_NE(text.find("good.toml: 1 camera(s)"), std::string::npos) << text;
    EXPECT_NE(text.find("imager_monitor: " + bad + ":4: cameras[0].emissivity: 2 is not 0.01 to 1"), std::string::npos)
        << text;
    EXPECT_NE(text.find("missing.toml: not a file that can be read"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown option --bogus"), std::string::npos) << text;
}

// The configuration that docs/monitoring.md shows is the example that is installed, and one the
// service takes.
TEST(Config, ThePagesExampleIsGood) {
    std::string page, installed;
    ASSERT_EQ(ReadFileBounded(std::string(KIT_SOURCE_DIR) + "/docs/monitoring.md", 1 << 20, &page), S_OK);
    ASSERT_EQ(ReadFileBounded(std::string(KIT_SOURCE_DIR) + "/monitor/monitor.example.toml", 1 << 20, &installed), S_OK);
    // The match points into `page`, which must stay unchanged until the block is copied out.
    std::smatch block;
    // `[\s\S]` is used because a dot does not match a line break here, and the lazy `*?` ends the
    // block at the first closing fence. The capture starts after the fence's own line break, so it
    // can equal the installed file byte for byte.
    ASSERT_TRUE(std::regex_search(page, block, std::regex("```toml\n([\\s\\S]*?)```"))) << "no TOML block on the page";
    std::string example = block[1].str();
    EXPECT_EQ(example, installed) << "the page and monitor/monitor.example.toml differ";
    // Its password file is the service's to read; here, one of the test's.
    TempDir dir;
    const std::string password = "/etc/imager-monitor/password";
    // Without this path in the example, the replace below would be given npos and throw.
    ASSERT_NE(example.find(password), std::string::npos);
    // Done only after the comparison with the installed file, which needs the text untouched. The
    // path must lead to a readable file, or --check refuses the configuration.
    example.replace(example.find(password), password.size(), dir.Write("password", "secret\n"));
    const std::string file = dir.Write("monitor.toml", example);
    Child check({IMAGER_MONITOR_PATH, "--check", file}, dir.File("out.txt"));
    EXPECT_EQ(check.Wait(30), 0);
    std::string out;
    ReadFileBounded(dir.File("out.txt"), 1 << 20, &out);
    // Ties the test to the example's content: another number of cameras or another broker in it
    // needs a change here as well.
    EXPECT_NE(out.find("2 camera(s), broker localhost:1883"), std::string::npos) << out;
}
