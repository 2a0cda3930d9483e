// Random picker, point-picker, histogram and range configurations, interleaved with frames of
// random temperatures and changes of geometry, through the class stage: no call may read or
// write outside a buffer, whatever the caller passes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzBytes.h"
#include "OpDev.h"
#include "OpT2Cl.h"

namespace {

// Puts an OpTemp2Class stage behind an OpDevice and lets the input choose up to 64 steps, each of
// which changes a setting, reads a result, replaces the image buffer or fills the image and
// processes it. The configuring helpers build their arguments from Reader, which mixes workable
// values with arbitrary bit patterns. Settings carry over from step to step, so pickers set up for
// one geometry can meet frames of another. Results are not compared with expected values.
struct Reader : FuzzBytes {
    using FuzzBytes::FuzzBytes;
    // Mostly small coordinates around the image, sometimes any 32-bit value.
    int32_t Coordinate() { return Byte() % 8 == 0 ? Value<int32_t>() : static_cast<int8_t>(Byte()); }
    float Temperature() { return Byte() % 8 == 0 ? Value<float>() : static_cast<float>(static_cast<int8_t>(Byte())); }
};

void ConfigurePicker(OpTemp2Class& op, Reader& in) {
    TempPickerInfoHeader h{};
    h.Index = in.Byte() % 8 == 0 ? in.Value<int32_t>() : in.Byte() % 6;
    // The corners are drawn independently, so a rectangle can be reversed, empty or outside the
    // image.
    h.Left = in.Coordinate();
    h.Top = in.Coordinate();
    h.Right = in.Coordinate();
    h.Bottom = in.Coordinate();
    h.AverageFrames = in.Byte() % 2 == 1;
    h.FrameCount = in.Byte() % 8 == 0 ? in.Value<int32_t>() : in.Byte() % 4;
    h.Mode = in.Byte() % 6;
    h.AlarmLow = in.Temperature();
    h.AlarmHigh = in.Temperature();
    h.AlarmEnable = in.Byte() % 2 == 1;
    h.AlarmToPIF = in.Byte() % 2 == 1;
    h.AlarmSnapshot = in.Byte() % 2 == 1;
    std::vector<int16_t> sources(in.Byte() % 4);
    for (int16_t& s : sources) s = static_cast<int16_t>(static_cast<int8_t>(in.Byte()));
    h.SourceCount = static_cast<int16_t>(sources.size());
    // The header holds bare pointers into the source and mask vectors, which are freed when this
    // method returns, so they are valid only during the ConfigTempPicker call.
    h.Sources = sources.empty() ? nullptr : sources.data();
    h.ComputeMode = in.Byte() % 3;
    std::vector<uint8_t> mask;
    if (in.Byte() % 2 == 1) {
        // The mask has 0 to 2040 entries whatever the rectangle's area, so it can be too short as
        // well as too long.
        mask.resize(in.Byte() * 8u);
        for (uint8_t& m : mask) m = in.Byte() % 4 == 0 ? 0 : 1;
        h.Mask = mask.data();
        h.MaskSize = static_cast<int32_t>(mask.size());
    }
    op.ConfigTempPicker(&h);
}

void ConfigurePoints(OpTemp2Class& op, Reader& in) {
    std::vector<tagFCOORD> points(in.Byte() % 8);
    for (tagFCOORD& p : points) {
        // The usual choice runs from -8 to 55.75 in quarter steps (byte 32 gives 0), which passes
        // both edges of an image at most 40 wide.
        p.x = in.Byte() % 4 == 0 ? in.Value<float>() : in.Byte() / 4.0f - 8.0f;
        p.y = in.Byte() % 4 == 0 ? in.Value<float>() : in.Byte() / 4.0f - 8.0f;
    }
    // An empty vector's data() may be null, so a count of 0 is passed with the address of a real
    // element instead.
    tagFCOORD none{};
    op.ConfigTempPickerEx(static_cast<int32_t>(points.size()), points.empty() ? &none : points.data(),
                          in.Byte() % 2 == 1);
    // Queried at once, before another frame has been processed with the new points.
    op.QueryTempPickerEx();
}

void ReadHistogram(OpTemp2Class& op, Reader& in) {
    uint16_t count = 0;
    if (op.ConfigHistogramClasses(in.Value<uint16_t>(), &count, static_cast<int16_t>(static_cast<int8_t>(in.Byte()))) !=
        S_OK)
        return;
    // GetHistogramClasses is given no array length, so the array is sized by the count just
    // reported; one entry more would be written past its end.
    std::vector<int32_t> classes(count);
    float lo = 0, hi = 0;
    int32_t least = 0, most = 0;
    op.GetHistogramClasses(&lo, &hi, &least, &most, classes.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    GlobalVars global{};
    global.TempRangeDecimal = in.Byte() % 3;
    global.IsLive = true;
    FrameConfig fc{1 + in.Byte() % 40, 1 + in.Byte() % 30, 16, 400000};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
    // ImageSize counts bytes, whereas the fill loop below goes by Size, the number of pixels.
    std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpTemp2Class op(&device, opT2Cl, L"# Temp -> Class", &global);
        device.InitStart(&input);
        int64_t time = 0;
        float value = 0;
        for (int step = 0; step < 64 && in.Left() > 0; ++step) {
            switch (in.Byte() % 12) {
                case 0: ConfigurePicker(op, in); break;
                case 1: op.SetTempPickerCount(in.Byte() % 16 == 0 ? in.Value<int32_t>() : in.Byte() % 8); break;
                case 2: ConfigurePoints(op, in); break;
                case 3: ReadHistogram(op, in); break;
                case 4: op.SetRangeLimits(in.Temperature() * 4, in.Temperature() * 4); break;
                case 5: op.SetMinMax(in.Temperature(), in.Temperature()); break;
                case 6: op.SetAutoRangeMode(in.Byte() % 6); break;
                case 7: op.SetRelativeTemps(in.Temperature(), in.Temperature(), in.Byte()); break;
                // Asks for indices -1 to 6, so a negative one and ones beyond the current picker
                // count both occur.
                case 8: op.GetTempPicker(in.Byte() % 8 - 1, &time, &value); break;
                case 9: op.SetMinRangeDiff(in.Temperature()); break;
                case 10: {
                    // A new geometry: the pickers' rectangles stay, the matrix starts empty.
                    OpBase::ReleaseBuffer(&input);
                    FrameConfig next{1 + in.Byte() % 40, 1 + in.Byte() % 30, 16, 400000};
                    // Replaced in place because later fill steps take their pixel count from
                    // config; the old size could overrun a smaller new buffer.
                    config = BufferConfig(&next);
                    input = OpBase::InitProcessingBuffer(&config, ipdtTemp);
                    std::memset(input->data, 0, static_cast<size_t>(config.ImageSize));
                    // The stages were initialised with the buffer just released, so this has to
                    // run before the next Process.
                    device.InitStart(&input);
                    break;
                }
                default: {
                    auto* pixels = reinterpret_cast<int16_t*>(input->data);
                    const int16_t base = in.Value<int16_t>();
                    // About one pixel in sixteen is set to 0x8000. The others lie within -128 to
                    // 127 of the base and wrap at 16 bits, so base 32767 plus 1 gives that same
                    // value.
                    for (int32_t i = 0; i < config.Size; ++i)
                        pixels[i] = in.Byte() % 16 == 0 ? static_cast<int16_t>(0x8000)
                                                         : static_cast<int16_t>(base + static_cast<int8_t>(in.Byte()));
                    input->metadata->PIFin = in.Value<uint16_t>();
                    // Makes 1 to 5 passes over the same image, since the count runs down to 0
                    // inclusive; that can exceed the small FrameCount values of 0 to 3.
                    for (int f = in.Byte() % 5; f >= 0; --f) device.Process();
                    break;
                }
            }
        }
    }
    // The stage and the device are gone by now. After a change of geometry, input points to the
    // newest buffer, as the earlier one was released in that step.
    OpBase::ReleaseBuffer(&input);
    return 0;
}
