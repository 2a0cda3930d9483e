#include "ViewerMain.h"

#include <algorithm>
#include <cmath>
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
#include "OutputFile.h"
#include "Palette.h"
#include "Readout.h"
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
// The program's command line, for its messages.
const CommandLine* _line = nullptr;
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
    ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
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

// The marker reads the mean of the 3 x 3 pixels around the spot.
void drawSpot(const uint16_t* temps, uint32_t w, uint32_t h, Spot* spot, const uint8_t colour[3]) {
    if (!spot->found || spot->at.x >= static_cast<int32_t>(w) || spot->at.y >= static_cast<int32_t>(h)) return;
    spot->celsius = static_cast<float>(readout::AreaMean(temps, w, h, spot->at.x, spot->at.y, kReadoutHalf));
    _picture.drawMarker(static_cast<uint32_t>(spot->at.x), static_cast<uint32_t>(spot->at.y), colour,
                        readout::Text(spot->celsius).c_str());
}

// The text of a measuring point: left of it and below it by a twentieth of the image, on a dark
// backing, in the image area's place in the view.
void measurePoint(const uint16_t* temps, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    const std::string text = readout::Text(readout::Celsius(temps[x + w * y]));
    const vizor::ViewerPicture::Area& a = _picture.imageArea();
    const uint32_t tx = a.x + (x - w / 20) * a.width / w;
    const uint32_t ty = kWindowHeight - (a.y + (y + h / 20) * a.height / h);
    _picture.drawBacking(tx, ty, text.size());
    for (vizor::Canvas* c : _canvases) c->addText(text.c_str(), tx, ty);
}

// The side column: the scale's bar, and the image's maximum above it and minimum below it, of the
// pixels with a valid temperature.
void drawSide(const uint16_t* temps, uint32_t pixels) {
    double lowest = NAN, highest = NAN;
    readout::Range(temps, pixels, &lowest, &highest);
    _picture.drawColourBar(calorix::Palettes[_palette].rgb, Celsius(_iBuilder.getLowerBound()),
                           Celsius(_iBuilder.getUpperBound()));
    const vizor::ViewerPicture::Area& bar = _picture.barArea();
    _picture.drawLabel(("max " + readout::Text(highest)).c_str(), bar.x - 4, 12);
    _picture.drawLabel(("min " + readout::Text(lowest)).c_str(), bar.x - 4, bar.y + bar.height + 10);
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

void InstallSignalHandler() {
    struct sigaction action {};
    action.sa_handler = terminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Writes the snapshot canvas's picture ("-": to standard output); false, after a message that
// says why, when there is none yet or it cannot be written.
bool SaveSnapshot(const vizor::SnapshotCanvas& snapshot, const std::string& path, bool replace) {
    if (!snapshot.hasPicture()) {
        _line->Fail("cannot write the snapshot " + path + ": " + kNoPictureYet);
        return false;
    }
    std::vector<uint8_t> png;
    if (!snapshot.encodePng(&png)) {
        _line->Fail("cannot write the snapshot " + path + ": the picture could not be encoded");
        return false;
    }
    const std::string why = OutputFile::WriteWhole(path, png.data(), png.size(), replace);
    if (!why.empty()) {
        _line->Fail("cannot write the snapshot " + why);
        return false;
    }
    std::fprintf(stderr, "Snapshot written to %s\n", OutputFile::IsStandardOutput(path) ? "standard output" : path.c_str());
    return true;
}

// A snapshot in the working directory named after the local time, and numbered when a snapshot of
// the same second is there.
std::string SnapshotName() {
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "imager-%Y%m%d-%H%M%S", &local);
    std::string name = std::string(stamp) + ".png";
    for (int n = 2; n < 1000 && access(name.c_str(), F_OK) == 0; ++n) name = std::string(stamp) + "-" + std::to_string(n) + ".png";
    return name;
}

// What the window's keys do: q or Esc quit, s snapshot, p next palette, l lock the range, f flag
// cycle.
void HandleKeys(calorix::Imager& imager, const vizor::SnapshotCanvas& snapshot) {
    for (unsigned char key = vizor::Vizor2D::takeKey(); key != 0; key = vizor::Vizor2D::takeKey()) {
        switch (key) {
            case 'q':
            case 27: _run = 0; break;
            case 's': SaveSnapshot(snapshot, SnapshotName(), false); break;
            case 'p':
                _palette = (_palette + 1) % calorix::PaletteCount;
                _iBuilder.setPalette(calorix::Palettes[_palette].rgb);
                std::fprintf(stderr, "Palette %s\n", calorix::Palettes[_palette].name);
                break;
            case 'l':
                _iBuilder.lockRange(!_iBuilder.isRangeLocked());
                std::fputs(_iBuilder.isRangeLocked() ? "Range locked\n" : "Range follows the image\n", stderr);
                break;
            case 'f':
                if (imager.processing()->StartFlag() < 0)
                    _line->Fail("the flag cycle did not start");
                else
                    std::fputs("Flag cycle started\n", stderr);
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
        if (!waitSaid) std::fprintf(stderr, "%s; waiting for the first picture\n", kNoPictureYet);
        waitSaid = true;
    }
    return CameraSession::Frame::Processed;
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
    _line->Fail("cannot set up the hot and cold spot search");
    return false;
}

int ReportEnd(CameraSession::Frame frame) {
    if (frame == CameraSession::Frame::Frozen) return _line->Fail("the camera's stream is frozen; ending");
    return _line->Fail("no frame from the camera for " + std::to_string(kNoFrameLimitMs / 1000) + " seconds; ending");
}

int Run(const ViewerOptions& options) {
    CameraSession::Options camera = options.camera;
    camera.noFrameLimitMs = kNoFrameLimitMs;
    CameraSession session;
    if (!session.OpenWithWrapper(camera)) return _line->Fail(session.Error());
    calorix::Imager& imager = *session.Wrapper();
    if (!StartSpotSearch(imager)) return CommandLine::Failed;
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
    if (end != CameraSession::Frame::Processed) return ReportEnd(end);
    if (!options.snapshot.empty()) {
        if (!SaveSnapshot(snapshot, options.snapshot, options.replaceSnapshot)) return CommandLine::Failed;
        if (_hot.found && _cold.found)
            std::fprintf(stderr, "Hottest spot %.1f \u00b0C at %d,%d; coldest spot %.1f \u00b0C at %d,%d\n", _hot.celsius,
                         _hot.at.x, _hot.at.y, _cold.celsius, _cold.at.x, _cold.at.y);
    }
    std::fputs("Exiting application\n", stderr);
    return CommandLine::Done;
}

}  // namespace

int RunViewer(const ViewerOptions& options, const CommandLine& line) {
    _line = &line;
    InstallSignalHandler();
    const int result = Run(options);
    _line = nullptr;
    return result;
}
