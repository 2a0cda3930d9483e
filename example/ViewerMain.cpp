#include "ViewerMain.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BitmapFont.h"
#include "ImageBuilder.h"
#include "Linux_IO.h"
#include "OpSpot.h"
#include "Palette.h"
#include "SnapshotCanvas.h"
#include "ViewerPicture.h"
#include "Vizor2D.h"

namespace {

constexpr uint32_t kWindowWidth = vizor::ViewerPicture::Width;
constexpr uint32_t kWindowHeight = vizor::ViewerPicture::Height;
constexpr const char* kTitle = "Calorix Imager example";
// Without a frame for this long, the camera is taken as gone.
constexpr uint32_t kNoFrameLimitMs = 2000;
// The window's events are looked at when no frame came for this long.
constexpr uint32_t kEventPeriodMs = 20;
// The dynamic scale narrows by this share of the way to each image's extremes: at 120 frames a
// second it follows within about a quarter of a second and holds still against the sensor's noise.
constexpr float kScaleFollowing = 0.05f;
// The spot search looks for the hottest and the coldest area of this size. It spreads each search
// over three frames, so its result describes an image a few frames back, and among areas of equal
// mean it takes the first, often at an object's edge: the markers read the smaller area around the
// spot's centre, which lies inside the object found even when it has moved a little since.
constexpr tagSIZE kSpotArea{5, 5};
constexpr int32_t kReadoutHalf = 1;
// While warming up, the window's status line is drawn this often.
constexpr int32_t kStatusPeriodMs = 250;
constexpr const char* kNoPictureYet = "no picture yet: warm-up takes 5 s";

calorix::ImageBuilder _iBuilder;
std::vector<uint8_t> _bufferShow;
volatile sig_atomic_t _run = 1;
// The window (when there is one) and the in-memory view for snapshots: what the frame callback
// draws on.
std::vector<vizor::Canvas*> _canvases;
vizor::ViewerPicture _picture;
const calorix::Imager* _imager = nullptr;
// Whether a picture was shown since the start, and the image repeated before it.
bool _shown = false;
std::vector<uint16_t> _beforeFlag;
int _palette = 0;

// The kit's spot search reports where the hottest and the coldest area moved to.
struct Spot {
    bool found = false;
    tagPOINT at{0, 0};
    float celsius = 0.0f;
};
Spot _hot;
Spot _cold;

void terminate(int) {
    static const char message[] = "Signal raised. Initiate program termination...\n";
    // Only async-signal-safe calls here.
    ssize_t written = write(STDOUT_FILENO, message, sizeof message - 1);
    (void)written;
    _run = 0;
}

float Celsius(float value) { return (value - 1000.0f) * 0.1f; }

void cbOnHotspot(uint16_t, int32_t x, int32_t y) {
    _hot.found = true;
    _hot.at = {x, y};
}

void cbOnColdspot(uint16_t, int32_t x, int32_t y) {
    _cold.found = true;
    _cold.at = {x, y};
}

// The mean temperature of the 3 x 3 pixels around a spot.
float AreaMean(const uint16_t* temps, uint32_t w, uint32_t h, tagPOINT at) {
    int64_t sum = 0, count = 0;
    for (int32_t dy = -kReadoutHalf; dy <= kReadoutHalf; ++dy)
        for (int32_t dx = -kReadoutHalf; dx <= kReadoutHalf; ++dx) {
            const int64_t x = at.x + dx, y = at.y + dy;
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            sum += temps[x + w * y];
            ++count;
        }
    return count == 0 ? 0.0f : Celsius(static_cast<float>(sum) / static_cast<float>(count));
}

void drawSpot(const uint16_t* temps, uint32_t w, uint32_t h, Spot* spot, const uint8_t colour[3]) {
    if (!spot->found || spot->at.x >= static_cast<int32_t>(w) || spot->at.y >= static_cast<int32_t>(h)) return;
    spot->celsius = AreaMean(temps, w, h, spot->at);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%cC", spot->celsius, vizor::BitmapFont::Degree);
    _picture.drawMarker(static_cast<uint32_t>(spot->at.x), static_cast<uint32_t>(spot->at.y), colour, text);
}

// The text of a measuring point: left of it and below it by a twentieth of the image, on a dark
// backing, in the image area's place in the view.
void measurePoint(const uint16_t* temps, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    char text[32];
    std::snprintf(text, sizeof text, "%2.1f%cC", (temps[x + w * y] - 1000) * 0.1, vizor::BitmapFont::Degree);
    const vizor::ViewerPicture::Area& a = _picture.imageArea();
    const uint32_t tx = a.x + (x - w / 20) * a.width / w;
    const uint32_t ty = kWindowHeight - (a.y + (y + h / 20) * a.height / h);
    _picture.drawBacking(tx, ty, std::strlen(text));
    for (vizor::Canvas* c : _canvases) c->addText(text, tx, ty);
}

// The side column: the scale's bar, and the image's maximum above it and minimum below it.
void drawSide(const uint16_t* temps, uint32_t pixels) {
    const auto range = std::minmax_element(temps, temps + pixels);
    _picture.drawColourBar(calorix::Palettes[_palette].rgb, Celsius(_iBuilder.getLowerBound()),
                           Celsius(_iBuilder.getUpperBound()));
    const vizor::ViewerPicture::Area& bar = _picture.barArea();
    char text[48];
    std::snprintf(text, sizeof text, "max %.1f%cC", Celsius(*range.second), vizor::BitmapFont::Degree);
    _picture.drawLabel(text, bar.x - 4, 12);
    std::snprintf(text, sizeof text, "min %.1f%cC", Celsius(*range.first), vizor::BitmapFont::Degree);
    _picture.drawLabel(text, bar.x - 4, bar.y + bar.height + 10);
    if (_iBuilder.isRangeLocked()) _picture.drawLabel("locked", bar.x - 4, bar.y + bar.height + 30);
}

void drawStatus(const char* status) {
    const vizor::ViewerPicture::Area& a = _picture.imageArea();
    const int64_t width = vizor::BitmapFont::Width(status);
    _picture.drawLabel(status, a.x + (static_cast<int64_t>(a.width) - width) / 2, a.y + 8);
}

void cbOnFrame(uint16_t* temps, uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return;
    // The first images after warm-up repeat a frame from before the first flag cycle, without
    // offset correction: while the flag is closed and for a frame or two after it opens. The
    // picture starts with the first image that is not that frame.
    const bool flagClosed = _imager != nullptr && _imager->isFlagClosed();
    if (!_shown) {
        const size_t bytes = static_cast<size_t>(w) * h * sizeof *temps;
        if (flagClosed) {
            _beforeFlag.assign(temps, temps + static_cast<size_t>(w) * h);
            return;
        }
        if (_beforeFlag.size() * sizeof *temps == bytes && std::memcmp(_beforeFlag.data(), temps, bytes) == 0) return;
        _shown = true;
    }
    // The chain may report another geometry than at start; the picture follows it.
    if (w != _iBuilder.getWidth() || h != _iBuilder.getHeight()) {
        _iBuilder.setSize(w, h);
        _bufferShow.assign(static_cast<size_t>(_iBuilder.getStride()) * h * 3, 0);
        _picture.setImageSize(w, h);
    }
    _iBuilder.convertTemperatureToPalette(temps, _bufferShow.data());
    const uint32_t points[5][2] = {
        {w / 2, h / 2}, {w / 4, h / 4}, {3 * (w / 4), h / 4}, {w / 4, 3 * (h / 4)}, {3 * (w / 4), 3 * (h / 4)}};
    for (const auto& p : points) _iBuilder.drawCrosshair(_bufferShow.data(), p[0], p[1]);
    _picture.clear();
    _picture.drawImage(_bufferShow.data(), _iBuilder.getStride());
    drawSide(temps, w * h);
    drawSpot(temps, w, h, &_hot, vizor::ViewerPicture::HotMarker);
    drawSpot(temps, w, h, &_cold, vizor::ViewerPicture::ColdMarker);
    if (flagClosed) drawStatus("flag closed");
    for (vizor::Canvas* c : _canvases) c->clearText();
    for (const auto& p : points) measurePoint(temps, w, h, p[0], p[1]);
    for (vizor::Canvas* c : _canvases) c->draw(_picture.data(), kWindowWidth, kWindowHeight, 3);
}

void cbOnError(uint16_t error) {
    std::printf("Error: the imager reports error %u%s\n", error,
                error == calorix::Imager::ErrorFrozenStream ? " (its stream is frozen)" : "");
}

void InstallSignalHandler() {
    struct sigaction action {};
    action.sa_handler = terminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Writes the snapshot canvas's picture; false, after a message that says why, when there is none
// yet or it cannot be written.
bool SaveSnapshot(const vizor::SnapshotCanvas& snapshot, const std::string& path) {
    if (!snapshot.hasPicture()) {
        std::printf("Error writing the snapshot %s: %s\n", path.c_str(), kNoPictureYet);
        return false;
    }
    errno = 0;
    if (!snapshot.savePng(path)) {
        std::printf("Error writing the snapshot %s: %s\n", path.c_str(),
                    errno != 0 ? std::strerror(errno) : "the picture could not be encoded");
        return false;
    }
    std::printf("Snapshot written to %s\n", path.c_str());
    return true;
}

// A snapshot in the working directory named after the local time.
std::string SnapshotName() {
    char name[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(name, sizeof name, "imager-%Y%m%d-%H%M%S.png", &local);
    return name;
}

// What the window's keys do: q or Esc quit, s snapshot, p next palette, l lock the range, f flag
// cycle.
void HandleKeys(calorix::Imager& imager, const vizor::SnapshotCanvas& snapshot) {
    for (unsigned char key = vizor::Vizor2D::takeKey(); key != 0; key = vizor::Vizor2D::takeKey()) {
        switch (key) {
            case 'q':
            case 27: _run = 0; break;
            case 's': SaveSnapshot(snapshot, SnapshotName()); break;
            case 'p':
                _palette = (_palette + 1) % calorix::PaletteCount;
                _iBuilder.setPalette(calorix::Palettes[_palette].rgb);
                std::printf("Palette %s\n", calorix::Palettes[_palette].name);
                break;
            case 'l':
                _iBuilder.lockRange(!_iBuilder.isRangeLocked());
                std::printf(_iBuilder.isRangeLocked() ? "Range locked\n" : "Range follows the image\n");
                break;
            case 'f':
                if (imager.processing()->StartFlag() < 0)
                    std::printf("Error: the flag cycle did not start\n");
                else
                    std::printf("Flag cycle started\n");
                break;
            default: break;
        }
    }
}

// While the wrapper warms up it delivers no image: the window says so instead.
void ShowWarmUp(const calorix::Imager& imager, vizor::Vizor2D& window) {
    char status[64];
    const uint32_t seconds = (imager.warmUpRemainingMs() + 999) / 1000;
    std::snprintf(status, sizeof status, "warming up, flag cycle in %u s", seconds);
    _picture.clear();
    drawStatus(status);
    window.clearText();
    window.draw(_picture.data(), kWindowWidth, kWindowHeight, 3);
}

struct LoopEnd {
    uint64_t frames;     // 0: until asked to stop
    bool needsPicture;   // frames beyond that count until the first picture
};

// Runs the camera's frames until asked to stop. Processed while the camera delivers; otherwise
// what ended it (the camera was unplugged, went silent or froze).
CameraSession::Frame Loop(CameraSession& session, LoopEnd end, vizor::Vizor2D* window,
                          const vizor::SnapshotCanvas& snapshot) {
    calorix::Imager& imager = *session.Wrapper();
    uint32_t lastFrame = timeGetTime();
    uint32_t lastStatus = lastFrame - kStatusPeriodMs;
    uint64_t processed = 0;
    bool waitSaid = false;
    while (_run) {
        if (window != nullptr) HandleKeys(imager, snapshot);
        const CameraSession::Frame frame = session.NextWithin(kEventPeriodMs);
        // A camera that is gone is given the no-frame limit, as one that went silent.
        const bool inLimit = TimeDiff(timeGetTime(), lastFrame) < static_cast<int32_t>(kNoFrameLimitMs);
        if (frame == CameraSession::Frame::Unplugged && inLimit)
            Sleep(kEventPeriodMs);
        else if (frame != CameraSession::Frame::Late && frame != CameraSession::Frame::Processed)
            return frame;
        if (frame != CameraSession::Frame::Processed) {
            if (window != nullptr) vizor::Vizor2D::pollEvents();
            continue;
        }
        const uint32_t now = timeGetTime();
        lastFrame = now;
        if (window != nullptr && imager.isWarmingUp() && TimeDiff(now, lastStatus) >= kStatusPeriodMs) {
            lastStatus = now;
            ShowWarmUp(imager, *window);
        }
        if (end.frames == 0 || ++processed < end.frames) continue;
        if (!end.needsPicture || snapshot.hasPicture()) break;
        if (!waitSaid) std::printf("%s; waiting for the first picture\n", kNoPictureYet);
        waitSaid = true;
    }
    return CameraSession::Frame::Processed;
}

// Checks what the wrapper will read from the configuration file before any camera is searched.
bool ConfigurationUsable(const char* configFile) {
    if (access(configFile, R_OK) != 0) {
        std::printf("Error: configuration file %s: %s\n", configFile, std::strerror(errno));
        return false;
    }
    int32_t fov = 0;
    float min = 0, max = 0;
    if (calorix::Imager::readConfiguration(configFile, &fov, &min, &max, "imager_example")) return true;
    std::printf("Error: configuration file %s needs <imager> with <fov> and <temperature> with <min> and <max>, "
                "each element on a line of its own after <imager>\n",
                configFile);
    return false;
}

// The kit's spot search finds the hottest and the coldest area for the markers.
bool StartSpotSearch(const calorix::Imager& imager) {
    _hot = Spot();
    _cold = Spot();
    ImageProcessing* ip = imager.processing();
    auto* spot = ip->Operations != nullptr && opSpot < ip->OperationsCount ? static_cast<OpSpot*>(ip->Operations[opSpot]) : nullptr;
    if (spot != nullptr && spot->SetCallback_OnHotspot(cbOnHotspot) == S_OK &&
        spot->SetCallback_OnColdspot(cbOnColdspot) == S_OK && spot->SetHotSpotPickerSize(kSpotArea) == S_OK &&
        spot->SetColdSpotPickerSize(kSpotArea) == S_OK)
        return true;
    std::printf("Error setting up the hot and cold spot search\n");
    return false;
}

// The messages the viewer has always given for a camera it cannot open.
void ReportOpenFailure(const CameraSession& session) {
    switch (session.OpenFailure()) {
        case CameraSession::Failure::NoCamera: std::printf("Error finding imager device\n"); break;
        case CameraSession::Failure::VideoNode:
            std::printf("Error opening UVC device: %s\n", session.VideoPath());
            break;
        // The wrapper has said what it could not set up.
        case CameraSession::Failure::Setup: break;
        default: std::printf("Error: %s\n", session.Error().c_str()); break;
    }
}

void ReportEnd(CameraSession::Frame frame) {
    if (frame == CameraSession::Frame::Frozen)
        std::printf("Error: the imager device's stream is frozen, ending\n");
    else
        std::printf("Error: no frame from the imager device for %u seconds, ending\n", kNoFrameLimitMs / 1000);
}

int Run(const ViewerOptions& options) {
    if (!options.camera.virtualCamera && !ConfigurationUsable(options.camera.configFile.c_str())) return -1;
    CameraSession::Options camera = options.camera;
    camera.noFrameLimitMs = kNoFrameLimitMs;
    CameraSession session;
    session.SetErrorCallback(cbOnError);
    if (!session.OpenWithWrapper(camera)) {
        ReportOpenFailure(session);
        return -1;
    }
    calorix::Imager& imager = *session.Wrapper();
    if (!StartSpotSearch(imager)) return -1;
    if (options.unplugAfterSeconds > 0 && session.Virtual() != nullptr)
        session.Virtual()->UnplugAfter(options.unplugAfterSeconds);
    imager.setAutoflagControl(true);
    _imager = &imager;
    _shown = false;
    _beforeFlag.clear();

    std::unique_ptr<vizor::Vizor2D> window;
    if (options.window) window = std::make_unique<vizor::Vizor2D>(kWindowWidth, kWindowHeight, kTitle);
    vizor::SnapshotCanvas snapshot(kWindowWidth, kWindowHeight);
    _canvases.clear();
    if (window) _canvases.push_back(window.get());
    _canvases.push_back(&snapshot);

    _iBuilder.setSize(imager.getWidth(), imager.getHeight());
    _picture.setImageSize(imager.getWidth(), imager.getHeight());
    _bufferShow.assign(static_cast<size_t>(_iBuilder.getStride()) * imager.getHeight() * 3, 0);
    imager.setFrameCallback(cbOnFrame);
    _iBuilder.setDynamicScaling(true);
    _iBuilder.setScaleFollowing(kScaleFollowing);

    const CameraSession::Frame end =
        Loop(session, {options.frames, !options.snapshot.empty()}, window.get(), snapshot);

    _canvases.clear();
    _imager = nullptr;
    if (end != CameraSession::Frame::Processed) {
        ReportEnd(end);
        return -1;
    }
    if (!options.snapshot.empty()) {
        if (!SaveSnapshot(snapshot, options.snapshot)) return -1;
        if (_hot.found && _cold.found)
            std::printf("Hottest spot %.1f \u00b0C at %d,%d; coldest spot %.1f \u00b0C at %d,%d\n", _hot.celsius,
                        _hot.at.x, _hot.at.y, _cold.celsius, _cold.at.x, _cold.at.y);
    }
    std::printf("Exiting application\n");
    return 0;
}

}  // namespace

int RunViewer(const ViewerOptions& options) {
    // Line by line, so that the messages interleave with the signal handler's in order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    InstallSignalHandler();
    const int result = Run(options);
    std::fflush(stdout);
    return result;
}
