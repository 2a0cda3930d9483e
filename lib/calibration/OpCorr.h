// Pixel correction: per-pixel gain that follows the chip temperature, per-pixel offset that
// follows the flag-housing radiation difference, the flag's absolute energy, clamping to the
// table range, mirroring and replacement of dead pixels by the mean of nearby good pixels.
// The coefficients come from the calibration data file "Cali-<serial>-<fov>-<min>-<max>.dat" of
// the selected optics and range; gains and offsets are recomputed only when the averaged
// temperatures move past their thresholds, and at most as often as their time gates allow.
#ifndef IMGPROC_OPCORR_H
#define IMGPROC_OPCORR_H

#include <cstdint>
#include <string>
#include <vector>

#include "OpBase.h"

class TempTable;

// Current correction of every pixel, in sensor order, as one array per field so that the
// correction loop reads each in lanes.
struct PixelCorr {
    std::vector<int32_t> Gain;    // 16.16 fixed point: 65536 = 1.0
    std::vector<int32_t> Offset;  // energy counts

    size_t size() const { return Gain.size(); }
    void assign(size_t n, int32_t gain, int32_t offset) {
        Gain.assign(n, gain);
        Offset.assign(n, offset);
    }
};

// A dead pixel and the output positions whose mean replaces it.
struct DeadPixel {
    int32_t X;               // column as written to the output (mirrored when MirrorColumns)
    int32_t Y;               // row in sensor order
    uint8_t NeighbourCount;  // 1 to 4 once the list is built
    int32_t Index;           // position in the output image
    int32_t Neighbours[4];   // positions in the output image
};

// Millisecond clock used by the time gates; replaceable for tests.
typedef uint32_t (*fpClock)();

class OpCorr : public OpBase {
public:
    // Planes of the calibration data file; planes 2 and 3 mean nothing to the correction and are
    // not kept.
    static constexpr int kPlanes = 6;
    static constexpr int kKeptPlanes = 4;
    static constexpr int32_t kOutMin = -3000;
    static constexpr int32_t kOutMax = 16383;
    // Header (12 bytes), version-2 extension (4), shifts (12), bases (12), then the planes.
    static constexpr int kFileHeaderSize = 40;

    OpCorr(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable** table);
    ~OpCorr() override;

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    // Reads the calibration data file of the current serial, optics and range. 0,
    // E_ACCESSDENIED (cannot open), E_FAIL (invalid file), E_INVALIDARG (path cannot be formed).
    int32_t ReadCali();
    // Recomputes all gains from the averaged chip temperature; true when it did.
    bool Calc_GainCorrection(bool force);
    // Recomputes all offsets from the smoothed flag-housing energy difference.
    void Calc_OffsCorrection();
    // Smooths the flag-housing energy difference and triggers the offset computation.
    void Check_BXF_Diff();
    // Builds DeadPixels from plane 0 with the current mirroring.
    void CreateDeadPixelArray();
    // Tries the pixel at (dx, dy) in sensor terms as a neighbour of dead pixel j.
    void CheckDeadPixel(int32_t j, int32_t dx, int32_t dy);

    // The manager's notifications between frames.
    void ActionAfterNewPrimaryTable();
    void ActionAfterNewTempTable();

    // flag is &MirrorRows or &MirrorColumns; a change rebuilds the dead-pixel list.
    int32_t SetMirror(bool value, bool* flag);

    int32_t GetGainCorrection(bool* value);
    int32_t SetGainCorrection(bool value);
    int32_t GetOffsCorrection(bool* value);
    int32_t SetOffsCorrection(bool value);
    int32_t GetCorrection(bool* value);
    int32_t SetCorrection(bool value);

    // Plane k (0, 1, 4 or 5) of the calibration data.
    const uint16_t* Plane(int k) const {
        return CaliPlanes.data() + static_cast<size_t>(k < 2 ? k : k - 2) * PixelCount();
    }

    PixelCorr PixelCorrs;
    TempTable** ppTempTable;
    // Planes 0, 1, 4 and 5 of the file, each Width x Height in sensor order; set by ReadCali.
    std::vector<uint16_t> CaliPlanes;
    uint16_t CaliShifts[kPlanes] = {};
    uint16_t CaliBases[kPlanes] = {};

    float TempFlagAvg = 35.0f;
    float TempBoxAvg = 35.0f;
    float TempChipAvg = 35.0f;
    float TempFlagSum = 0.0f;
    float TempBoxSum = 0.0f;
    float TempChipSum = 0.0f;
    float CaliTempChip = 35.0f;
    float CaliOffsetCoef = 0.0f;
    float LastGainDiff = -100.0f;
    float BoxFlagDiffAvg = 0.0f;
    float LastBoxFlagDiffAvg = 0.0f;
    float EnergyFlag = 0.0f;
    float EnergyBox = 0.0f;
    bool EnergyFlagValid = false;
    bool EnergyBoxValid = false;
    bool OffsetInit = false;
    bool ChipTempAveraged = false;
    uint32_t NextGainTime = 0;
    uint32_t NextOffsetTime = 0;
    bool GainCorrection = true;
    bool OffsCorrection = true;
    bool Correction = true;
    bool MirrorRows = false;
    bool MirrorColumns = false;
    bool GainChanged = false;
    int32_t AvgFrames = 50;
    uint32_t AvgCount = 0;
    uint32_t FrameCount = 0;
    uint32_t CaliFrameCounter = 0;
    bool DeadPixelCorrection = true;
    bool DeadPixelRebuild = false;
    uint16_t DeadPixelCount = 0;
    std::vector<DeadPixel> DeadPixels;  // sorted by row, then sensor column

    fpClock Clock;

private:
    void InstallNeutralCalibration();
    // Why the header just read (with this chip temperature at calibration) cannot be right, or
    // empty.
    std::string ImplausibleHeader(float chip) const;
    // Keeps m_planeMax in step with CaliPlanes; called wherever the planes are set.
    void NotePlaneMaxima();
    size_t CountDeadPixels() const;
    void RecordMissingName(const wchar_t* path);
    void ClearOwnMissingName();
    void CloseAveragingWindow();
    void CorrectRows();
    void ReplaceDeadPixels();
    int32_t OutputIndex(int32_t column, int32_t row) const;
    size_t PixelCount() const { return static_cast<size_t>(Width) * static_cast<size_t>(Height); }

    // The missing-file name this operation recorded last, so that a later good read can clear it.
    std::wstring m_missingRecorded;
    // Largest value of each plane, which bounds the gains and offsets computed from them.
    uint16_t m_planeMax[kPlanes] = {};
    int32_t m_arrayWidth = 0;
    int32_t m_arrayHeight = 0;
};

#endif
