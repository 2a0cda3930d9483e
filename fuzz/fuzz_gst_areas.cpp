// The GStreamer element's "areas" text: any text is refused or read into areas that mean what
// they say. The oracle writes the areas read back as text and reads that again: the areas must
// come back the same, so no value the reader accepted was bent on the way (a number beyond a
// float's range, a frame count of 0).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "thermalconfig.h"

namespace {

std::string Number(float v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return text;
}

std::string Text(const GArray* areas) {
    static const char* const kModes[] = {"min", "mean", "max"};
    std::string text;
    for (guint i = 0; i < areas->len; ++i) {
        const tcap_area& a = g_array_index(areas, tcap_area, i);
        if (i > 0) text += "; ";
        text += std::to_string(a.rect.left) + "," + std::to_string(a.rect.top) + "," + std::to_string(a.rect.right) +
                "," + std::to_string(a.rect.bottom) + "," + kModes[a.mode] + ",frames=" + std::to_string(a.frames);
        if (!std::isnan(a.alarm_above)) text += ",above=" + Number(a.alarm_above);
        if (!std::isnan(a.alarm_below)) text += ",below=" + Number(a.alarm_below);
        text += ",hysteresis=" + Number(a.hysteresis);
    }
    return text;
}

bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool SameAreas(const GArray* a, const GArray* b) {
    if (a->len != b->len) return false;
    for (guint i = 0; i < a->len; ++i) {
        const tcap_area& x = g_array_index(a, tcap_area, i);
        const tcap_area& y = g_array_index(b, tcap_area, i);
        if (x.rect.left != y.rect.left || x.rect.top != y.rect.top || x.rect.right != y.rect.right ||
            x.rect.bottom != y.rect.bottom || x.mode != y.mode || x.frames != y.frames || x.mask != nullptr ||
            !Same(x.alarm_above, y.alarm_above) || !Same(x.alarm_below, y.alarm_below) ||
            !Same(x.hysteresis, y.hysteresis))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    GArray* areas = g_array_new(FALSE, FALSE, sizeof(tcap_area));
    gchar* error = nullptr;
    if (thermal_parse_areas(input.c_str(), areas, &error)) {
        if (error != nullptr || areas->len > TCAP_MAX_AREAS) std::abort();
        for (guint i = 0; i < areas->len; ++i) {
            const tcap_area& a = g_array_index(areas, tcap_area, i);
            if (a.mode < TCAP_AREA_MIN || a.mode > TCAP_AREA_MAX || a.frames < 1 || std::isinf(a.alarm_above) ||
                std::isinf(a.alarm_below) || !std::isfinite(a.hysteresis))
                std::abort();
        }
        GArray* again = g_array_new(FALSE, FALSE, sizeof(tcap_area));
        gchar* againError = nullptr;
        const std::string text = Text(areas);
        if (!thermal_parse_areas(text.c_str(), again, &againError) || !SameAreas(areas, again)) {
            std::fprintf(stderr, "read back differently: %s\n", text.c_str());
            std::abort();
        }
        g_array_unref(again);
    } else if (error == nullptr || areas->len != 0) {
        std::abort();
    }
    g_free(error);
    g_array_unref(areas);
    return 0;
}
