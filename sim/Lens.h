// A lens with radial distortion in front of the virtual camera's sensor. The scene point at offset
// d from the optical axis (pixel W / 2, H / 2, integer halves) is imaged on the sensor at offset
// S * d * (1 + k |d|^2), with the field of view S per axis chosen so that the picture still fills
// the sensor: for k < 0 (barrel) the middles of the left and top edges, for k > 0 (pincushion) the
// corner stay where they are. k = 0 is a perfect lens.
//
// Positions are in pixels with pixel (x, y) sampled at the point (x, y). The sensor sees, at each
// pixel, the scene at the point that the lens images there, found by inverting the radial map.
#ifndef IMGPROC_SIM_LENS_H
#define IMGPROC_SIM_LENS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "Scene.h"

class Lens {
public:
    // A temperature at every point of the scene (in pixels of the undistorted image) and time.
    using Field = std::function<double(double x, double y, double seconds)>;

    struct Point {
        double x;
        double y;
    };

    // k must keep the radial map one to one over the sensor: 1 + 3 k r^2 > 0 out to its corners.
    Lens(double k, int32_t width, int32_t height);

    // Where the lens images scene point p on the sensor, and the scene point that sensor point q sees.
    Point SensorPoint(Point p) const;
    Point ScenePoint(Point q) const;

    // The scene as this lens shows it to the sensor.
    Scene View(Field field) const;

    // Small hot dots: Gaussian bumps of the given peak above the background, with the given
    // standard deviation in pixels, centred at the points.
    static Field Dots(double background, double peak, double sigma, std::vector<Point> centres);

private:
    double m_k;
    double m_cx;
    double m_cy;
    double m_sx;
    double m_sy;
};

#endif
