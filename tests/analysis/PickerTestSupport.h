// A picker of the class stage's tests: a rectangle in a mode, with alarm limits far outside any
// temperature the tests show.
#ifndef IMGPROC_TESTS_PICKERTESTSUPPORT_H
#define IMGPROC_TESTS_PICKERTESTSUPPORT_H

#include "OpT2Cl.h"

inline TempPickerInfoHeader Picker(int32_t index, int32_t mode, int32_t l, int32_t t, int32_t r, int32_t b) {
    TempPickerInfoHeader h{};
    h.Index = index;
    h.Mode = mode;
    h.Left = l;
    h.Top = t;
    h.Right = r;
    h.Bottom = b;
    h.AlarmLow = -1000;
    h.AlarmHigh = 1000;
    return h;
}

#endif
