#include "ViewerMain.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "ImageBuilder.h"
#include "ImagerUVC.h"
#include "Linux_IO.h"
#include "SnapshotCanvas.h"
#include "Vizor2D.h"

namespace {

constexpr uint32_t kWindowWidth = 960;
constexpr uint32_t kWindowHeight = 600;
constexpr const char* kTitle = "Calorix Imager example";
// Without a frame for this long, the camera is taken as gone.
constexpr int32_t kNoFrameLimitMs = 2000;
// Pause after a failed grab, so that a device that fails at once is not polled in a busy loop.
constexpr uint32_t kRetryPauseMs = 20;

calorix::ImageBuilder _iBuilder;
std::vector<uint8_t> _bufferShow;
volatile sig_atomic_t _run = 1;
// Set by the wrapper's error callback: the camera delivers the same frame over and over.
bool _frozen = false;
// The window and, for a snapshot, the in-memory view: what the frame callback draws on.
std::vector<vizor::Canvas*> _canvases;

void terminate(int) {
    static const char message[] = "Signal raised. Initiate program termination...\n";
    // Only async-signal-safe calls here.
    ssize_t written = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)written;
    _run = 0;
}

void measurePoint(const uint16_t* temps, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    _iBuilder.drawCrosshair(_bufferShow.data(), x, y);
    char text[32];
    std::snprintf(text, sizeof text, "%2.1f", (temps[x + w * y] - 1000) * 0.1);
    const uint32_t tx = (x - w / 20) * kWindowWidth / w;
    const uint32_t ty = kWindowHeight - (y + h / 20) * kWindowHeight / h;
    for (vizor::Canvas* c : _canvases) c->addText(text, tx, ty);
}

void cbOnFrame(uint16_t* temps, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return;
    // The chain may report another geometry than at start; the picture follows it.
    if (w != _iBuilder.getWidth() || h != _iBuilder.getHeight()) {
        _iBuilder.setSize(w, h);
        _bufferShow.assign(static_cast<size_t>(_iBuilder.getStride()) * h * 3, 0);
    }
    _iBuilder.convertTemperatureToPalette(temps, _bufferShow.data());
    for (vizor::Canvas* c : _canvases) c->clearText();
    measurePoint(temps, w, h, w / 2, h / 2);
    measurePoint(temps, w, h, w / 4, h / 4);
    measurePoint(temps, w, h, 3 * (w / 4), h / 4);
    measurePoint(temps, w, h, w / 4, 3 * (h / 4));
    measurePoint(temps, w, h, 3 * (w / 4), 3 * (h / 4));
    for (vizor::Canvas* c : _canvases) c->draw(_bufferShow.data(), _iBuilder.getStride(), h, 3);
}

void cbOnError(uint16_t error) {
    std::printf("Error: the imager reports error %u%s\n", error,
                error == calorix::Imager::ErrorFrozenStream ? " (its stream is frozen)" : "");
    if (error == calorix::Imager::ErrorFrozenStream) _frozen = true;
}

void InstallSignalHandler() {
    struct sigaction action {};
    action.sa_handler = terminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Grabs, processes and releases frames until asked to stop. False when the camera stopped
// delivering frames or its stream froze.
bool Loop(ImagerUVC& uvc, calorix::Imager& imager, std::vector<uint8_t>& raw, uint64_t frames) {
    uint32_t lastFrame = timeGetTime();
    uint64_t processed = 0;
    while (_run) {
        if (!uvc.GetFrame(raw.data())) {
            if (TimeDiff(timeGetTime(), lastFrame) >= kNoFrameLimitMs) return false;
            Sleep(kRetryPauseMs);
            continue;
        }
        lastFrame = timeGetTime();
        imager.process(raw.data());
        uvc.ReleaseFrame();
        if (_frozen) return false;
        if (frames != 0 && ++processed >= frames) break;
    }
    return true;
}

int Run(const char* configFile, const ViewerOptions& options) {
    SelectHid(options.hid);
    ImagerUVC uvc(nullptr, *options.v4l2, *options.udev);
    const unsigned long serial = uvc.FindFirstDevice();
    if (serial == 0) {
        std::printf("Error finding imager device\n");
        return -1;
    }
    if (uvc.OpenDevice() != 0) {
        std::printf("Error opening UVC device: %s\n", uvc.GetPath());
        return -1;
    }
    calorix::Imager imager(serial, uvc.GetWidth(), uvc.GetHeight(), uvc.GetFrequency(), configFile, options.imager);
    if (!imager.isReady()) {
        uvc.CloseDevice();
        return -1;
    }
    imager.setAutoflagControl(true);

    std::unique_ptr<vizor::Vizor2D> window;
    if (options.window) window = std::make_unique<vizor::Vizor2D>(kWindowWidth, kWindowHeight, kTitle);
    std::unique_ptr<vizor::SnapshotCanvas> snapshot;
    if (!options.snapshot.empty()) snapshot = std::make_unique<vizor::SnapshotCanvas>(kWindowWidth, kWindowHeight);
    _canvases.clear();
    if (window) _canvases.push_back(window.get());
    if (snapshot) _canvases.push_back(snapshot.get());

    uvc.Start();
    _iBuilder.setSize(imager.getWidth(), imager.getHeight());
    std::vector<uint8_t> raw(static_cast<size_t>(uvc.GetWidth()) * uvc.GetHeight() * 2);
    _bufferShow.assign(static_cast<size_t>(_iBuilder.getStride()) * imager.getHeight() * 3, 0);
    imager.setFrameCallback(cbOnFrame);
    _frozen = false;
    imager.setErrorCallback(cbOnError);
    _iBuilder.setDynamicScaling(true);

    const bool delivering = Loop(uvc, imager, raw, options.frames);

    uvc.Stop();
    uvc.CloseDevice();
    _canvases.clear();
    if (!delivering) {
        if (_frozen)
            std::printf("Error: the imager device's stream is frozen, ending\n");
        else
            std::printf("Error: no frame from the imager device for %d seconds, ending\n", kNoFrameLimitMs / 1000);
        return -1;
    }
    if (snapshot) {
        if (!snapshot->savePng(options.snapshot)) {
            std::printf("Error writing the snapshot %s\n", options.snapshot.c_str());
            return -1;
        }
        std::printf("Snapshot written to %s\n", options.snapshot.c_str());
    }
    std::printf("Exiting application\n");
    return 0;
}

}  // namespace

int RunViewer(int argc, char** argv, const ViewerOptions& options) {
    // Line by line, so that the messages interleave with the signal handler's in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 2) {
        std::printf("usage: %s <xml configuration file>\n", argc > 0 ? argv[0] : "imager_example");
        return -1;
    }
    InstallSignalHandler();
    const int result = Run(argv[1], options);
    std::fflush(stdout);
    return result;
}
