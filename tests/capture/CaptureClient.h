// The capture library as its C callers use it, for the tests of its C interface: options of the
// built-in virtual camera, a camera opened for the life of a scope, its frames, and the demo
// scene's temperature where it is the same all around a pixel.
#ifndef IMGPROC_TESTS_CAPTURECLIENT_H
#define IMGPROC_TESTS_CAPTURECLIENT_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "Scene.h"
#include "thermal_capture.h"

constexpr double kUnitsPerSecond = 1e7;

inline tcap_options VirtualOptions(bool realTime = false) {
    tcap_options o;
    tcap_default_options(&o);
    o.virtual_camera = 1;
    o.real_time = realTime ? 1 : 0;
    return o;
}

struct Frame {
    std::vector<float> celsius;
    std::vector<uint16_t> centikelvin;
    std::vector<uint16_t> raw;
    std::vector<uint8_t> rgb;
    tcap_frame_info info{};
    double Seconds() const { return static_cast<double>(info.timestamp) / kUnitsPerSecond; }
};

class Camera {
public:
    explicit Camera(const tcap_options& options) { result = tcap_open(&options, &camera); }
    Camera(const tcap_options& options, uint32_t freezeAfterFrames) {
        result = tcap_open_virtual_frozen_after(&options, freezeAfterFrames, &camera);
    }
    ~Camera() { tcap_close(camera); }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;
    // Every output; the raw words only where asked for (not with a geometry set).
    int Read(Frame* f, int timeoutMs = 1000, bool raw = true) {
        const size_t n = static_cast<size_t>(tcap_width(camera)) * tcap_height(camera);
        f->celsius.resize(n);
        f->centikelvin.resize(n);
        f->raw.resize(n);
        f->rgb.resize(n * 3);
        return tcap_read(camera, timeoutMs, f->celsius.data(), f->centikelvin.data(), raw ? f->raw.data() : nullptr,
                         f->rgb.data(), &f->info);
    }
    tcap_camera* camera = nullptr;
    int result = TCAP_E_FAIL;
};

// The scene's temperature at a pixel where it is the same all around (two pixels and two frame
// times either way, so that the optics and the frame clock do not matter); NaN elsewhere.
inline double UniformScene(const Scene& scene, int32_t x, int32_t y, int32_t w, int32_t h, double seconds) {
    const double t = scene.Temperature({x, y, w, h, seconds});
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            for (double dt : {-0.02, 0.0, 0.02}) {
                const int32_t px = x + dx, py = y + dy;
                if (px < 0 || py < 0 || px >= w || py >= h) return NAN;
                if (std::fabs(scene.Temperature({px, py, w, h, seconds + dt}) - t) > 1e-9) return NAN;
            }
    return t;
}

#endif
