// A calibrated virtual camera feeding a live chain: the camera on the simulated bus with its
// calibration set written into a fresh directory, its sensor model as the pixel source of its raw
// stream, an ImagerHID opened on it and a manager created on that directory. Set-up follows the
// usual order of the calibration workflow.
#ifndef IMGPROC_TESTS_CALIBRATEDCAMERA_H
#define IMGPROC_TESTS_CALIBRATEDCAMERA_H

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "CalibrationSet.h"
#include "FormatFileWriter.h"
#include "ImagerHID.h"
#include "ImgProc.h"
#include "OpBase.h"
#include "SensorModel.h"
#include "TempTable.h"
#include "VirtualCameraRegistry.h"
#include "VirtualStream.h"
#include "support/TempDir.h"

class CalibratedCamera {
public:
    static constexpr uint32_t Serial = 30417;
    static constexpr uint16_t HardwareRev = 21;
    static constexpr uint16_t Firmware = 2213;

    // flags: the manager's configuration word; frameCallbacks: the frame callbacks of the
    // manager's configuration, by data kind.
    explicit CalibratedCamera(const VirtualLayout& layout, int32_t flags = 0x001,
                              const ImgProcConfig* frameCallbacks = nullptr)
        : set(Serial, layout.width, layout.height),
          camera(Serial, HardwareRev, Firmware),
          stream(camera.Get(), layout),
          sensor(set) {
        if (!set.Write(dir.Path())) throw std::runtime_error("cannot write the calibration set");
        sensor.Attach(stream);
        VirtualCamera::Temperatures t;
        t.chip = 33.2;
        t.flag = 25.0;
        t.housing = 25.0;
        camera->SetTemperatures(t);
        if (hid.Init(VirtualCamera::Vendor, VirtualCamera::Product, Serial) != 0)
            throw std::runtime_error("cannot open the virtual camera");
        const std::wstring wide = dir.WidePath();
        wcsncpy(config.ApplDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        wcsncpy(config.CaliDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        wcsncpy(config.ConfigDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        config.SerialNumber = static_cast<int32_t>(Serial);
        if (frameCallbacks != nullptr) {
            std::copy(std::begin(frameCallbacks->OnFrame), std::end(frameCallbacks->OnFrame), config.OnFrame);
            std::copy(std::begin(frameCallbacks->OnFrameInit), std::end(frameCallbacks->OnFrameInit),
                      config.OnFrameInit);
        }
        frame = stream.RawConfig();
        created = ip.Create(0, &hid, &config, &frame, &input, flags);
    }

    // Create's result, then Init, InitCali(true), SetOpticsAndTemprange, LoadCaliFields and
    // LoadTemperatureTable. Without bias writes the same table is made from the range's
    // parameters with CreateTemperatureTable, which sends nothing to the camera. The first
    // failing result, or 0.
    int32_t SetUpRange(float lo, float hi, bool biasWrites = true) {
        int32_t result = created;
        if (result == 0) result = ip.Init();
        if (result == 0) result = ip.InitCali(true);
        if (result == 0) result = ip.SetOpticsAndTemprange(CalibrationSet::Fov, lo, hi);
        if (result == 0) result = ip.LoadCaliFields();
        if (result != 0) return result;
        if (biasWrites) return ip.LoadTemperatureTable();
        const TempTableParams& p = set.Ranges()[static_cast<size_t>(set.RangeIndex(lo, hi))].response;
        return ip.CreateTemperatureTable(p.T1, p.T3, p.E1, p.E3, p.Lambda, lo, hi, ip.Global.TempRangeDecimalCali);
    }

    // SetTemperatureTable with the camera's flag and housing temperatures (surroundings 5 degrees
    // below the housing unless given).
    int32_t SetTable(float emissivity = 1.0f, float ambient = -1000.0f) {
        TempCalcStruct request;
        request.Emissivity = emissivity;
        request.TempFlag = hid.GetTempFlag();
        request.TempAmbient = ambient > -1000.0f ? ambient : hid.GetTempBox() - 5.0f;
        return ip.SetTemperatureTable(&request);
    }

    int32_t SetUp(float lo, float hi, bool biasWrites = true) {
        const int32_t result = SetUpRange(lo, hi, biasWrites);
        return result != 0 ? result : SetTable();
    }

    // The next raw frame of the stream through the chain.
    int32_t Feed() {
        const VirtualStream::FrameInfo info = stream.NextFrame(static_cast<uint16_t*>(input));
        lastTimestamp = info.timestamp;
        int64_t timestamp = info.timestamp;
        int64_t media = info.sequence;
        NewFrameBuffer nfb{input, &timestamp, &media};
        return ip.NewFrame(&nfb);
    }

    void Feed(int frames) {
        for (int i = 0; i < frames; ++i) Feed();
    }

    // Asks for a flag cycle and feeds frames until the flag has closed and opened again, and one
    // frame more. False when the cycle did not happen within 200 frames.
    bool FlagCycle() {
        ip.StartFlag();
        bool closed = false;
        for (int i = 0; i < 200; ++i) {
            Feed();
            const TFlagState state = camera->FlagState();
            closed = closed || state == fsFlagClose;
            if (closed && state == fsFlagOpen) {
                Feed();
                return true;
            }
        }
        return false;
    }

    int32_t Width() const { return set.Width(); }
    int32_t Height() const { return set.Height(); }

    // The temperature image of the last frame in degrees C.
    std::vector<double> Temperatures() {
        std::vector<int16_t> raw(static_cast<size_t>(Width()) * static_cast<size_t>(Height()));
        if (ip.GetCurrentBuffer(ipdtTemp, static_cast<int32_t>(raw.size() * sizeof(int16_t)), raw.data()) != 0)
            throw std::runtime_error("no temperature image");
        std::vector<double> t(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) t[i] = OpBase::FromINTCond(raw[i], ip.Global.TempRangeDecimal);
        return t;
    }

    // The scene's temperature of pixel (x, y) at the time of the last frame.
    double Scene(int32_t x, int32_t y) const { return sensor.SceneTemperature(x, y, lastTimestamp * 1e-7); }

    // The largest difference between temperature image t and the scene, over the pixels that are
    // not dead.
    double LargestError(const std::vector<double>& t) const {
        double worst = 0;
        for (int32_t y = 0; y < Height(); ++y)
            for (int32_t x = 0; x < Width(); ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(Width()) + static_cast<size_t>(x);
                if (!set.IsDead(i)) worst = std::max(worst, std::fabs(t[i] - Scene(x, y)));
            }
        return worst;
    }

    TempDir dir;
    CalibrationSet set;
    ScopedVirtualCamera camera;
    VirtualStream stream;
    SensorModel sensor;
    ImagerHID hid;
    ImageProcessing ip;
    ImgProcConfig config{};
    FrameConfig frame{};
    void* input = nullptr;
    int32_t created = 0;
    int64_t lastTimestamp = 0;
};

#endif
