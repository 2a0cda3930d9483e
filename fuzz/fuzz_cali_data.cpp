// Any calibration data file must either be read as written (version 2, the three header fields
// non-zero, a chip temperature at calibration from -50 to 150 degrees C, plane shifts up to 31,
// every plane complete) or be refused with the neutral calibration in force; the frames
// after it must stay inside the table range and the dead-pixel lists must point at good pixels
// inside the image, with and without mirroring.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/FuzzInputFile.h"
#include "Cali.h"
#include "Log.h"
#include "OpCorr.h"
#include "OpDev.h"
#include "TempTable.h"

namespace {

// Small enough to run quickly, and not square, so that swapped rows and columns can show up. N is
// 48 pixels, which makes the planes of a complete file 12 * 48 = 576 bytes.
constexpr int32_t W = 8, H = 6, N = W * H;

// Puts the value together byte by byte, so neither the host's byte order nor alignment matters:
// 0x34 0x12 gives 0x1234.
uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Check(bool condition) {
    if (!condition) abort();
}

bool ExpectedValid(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(OpCorr::kFileHeaderSize) + 12u * N) return false;
    const uint32_t field8 = static_cast<uint32_t>(ReadLE16(data + 8)) | static_cast<uint32_t>(ReadLE16(data + 10)) << 16;
    const int chipTenths = ReadLE16(data + 12) - 1000;
    bool shifts = true;
    for (int k = 0; k < 6; ++k) shifts = shifts && ReadLE16(data + 16 + 2 * k) <= 31;
    return ReadLE16(data + 6) == 2 && ReadLE16(data + 2) != 0 && ReadLE16(data + 4) != 0 && field8 != 0 &&
           chipTenths >= -500 && chipTenths <= 1500 && shifts;
}

void CheckDeadPixels(const OpCorr& corr) {
    Check(corr.DeadPixelCount == corr.DeadPixels.size());
    for (const DeadPixel& d : corr.DeadPixels) {
        Check(d.NeighbourCount >= 1 && d.NeighbourCount <= 4);
        Check(d.Index >= 0 && d.Index < N);
        for (int k = 0; k < d.NeighbourCount; ++k) Check(d.Neighbours[k] >= 0 && d.Neighbours[k] < N);
    }
}

// The processing chain, built once and used for all inputs. Members are initialised in the order
// declared, so file must stand before dirWide, which takes its directory from it.
struct Chain {
    Chain() : global{}, dirWide(file.WideDir()) {
        global.SerialNumber = 1;
        global.FOV = 2;
        global.TempRangeMin = -20;
        global.TempRangeMax = 100;
        global.TempRangeDecimal = 1;
        // Points into dirWide's own buffer, so dirWide must not be changed or moved while the
        // chain is in use.
        global.CaliDirectory = &dirWide[0];
        FrameConfig fc{W, H, 16, 0};
        BufferConfig bc(&fc);
        input = OpBase::InitProcessingBuffer(&bc, ipdtEnergy);
        device = new OpDevice(nullptr, opDevice, L"# Device", &global);
        const TempTableParams params{25, 100, 5000, 9000, 10.0};
        if (table.CreatePrimaryTable(&params, -20, 100, false) != S_OK) abort();
        tablePtr = &table;
        corr = new OpCorr(device, opCorr, L"# Correction", &global, &tablePtr);
        if (device->InitStart(&input) != S_OK) abort();
    }

    // The name spells out the values set in the constructor: serial number 1, FOV 2 and the range
    // from -20, written M20, to 100.
    FuzzInputFile file{"Cali-1-2-M20-100.dat"};
    GlobalVars global;
    std::wstring dirWide;
    ProcessingBuffer* input = nullptr;
    OpDevice* device = nullptr;
    TempTable table{19384};
    TempTable* tablePtr = nullptr;
    OpCorr* corr = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Chain chain;
    SetLogLevel(-1);  // refusals are an expected outcome
    OpCorr& corr = *chain.corr;
    chain.file.Write(data, size);

    const int32_t result = corr.ReadCali();
    Check((result == S_OK) == ExpectedValid(data, size));
    Check(result == S_OK || result == E_FAIL);
    if (result != S_OK) {
        for (size_t i = 0; i < corr.CaliPlanes.size(); ++i) Check(corr.CaliPlanes[i] == (i < N ? 1 : 0));
    }

    // The two bytes the reader does not interpret choose the mirroring and the temperatures.
    const uint8_t mode = size > 0 ? data[0] : 0;
    const uint8_t temp = size > 1 ? data[1] : 0;
    corr.SetMirror((mode & 1) != 0, &corr.MirrorColumns);
    corr.SetMirror((mode & 2) != 0, &corr.MirrorRows);
    auto* in = reinterpret_cast<int16_t*>(chain.input->data);
    for (int frame = 0; frame < 3; ++frame) {
        for (int32_t i = 0; i < N; ++i) in[i] = static_cast<int16_t>((i * 7919 + frame * 104729 + temp * 31) & 0xFFFF);
        chain.input->metadata->TempChip = 20.0f + static_cast<float>(temp) * 0.25f * static_cast<float>(frame);
        chain.input->metadata->TempFlag = static_cast<float>(temp) - 100.0f;
        chain.input->metadata->TempBox = 30.0f + static_cast<float>(frame);
        Check(chain.device->Process() == S_OK);
        const auto* out = reinterpret_cast<const int16_t*>(corr.Buffer->data);
        for (int32_t i = 0; i < N; ++i) Check(out[i] >= OpCorr::kOutMin && out[i] <= OpCorr::kOutMax);
        CheckDeadPixels(corr);
    }
    if ((mode & 4) != 0) corr.ActionAfterNewTempTable();
    return 0;
}
