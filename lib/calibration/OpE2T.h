// Energy to temperature: one clamped table lookup per pixel, in the standard table or in an
// alternative table chosen per pixel by an index matrix (regions of another emissivity).
// Optionally subtracts a reference image (difference mode), which can be captured from the
// stream, set by the caller, and stored to and loaded from the camera's "DiffImg-<serial>.dat" in
// the configuration directory. The value 0x8000 marks an invalid pixel in the energies and in the temperatures.
#ifndef IMGPROC_OPE2T_H
#define IMGPROC_OPE2T_H

#include <cstddef>
#include <string>
#include <vector>

#include "OpBase.h"

class TempTable;

// After a stored reference is written: "ready" only when the file holds it; "done" with the
// write's result (S_OK or the failure) either way.
typedef void (*fpOnWriteDiffImageReady)(uint16_t ImgIndex);
typedef void (*fpOnWriteDiffImageDone)(uint16_t ImgIndex, int32_t result);

class OpEnergy2Temp : public OpBase {
public:
    static constexpr int32_t EnergyTableSize = 19384;
    static constexpr uint16_t IdentityOffset = 3000;
    static constexpr uint16_t InvalidPixel = 0x8000;

    // The tables reach the operation through SetStdEnergyTable and SetAltEnergyTable; the
    // manager's table is not used here.
    OpEnergy2Temp(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, TempTable* table);
    ~OpEnergy2Temp() override;

    // Own temperature buffer with the parent's geometry. A changed geometry drops the index
    // matrix and the reference image, which no longer fit; difference mode then captures anew.
    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    int32_t GetEnergyTableSize(int32_t* size);
    // Every table to identity (entry i = i - 3000), offset 3000, no difference offset.
    int32_t ResetEnergyTables();
    // Copies min(count, 19384) entries; offset is the index of energy 0. The difference offset
    // follows the resolution mode in force (1000 in mode 1, else 0).
    int32_t SetStdEnergyTable(const uint16_t* table, int32_t count, int32_t offset);
    int32_t GetStdEnergyTable(uint16_t* table, int32_t count, uint16_t* offset);
    // A changed count drops every alternative table; the new ones read invalid until set.
    // 0x80004005 for a count outside 0 .. 32767 (the index matrix cannot address more).
    int32_t SetAltEnergyTableCount(int32_t count);
    int32_t GetAltEnergyTableCount(int32_t* count);
    int32_t SetAltEnergyTable(const uint16_t* table, int32_t count, int32_t index);
    int32_t GetAltEnergyTable(uint16_t* table, int32_t count, int32_t index);
    // One entry per pixel: negative selects the standard table, k alternative table k. Entries
    // at or above the count, now or after a later lower count, select the standard table.
    int32_t SetAltEnergyTable_IndexMatrix(const int16_t* matrix, int32_t width, int32_t height);

    // Drops the reference; on: the next frame becomes the reference.
    int32_t SetDifferenceMode(bool on);
    int32_t GetDifferenceMode(bool* on);
    // Installs a reference directly and switches difference mode on.
    int32_t SetDifferenceImage(const int16_t* image, int32_t width, int32_t height);
    // 0x80004005 when count is not the pixel count or there is no reference.
    int32_t GetDifferenceImage(int16_t* image, int32_t count);
    int32_t GetDifferenceImageSize(uint16_t* width, uint16_t* height);
    // The next frame becomes the reference and is then written to the file.
    int32_t StoreDifferenceImage();
    // Reads the file; on any failure the difference state stays as it was.
    int32_t LoadDifferenceImage();
    int32_t SetCallback_OnWriteDiffImageReady(fpOnWriteDiffImageReady callback);
    int32_t SetCallback_OnWriteDiffImageDone(fpOnWriteDiffImageDone callback);

    uint16_t StdTable[EnergyTableSize];
    // AltTableCount tables of EnergyTableSize entries, one after another.
    std::vector<uint16_t> AltTables;
    int32_t AltTableCount = 0;
    // Empty while no matrix is set.
    std::vector<int16_t> AltIndexMatrix;
    uint16_t TableOffset = IdentityOffset;
    // Empty while there is no reference. A reference value of 0x8000 marks a pixel that had no
    // valid temperature when the reference was taken: it stays invalid until the next reference.
    std::vector<int16_t> DiffImage;
    bool DiffMode = false;
    bool DiffCapture = false;
    bool DiffWrite = false;
    int32_t DiffZero = 0;
    fpOnWriteDiffImageReady OnWriteDiffImageReady = nullptr;
    fpOnWriteDiffImageDone OnWriteDiffImageDone = nullptr;

private:
    // The caller holds g_mtx.
    int32_t ReadDifferenceImage();
    int32_t WriteDifferenceImage();
    // "DiffImg-<serial>.dat"; for reading, also the older shared "DiffImg.dat" (CameraFiles.h).
    bool DiffImagePath(std::string* path, bool toWrite = false) const;
    void LookUp(const int16_t* energies, uint16_t* out) const;
    void ApplyDifference(uint16_t* out);
    // Refills m_ByEnergy from StdTable and TableOffset; called whenever either changes.
    void BuildEnergyLookup();

    // Pixels of the input buffer that a frame converts.
    size_t m_pixels = 0;
    // The standard table's temperature for every 16-bit energy, with the offset, the clamp to
    // the table and the invalid marker built in: one load per pixel.
    std::vector<uint16_t> m_ByEnergy = std::vector<uint16_t>(65536, InvalidPixel);
};

#endif
