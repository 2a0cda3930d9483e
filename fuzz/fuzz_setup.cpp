// The manager's set-up calls with arbitrary records, as a C caller may hand them in: frame
// geometry and interval, configuration word, recording details, process interface modes, flag
// states, data kinds, reducer modes and play rates, then a few frames. Every call gives a result;
// none may fault, overflow or allocate beyond the frame limits. The manager is kept across
// inputs, as a caller sets one up again and again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "FuzzBytes.h"
#include "ImgProc.h"
#include "Linux_IO.h"

namespace {

struct Reader : FuzzBytes {
    using FuzzBytes::FuzzBytes;
    int64_t Long() { return static_cast<int64_t>(static_cast<uint64_t>(Word()) << 32 | Word()); }
    // Mostly small sides, sometimes any 32-bit value.
    int32_t Side() { return Byte() % 4 == 0 ? static_cast<int32_t>(Word()) : 1 + Byte() % 48; }
    FrameConfig Frame() {
        FrameConfig fc{};
        fc.Width = Side();
        fc.Height = Side();
        fc.BitCount = Byte() % 4 == 0 ? static_cast<uint16_t>(Word()) : 16;
        fc.AvgTimePerFrame = Byte() % 4 == 0 ? Long() : 83333;
        return fc;
    }
};

// A private directory for the files a live chain looks for (none are there).
const wchar_t* Directory() {
    static const std::wstring dir = [] {
        char tmpl[] = "/tmp/imgproc_fuzz_setupXXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        return PathToWide(tmpl);
    }();
    return dir.c_str();
}

// Valid frames larger than this are left to the tests: each would cost its full allocation.
constexpr int64_t kMaxFuzzedPixels = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ImageProcessing ip;
    Reader in(data, size);
    ImgProcConfig config{};
    config.SerialNumber = static_cast<int32_t>(in.Word());
    wcsncpy(config.ConfigDirectory, Directory(), IMGPROC_DIR_LENGTH - 1);
    wcsncpy(config.CaliDirectory, Directory(), IMGPROC_DIR_LENGTH - 1);
    wcsncpy(config.ApplDirectory, Directory(), IMGPROC_DIR_LENGTH - 1);
    FrameConfig frame = in.Frame();
    const int32_t flags = static_cast<int32_t>(in.Word() & 0x7FF);
    if (BufferConfig::Check(frame) == S_OK && static_cast<int64_t>(frame.Width) * frame.Height > kMaxFuzzedPixels)
        return 0;
    void* input = nullptr;
    const int32_t created = ip.Create(0, nullptr, &config, &frame, &input, flags);
    // A playback chain (no calibration to load) refuses a frame inside the limits only for the
    // one configuration word it cannot build.
    const bool playback = (flags & 0x001) == 0;
    if (playback && created == E_INVALIDARG && BufferConfig::Check(frame) == S_OK && (flags & 0x006) != 0x006) abort();

    RecordingDetails details{};
    details.IR = in.Frame();
    details.Vis = in.Frame();
    details.IRVisRatio = static_cast<int32_t>(in.Word()) % 9;
    details.MetainfoLines = static_cast<int32_t>(in.Word()) % 9;
    ip.SetRecordingDetails(&details);
    PIFConfigStruct pif{};
    pif.PifInMode = static_cast<TPifMode>(in.Word());
    pif.PifInDigitalMode = static_cast<TPifMode>(in.Byte() % 8);
    pif.PifOutMode = static_cast<TPifMode>(in.Byte() % 8);
    ip.ConfigPIF(&pif);
    ip.SetFlag(static_cast<TFlagState>(static_cast<int32_t>(in.Word())));
    if (ip.Init() != S_OK || input == nullptr) return 0;

    ip.SetReduceMode(in.Byte() % 5 - 1, static_cast<TReduceMode>(static_cast<int32_t>(in.Word())));
    const int64_t bits = in.Long();
    double rate = 0;
    std::memcpy(&rate, &bits, sizeof rate);
    ip.SetFramerate(0, std::fabs(rate));
    ip.SetPlayrate(std::ldexp(1.0, static_cast<int8_t>(in.Byte()) / 4));
    const size_t frameBytes = static_cast<size_t>(frame.Width) * static_cast<size_t>(frame.Height) * 2;
    int64_t timestamp = 0;
    int64_t media = 0;
    NewFrameBuffer buffer{input, &timestamp, &media};
    for (int i = 0; i < 3; ++i) {
        in.Copy(input, frameBytes);
        timestamp += frame.AvgTimePerFrame;
        ++media;
        ip.NewFrame(&buffer);
    }
    FrameConfig out{};
    ip.GetConfig(static_cast<IPDataType>(static_cast<int32_t>(in.Word())), &out);
    return 0;
}
