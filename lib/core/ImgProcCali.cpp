// The processing manager's calibration workflow: loading the calibration, handing its values to
// the camera, selecting optics and range, making the primary table and installing the derived
// tables in the energy-to-temperature stage.
//
// Whatever replaces the calibration or talks to the camera takes the manager's lock, so that it
// never runs beside the timer's skim check or a frame.
#include <cwchar>
#include <new>

#include "Cali.h"
#include "ImgProc.h"
#include "ImagerHID.h"
#include "Linux_IO.h"
#include "Log.h"
#include "OpCorr.h"
#include "OpDemux.h"
#include "OpE2T.h"
#include "OpLScan.h"
#include "OpT2Cl.h"
#include "TempTable.h"

namespace {

// Both places that make a TempTable pass this size, so a loaded and a computed table have the same
// number of entries.
constexpr int kTableEntries = 19384;
constexpr uint32_t kBiasSettleMs = 100;

// Packs a temperature into 16 bits as tenths above -100 degrees, the form the recording metadata
// holds. The extra 0.5 rounds to the nearest tenth: 25.0 gives 1250.5 and is stored as 1250, which
// the readers turn back with (1250 - 1000) * 0.1.
uint16_t EncodeTenths(double t) {
    double v = t * 10.0 + 1000.5;
    // Written as a negated comparison so that NaN also ends up as 0. Converting NaN or an
    // out-of-range double to uint16_t would be undefined behaviour, hence the clamp on both sides.
    if (!(v > 0.0)) return 0;
    return v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
}

}  // namespace

// ---- Queries ------------------------------------------------------------------------------

int32_t ImageProcessing::GetCaliOpticsCount(int32_t* count) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (count == nullptr || Cali == nullptr) return E_POINTER;
    *count = Cali->GetOpticsCount();
    return S_OK;
}

int32_t ImageProcessing::GetCaliOpticsIndex(int32_t fov, int32_t* index) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index == nullptr || Cali == nullptr) return E_POINTER;
    *index = Cali->GetOpticsIndex(fov);
    return S_OK;
}

int32_t ImageProcessing::GetCaliOpticsFOV(int32_t index, int32_t* fov) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (fov == nullptr || Cali == nullptr) return E_POINTER;
    *fov = Cali->GetOpticsFOV(index);
    return S_OK;
}

int32_t ImageProcessing::GetCaliTempRangeCount(int32_t fov, int32_t* count) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (count == nullptr || Cali == nullptr) return E_POINTER;
    *count = Cali->GetTempRangeCount(fov);
    return S_OK;
}

int32_t ImageProcessing::GetCaliTempRangeIndex(int32_t fov, float min, float max, int32_t* index) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (index == nullptr || Cali == nullptr) return E_POINTER;
    *index = Cali->GetTempRangeIndex(fov, min, max);
    return S_OK;
}

// Takes the lock itself, so the two public wrappers must not. A range the calibration does not
// return gives E_FAIL and leaves the output untouched.
int32_t ImageProcessing::CaliRangeLimit(int32_t fov, int32_t index, bool upper, float* out) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr || Cali == nullptr) return E_POINTER;
    std::unique_ptr<Range> range = Cali->GetTempRange(fov, index);
    if (range == nullptr) return E_FAIL;
    *out = upper ? range->Max : range->Min;
    return S_OK;
}

int32_t ImageProcessing::GetCaliTempRangeMin(int32_t fov, int32_t index, float* min) {
    return CaliRangeLimit(fov, index, false, min);
}

int32_t ImageProcessing::GetCaliTempRangeMax(int32_t fov, int32_t index, float* max) {
    return CaliRangeLimit(fov, index, true, max);
}

// ---- Calibration and camera ---------------------------------------------------------------

int32_t ImageProcessing::LoadCaliLocked() {
    if (Cali == nullptr) return E_POINTER;
    // Cleared before the attempt, so that the flag of an earlier calibration does not outlast a
    // failed load. SetOpticsAndTemprange loads again as long as it is false.
    Cali->Loaded = false;
    int32_t result = Cali->Load(Global.CaliDirectory, Global.SerialNumber);
    if (result < 0) SetMissingCaliFilename();
    return result;
}

int32_t ImageProcessing::LoadCali() {
    // Tested before the lock is taken, because a callback running inside the chain is on the
    // thread that already holds it. The thread id is atomic and can be read without the lock.
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return LoadCaliLocked();
}

// Dereferences the camera, the calibration and its main section unchecked. The callers make sure
// of the first two and hold the lock.
void ImageProcessing::CopyCaliToCamera() {
    ImagerHID& hid = *Global.HID;
    const MainSection& main = *Cali->Main;
    hid.TempChipFactor = main.TempChipFactor;
    hid.TempChipOffset = main.TempChipOffset;
    hid.TempFlagOffset = main.TempFlagOffset;
    hid.TempBoxOffset = main.TempBoxOffset;
    hid.TempTecOffset = main.TempTECOffset;
    hid.TempTecGain = main.TempTECGain;
    // From revision 20 on, the PIF scaling is the identity (offset 0, gain 1) and the
    // calibration's PIF values are ignored. GetDeviceInfo stores the revision in Global, so
    // calling it after this copy does not change what was copied.
    if (Global.HWRev >= 20) {
        hid.TempTecMax = 80.0f;
        hid.TempTecMin = 0.0f;
        hid.PifInOffset = 0.0f;
        hid.PifInGain = 1.0f;
        hid.PifOutOffset = 0.0f;
        hid.PifOutGain = 1.0f;
    } else {
        hid.PifInOffset = main.PifInOffset;
        hid.PifInGain = main.PifInGain;
        hid.PifOutOffset = main.PifOutOffset;
        hid.PifOutGain = main.PifOutGain;
    }
}

// With onlyChanged each set point is read back from the camera and written only if it differs.
// Without it the short-circuit skips the reading and all three are written.
void ImageProcessing::WriteTecSetPoints(bool onlyChanged) {
    ImagerHID& hid = *Global.HID;
    const MainSection& main = *Cali->Main;
    if (!onlyChanged || hid.GetTecD() != main.TecD) hid.SetTecD(main.TecD);
    if (!onlyChanged || hid.GetTecB() != main.TecB) hid.SetTecB(main.TecB);
    if (!onlyChanged || hid.GetTecC() != main.TecC) hid.SetTecC(main.TecC);
}

int32_t ImageProcessing::InitCali(bool onlyChanged) {
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // Having no camera or no calibration is not an error here: there is simply nothing to hand
    // over. The calibration is not loaded on demand, unlike in SetOpticsAndTemprange.
    if (Global.HID == nullptr || Cali == nullptr) return S_OK;
    CopyCaliToCamera();
    WriteTecSetPoints(onlyChanged);
    return S_OK;
}

int32_t ImageProcessing::GetDeviceInfo(uint16_t* HWRev, uint16_t* FWRev, uint32_t* PifSerial, bool* LimitFramerate) {
    if (HWRev == nullptr || FWRev == nullptr || PifSerial == nullptr || LimitFramerate == nullptr) return E_POINTER;
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    ImagerHID* hid = Global.HID;
    // Without a camera the call succeeds but writes none of the outputs, so the caller has to
    // initialise them.
    if (hid == nullptr) return S_OK;
    // Kept in Global as well as returned, because CopyCaliToCamera later chooses its branch by the
    // hardware revision. Only revisions from 20 on have their PIF initialised here; older ones
    // report serial 0.
    Global.HWRev = hid->GetHardwareRev();
    Global.FWRev = hid->GetFirmwareRev();
    *HWRev = Global.HWRev;
    *FWRev = Global.FWRev;
    *LimitFramerate = hid->GetShortImagerCaps() == 0;
    *PifSerial = Global.HWRev >= 20 ? hid->InitPif() : 0;
    return S_OK;
}

int32_t ImageProcessing::SetCalibrationFeatures(bool on) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    Global.CalibrationFeatures = on;
    return S_OK;
}

// ---- Optics and range ---------------------------------------------------------------------

uint16_t ImageProcessing::EffectiveDecimal(uint16_t cali) const {
    // Turns the requested mode into the one that can be used: 0 stays 0, 1 stays 1, and larger
    // values become 2 or fall back to 1.
    if (cali == 0) return 0;
    // Values above 1 ask for hundredths where they are allowed. Hundredths are signed 16 bits: a
    // range whose upper limit they cannot hold runs in tenths, or its hot end would read as deep cold.
    const bool fits = Global.TempRangeMax * 100.0 < OpBase::HighestTempCode(2) + 0.5;
    // Reads Global.TempRangeMax, so the range must be stored before this is called. With an upper
    // limit of 900 the code would be 90000, beyond any signed 16-bit value, so a request for 2
    // yields 1.
    return cali > 1 && Global.HighResTempEnabled && fits ? 2 : 1;
}

// Works from the requested mode, not from Global.TempRangeDecimal, since that one can be
// overridden by SetTempRangeDecimal or set to 0 by an energy-only request.
bool ImageProcessing::HighResTable() const { return EffectiveDecimal(Global.TempRangeDecimalCali) > 1; }

void ImageProcessing::ApplyTempRange(float min, float max, uint16_t decimal) {
    // Compared before the new values overwrite the old ones. Any difference marks the present
    // table as no longer matching the range; setting the same range again keeps it valid.
    if (pTempTable != nullptr &&
        (min != Global.TempRangeMin || max != Global.TempRangeMax || decimal != Global.TempRangeDecimalCali))
        pTempTable->Valid = false;
    Global.TempRangeMin = min;
    Global.TempRangeMax = max;
    Global.TempRangeDecimalCali = decimal;
    // Must follow the assignment of TempRangeMax. Computed earlier, the mode would be judged by
    // the previous range's upper limit.
    Global.TempRangeDecimal = EffectiveDecimal(decimal);
    UpdateClassFactors();
}

void ImageProcessing::UpdateClassFactors() {
    if (OpTemp2Class* classes = OpAs<OpTemp2Class>(opT2Cl)) classes->CalculateColorFactorAndOffset();
}

int32_t ImageProcessing::SetOpticsAndTemprange(int32_t fov, float min, float max) {
    if (CalledFromFrame()) return E_FAIL;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Cali == nullptr) return E_POINTER;
    // The calibration is loaded on first need, and a fresh one is passed to the camera at once.
    // The Locked variant is used because this method already holds the mutex.
    if (!Cali->Loaded) {
        int32_t result = LoadCaliLocked();
        if (result < 0) return result;
        if (Global.HID != nullptr) {
            CopyCaliToCamera();
            // All set points are written without comparing, as the calibration has just been
            // loaded.
            WriteTecSetPoints(false);
        }
    }
    // Checked before anything in Global changes, so an unknown optics or range leaves the previous
    // selection in force.
    if (Cali->GetOpticsIndex(fov) < 0 || Cali->GetTempRangeIndex(fov, min, max) < 0) return E_INVALIDARG;
    Global.FOV = fov;
    ApplyTempRange(min, max, Cali->GetTempRangeDecimal(fov, min, max));
    return S_OK;
}

void ImageProcessing::SetTempRange(float min, float max, uint16_t decimal) { ApplyTempRange(min, max, decimal); }

// Overrides only the effective mode. The requested mode stays, and the next range change or
// temperature table computes the effective one from it again.
void ImageProcessing::SetTempRangeDecimal(uint16_t mode) {
    Global.TempRangeDecimal = mode;
    UpdateClassFactors();
}

int32_t ImageProcessing::GetTemprangeDecimal(int16_t* out, bool effective) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (out == nullptr) return E_POINTER;
    *out = static_cast<int16_t>(effective ? Global.TempRangeDecimal : Global.TempRangeDecimalCali);
    return S_OK;
}

// Finds the calibration entry for the optics and range in Global, or null if there is none. The
// pointer remains owned by the calibration, so use it only under the lock and do not keep it
// across a reload.
const TemperatureRange* ImageProcessing::SelectedRange() const {
    if (Cali == nullptr) return nullptr;
    int32_t optics = Cali->GetOpticsIndex(Global.FOV);
    int32_t range = Cali->GetTempRangeIndex(Global.FOV, Global.TempRangeMin, Global.TempRangeMax);
    // A negative index means that the lookup found nothing. The upper bounds are checked too,
    // because the indices are then used directly on the vectors.
    if (optics < 0 || range < 0 || optics >= static_cast<int32_t>(Cali->Temperature->Optics.size())) return nullptr;
    const OpticsDef& def = *Cali->Temperature->Optics[optics];
    if (range >= static_cast<int32_t>(def.TempRanges.size())) return nullptr;
    return def.TempRanges[range].get();
}

int32_t ImageProcessing::LoadCaliFields() {
    OpCorr* corr = OpAs<OpCorr>(opCorr);
    if (corr == nullptr) return E_POINTER;
    return corr->ReadCali();
}

// ---- Tables -------------------------------------------------------------------------------

void ImageProcessing::RecordTableParams(const TempTableParams& params, float min, float max) {
    RecMetadata.TableT1 = EncodeTenths(params.T1);
    RecMetadata.TableT3 = EncodeTenths(params.T3);
    RecMetadata.TableE1 = params.E1;
    RecMetadata.TableE3 = params.E3;
    // Lambda is stored in millionths and truncated: 1.5 becomes 1500000. The clamp below keeps the
    // conversion to int32_t defined for very large values.
    double lambda = params.Lambda * 1000000.0;
    RecMetadata.TableLambda = lambda >= 2147483647.0 ? 2147483647 : (lambda <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(lambda));
    RecMetadata.TempRangeMin = EncodeTenths(min);
    RecMetadata.TempRangeMax = EncodeTenths(max);
    // The requested mode is recorded, not the effective one, so that rebuilding from the recording
    // decides anew whether hundredths are possible.
    RecMetadata.TempRangeDecimal = Global.TempRangeDecimalCali;
}

int32_t ImageProcessing::LoadTemperatureTable() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    wchar_t path[IMGPROC_DIR_LENGTH + 64];
    std::wstring name = CaliRangeFileName(L"Kennlinie", Global.SerialNumber, Global.FOV, Global.TempRangeMin,
                                          Global.TempRangeMax);
    // The energy limits belong to the old table. They stay zero until SetTemperatureTable derives
    // them from the new one.
    Global.EnergyRangeMin = Global.EnergyRangeMax = 0.0f;
    if (!CreateConfigFilepath(path, Global.CaliDirectory, static_cast<int16_t>(sizeof path / sizeof path[0]),
                              name.c_str(), L".prn"))
        return E_ACCESSDENIED;

    // From here on the old table is gone. A later failure leaves the new object without a usable
    // table, whereas a failed path above leaves the old one in place.
    delete pTempTable;
    pTempTable = new (std::nothrow) TempTable(kTableEntries);
    if (pTempTable == nullptr) return E_OUTOFMEMORY;

    const TemperatureRange* range = SelectedRange();
    if (range == nullptr) return E_INVALIDARG;

    ImagerHID* hid = Global.HID;
    // Only a live source with a camera gets the range's settings; playback goes straight to the
    // table.
    if (Global.IsLive && hid != nullptr) {
        hid->SetFid(range->Fid);
        // An adjusted skim is kept only while the range has the calibration value it was adjusted
        // from. With SkimRange 1200 and SkimAdjusted 1210, another range with 1200 gets 1210, but
        // one with 1300 gets 1300 and the adjustment is dropped.
        if (Global.SkimAdjusted != 0 && range->Skim == Global.SkimRange) {
            hid->SetSkim(Global.SkimAdjusted);
        } else {
            hid->SetSkim(range->Skim);
            Global.Skim_Adjust = 0;
            Global.SkimAdjusted = 0;
        }
        Global.SkimRange = range->Skim;
        // The new FID and skim settle before the bias is switched on, and the bias settles before
        // the method goes on. The manager's lock is held through both waits.
        hid->sleep_ms(kBiasSettleMs);
        hid->SetBiasEnable(true);
        hid->sleep_ms(kBiasSettleMs);
    }

    // A copy, because the table functions receive a pointer to it and the calibration's own
    // parameters must stay as loaded.
    TempTableParams params = *range->TableParams;
    const float min = Global.TempRangeMin, max = Global.TempRangeMax;
    // Lambda 0 means that the primary table comes from the file. Lambda is tested again
    // afterwards, so parameters that the loader makes positive also go through the computation
    // below.
    if (params.Lambda == 0.0) {
        int32_t result = pTempTable->LoadPrimaryTable(path, &params, min, max, HighResTable());
        if (result < 0) {
            if (result == E_ACCESSDENIED) SetMissingFilename(path);
            return result;
        }
    }
    if (params.Lambda > 0.0) {
        // Without its table the range would show energies as temperatures.
        if (pTempTable->CreatePrimaryTable(&params, min, max, HighResTable()) != S_OK) {
            LogMessage(llError,
                       "calibration of camera %d: the range %g to %g has table parameters (T1 %g, E1 %d, T3 %g, E3 %d, "
                       "Lambda %g) that give no temperature table",
                       Global.SerialNumber, min, max, params.T1, params.E1, params.T3, params.E3, params.Lambda);
            return E_FAIL;
        }
        RecordTableParams(params, min, max);
    }
    // Called last, when the new table is in place; the early returns above skip it.
    if (OpCorr* corr = OpAs<OpCorr>(opCorr)) corr->ActionAfterNewPrimaryTable();
    return S_OK;
}

int32_t ImageProcessing::CreateTemperatureTableLocked(double T1, double T3, int16_t E1, int16_t E3, double Lambda,
                                                      float min, float max, uint16_t decimal) {
    Global.EnergyRangeMin = Global.EnergyRangeMax = 0.0f;
    // Comes before RecordTableParams and HighResTable, which both read the requested mode that
    // this stores.
    ApplyTempRange(min, max, decimal);
    TempTableParams params;
    params.T1 = T1;
    params.T3 = T3;
    params.E1 = E1;
    params.E3 = E3;
    params.Lambda = Lambda;
    RecordTableParams(params, min, max);
    delete pTempTable;
    pTempTable = new (std::nothrow) TempTable(kTableEntries);
    if (pTempTable == nullptr) return E_OUTOFMEMORY;
    if (Lambda > 0.0) pTempTable->CreatePrimaryTable(&params, min, max, HighResTable());
    if (OpCorr* corr = OpAs<OpCorr>(opCorr)) corr->ActionAfterNewPrimaryTable();
    return S_OK;
}

int32_t ImageProcessing::CreateTemperatureTable(double T1, double T3, int16_t E1, int16_t E3, double Lambda, float min,
                                                float max, uint16_t decimal) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return CreateTemperatureTableLocked(T1, T3, E1, E3, Lambda, min, max, decimal);
}

// Rebuilds the primary table from parameters found in a recording. The caller holds the lock,
// hence the Locked variant.
void ImageProcessing::RebuildTableFromRecording() {
    OpDemux* demux = OpAs<OpDemux>(opDemuxIR);
    if (demux == nullptr || !demux->HasNewTableParams()) return;
    // Cleared before rebuilding, so each announced set of parameters is handled once.
    demux->ClearNewTableParams();
    const RecordingMetadata& h = RecMetadata;
    // Undoes the packing of RecordTableParams: 1250 becomes 25.0 and 1500000 becomes 1.5. The
    // callee rewrites RecMetadata, which h refers to, but the arguments are passed by value and
    // are already computed by then.
    CreateTemperatureTableLocked((h.TableT1 - 1000) * 0.1, (h.TableT3 - 1000) * 0.1, h.TableE1, h.TableE3,
                                 h.TableLambda * 0.000001, static_cast<float>((h.TempRangeMin - 1000) * 0.1),
                                 static_cast<float>((h.TempRangeMax - 1000) * 0.1), h.TempRangeDecimal);
}

int32_t ImageProcessing::LoadTemperatureTable_Deprecated(int32_t serial, int32_t fov, float min, float max,
                                                         uint16_t decimal) {
    // LoadTemperatureTable takes the file name and the range from Global, so these are set first.
    // They are not checked here; a range the calibration lacks makes that call fail.
    Global.SerialNumber = serial;
    Global.FOV = fov;
    SetTempRange(min, max, decimal);
    return LoadTemperatureTable();
}

int32_t ImageProcessing::SetTemperatureTable(TempCalcStruct* request) {
    OpEnergy2Temp* e2t = OpAs<OpEnergy2Temp>(opE2T);
    // Needs a primary table, so LoadTemperatureTable or CreateTemperatureTable has to come first.
    if (request == nullptr || pTempTable == nullptr || e2t == nullptr) return E_FAIL;
    // Energy-only output drops the conversion tables and sets mode 0. The requested mode is kept,
    // so a later normal request restores the temperature resolution.
    if (request->EnergyOnly) {
        e2t->ResetEnergyTables();
        Global.TempRangeDecimal = 0;
    } else {
        const bool highRes = HighResTable();
        // Set first: the stage takes its difference offset from the mode.
        Global.TempRangeDecimal = EffectiveDecimal(Global.TempRangeDecimalCali);
        // The table is computed first: computing it sets the Offset that goes with it.
        const uint16_t* table = pTempTable->GetStandardTable(request, highRes);
        e2t->SetStdEnergyTable(table, pTempTable->TableSize, pTempTable->Offset);
        for (int16_t k = 0; k < request->AltEmissivityCount; ++k)
            e2t->SetAltEnergyTable(pTempTable->GetAlternativeTable(request, k, highRes), pTempTable->TableSize, k);
    }
    // Follows both branches, because each of them may have changed the mode the factors depend on.
    UpdateClassFactors();
    // The range limits are expressed as energies through the new table, replacing the zeros set
    // when the table was made.
    Global.EnergyRangeMin = static_cast<float>(pTempTable->RawTempToEnergy(Global.TempRangeMin));
    Global.EnergyRangeMax = static_cast<float>(pTempTable->RawTempToEnergy(Global.TempRangeMax));
    // The stages are told last, when the tables, the mode and the energy limits all agree.
    if (OpCorr* corr = OpAs<OpCorr>(opCorr)) corr->ActionAfterNewTempTable();
    if (OpLinescanner* scanner = OpAs<OpLinescanner>(opLScan)) scanner->ActionAfterNewTempTable();
    return S_OK;
}

int32_t ImageProcessing::GetTemperatureTableParams(double* T1, double* T3, int16_t* E1, int16_t* E3, double* Lambda) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (T1 == nullptr || T3 == nullptr || E1 == nullptr || E3 == nullptr || Lambda == nullptr) return E_POINTER;
    *T1 = (RecMetadata.TableT1 - 1000) * 0.1;
    *T3 = (RecMetadata.TableT3 - 1000) * 0.1;
    *E1 = RecMetadata.TableE1;
    *E3 = RecMetadata.TableE3;
    *Lambda = RecMetadata.TableLambda * 0.000001;
    return S_OK;
}

int32_t ImageProcessing::GetMissingCaliFilename(wchar_t* dst, int32_t size) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (dst == nullptr) return E_POINTER;
    // Size counts wide characters. With no room even for the terminator nothing is written, and
    // the call still succeeds.
    if (size <= 0) return S_OK;
    const wchar_t* name = Global.MissingCaliFilename != nullptr ? Global.MissingCaliFilename : L"";
    // wcsncpy adds no terminator when it cuts the name, so one place is held back for the line
    // below. A size of 8 gives at most 7 characters and the terminator.
    wcsncpy(dst, name, static_cast<size_t>(size) - 1);
    dst[size - 1] = L'\0';
    return S_OK;
}
