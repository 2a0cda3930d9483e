#include "Lens.h"

#include <cmath>
#include <utility>

Lens::Lens(double k, int32_t width, int32_t height)
    : m_k(k), m_cx(static_cast<double>(width / 2)), m_cy(static_cast<double>(height / 2)) {
    // The reference points' offsets are kept: S * r * (1 + k r^2) = r.
    if (k < 0) {
        m_sx = 1.0 / (1.0 + k * m_cx * m_cx);
        m_sy = 1.0 / (1.0 + k * m_cy * m_cy);
    } else {
        m_sx = m_sy = 1.0 / (1.0 + k * (m_cx * m_cx + m_cy * m_cy));
    }
}

Lens::Point Lens::SensorPoint(Point p) const {
    const double dx = p.x - m_cx;
    const double dy = p.y - m_cy;
    const double radial = 1.0 + m_k * (dx * dx + dy * dy);
    return Point{m_cx + m_sx * dx * radial, m_cy + m_sy * dy * radial};
}

Lens::Point Lens::ScenePoint(Point q) const {
    // Undo the field of view, then solve rho (1 + k rho^2) = |u| for rho by Newton's method.
    const double ux = (q.x - m_cx) / m_sx;
    const double uy = (q.y - m_cy) / m_sy;
    const double u = std::hypot(ux, uy);
    if (u == 0.0) return Point{m_cx, m_cy};
    double rho = u;
    for (int i = 0; i < 50; ++i) {
        const double step = (rho + m_k * rho * rho * rho - u) / (1.0 + 3.0 * m_k * rho * rho);
        rho -= step;
        if (std::fabs(step) < 1e-12) break;
    }
    return Point{m_cx + ux * rho / u, m_cy + uy * rho / u};
}

Scene Lens::View(Field field) const {
    const Lens lens = *this;
    return Scene([lens, field](const ::ScenePoint& p) {
        const Point s = lens.ScenePoint(Point{static_cast<double>(p.x), static_cast<double>(p.y)});
        return field(s.x, s.y, p.seconds);
    });
}

Lens::Field Lens::Dots(double background, double peak, double sigma, std::vector<Point> centres) {
    return [background, peak, sigma, centres = std::move(centres)](double x, double y, double) {
        double t = background;
        for (const Point& c : centres) {
            const double r2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
            // Beyond six deviations a bump adds nothing the sensor could see.
            if (r2 < 36.0 * sigma * sigma) t += peak * std::exp(-r2 / (2.0 * sigma * sigma));
        }
        return t;
    };
}
