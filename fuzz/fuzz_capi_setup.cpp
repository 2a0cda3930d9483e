// The C interface's set-up and frame calls with arbitrary records and values, as a C caller may
// pass them: array size, imager index, frame geometry and interval, configuration word, process
// interface modes, flag states, data kinds, reducer modes, rates and buffer sizes. Every call
// returns a result; none may fault, overflow or allocate beyond the frame limits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "FuzzBytes.h"
#include "Linux_IO.h"
#include "TarvoDLL.h"

namespace {

struct Reader : FuzzBytes {
    using FuzzBytes::FuzzBytes;
    int32_t Int() { return static_cast<int32_t>(Word()); }
    int32_t Side() { return Byte() % 4 == 0 ? Int() : 1 + Byte() % 48; }
};

const std::wstring& Directory() {
    static const std::wstring dir = [] {
        char tmpl[] = "/tmp/imgproc_fuzz_capiXXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        return PathToWide(tmpl);
    }();
    return dir;
}

constexpr int64_t kMaxFuzzedPixels = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint16_t count = in.Byte() % 3;
    if (CreateImagers(count) != 0) abort();
    const uint16_t index = in.Byte() % 4;
    ImgProcConfig config{};
    config.SerialNumber = in.Int();
    for (wchar_t* dir : {config.ConfigDirectory, config.CaliDirectory, config.ApplDirectory})
        wcsncpy(dir, Directory().c_str(), IMGPROC_DIR_LENGTH - 1);
    FrameConfig frame{in.Side(), in.Side(), static_cast<uint16_t>(in.Byte() % 8 == 0 ? in.Word() : 16),
                      in.Byte() % 4 == 0 ? static_cast<int64_t>(in.Word()) << (in.Byte() % 32) : 83333};
    const bool valid = frame.Width >= 1 && frame.Width <= 8192 && frame.Height >= 1 && frame.Height <= 8192;
    if (valid && static_cast<int64_t>(frame.Width) * frame.Height > kMaxFuzzedPixels) return 0;
    void* input = nullptr;
    const int settings = in.Int();
    ConfigImageProcessingEx(index, &config, &frame, &input, settings);

    PIFConfigStruct pif{};
    pif.PifInMode = static_cast<TPifMode>(in.Int());
    pif.PifInDigitalMode = static_cast<TPifMode>(in.Byte() % 8);
    pif.PifOutMode = static_cast<TPifMode>(in.Byte() % 8);
    ConfigPIF(index, &pif);
    SetFlag(index, static_cast<TFlagState>(in.Int()));
    if (InitImageProcessing(index) != 0 || input == nullptr) return 0;
    SetReduceMode(index, static_cast<TReduceMode>(in.Int()));
    SetFramerate(index, static_cast<double>(in.Int()) / (1 + in.Byte()));
    SetFrameIntervalAvgExt(index, in.Word());

    const size_t frameBytes = static_cast<size_t>(frame.Width) * static_cast<size_t>(frame.Height) * 2;
    int64_t timestamp = 0;
    int64_t media = 0;
    NewFrameBuffer buffer{input, &timestamp, &media};
    for (int i = 0; i < 2; ++i) {
        in.Copy(input, frameBytes);
        timestamp += 83333;
        ++media;
        NewFrame(index, &buffer);
    }
    FrameConfig out{};
    GetConfig(index, static_cast<IPDataType>(in.Int()), &out);
    std::vector<uint8_t> copy(in.Byte() * 64u);
    GetCurrentBuffer(index, static_cast<IPDataType>(in.Int()), static_cast<long>(copy.size()), copy.data());
    return 0;
}
