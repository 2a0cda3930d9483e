/*
 * Converts between temperature and energy counts. The constructor fixes the radiance at the first
 * calibration point and the counts per unit of radiance, and the other methods work from these.
 */
#include "RadiationModel.h"

#include <cmath>

// The wavelength is set in the initialiser list because Radiance needs it in the body. t1 and t3
// must differ, or the scale divides by zero.
RadiationModel::RadiationModel(double t1, double e1, double t3, double e3, double lambdaMicrometres)
    : m_t1(t1), m_e1(e1), m_lambda(lambdaMicrometres * 1e-6) {
    m_l1 = Radiance(t1);
    m_countsPerRadiance = (e3 - e1) / (Radiance(t3) - m_l1);
}

double RadiationModel::Radiance(double celsius) const {
    return 1.0 / std::expm1(C2 / (m_lambda * (celsius + ZeroCelsius)));
}

double RadiationModel::Energy(double celsius) const {
    return m_e1 + m_countsPerRadiance * (Radiance(celsius) - m_l1);
}

double RadiationModel::Temperature(double energy) const {
    // L = 1 / (exp(x) - 1) gives x = ln(1 + 1 / L).
    const double radiance = m_l1 + (energy - m_e1) / m_countsPerRadiance;
    // Written as a negation so that NaN also ends here.
    if (!(radiance > 0.0)) return -ZeroCelsius;
    return C2 / (m_lambda * std::log1p(1.0 / radiance)) - ZeroCelsius;
}

double RadiationModel::Slope(double celsius) const {
    // dL/dT = L (1 + L) x / T with x = c2 / (lambda T) and T in kelvin.
    const double kelvin = celsius + ZeroCelsius;
    const double radiance = Radiance(celsius);
    const double x = C2 / (m_lambda * kelvin);
    return m_countsPerRadiance * radiance * (1.0 + radiance) * x / kelvin;
}
