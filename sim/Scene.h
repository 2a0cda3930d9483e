// What the virtual camera looks at: a temperature for every pixel position and time, seen through
// one emissivity with reflected surroundings of one temperature. Scenes are given in terms of the
// image (fractions of its width and height), so the same scene fits every layout.
#ifndef IMGPROC_SIM_SCENE_H
#define IMGPROC_SIM_SCENE_H

#include <cstdint>
#include <functional>

struct ScenePoint {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    double seconds;  // time on the camera's frame clock
};

class Scene {
public:
    using Field = std::function<double(const ScenePoint& p)>;

    // A disc, centred at fractions (cx, cy) of the image, with a radius in fractions of its height.
    struct Spot {
        double cx;
        double cy;
        double radius;
        double temperature;
    };

    // 20 degrees C everywhere.
    Scene();
    explicit Scene(Field field);

    static Scene Uniform(double celsius);
    // From `left` in the first column to `right` in the last, the same in every row.
    static Scene Gradient(double left, double right);
    // A disc at `celsius` that crosses the image from left to right at `speed` image widths per
    // second, starting at the left edge at time 0 and starting again when it has left the image.
    static Scene MovingObject(const Scene& background, double celsius, double cy, double radius, double speed);
    // A cone that crosses the image like MovingObject: `celsius` at its centre, changing linearly
    // to the background at its radius, so that its hottest (or coldest) point is its centre.
    static Scene MovingPeak(const Scene& background, double celsius, double cy, double radius, double speed);
    // The centre, in fractions of the image width, of an object of MovingObject or MovingPeak at a time.
    static double CrossingCentre(double seconds, double radius, double speed, int32_t width, int32_t height);
    // This scene with discs painted over it, the later on top.
    Scene WithSpot(const Spot& spot) const;
    // This scene with a cone over it: spot.temperature at the centre, the scene below at the radius.
    Scene WithPeak(const Spot& spot) const;

    // The surface: its emissivity and the temperature of the surroundings it reflects.
    Scene WithSurface(double emissivity, double surroundings) const;

    double Temperature(const ScenePoint& p) const { return m_field(p); }
    double Emissivity() const { return m_emissivity; }
    double Surroundings() const { return m_surroundings; }

private:
    Field m_field;
    double m_emissivity = 1.0;
    double m_surroundings = 20.0;
};

#endif
