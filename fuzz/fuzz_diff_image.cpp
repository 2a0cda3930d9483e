// Any reference image file must either load exactly as written (when its header names the
// operation's geometry and it holds every value) or be refused with the previous reference left in
// force; the frames after it must stay inside the tables, and a stored reference must load back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/FuzzInputFile.h"
#include "OpDev.h"
#include "OpE2T.h"

namespace {

constexpr uint16_t Invalid = OpEnergy2Temp::InvalidPixel;

int16_t ReadLE16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Energies across the table and beyond it, with an invalid pixel first.
int16_t EnergyOf(int32_t i) { return i == 0 ? static_cast<int16_t>(Invalid) : static_cast<int16_t>(i * 2731 - 12000); }

// Expected output of identity tables in tenths (codes read as unsigned, difference offset 0)
// against a reference value: the difference held within the codes of tenths (0 .. 32767), never
// wrapped.
uint16_t Expected(int16_t energy, int16_t ref) {
    if (energy == static_cast<int16_t>(Invalid) || ref == static_cast<int16_t>(Invalid)) return Invalid;
    const auto v = static_cast<uint16_t>(std::clamp<int32_t>(energy, -3000, 16383));
    return static_cast<uint16_t>(std::clamp<int32_t>(v - static_cast<uint16_t>(ref), 0, 32767));
}

struct Chain {
    Chain(int32_t w, int32_t h, wchar_t* dir) : global{} {
        global.TempRangeDecimal = 1;
        global.ConfigDirectory = dir;
        FrameConfig fc{w, h, 16, 400000};
        BufferConfig bc(&fc);
        input = OpBase::InitProcessingBuffer(&bc, ipdtEnergy);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        op = new OpEnergy2Temp(device, opE2T, L"# Energy2Temp", &global, nullptr);
        if (device->InitStart(&input) != S_OK) abort();
        auto* energies = reinterpret_cast<int16_t*>(input->data);
        for (int32_t i = 0; i < w * h; ++i) energies[i] = EnergyOf(i);
    }
    ~Chain() {
        delete op;
        delete device;
        OpBase::ReleaseBuffer(&input);
    }
    std::vector<int16_t> Reference() const {
        std::vector<int16_t> ref(static_cast<size_t>(op->Size));
        if (op->GetDifferenceImage(ref.data(), op->Size) != S_OK) abort();
        return ref;
    }
    const uint16_t* Frame() const {
        if (device->Process() != S_OK) abort();
        return reinterpret_cast<const uint16_t*>(op->Buffer->data);
    }
    GlobalVars global;
    ProcessingBuffer* input = nullptr;
    OpDevice* device = nullptr;
    OpEnergy2Temp* op = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile file("DiffImg-0.dat");  // the file of camera 0
    static std::wstring dir = file.WideDir();
    file.Write(data, size);

    // A small header geometry becomes the chain's, so that many inputs fit; others meet 4 x 3.
    int32_t w = 4, h = 3;
    if (size >= 4) {
        const int16_t fw = ReadLE16(data), fh = ReadLE16(data + 2);
        if (fw >= 1 && fw <= 16 && fh >= 1 && fh <= 16) {
            w = fw;
            h = fh;
        }
    }
    const auto n = static_cast<size_t>(w * h);
    const bool fits = size >= 4 + 2 * n && ReadLE16(data) == w && ReadLE16(data + 2) == h;

    Chain chain(w, h, &dir[0]);
    if (chain.op->ResetEnergyTables() != S_OK) abort();
    std::vector<int16_t> previous(n);
    for (size_t i = 0; i < n; ++i) previous[i] = static_cast<int16_t>(1000 + 3 * i);
    if (chain.op->SetDifferenceImage(previous.data(), w, h) != S_OK) abort();

    const int32_t result = chain.op->LoadDifferenceImage();
    if ((result == S_OK) != fits || (result != S_OK && result != E_FAIL)) abort();
    bool on = false;
    if (chain.op->GetDifferenceMode(&on) != S_OK || !on) abort();
    std::vector<int16_t> expected = previous;
    if (fits)
        for (size_t i = 0; i < n; ++i) expected[i] = ReadLE16(data + 4 + 2 * i);
    if (chain.Reference() != expected) abort();

    const uint16_t* out = chain.Frame();
    for (size_t i = 0; i < n; ++i)
        if (out[i] != Expected(EnergyOf(static_cast<int32_t>(i)), expected[i])) abort();

    if (!fits) return 0;
    // The next frame as reference, written and read back.
    if (chain.op->StoreDifferenceImage() != S_OK) abort();
    out = chain.Frame();
    std::vector<int16_t> captured(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t e = EnergyOf(static_cast<int32_t>(i));
        captured[i] = e == static_cast<int16_t>(Invalid) ? static_cast<int16_t>(Invalid)
                                                         : static_cast<int16_t>(std::clamp(e, -3000, 16383));
        if (out[i] != (captured[i] == static_cast<int16_t>(Invalid) ? Invalid : 0)) abort();
    }
    if (chain.op->SetDifferenceMode(false) != S_OK || chain.op->LoadDifferenceImage() != S_OK) abort();
    if (chain.Reference() != captured) abort();
    return 0;
}
