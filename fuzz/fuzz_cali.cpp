// Any calibration file must load or be refused whole, and every lookup over what the object holds
// must answer within the optics and ranges held; the tables made from its parameters must build
// or be refused cleanly.
#include <cstdint>
#include <cstdlib>

#include "../tests/support/FuzzInputFile.h"
#include "Cali.h"
#include "Log.h"
#include "OperationTypes.h"
#include "TempTable.h"

namespace {

void BuildTable(const TemperatureRange& range) {
    const TempTableParams& p = *range.TableParams;
    if (!(p.Lambda > 0)) return;
    const bool highRes = range.Decimal > 1;
    TempTable table(19384);
    const int32_t result = table.CreatePrimaryTable(&p, range.TempLo, range.TempHi, highRes);
    if (result != S_OK && (result != E_FAIL || table.Count != 0 || table.Valid)) abort();
    if (table.Count > TempTable::MaxEntries) abort();
    TempCalcStruct request;
    table.GetStandardTable(&request, highRes);
    table.RawTempToEnergy(range.TempLo);
}

void Query(const ConfigCali& cali) {
    const int optics = cali.GetOpticsCount();
    if (optics < 0 || optics > ConfigCali::MaxOptics) abort();
    for (int i = 0; i < optics; ++i) {
        const int fov = cali.GetOpticsFOV(i);
        const int count = cali.GetTempRangeCount(fov);
        if (count < 0 || count > ConfigCali::MaxTempRanges) abort();
        for (int j = 0; j < count; ++j) {
            auto range = cali.GetTempRange(fov, j);
            if (!range) abort();
            cali.GetTempRangeIndex(fov, range.get());
            cali.GetTempRangeDecimal(fov, range->Min, range->Max);
        }
        if (cali.GetTempRange(fov, count) != nullptr || !cali.GetTempRange_OverAll(fov)) abort();
    }
    if (cali.GetOpticsFOV(optics) != -1 || cali.GetOpticsFOV(-1) != -1 || !cali.GetTempRange_OverAll()) abort();
    // Table parameters of the first ranges, as the calibration workflow would use them.
    if (optics > 0) {
        const OpticsDef& first = *cali.Temperature->Optics[0];
        for (size_t j = 0; j < first.TempRanges.size() && j < 2; ++j) BuildTable(*first.TempRanges[j]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile file("Cali-1.xml");
    file.Write(data, size);
    SetLogLevel(-1);  // refusals are an expected outcome
    ConfigCali cali;
    // The file is there, so whatever it holds, it loads or its values are refused; a refused file
    // leaves the object as it was, and a second load comes to the same.
    const int32_t first = cali.Load(file.WideDir().c_str(), 1);
    if ((first != S_OK && first != E_FAIL) || cali.Loaded != (first == S_OK)) abort();
    if (first == E_FAIL && (cali.GetOpticsCount() != 1 || cali.GetOpticsFOV(0) != 30)) abort();
    Query(cali);
    if (cali.Load(file.WideDir().c_str(), 1) != first) abort();
    Query(cali);
    return 0;
}
