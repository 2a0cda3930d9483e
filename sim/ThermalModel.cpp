#include "ThermalModel.h"

#include <cmath>

namespace {

// The share of its gap to the target that a body of time constant tau closes in dt; a time
// constant of 0 or less follows at once.
double Follow(double dt, double tau) { return tau > 0.0 ? -std::expm1(-dt / tau) : 1.0; }

}  // namespace

double ThermalModel::Profile::At(double seconds) const {
    if (points.empty()) return 0.0;
    if (seconds <= points.front().first) return points.front().second;
    for (size_t k = 1; k < points.size(); ++k) {
        const std::pair<double, double>& a = points[k - 1];
        const std::pair<double, double>& b = points[k];
        if (seconds > b.first) continue;
        if (b.first <= a.first) return b.second;
        return a.second + (b.second - a.second) * (seconds - a.first) / (b.first - a.first);
    }
    return points.back().second;
}

void ThermalModel::Set(const Settings& settings) {
    m_settings = settings;
    m_seconds = 0.0;
}

void ThermalModel::Step(double seconds, double* chip, double* flag, double* housing) {
    m_seconds += seconds;
    const Settings& s = m_settings;
    if (s.on) {
        *housing += (s.ambient.At(m_seconds) + s.housingRise - *housing) * Follow(seconds, s.housingSeconds);
        const double chipTarget = s.chipShare * *housing + s.chipRise.At(m_seconds);
        *chip += (chipTarget - *chip) * Follow(seconds, s.chipSeconds);
    }
    *flag += (*housing - *flag) * Follow(seconds, s.flagSeconds);
}
