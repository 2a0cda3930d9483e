// Temperature tables: the primary table (one entry per integer sensor energy, from the radiation
// model or from a primary table file) and the derived lookup table that maps measured energies to
// encoded temperatures after emissivity, ambient and reference-source corrections.
//
// Encoded temperatures: normal resolution T * 10 + 1000 (0.1 degree steps, 1000 = 0 degrees C),
// high resolution T * 100 (0.01 degree steps, signed, no offset).
#ifndef IMGPROC_TEMPTABLE_H
#define IMGPROC_TEMPTABLE_H

#include <cstdint>
#include <string>
#include <cstdio>
#include <vector>

#include "Cali.h"

// A request for a derived table, filled by the caller.
struct TempCalcStruct {
    // No temperature conversion: the caller resets the energy tables to identity instead.
    bool EnergyOnly = false;
    float Emissivity = 1.0f;
    // Multiplies every emissivity.
    float Transmissivity = 1.0f;
    int16_t AltEmissivityCount = 0;
    float* AltEmissivities = nullptr;
    // Temperature of the shutter flag, degrees C; the pivot of the slope correction.
    float TempFlag = 0;
    // Temperature of the reflected surroundings, degrees C.
    float TempAmbient = 0;
    bool RefCorrection = false;
    // 1 shift, 2 slope, anything else chosen from the distance between reference and flag.
    int32_t RefMode = 0;
    // True temperature of the reference source; -100 or below switches the correction off.
    float RefTemp = -100.0f;
    // Temperature the current table shows for the reference source.
    float RefTempMeasured = -100.0f;
    // 2 or more: a new reference reading; the next computation applies it and sets 0.
    int16_t RefState = 0;
};

class TempTable {
public:
    // Energy 0 sits at this index of the identity table.
    static constexpr int IdentityOffset = 3000;
    // The searches run on 16-bit indices, so a primary table stays below 65536 entries.
    static constexpr int MaxEntries = 65535;
    // Model samples per table: far beyond any calibrated range (over 100000 degrees in tenths).
    static constexpr int MaxSamples = 1 << 20;
    // A primary table file line longer than this is malformed.
    static constexpr int MaxLineLength = 4095;

    // No primary table; Table[i] = i - 3000, Offset 0.
    explicit TempTable(int tableSize);

    // Builds the primary table from the radiation model. 0, or 0x80004005 with no table when the
    // parameters do not give a rising curve of at most MaxEntries entries; 0x80004003 for null.
    int32_t CreatePrimaryTable(const TempTableParams* params, float min, float max, bool highRes);
    // Reads a primary table file and fits the model's calibration points and wavelength into
    // params. 0; 0x80070005 when the file cannot be opened; 0x80004005 with no table when it is
    // malformed, too short or too long, or gives no usable calibration points.
    int32_t LoadPrimaryTable(const wchar_t* path, TempTableParams* params, float min, float max, bool highRes);
    void ClearPrimaryTable();
    // Extends the primary table down to energy 0 when its first energy is positive; the added
    // entries read -100 degrees C.
    void ShiftToZero();

    // Computes Table for the given emissivity; without a primary table, the identity.
    void Calculate(TempCalcStruct* request, float emissivity, bool highRes);
    // Calculate and return Table (the same array for every call); null for a null request or
    // an alternative index that the request does not hold.
    uint16_t* GetStandardTable(TempCalcStruct* request, bool highRes);
    uint16_t* GetAlternativeTable(TempCalcStruct* request, int index, bool highRes);
    // Table to identity, Offset 3000.
    void Reset();

    // Energy of a temperature in degrees C, interpolated; 0 outside the primary table.
    double RawTempToEnergy(float temperature) const;
    // Energy of an encoded temperature, exact match or nearest probe; 0 outside the table.
    int RawTempToEnergy(uint16_t raw) const;
    // Encoded temperature (low 16 bits) of an energy, clamped to the table; 0 without a table.
    uint16_t RawEnergyToTemp(int energy) const;

    // Searches an ascending array of Count entries; false when value lies outside it. index
    // receives the match or the last probe.
    bool binary_searchF(const float* values, float value, int* index) const;
    bool binary_searchI(const int* values, int value, int* index) const;

    // The radiation model. Temperatures in degrees C, wavelengths in metres.
    static double En(double lambda, double t);
    static double NW(double x, double x1, double x2, double y1, double y2);
    double NWL(double lambda, double t) const;
    double SQA(double lambda) const;
    // The wavelength (m) that best fits the middle calibration point T2/E2.
    double IdealWaveLength() const;

    // The encoded temperature, held within the codes the resolution's 16 bits can carry.
    static int EncodeTemperature(double t, bool highRes);

    std::vector<float> Temperatures;
    std::vector<int> RawTemps;
    std::vector<int> Energies;
    int Count = 0;
    int Offset = 0;
    int ZeroIndex = 0;
    int TableSize = 0;
    int RawMin = 0;
    int RawMax = 0;
    double T1 = 0, T2 = 0, T3 = 0;
    double E1 = 0, E2 = 0, E3 = 0;
    std::vector<uint16_t> Table;
    int16_t RefShift = 0;
    float RefEnergyShift = 0;
    double RefSlope = 0;
    int16_t PivotIndex = 0;
    int16_t RefIndex = 0;
    int CalcCount = 0;
    bool Valid = false;

private:
    // Resolution the primary table was built in: the encoding of the entries ShiftToZero adds.
    bool PrimaryHighRes = false;

    enum class RefModeInForce { None, Shift, Slope };

    RefModeInForce UpdateReference(TempCalcStruct& request, bool highRes, int* shift);
    void FindPivot(const TempCalcStruct& request, double emissivity, double ambient, int shift, bool highRes);
    double BaseIndex(int i, double emissivity, double ambient) const;
    int ClampIndex(double index) const;
    void SetLimits(float min, float max, bool highRes);
    void Allocate(int count);
    int32_t ReadPrimaryFile(FILE* file, bool highRes, std::string* why);
    // Logs why the primary table file cannot be used, clears the table and returns E_FAIL.
    int32_t Refuse(const std::string& file, const std::string& why);
    void ChooseCalibrationPoints(float min, float max);
};

#endif
