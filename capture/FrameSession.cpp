/*
 * Checks both scene values before changing anything, then writes them into the caller's request
 * and has the chain compute its table from that.
 */
#include "FrameSession.h"

#include <cmath>
#include <cstdio>

namespace {

// The table's span around its range, degrees C.
constexpr float kTableMargin = 25.0f;

}  // namespace

bool FrameSession::ChangeTable(ImageProcessing& ip, TempCalcStruct* request, float emissivity, float surroundings,
                               float fallback, std::string* why) {
    char text[160];
    // The negated form refuses NaN as well.
    if (!(emissivity > 0.0f && emissivity <= 1.0f)) {
        std::snprintf(text, sizeof text, "emissivity %g is not between 0 (excluded) and 1", emissivity);
        *why = text;
        return false;
    }
    // A range of -20 to 100 accepts surroundings from -45 to 125, ends included.
    const float lowest = ip.Global.TempRangeMin - kTableMargin, highest = ip.Global.TempRangeMax + kTableMargin;
    if (!std::isnan(surroundings) && !(surroundings >= lowest && surroundings <= highest)) {
        std::snprintf(text, sizeof text, "surroundings of %g degrees C are outside the table's %g to %g degrees C",
                      surroundings, lowest, highest);
        *why = text;
        return false;
    }
    // Kept so that a refusal by the chain leaves the request describing the table still in use.
    const TempCalcStruct before = *request;
    request->Emissivity = emissivity;
    request->TempAmbient = std::isnan(surroundings) ? fallback : surroundings;
    if (ip.SetTemperatureTable(request) != S_OK) {
        *request = before;
        *why = "cannot compute the temperature table";
        return false;
    }
    return true;
}
