// Builds calibration data files ("Cali-<serial>-<fov>-<min>-<max>.dat") for tests and benchmarks:
// a 16-byte header, the six plane shifts, the six plane bases and six planes of one 16-bit value
// per pixel in sensor order, all little-endian.
#ifndef IMGPROC_TESTS_CALIDATAFILE_H
#define IMGPROC_TESTS_CALIDATAFILE_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

struct CaliDataFile {
    CaliDataFile(int32_t width, int32_t height) : pixels(static_cast<size_t>(width) * static_cast<size_t>(height)) {
        for (auto& plane : planes) plane.assign(pixels, 0);
        planes[0].assign(pixels, 1);  // gain 1.0 with shift 0
    }

    size_t pixels;
    uint16_t field0 = 0;
    uint16_t field2 = 1;
    uint16_t field4 = 1;
    uint16_t version = 2;
    uint32_t field8 = 1;
    uint16_t chipTemp = 1350;  // T x 10 + 1000: 35.0 degrees C
    int16_t offsetCoef = 0;    // x 0.01
    uint16_t shifts[6] = {};
    uint16_t bases[6] = {};
    std::vector<uint16_t> planes[6];

    std::string Bytes() const {
        std::string b;
        auto put16 = [&b](uint16_t v) {
            b.push_back(static_cast<char>(v & 0xFF));
            b.push_back(static_cast<char>(v >> 8));
        };
        put16(field0);
        put16(field2);
        put16(field4);
        put16(version);
        put16(static_cast<uint16_t>(field8 & 0xFFFF));
        put16(static_cast<uint16_t>(field8 >> 16));
        put16(chipTemp);
        put16(static_cast<uint16_t>(offsetCoef));
        for (uint16_t s : shifts) put16(s);
        for (uint16_t v : bases) put16(v);
        for (const auto& plane : planes)
            for (uint16_t v : plane) put16(v);
        return b;
    }

    void WriteTo(const std::string& path) const { WriteBytes(path, Bytes()); }

    static void WriteBytes(const std::string& path, const std::string& bytes) {
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr) throw std::runtime_error("cannot write " + path);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

#endif
