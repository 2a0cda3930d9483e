// Random spot search and colouring settings against random frames: sizes of any sign and size,
// exclude rectangles anywhere, temperature windows, full-rate measurement, isotherm bounds, slot
// modes, section bounds and opacities, frames of any content. Nothing may read or write outside a
// buffer, and every report must name a pixel of the image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OpCl2C.h"
#include "OpDev.h"
#include "OpSpot.h"

namespace {

// Hands out the fuzzer's bytes in order. Past the end each read gives 0, so a short input still
// yields a full set of settings. The data is borrowed, not copied.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int32_t Int() {
        uint32_t v = 0;
        // The first byte ends up highest: 00 00 01 02 gives 258.
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<int32_t>(v);
    }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A small value, most often inside 0..range, sometimes anything.
    int32_t Small(int32_t range) {
        // The first byte chooses the kind: below 16 any 32-bit value, 16 to 31 a value shifted
        // down by half the range, else 0 to range. With range 48 a second byte of 100 gives 100 %
        // 49 = 2, or 2 - 24 = -22 when shifted.
        const uint8_t kind = Byte();
        if (kind < 16) return Int();
        return static_cast<int32_t>(Byte()) % (range + 1) - (kind < 32 ? range / 2 : 0);
    }
    bool Empty() const { return m_pos >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The size of the current image, kept global because the report callback has no context argument
// to carry it.
int32_t g_width = 0, g_height = 0;

void CheckReport(uint16_t, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= g_width || y >= g_height) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    g_width = 1 + in.Byte() % 48;
    g_height = 1 + in.Byte() % 48;
    GlobalVars global{};
    global.TempRangeDecimal = in.Byte() % 3;
    global.FullRateMeasurement = in.Byte() & 1;
    FrameConfig fc{g_width, g_height, 16, 400000};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
    std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
    {
        // This inner scope destroys the three operations before ReleaseBuffer gives back the input
        // buffer the device was started with.
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpSpot spot(&device, opSpot, L"# Spot search", &global);
        OpClass2Color colour(&spot, opCl2C, L"# Class -> Color", &global);
        if (device.InitStart(&input) != S_OK) abort();
        spot.SetCallback_OnHotspot(CheckReport);
        spot.SetCallback_OnColdspot(CheckReport);
        auto* pixels = reinterpret_cast<int16_t*>(input->data);
        const size_t n = static_cast<size_t>(g_width) * static_cast<size_t>(g_height);
        // The step limit bounds the time one input can take. The slot is read in every step, even
        // for settings that do not use it.
        for (int step = 0; step < 64 && !in.Empty(); ++step) {
            const int16_t slot = static_cast<int16_t>(in.Small(5));
            switch (in.Byte() % 12) {
                case 0: spot.SetHotSpotPickerSize({in.Small(g_width), in.Small(g_height)}); break;
                case 1: spot.SetColdSpotPickerSize({in.Small(g_width), in.Small(g_height)}); break;
                case 2: {
                    std::vector<tagRECT> rects(in.Byte() % 4);
                    for (tagRECT& r : rects) r = {in.Small(g_width), in.Small(g_height), in.Small(g_width), in.Small(g_height)};
                    // An empty list is passed as count 0 with a null pointer.
                    spot.SetSpotExcludeAreas(static_cast<int32_t>(rects.size()), rects.empty() ? nullptr : rects.data());
                    break;
                }
                case 3: spot.SetRelativeTemps(static_cast<float>(in.Small(400)), static_cast<float>(in.Small(400)), in.Byte()); break;
                case 4: colour.SetIsothermClasses(static_cast<int16_t>(in.Small(260)), static_cast<int16_t>(in.Small(260))); break;
                case 5: colour.SetExtendedColorsMode(slot, static_cast<TExtColorsMode>(in.Small(4))); break;
                case 6: colour.SetExtendedPaletteRangeMin(slot, in.Small(120)); break;
                case 7: colour.SetExtendedPaletteRangeMax(slot, in.Small(120)); break;
                // The usual values 0 to 10 become 0 to 1.25, so opacities above 1 are tried too;
                // shifted ones go down to -0.625.
                case 8: colour.SetExtendedPaletteAlpha(slot, in.Small(10) / 8.0); break;
                case 9: {
                    int32_t v = 0;
                    colour.GetPaletteRGBColor(slot, in.Small(260), &v);
                    colour.GetPaletteYUVColor(slot, in.Small(260), &v);
                    break;
                }
                case 10:
                    for (size_t i = 0; i < n; ++i) pixels[i] = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
                    break;
                default:
                    // Runs one frame more than the remainder: a byte of 5 gives six frames, a byte
                    // of 8 gives one. Repeated frames let the operations work on state kept from
                    // the frame before.
                    for (int f = in.Byte() % 8; f >= 0; --f)
                        if (device.Process() != S_OK) abort();
                    break;
            }
        }
        // One last frame, so that settings made after the last processing step are used as well.
        device.Process();
    }
    OpBase::ReleaseBuffer(&input);
    return 0;
}
