// Line scanning: arbitrary configurations (lines, scan times, bands, orientations and modes,
// trigger settings and areas, play rates), starts, stops, resets and re-initialisations between
// frames of arbitrary geometry, values and time stamps must never read or write outside the ring
// or the images, divide by zero or loop without end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzBytes.h"
#include "OpDev.h"
#include "OpLScan.h"
#include "TempTable.h"

namespace {

// Runs an OpLinescanner behind an OpDevice on one energy image that is refilled for each frame.
// The input first fixes the geometry, the table choice, the scan configuration and the trigger;
// after that an action byte per frame decides which scanner methods are called before the image is
// processed. Reader turns input bytes into these values, and the temperature table is built once
// and shared by later inputs. After each frame the scanner's current line must lie within its line
// count.
struct Reader : FuzzBytes {
    using FuzzBytes::FuzzBytes;
    // Any bit pattern: NaN, infinities and denormals included.
    double Double() {
        const uint64_t bits = static_cast<uint64_t>(Word()) << 32 | Word();
        double v;
        // Copying the bytes keeps the bit pattern; a cast would convert the integer's value and
        // could never give a NaN.
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    float Float() {
        const uint32_t bits = Word();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

// A table of the -20..100 range, so that trigger temperatures can have energies.
TempTable* Table() {
    static TempTable* table = [] {
        auto* t = new TempTable(19384);
        TempTableParams p{};
        p.T1 = 20;
        p.T3 = 100;
        p.E1 = 2000;
        p.E3 = 6000;
        p.Lambda = 9.5;
        t->CreatePrimaryTable(&p, -20, 100, false);
        return t;
    }();
    return table;
}

void Configure(Reader& in, OpLinescanner& scanner) {
    const auto scan = static_cast<LSOrientation>(in.Byte() % 5);
    const auto present = static_cast<LSOrientation>(in.Byte() % 5);
    const uint32_t lines = in.Byte() % 2 == 0 ? in.Word() : in.Byte();
    // An odd selector gives 0.01 to 2.56, so zero, negative and NaN scan times come only from
    // Double().
    const double scanTime = in.Byte() % 2 == 0 ? in.Double() : (in.Byte() + 1) * 0.01;
    // The small choice gives 0 to 39 while the image has at most 30 rows, so a band can lie partly
    // or wholly outside it. Nothing orders the two ends, so first may exceed last.
    const uint32_t first = in.Byte() % 2 == 0 ? in.Word() : in.Byte() % 40;
    const uint32_t last = in.Byte() % 2 == 0 ? in.Word() : in.Byte() % 40;
    scanner.Config(scan, present, lines, scanTime, first, last, static_cast<LSMode>(in.Byte() % 4));
}

void ConfigureTrigger(Reader& in, OpLinescanner& scanner) {
    LSSelfTrigger t{};
    const uint8_t flags = in.Byte();
    t.TriggerLow = (flags & 1) != 0;
    t.TriggerHigh = (flags & 2) != 0;
    // Without its flag bit a trigger temperature stays between 1000 and 2020 in steps of 4.
    t.TriggerLowTemp = (flags & 4) != 0 ? in.Word() : 1000u + in.Byte() * 4;
    t.TriggerHighTemp = (flags & 8) != 0 ? in.Word() : 1000u + in.Byte() * 4;
    t.TriggerDuration = (flags & 16) != 0 ? in.Float() : in.Byte() * 0.01f;
    t.left = static_cast<int32_t>(in.Word());
    t.top = static_cast<int8_t>(in.Byte());
    t.right = static_cast<int8_t>(in.Byte());
    t.bottom = static_cast<int32_t>(in.Word());
    scanner.ConfigSelfTrigger(&t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    GlobalVars global{};
    // Both sides can be 0. The pixel count is then 0 and the fill loop below writes nothing.
    const int32_t width = in.Byte() % 41;
    const int32_t height = in.Byte() % 31;
    FrameConfig fc{width, height, 16, 83333};
    BufferConfig config(&fc);
    ProcessingBuffer* input = OpBase::InitProcessingBuffer(&config, ipdtEnergy);
    auto* image = reinterpret_cast<int16_t*>(input->data);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);

    // The scanner gets the address of this variable, so it has to outlive the scanner and is
    // declared outside the block. Null stands for having no table.
    TempTable* table = in.Byte() % 2 == 0 ? Table() : nullptr;
    {
        OpDevice device(nullptr, opDevice, L"# Device", &global);
        OpLinescanner scanner(&device, opLScan, L"# Linescanning", &global, &table);
        Configure(in, scanner);
        ConfigureTrigger(in, scanner);
        if (in.Byte() % 4 == 0) scanner.SetPlayrate(in.Double());
        device.InitStart(&input);

        int64_t timestamp = static_cast<int64_t>(in.Word());
        const int frames = in.Byte() % 48;
        for (int n = 0; n < frames && in.Left() > 0; ++n) {
            const uint8_t action = in.Byte();
            // The bits are handled in a fixed order: action 5 starts and then stops scanning
            // before the same frame. Bit 2 matters only together with bit 1.
            if ((action & 1) != 0) scanner.StartScanning((action & 2) != 0 ? in.Double() : 0.0);
            if ((action & 4) != 0) scanner.StopScanning();
            if ((action & 8) != 0) scanner.ResetPresenting();
            if ((action & 16) != 0) scanner.ActionAfterNewTempTable();
            if ((action & 32) != 0) {
                Configure(in, scanner);
                device.InitStart(&input);
            }
            // Mostly a steady clock, sometimes a jump either way.
            timestamp += (action & 64) != 0 ? static_cast<int64_t>(static_cast<int32_t>(in.Word())) * 1000 : 83333;
            // A jump word of 0xFFFFFFFF reads as -1 and sets the clock back by 1000; the steady
            // step equals the 83333 of the frame configuration.
            input->metadata->Timestamp = timestamp;
            const int16_t base = static_cast<int16_t>(in.Byte() << 8 | in.Byte());
            const uint8_t slope = in.Byte();
            // The ramp wraps at 16 bits: with slope 255 and base 0 it reaches 32640 at pixel 128
            // and -32641 at pixel 129.
            for (size_t i = 0; i < pixels; ++i) image[i] = static_cast<int16_t>(base + static_cast<int16_t>(i * slope));
            device.Process();
            // With a line count of 0 no index could be valid, so the check is skipped.
            if (scanner.LineCount > 0 && (scanner.CurrentLine < 0 || scanner.CurrentLine >= scanner.LineCount))
                std::abort();
        }
    }
    // The block above has already destroyed the scanner and then the device, so neither outlives
    // the buffer they worked on.
    OpBase::ReleaseBuffer(&input);
    return 0;
}
