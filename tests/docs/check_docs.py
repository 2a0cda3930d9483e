"""Every command and example that README.md and the pages under docs/ show is exercised: each
shell command is run here as written (or with the stated changes that let it run on a machine
without a camera, a display or a second host), or by a named test, by CI, or by the fresh-machine
check; every Python and C example is run. A command that no row below accounts for fails the
test, so that a new one cannot go unchecked.

Run: check_docs.py SOURCE_DIR BUILD_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.getcwd()
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.path.join(SOURCE, "build")


def run(**how):
    return dict(how, kind="run")


# How each documented shell command is exercised.
#   run:    run here, in a scratch folder, with the build's programs; `replace` lists the changes
#           (a camera, a display or another host this machine has not), `status` the exit status
#           expected, `expect` what its output shows, `after` a command whose files it needs.
#   ctest:  the named tests run it, or the same thing.
#   ci:     .ci/run runs it.
#   fresh:  scripts/fresh-machine.sh runs it on a fresh Debian 12 machine.
#   script: the named script runs the same, with the given words (`contains`).
#   board:  it needs a machine this one is not; `why` says what checks its files here instead.
COMMANDS = {
    "./scripts/demo.sh": {"kind": "fresh"},
    "./scripts/test.sh": {"kind": "ci"},
    "./scripts/sanitize.sh 20": {"kind": "ci"},
    "./scripts/lanes.sh": {"kind": "ci"},
    "./scripts/cross-arm64.sh": {"kind": "ci"},
    "cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake": {
        "kind": "script", "script": "scripts/cross-arm64.sh",
        "contains": "-G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake"},
    "cmake --build build-arm64 && ctest --test-dir build-arm64": {
        "kind": "script", "script": "scripts/cross-arm64.sh", "contains": 'ctest --test-dir "$dir"'},
    "sudo apt install ./*_1.0.0_arm64.deb ./*_1.0.0_all.deb": {
        "kind": "board", "why": "an arm64 machine installs them; CI builds and checks them (scripts/package.sh)"},
    "build/tools/imager_info --virtual --json": run(),
    "build/tools/imager_snapshot --virtual --tiff snap.tiff --png snap.png": run(replace=[("--virtual", "--virtual --warmup 0.5")]),
    "imager_info --json": run(status=1),
    "imager_record --config imager.xml --seconds 60 run.tirec": run(
        replace=[("--config imager.xml", "--virtual"), ("--seconds 60", "--seconds 1")]),
    "imager_play run.tirec --frame 100 --tiff f100.tiff --csv f100.csv --png f100.png": run(
        after="imager_record --config imager.xml --seconds 60 run.tirec"),
    "build/tools/imager_record --virtual --seconds 10 run.tirec && build/tools/imager_play run.tirec --tiff run.tiff": run(
        replace=[("--seconds 10", "--seconds 1")]),
    "imager_record --virtual --seconds 60 --fps 10 slow.tirec": run(replace=[("--seconds 60", "--seconds 1")]),
    "imager_play run.tirec --frame 0-599 --csv - | gzip > first-5s.csv.gz": run(
        replace=[("0-599", "0-59")], after="imager_record --config imager.xml --seconds 60 run.tirec"),
    "imager_snapshot --virtual --tiff snap.tiff --png snap.png": run(replace=[("--virtual", "--virtual --warmup 0.5")]),
    "build/example/imager_virtual --frames 900 --snapshot demo.png --headless": run(),
    "build/example/imager_example imager.xml": {"kind": "ctest", "test": "ImagerExample.WithoutCameraReportsIt"},
    "gst-launch-1.0 thermalsrc virtual=true output=colour ! videoconvert ! autovideosink": run(
        replace=[("virtual=true", "virtual=true num-buffers=30"), ("autovideosink", "fakesink")]),
    "gst-launch-1.0 thermalsrc virtual=true output=colour spots=true ! videoconvert ! autovideosink": run(
        replace=[("virtual=true", "virtual=true num-buffers=30"), ("autovideosink", "fakesink")]),
    "gst-launch-1.0 thermalsrc recording=run.tirec output=colour spots=true ! videoconvert ! autovideosink": run(
        replace=[("run.tirec", "run.tirec real-time=false"), ("autovideosink", "fakesink")],
        after="imager_record --config imager.xml --seconds 60 run.tirec"),
    'gst-launch-1.0 -m thermalsrc virtual=true areas="118,72,122,77,max,above=50,hysteresis=2" ! fakesink '
    "| grep thermal-alarm": run(replace=[("virtual=true", "virtual=true real-time=false num-buffers=600")],
                                 expect="state=\\(string\\)above"),
    "gst-launch-1.0 -e thermalsrc virtual=true num-buffers=600 ! video/x-raw,format=GRAY16_LE ! filesink location=run.raw": run(
        replace=[("num-buffers=600", "num-buffers=60")]),
    "gst-launch-1.0 thermalsrc virtual=true output=colour ! rtpvrawpay ! udpsink host=192.0.2.10 port=5004": {
        "kind": "ctest", "test": "GstSource.RtpLoopback"},
    'gst-launch-1.0 udpsrc port=5004 caps="application/x-rtp,media=video,clock-rate=90000,encoding-name=RAW,'
    'sampling=RGB,depth=(string)8,width=(string)160,height=(string)120,payload=96" ! rtpvrawdepay ! videoconvert '
    "! autovideosink": {"kind": "ctest", "test": "GstSource.RtpLoopback"},
    "./scripts/build.sh build && sudo cmake --install build --prefix /usr/local": {"kind": "fresh"},
    "python3 -c 'import thermalcapture; print(thermalcapture.__file__, thermalcapture.__version__)'": {"kind": "fresh"},
    "GST_PLUGIN_PATH=/usr/local/lib/x86_64-linux-gnu/gstreamer-1.0 gst-inspect-1.0 thermalsrc": {"kind": "fresh"},
    "python3 -m venv --system-site-packages venv && venv/bin/pip install --no-build-isolation ./capture/python": {
        "kind": "fresh"},
    "venv/bin/python -c 'import thermalcapture; print(thermalcapture.Camera(virtual=True).read().celsius.shape)'": {
        "kind": "fresh"},
    "./scripts/package.sh build": {"kind": "fresh"},
    "sudo apt install ./build/thermal-imager-common_1.0.0_all.deb ./build/libthermalcapture1_1.0.0_amd64.deb "
    "./build/thermal-imager-tools_1.0.0_amd64.deb ./build/python3-thermalcapture_1.0.0_all.deb": {"kind": "fresh"},
    "sudo apt install ./build/*.deb": {"kind": "fresh"},
    "sudo cp udev/70-thermal-imager.rules /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger": {
        "kind": "fresh"},
    "./scripts/build.sh build && build/bench/imgproc_bench": run(
        replace=[("./scripts/build.sh build && ", ""),
                 ("imgproc_bench", "imgproc_bench --benchmark_filter=BM_Energy2Temp --benchmark_min_time=0.01")]),
    "taskset -c 3 build/bench/imgproc_bench --benchmark_filter='BM_LiveChain(Colour)?/' --benchmark_repetitions=5 "
    "--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true": run(
        replace=[("taskset -c 3 ", ""), ("(Colour)?/'", "/160'"), ("=5", "=1")]),
    "taskset -c 7 build/bench/imgproc_bench --benchmark_filter=Virtual": run(
        replace=[("taskset -c 7 ", ""), ("=Virtual", "='Virtual.*/(width:)?160' --benchmark_min_time=0.01")],
        expect="BM_VirtualStreamFrame/width:160/loop:1"),
    "imager_monitor --check monitor.toml": {"kind": "ctest", "test": "Config.ThePagesExampleIsGood"},
    "imager_monitor --virtual monitor.toml": {"kind": "ctest", "test": "Program.VirtualOptionRunsTheFilesCameras"},
    "mosquitto_sub -h localhost -t 'plant/line1/#' -v": {"kind": "ctest", "test": "Namespaces.TwoHostsOneBrokerFourCameras"},
    "gst-launch-1.0 rtspsrc location=rtsp://localhost:8554/oven ! rtph264depay ! avdec_h264 ! videoconvert ! autovideosink": {
        "kind": "ctest", "test": "Rtsp.FalseColourDecodesAndRadiometricIsTheScene"},
    "gst-launch-1.0 rtspsrc location=rtsp://localhost:8554/oven/radiometric ! rtpgstdepay ! video/x-raw,format=GRAY16_LE "
    "! fakesink": {"kind": "ctest", "test": "Rtsp.FalseColourDecodesAndRadiometricIsTheScene"},
    "sudo install -D -m 644 /usr/share/imager-monitor/monitor.example.toml /etc/imager-monitor/monitor.toml": {
        "kind": "ctest", "test": "Config.ThePagesExampleIsGood"},
    "sudo systemctl enable --now imager-monitor.service": {"kind": "ctest", "test": "Program.SystemdUnitVerifies"},
    # Half a minute a case: the benchmark is listed instead.
    "build/bench/monitor_bench": run(replace=[("monitor_bench", "monitor_bench --benchmark_list_tests=true")],
                                     expect="BM_MonitorCamera/cameras:1/rtsp:0"),
    # Each count of cameras runs for its seconds after a warm-up: one camera briefly instead.
    "taskset -c 3,4 build/bench/many_cameras_bench": run(
        replace=[("taskset -c 3,4 ", ""), ("many_cameras_bench", "many_cameras_bench --cameras 1 --seconds 0.5 --warmup 0.5")],
        expect="rss_MB/cam"),
    "taskset -c 3,4 build/bench/many_cameras_bench --live": run(
        replace=[("taskset -c 3,4 ", ""), ("--live", "--live --cameras 2 --seconds 0.5 --warmup 0.5")],
        expect="rendered live"),
    # A run takes a minute and a half: the benchmark it names is listed instead.
    "taskset -c 3 build/bench/imgproc_bench --benchmark_filter=BM_LiveChainJitter": run(
        replace=[("taskset -c 3 ", ""), ("Jitter", "Jitter --benchmark_list_tests=true")], expect="BM_LiveChainJitter/"),
}


def pages():
    yield os.path.join(SOURCE, "README.md")
    docs = os.path.join(SOURCE, "docs")
    for name in sorted(os.listdir(docs)):
        if name.endswith(".md"):
            yield os.path.join(docs, name)


def blocks(language):
    """(page, text) of every fenced block of the language."""
    fence = re.compile(r"^```" + language + r"\n(.*?)^```", re.MULTILINE | re.DOTALL)
    for page in pages():
        with open(page, encoding="utf-8") as text:
            for match in fence.finditer(text.read()):
                yield page, match.group(1)


def commands():
    """(page, command) of every shell command shown: continuation lines joined, comments cut."""
    for page, text in blocks("sh"):
        for line in text.replace("\\\n", " ").splitlines():
            command = re.sub(r"\s+#\s.*$", "", line).strip()
            command = re.sub(r"\s+", " ", command)
            if command and not command.startswith("#"):
                yield page, command


def environment():
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([os.path.join(BUILD, "tools"), os.path.join(BUILD, "example"), env["PATH"]])
    env["GST_PLUGIN_PATH"] = os.path.join(BUILD, "gst")
    env.pop("DISPLAY", None)
    return env


class Documentation(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="imager_docs_")
        self.env = environment()
        self.env["GST_REGISTRY"] = os.path.join(self.scratch, "registry.bin")

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def shell(self, command, status=0, expect=None, cwd=None):
        command = re.sub(r"(?<![\w/.-])build/", BUILD + "/", command)
        out = subprocess.run(["sh", "-c", command], cwd=cwd or self.scratch, env=self.env, capture_output=True,
                             text=True, timeout=240)
        self.assertEqual(out.returncode, status, f"{command}\n{out.stdout[-2000:]}\n{out.stderr[-2000:]}")
        if expect is not None:
            self.assertRegex(out.stdout, expect, command)

    def runnable(self, command):
        how = COMMANDS[command]
        for old, new in how.get("replace", []):
            self.assertIn(old, command, f"the change {old!r} no longer applies")
            command = command.replace(old, new)
        return command

    def test_every_command_is_accounted_for(self):
        shown = list(commands())
        self.assertGreater(len(shown), 10)
        for page, command in shown:
            self.assertTrue(command in COMMANDS, f"{os.path.relpath(page, SOURCE)}: no row says how this is exercised: "
                                                 f"{command}")

    def test_commands_run_as_shown(self):
        ran = set()
        for _, command in commands():
            how = COMMANDS.get(command, {})
            if how.get("kind") != "run" or command in ran:
                continue
            with self.subTest(command=command):
                # A folder of its own: the tools do not replace the files of another command.
                folder = tempfile.mkdtemp(dir=self.scratch)
                if "after" in how:
                    self.shell(self.runnable(how["after"]), cwd=folder)
                if "gst-launch" in command and not os.path.exists(os.path.join(BUILD, "gst")):
                    self.skipTest("the GStreamer element is not built")
                self.shell(self.runnable(command), how.get("status", 0), how.get("expect"), cwd=folder)
                ran.add(command)
        self.assertTrue(ran)

    def test_commands_elsewhere_are_where_they_are_said_to_be(self):
        with open(os.path.join(SOURCE, ".ci", "run"), encoding="utf-8") as text:
            ci = text.read()
        with open(os.path.join(SOURCE, "scripts", "fresh-machine.sh"), encoding="utf-8") as text:
            fresh = text.read()
        tests = subprocess.run(["ctest", "--test-dir", BUILD, "-N"], capture_output=True, text=True).stdout
        for _, command in commands():
            how = COMMANDS.get(command, {})
            kind = how.get("kind")
            if kind == "ci":
                self.assertIn(command.replace("./", "bash ", 1), ci, command)
            elif kind == "fresh":
                self.assertIn(command, fresh, command)
            elif kind == "ctest":
                self.assertIn(" " + how["test"], tests, command)
            elif kind == "script":
                with open(os.path.join(SOURCE, how["script"]), encoding="utf-8") as text:
                    self.assertIn(how["contains"], text.read(), command)
            elif kind == "board":
                self.assertTrue(how["why"], command)

    def record(self):
        """The recording run.tirec in the scratch folder, which the recording examples open."""
        self.shell("imager_record --virtual --frames 30 run.tirec")

    def test_python_examples_run(self):
        self.record()
        env = dict(self.env, PYTHONPATH=os.path.join(SOURCE, "capture", "python"),
                   THERMALCAPTURE_LIBRARY=os.path.join(BUILD, "capture", "libthermalcapture.so.1"),
                   PYTHONDONTWRITEBYTECODE="1")
        examples = list(blocks("python"))
        self.assertTrue(examples)
        for page, code in examples:
            with self.subTest(page=os.path.relpath(page, SOURCE)):
                out = subprocess.run([sys.executable, "-c", code, "3"], cwd=self.scratch, env=env,
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertTrue(out.stdout.strip(), "the example prints nothing")

    def test_c_examples_build_and_run(self):
        self.record()
        examples = list(blocks("c"))
        self.assertTrue(examples)
        include = os.path.join(self.scratch, "include")
        os.makedirs(os.path.join(include, "thermal-imager"))
        shutil.copy(os.path.join(SOURCE, "capture", "thermal_capture.h"), os.path.join(include, "thermal-imager"))
        for number, (page, code) in enumerate(examples):
            with self.subTest(page=os.path.relpath(page, SOURCE)):
                source = os.path.join(self.scratch, f"example{number}.c")
                with open(source, "w", encoding="utf-8") as out:
                    out.write(code)
                program = os.path.join(self.scratch, f"example{number}")
                library = os.path.join(BUILD, "capture")
                self.shell(f"cc -std=c99 -Wall -Wextra -Werror -I{include} {source} -o {program} "
                           f"-L{library} -lthermalcapture -Wl,-rpath,{library}")
                out = subprocess.run([program], cwd=self.scratch, capture_output=True, text=True, timeout=120)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertTrue(out.stdout.strip(), "the example prints nothing")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
