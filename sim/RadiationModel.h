// The virtual camera's own radiation physics: the energy its sensor gives for a temperature, and
// the temperature of an energy. The sensor is calibrated at two points, (T1, E1) and (T3, E3), and
// its energy is linear in the relative spectral radiance at one effective wavelength:
//
//     L(T) = 1 / (exp(c2 / (lambda * (T + 273.15))) - 1)
//     E(T) = E1 + (E3 - E1) * (L(T) - L(T1)) / (L(T3) - L(T1))
//
// with c2 = h c / k = 6.626e-34 * 3e8 / 1.38e-23 m K, the constants the cameras are calibrated
// with, and T in degrees C. Everything is in double precision, and nothing here is shared with the
// library's tables: a fault in either shows as a temperature error instead of cancelling out.
#ifndef IMGPROC_SIM_RADIATIONMODEL_H
#define IMGPROC_SIM_RADIATIONMODEL_H

class RadiationModel {
public:
    // Second radiation constant in m K and the Kelvin temperature of 0 degrees C.
    static constexpr double C2 = 0.014404347826086955;
    static constexpr double ZeroCelsius = 273.15;

    // Calibration points in degrees C and energy counts; the effective wavelength in micrometres.
    RadiationModel(double t1, double e1, double t3, double e3, double lambdaMicrometres);

    // Energy at t degrees C.
    double Energy(double celsius) const;
    // The temperature in degrees C whose energy is e: the exact inverse of Energy. Below the
    // energy of zero radiance there is none; the result is then -273.15.
    double Temperature(double energy) const;
    // dE/dT at t degrees C, in counts per kelvin.
    double Slope(double celsius) const;

private:
    double Radiance(double celsius) const;

    double m_t1;
    double m_e1;
    double m_lambda;  // metres
    double m_l1;      // L(T1)
    double m_countsPerRadiance;
};

#endif
