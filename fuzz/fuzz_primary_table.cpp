// Any primary table file must load into a consistent table or be refused with no table; a loaded
// table must give derived tables, and the fitted parameters a model table or a clean refusal.
#include <cstdint>
#include <cstdlib>

#include "../tests/support/FuzzInputFile.h"
#include "Log.h"
#include "OperationTypes.h"
#include "TempTable.h"

namespace {

// Aborts unless the energies rise by one per entry with 0 at ZeroIndex: with ZeroIndex 3 they run
// -3, -2, -1, 0, 1. The calls after that have no result to compare; they only have to return.
void CheckTable(TempTable& table, bool highRes) {
    if (!table.Valid || table.Count < 1 || table.Count > TempTable::MaxEntries || table.ZeroIndex < 0) abort();
    for (int k = 0; k < table.Count; ++k)
        if (table.Energies[k] != k - table.ZeroIndex) abort();
    TempCalcStruct request;
    request.TempAmbient = 20;
    request.RefCorrection = true;
    // Both reference values are table entries. A count of at least 1, checked above, keeps the
    // indices valid; a table of one entry uses entry 0 twice.
    request.RefTemp = table.Temperatures[table.Count / 2];
    request.RefTempMeasured = table.Temperatures[table.Count / 3];
    request.RefState = 2;
    request.RefMode = table.Count % 3;
    table.GetStandardTable(&request, highRes);
    table.RawEnergyToTemp(0);
    table.RawTempToEnergy(static_cast<uint16_t>(table.RawTemps[table.Count - 1]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzInputFile file("Kennlinie.prn");
    static const float ranges[][2] = {{10, 60}, {-20, 100}, {0, 250}, {150, 900}};
    file.Write(data, size);
    SetLogLevel(-1);  // refusals are an expected outcome
    const float min = ranges[size % 4][0];
    const float max = ranges[size % 4][1];
    const bool highRes = (size / 4) % 2 == 1;

    TempTable table(19384);
    TempTableParams params{};
    const int32_t result = table.LoadPrimaryTable(file.WidePath().c_str(), &params, min, max, highRes);
    if (result == E_FAIL) {
        if (table.Count != 0 || table.Valid) abort();
        return 0;
    }
    if (result != S_OK) abort();
    CheckTable(table, highRes);
    if (params.Lambda > 0) {
        TempTable rebuilt(19384);
        const int32_t built = rebuilt.CreatePrimaryTable(&params, min, max, highRes);
        if (built == S_OK)
            CheckTable(rebuilt, highRes);
        else if (built != E_FAIL || rebuilt.Count != 0)
            abort();
    }
    return 0;
}
