// Encodes temperatures into the raw bytes the camera reports, for each hardware revision: the
// inverse of the host's conversions (flag/housing/house, processor, chip). Results are rounded
// to the nearest code the host decodes back to within one step of its resolution.
#ifndef IMGPROC_SIM_SIMTEMPERATURECODEC_H
#define IMGPROC_SIM_SIMTEMPERATURECODEC_H

#include <cstdint>

class SimTemperatureCodec {
public:
    // The chip value for revisions below 20 is scaled with 3000 in the HID reply and with 3300
    // in the status record of a raw frame.
    enum ChipScale { chipForHid, chipForFrame };

    // Two bytes in the order they are sent.
    struct Bytes {
        uint8_t b0;
        uint8_t b1;
    };

    static Bytes EncodeT(uint16_t rev, double celsius);
    static Bytes EncodeP(uint16_t rev, double celsius);
    static Bytes EncodeC(uint16_t rev, double celsius, ChipScale scale);
};

#endif
