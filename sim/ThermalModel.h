// How a virtual camera's temperatures move with time, from its own physics. Each follows its
// surroundings as a body of one heat capacity does: it closes the gap to its target by
// 1 - exp(-dt / tau) in a time step dt.
//
// - The housing's target is the ambient plus the heat the camera makes itself (housingRise): a
//   camera switched on cold, with every temperature at the ambient, warms along a curve toward
//   its final temperature ambient + housingRise, and a warm camera follows the ambient as it
//   changes.
// - The shutter flag follows the housing it is mounted in.
// - The chip follows the housing plus its own heat (chipRise), faster than the housing; a chip
//   whose cooler holds it follows only a share of the housing (chipShare 0: none, chipRise is
//   then the temperature it is held at).
//
// Off, the housing and the chip stay where they are set and only the flag follows the housing.
// Times are seconds of the camera's frame clock, so a run takes no real time and is the same
// every time.
#ifndef IMGPROC_SIM_THERMALMODEL_H
#define IMGPROC_SIM_THERMALMODEL_H

#include <utility>
#include <vector>

class ThermalModel {
public:
    // A value over time: straight lines between points (seconds since the drift was switched on,
    // value), level before the first point and after the last; empty, 0.
    struct Profile {
        std::vector<std::pair<double, double>> points;

        static Profile Constant(double value) { return {{{0.0, value}}}; }
        double At(double seconds) const;
    };

    struct Settings {
        bool on = false;
        Profile ambient = Profile::Constant(23.0);  // degrees C
        double housingRise = 8.0;                  // degrees C above the ambient once warm
        double housingSeconds = 600.0;
        double flagSeconds = 10.0;
        Profile chipRise = Profile::Constant(5.0);  // degrees C above chipShare x housing
        double chipShare = 1.0;
        double chipSeconds = 60.0;
    };

    // New settings; the drift's clock starts again at 0 from the temperatures as they are.
    void Set(const Settings& settings);

    // Moves the temperatures on by one step of `seconds`.
    void Step(double seconds, double* chip, double* flag, double* housing);

private:
    Settings m_settings;
    double m_seconds = 0.0;
};

#endif
