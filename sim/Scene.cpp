/*
 * Builds temperature scenes by nesting closures. The static makers start a field, and the methods
 * that add something wrap the field of an existing scene and ask it for the temperature wherever
 * their own shape does not cover the pixel, so what is added last lies on top. Each of them
 * changes a copy, which leaves the source scene as it was and carries its surface settings along.
 */
#include "Scene.h"

#include <cmath>
#include <utility>

namespace {

// Distance of pixel p's centre from (cx, cy), in image heights (cx in widths, cy in heights).
double Distance(const ScenePoint& p, double cx, double cy) {
    // Both axes are divided by the height so that discs stay round on any aspect ratio. In a 160 x
    // 120 image, cx = 0.5 becomes 0.667 heights.
    const double h = p.height;
    const double dx = (p.x + 0.5) / h - cx * p.width / h;
    const double dy = (p.y + 0.5) / h - cy;
    return std::sqrt(dx * dx + dy * dy);
}

// Whether pixel p lies in the disc at (cx, cy) of the given radius, all in image heights.
bool InDisc(const ScenePoint& p, double cx, double cy, double radius) { return Distance(p, cx, cy) <= radius; }

// The temperature of a cone at p over the temperature below it.
double Cone(const ScenePoint& p, double cx, double cy, double radius, double peak, double below) {
    // Linear from peak at the centre to below at the rim: peak 100 over 20 gives 60 at half the
    // radius. Testing d >= radius first also keeps a zero radius from dividing by zero.
    const double d = Distance(p, cx, cy);
    return d >= radius ? below : peak + (below - peak) * d / radius;
}

}  // namespace

Scene::Scene() : m_field([](const ScenePoint&) { return 20.0; }) {}

Scene::Scene(Field field) : m_field(std::move(field)) {}

Scene Scene::Uniform(double celsius) {
    return Scene([celsius](const ScenePoint&) { return celsius; });
}

Scene Scene::Gradient(double left, double right) {
    return Scene([left, right](const ScenePoint& p) {
        // Dividing by width - 1 makes the last column exactly right; a single column would divide
        // by zero and takes left.
        const double u = p.width > 1 ? static_cast<double>(p.x) / (p.width - 1) : 0.0;
        return left + (right - left) * u;
    });
}

Scene Scene::MovingObject(const Scene& background, double celsius, double cy, double radius, double speed) {
    Scene s = background;
    // The field is copied into the closure, so the background scene need not outlive the result.
    const Field under = background.m_field;
    s.m_field = [under, celsius, cy, radius, speed](const ScenePoint& p) {
        const double cx = CrossingCentre(p.seconds, radius, speed, p.width, p.height);
        return InDisc(p, cx, cy, radius) ? celsius : under(p);
    };
    return s;
}

Scene Scene::MovingPeak(const Scene& background, double celsius, double cy, double radius, double speed) {
    Scene s = background;
    const Field under = background.m_field;
    s.m_field = [under, celsius, cy, radius, speed](const ScenePoint& p) {
        const double cx = CrossingCentre(p.seconds, radius, speed, p.width, p.height);
        // The cone rises from the background at this very pixel, so it meets an uneven background
        // without a step at the rim.
        return Cone(p, cx, cy, radius, celsius, under(p));
    };
    return s;
}

Scene Scene::Conveyor(const Scene& background, const Load& load) {
    Scene s = background;
    const Field under = background.m_field;
    s.m_field = [under, load](const ScenePoint& p) {
        const bool down = load.direction == Load::down;
        // Pixel centres in fractions of the image, along and across the belt.
        const double along = down ? (p.y + 0.5) / p.height : (p.x + 0.5) / p.width;
        const double across = down ? (p.x + 0.5) / p.width : (p.y + 0.5) / p.height;
        // The leading edge's position, negative before the load enters. With speed 0.5, enters 2
        // and length 0.25, at 3 s the edge is at 0.5, and a pixel at 0.375 has v = 0.5, halfway
        // back along the load. The length and the width across must not be zero.
        const double edge = load.speed * (p.seconds - load.enters);
        const double v = (edge - along) / load.length;
        const double u = (across - load.from) / (load.to - load.from);
        if (v < 0 || v > 1 || u < 0 || u > 1) return under(p);
        return load.surface(u, v);
    };
    return s;
}

// Gives the centre in image widths. For radius 0.1 at 160 x 120 the margin is 0.075, so the centre
// runs from -0.075 to 1.075, just outside the image at both ends, and the jump back is not seen.
// The product of speed and seconds must not be negative, since fmod keeps its sign.
double Scene::CrossingCentre(double seconds, double radius, double speed, int32_t width, int32_t height) {
    // The object enters at the left edge and leaves at the right; the crossing then repeats.
    const double margin = radius * height / width;
    const double travelled = std::fmod(speed * seconds, 1.0 + 2.0 * margin);
    return travelled - margin;
}

Scene Scene::WithSpot(const Spot& spot) const {
    Scene s = *this;
    const Field under = m_field;
    s.m_field = [under, spot](const ScenePoint& p) {
        return InDisc(p, spot.cx, spot.cy, spot.radius) ? spot.temperature : under(p);
    };
    return s;
}

Scene Scene::WithPeak(const Spot& spot) const {
    Scene s = *this;
    const Field under = m_field;
    s.m_field = [under, spot](const ScenePoint& p) {
        return Cone(p, spot.cx, spot.cy, spot.radius, spot.temperature, under(p));
    };
    return s;
}

Scene Scene::VerticalGradient(double top, double bottom) {
    return Scene([top, bottom](const ScenePoint& p) {
        const double v = p.height > 1 ? static_cast<double>(p.y) / (p.height - 1) : 0.0;
        return top + (bottom - top) * v;
    });
}

Scene Scene::WithBox(const Box& box, double top, double bottom) const {
    Scene s = *this;
    const Field under = m_field;
    s.m_field = [under, box, top, bottom](const ScenePoint& p) {
        const double u = (p.x + 0.5) / p.width;
        const double v = (p.y + 0.5) / p.height;
        if (u < box.left || u > box.right || v < box.top || v > box.bottom) return under(p);
        // The gradient spans the box, not the image: in a box from 0.2 to 0.6, v = 0.4 lies
        // halfway. A box of no height takes top.
        const double along = box.bottom > box.top ? (v - box.top) / (box.bottom - box.top) : 0.0;
        return top + (bottom - top) * along;
    };
    return s;
}

Scene Scene::WithSwingingSpot(const Spot& spot, double amplitude, double period) const {
    Scene s = *this;
    const Field under = m_field;
    s.m_field = [under, spot, amplitude, period](const ScenePoint& p) {
        const double cx = SwingCentre(spot, amplitude, period, p.seconds);
        return InDisc(p, cx, spot.cy, spot.radius) ? spot.temperature : under(p);
    };
    return s;
}

// Starts at spot.cx and returns there every half period. With cx 0.5, amplitude 0.2 and period 4
// it is at 0.7 after 1 s and at 0.3 after 3 s. The period must not be zero.
double Scene::SwingCentre(const Spot& spot, double amplitude, double period, double seconds) {
    constexpr double kTwoPi = 6.283185307179586;
    return spot.cx + amplitude * std::sin(kTwoPi * seconds / period);
}

// Only the two settings change; the field keeps giving the same temperatures as before.
Scene Scene::WithSurface(double emissivity, double surroundings) const {
    Scene s = *this;
    s.m_emissivity = emissivity;
    s.m_surroundings = surroundings;
    return s;
}
