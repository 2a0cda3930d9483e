// The manager's calibration workflow against a calibration file written here and a virtual camera.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Cali.h"
#include "ImgProc.h"
#include "ImagerHID.h"
#include "TempTable.h"
#include "VirtualCameraRegistry.h"
#include "support/TempDir.h"

namespace {

// Runs an ImageProcessing object through its calibration steps, using a calibration file written
// to a temporary directory and a virtual camera opened through ImagerHID. Each test calls Create
// first, and most then follow the order Init, SetOpticsAndTemprange, LoadTemperatureTable.
// Selecting a range picks an entry of the file, and loading turns that entry into the table and
// the bias set points. The tests then compare three places that have to agree: the manager's
// Global and RecMetadata fields, the values held by the ImagerHID object, and what the camera
// received.
constexpr uint32_t kSerial = 4711;

// -20..100 from parameters, 0..250 from a primary table file, 150..900 asking for hundredths, and a range
// without any table.
const char* kCaliXml = R"(<CaliData>
<Main><TecB>500</TecB><TecC>410</TecC><TecD>130</TecD><TempChipOffset>0.5</TempChipOffset><FlagCycles>6</FlagCycles></Main>
<Temperature><Optics>
<OpticsDef><FOV>23</FOV><SerNo>4711</SerNo><TempRanges>
<TemperatureRange><Fid>2100</Fid><Skim>1500</Skim><TempLo>-20</TempLo><TempHi>100</TempHi><Decimal>1</Decimal>
<TableParams><T1>20</T1><T3>100</T3><E1>1000</E1><E3>3000</E3><Lambda>9.7</Lambda></TableParams></TemperatureRange>
<TemperatureRange><Fid>2200</Fid><Skim>1600</Skim><TempLo>0</TempLo><TempHi>250</TempHi><Decimal>1</Decimal>
<TableParams><T1>25</T1><T3>100</T3><E1>5000</E1><E3>9000</E3><Lambda>0</Lambda></TableParams></TemperatureRange>
<TemperatureRange><Fid>2300</Fid><Skim>1500</Skim><TempLo>150</TempLo><TempHi>900</TempHi><Decimal>2</Decimal>
<TableParams><T1>200</T1><T3>800</T3><E1>2000</E1><E3>12000</E3><Lambda>3.9</Lambda></TableParams></TemperatureRange>
<TemperatureRange><Fid>1</Fid><Skim>2</Skim><TempLo>-40</TempLo><TempHi>0</TempHi><Decimal>1</Decimal>
<TableParams><T1>-30</T1><T3>0</T3><E1>100</E1><E3>200</E3><Lambda>-1</Lambda></TableParams></TemperatureRange>
</TempRanges></OpticsDef>
</Optics></Temperature></CaliData>
)";

// Members are destroyed in reverse order, so the manager goes before the ImagerHID whose address
// it was given, and that goes before the camera and the directory. Keep this order when adding
// members.
struct Workflow : ::testing::Test {
    TempDir dir;
    ScopedVirtualCamera camera{kSerial, 20, 2300};
    ImagerHID hid;
    std::unique_ptr<ImageProcessing> ip = std::make_unique<ImageProcessing>();
    ImgProcConfig config{};
    FrameConfig frame{16, 12, 16, 400000};
    void* input = nullptr;

    void SetUp() override {
        dir.Write("Cali-4711.xml", kCaliXml);
        std::wstring wide = dir.WidePath();
        // At most IMGPROC_DIR_LENGTH - 1 characters are copied, and wcsncpy adds no terminator
        // when the source fills that space. The final zero then comes from the value-initialised
        // config.
        wcsncpy(config.CaliDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        wcsncpy(config.ConfigDirectory, wide.c_str(), IMGPROC_DIR_LENGTH - 1);
        config.SerialNumber = kSerial;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without an
        // open camera.
        ASSERT_EQ(hid.Init(0x0403, 0xDE37, kSerial), 0);
    }
    // Passes the fixture's own config and frame, so a test that needs other settings changes them
    // before calling this. The tests add 0x100 to the flags to allow high resolution and 0x200 for
    // energy only.
    int32_t Create(int32_t flags) { return ip->Create(0, &hid, &config, &frame, &input, flags); }
};

}  // namespace

TEST_F(Workflow, QueriesForwardToCalibration) {
    ASSERT_EQ(Create(0x001), S_OK);
    int32_t v = 0;
    EXPECT_EQ(ip->GetCaliOpticsCount(&v), S_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ip->GetCaliOpticsIndex(23, &v), S_OK);
    EXPECT_EQ(v, 0);
    // An unknown field of view is not an error here: the call succeeds and delivers index -1. The
    // range limit queries below answer E_FAIL for the same field of view.
    EXPECT_EQ(ip->GetCaliOpticsIndex(30, &v), S_OK);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(ip->GetCaliTempRangeCount(23, &v), S_OK);
    EXPECT_EQ(v, 4);
    // Indices are zero-based and follow the order in the file, so 150..900, the third
    // TemperatureRange, gives 2.
    EXPECT_EQ(ip->GetCaliTempRangeIndex(23, 150, 900, &v), S_OK);
    EXPECT_EQ(v, 2);
    float t = 0;
    EXPECT_EQ(ip->GetCaliTempRangeMax(23, 1, &t), S_OK);
    EXPECT_EQ(t, 250.0f);
    EXPECT_EQ(ip->GetCaliTempRangeMin(30, 0, &t), E_FAIL);
    // Four ranges give the valid indices 0 to 3, so 9 lies past the end.
    EXPECT_EQ(ip->GetCaliTempRangeMin(23, 9, &t), E_FAIL);
    EXPECT_EQ(ip->GetCaliOpticsCount(nullptr), E_POINTER);
}

TEST_F(Workflow, InitCaliCopiesValuesAndWritesOnlyChangedSetPoints) {
    ASSERT_EQ(Create(0x001), S_OK);
    // Drops the reports sent while the camera was opened and the manager created, so that the
    // counts below belong to InitCali alone.
    camera->ClearReceivedReports();
    EXPECT_EQ(ip->InitCali(false), S_OK);
    EXPECT_FLOAT_EQ(hid.TempChipOffset, 0.5f);
    EXPECT_FLOAT_EQ(hid.TempTecMax, 80.0f);  // revision 20: fixed cooler limits
    EXPECT_EQ(hid.GetTecB(), 500);
    EXPECT_EQ(hid.GetTecD(), 130);
    // Reads cooler channel B from the camera's side, which shows that the value was sent and not
    // just stored in the host object.
    EXPECT_EQ(camera->Tec(1), 500);
    const size_t all = camera->ReceivedReports().size();
    EXPECT_GE(all, 3u);
    camera->ClearReceivedReports();
    EXPECT_EQ(ip->InitCali(true), S_OK);
    EXPECT_EQ(camera->ReceivedReports().size(), 0u);  // nothing differs
}

// Selecting the same range again keeps the loaded table valid. A change to the range's resolution
// makes the next selection mark it invalid.
TEST_F(Workflow, TableValidityFollowsTheSelectedRange) {
    ASSERT_EQ(Create(0x001), S_OK);
    ASSERT_EQ(ip->Init(), S_OK);
    ASSERT_EQ(ip->SetOpticsAndTemprange(23, -20, 100), S_OK);
    ASSERT_EQ(ip->LoadTemperatureTable(), S_OK);
    ASSERT_NE(ip->pTempTable, nullptr);
    EXPECT_TRUE(ip->pTempTable->Valid);
    EXPECT_EQ(ip->SetOpticsAndTemprange(23, -20, 100), S_OK);
    EXPECT_TRUE(ip->pTempTable->Valid);
    // Changes the calibration in memory, not the file: range 0 was read with Decimal 1, so the
    // loaded table no longer matches its entry.
    ip->Cali->Temperature->Optics[0]->TempRanges[0]->Decimal = 2;
    EXPECT_EQ(ip->SetOpticsAndTemprange(23, -20, 100), S_OK);
    EXPECT_FALSE(ip->pTempTable->Valid);
    // Both limits have to match an entry exactly. 101 is not rounded or clamped to the existing
    // 100.
    EXPECT_EQ(ip->SetOpticsAndTemprange(23, -20, 101), E_INVALIDARG);
    EXPECT_EQ(ip->SetOpticsAndTemprange(30, -20, 100), E_INVALIDARG);
}

TEST_F(Workflow, ResolutionModeWithAndWithoutHighResolution) {
    struct Case {
        float lo, hi;
        bool allowHighRes;
        int16_t mode;
    };
    // Both ranges ask for hundredths; they are used where allowed and where they hold the range's
    // upper limit (327.67 degrees at most), otherwise tenths.
    const Case cases[] = {{-20, 100, false, 1}, {-20, 100, true, 2}, {150, 900, false, 1}, {150, 900, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << (c.allowHighRes ? " high resolution" : ""));
        ASSERT_EQ(Create(c.allowHighRes ? 0x101 : 0x001), S_OK);
        ASSERT_EQ(ip->Init(), S_OK);
        ASSERT_TRUE(ip->Cali->Loaded);
        // Range 0 has Decimal 1 in the file, so it is raised here, before the selection, to make
        // both ranges ask for hundredths.
        ip->Cali->Temperature->Optics[0]->TempRanges[0]->Decimal = 2;
        ASSERT_EQ(ip->SetOpticsAndTemprange(23, c.lo, c.hi), S_OK);
        ASSERT_EQ(ip->LoadTemperatureTable(), S_OK);
        int16_t mode = -1, cali = -1;
        // With true the call gives the resolution in use, with false the one the calibration asks
        // for. For 150..900 these differ even with high resolution allowed: 1 against 2.
        EXPECT_EQ(ip->GetTemprangeDecimal(&mode, true), S_OK);
        EXPECT_EQ(ip->GetTemprangeDecimal(&cali, false), S_OK);
        EXPECT_EQ(cali, 2);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(ip->Global.TempRangeDecimal, static_cast<uint16_t>(c.mode));
        // The table's codes are those of the mode reported, up to its upper limit.
        for (const float t : {c.lo + 50, c.hi}) {
            // Converts the temperature to an energy and back, so the code returned shows which
            // scale the table was built with.
            const int energy = static_cast<int>(ip->pTempTable->RawTempToEnergy(t));
            const uint16_t raw = ip->pTempTable->RawEnergyToTemp(energy);
            // Hundredths are stored without an offset, so 100 degrees is 10000. Tenths are shifted
            // by 1000 to keep negative temperatures positive: -20 gives 800 and 900 gives 10000.
            const double expected = c.mode == 2 ? t * 100.0 : t * 10.0 + 1000.0;
            // Both tolerances equal half a degree: 50 steps of a hundredth or 5 steps of a tenth.
            EXPECT_NEAR(raw, expected, c.mode == 2 ? 50 : 5) << t;
        }
    }
}

// The 0..250 entry has Lambda 0, which makes loading look for a primary table file. The fixture
// writes none, so the load fails and the name, built from serial number, field of view and limits,
// can be queried.
TEST_F(Workflow, MissingPrimaryTableFileIsNamed) {
    ASSERT_EQ(Create(0x001), S_OK);
    ASSERT_EQ(ip->Init(), S_OK);
    ASSERT_EQ(ip->SetOpticsAndTemprange(23, 0, 250), S_OK);
    EXPECT_EQ(ip->LoadTemperatureTable(), E_ACCESSDENIED);
    wchar_t name[400];
    ASSERT_EQ(ip->GetMissingCaliFilename(name, 400), S_OK);
    EXPECT_EQ(std::wstring(name), dir.WidePath() + L"/Kennlinie-4711-23-0-250.prn");
    wchar_t small[5];
    // A short buffer still gives S_OK: five places hold the first four characters and the
    // terminator.
    ASSERT_EQ(ip->GetMissingCaliFilename(small, 5), S_OK);
    EXPECT_EQ(std::wstring(small), std::wstring(name).substr(0, 4));
    EXPECT_EQ(ip->GetMissingCaliFilename(nullptr, 5), E_POINTER);
}

// The -40..0 entry has Lambda -1. Loading it succeeds and leaves a table object with no entries,
// so success alone does not mean there is a table to convert with.
TEST_F(Workflow, NegativeLambdaMakesNoPrimaryTable) {
    ASSERT_EQ(Create(0x001), S_OK);
    ASSERT_EQ(ip->Init(), S_OK);
    ASSERT_EQ(ip->SetOpticsAndTemprange(23, -40, 0), S_OK);
    EXPECT_EQ(ip->LoadTemperatureTable(), S_OK);
    ASSERT_NE(ip->pTempTable, nullptr);
    EXPECT_EQ(ip->pTempTable->Count, 0);
}

TEST_F(Workflow, BiasWritesAndAutomaticSkimValue) {
    ASSERT_EQ(Create(0x001), S_OK);
    ASSERT_EQ(ip->Init(), S_OK);
    ASSERT_EQ(ip->SetOpticsAndTemprange(23, -20, 100), S_OK);
    ASSERT_EQ(ip->LoadTemperatureTable(), S_OK);
    EXPECT_EQ(hid.GetFid(), 2100);
    EXPECT_EQ(hid.GetSkim(), 1500);
    EXPECT_TRUE(hid.GetBiasEnable());
    EXPECT_EQ(ip->Global.SkimRange, 1500);

    ip->Global.SkimAdjusted = 1523;  // as an automatic skim adjustment leaves it
    // This range's skim of 1500 equals the SkimRange recorded before, so the adjusted 1523 is kept
    // and written in place of the file's value.
    ASSERT_EQ(ip->SetOpticsAndTemprange(23, 150, 900), S_OK);  // another range with the same skim
    ASSERT_EQ(ip->LoadTemperatureTable(), S_OK);
    EXPECT_EQ(hid.GetSkim(), 1523);
    EXPECT_EQ(ip->Global.SkimAdjusted, 1523);

    ASSERT_EQ(ip->SetOpticsAndTemprange(23, 0, 250), S_OK);  // its skim differs: the adjustment goes
    // The result is not checked because this range has no table file and the load fails. The bias
    // values are written all the same, as the next lines show.
    ip->LoadTemperatureTable();
    EXPECT_EQ(hid.GetSkim(), 1600);
    EXPECT_EQ(ip->Global.SkimAdjusted, 0);
    EXPECT_EQ(ip->Global.SkimRange, 1600);
}

TEST_F(Workflow, TableParamsRecordedInHeader) {
    ASSERT_EQ(Create(0x001), S_OK);
    ASSERT_EQ(ip->CreateTemperatureTable(20, 100, 1000, 3000, 9.5, -20, 100, 1), S_OK);
    double t1 = 0, t3 = 0, lambda = 0;
    int16_t e1 = 0, e3 = 0;
    ASSERT_EQ(ip->GetTemperatureTableParams(&t1, &t3, &e1, &e3, &lambda), S_OK);
    EXPECT_NEAR(t1, 20.0, 0.001);
    EXPECT_NEAR(t3, 100.0, 0.001);
    EXPECT_EQ(e1, 1000);
    EXPECT_EQ(e3, 3000);
    EXPECT_NEAR(lambda, 9.5, 1e-9);
    // The header holds lambda as an integer scaled by 1000000, and the limits in offset tenths:
    // -20 * 10 + 1000 = 800 and 100 * 10 + 1000 = 2000.
    EXPECT_EQ(ip->RecMetadata.TableLambda, 9500000);
    EXPECT_EQ(ip->RecMetadata.TempRangeMin, 800);
    EXPECT_EQ(ip->RecMetadata.TempRangeMax, 2000);
    EXPECT_EQ(ip->Global.TempRangeMax, 100.0f);
    EXPECT_EQ(ip->GetTemperatureTableParams(nullptr, &t3, &e1, &e3, &lambda), E_POINTER);
}

TEST_F(Workflow, SetTemperatureTableNeedsRequestTableAndStage) {
    ASSERT_EQ(Create(0x001), S_OK);
    ASSERT_EQ(ip->Init(), S_OK);
    TempCalcStruct request;
    EXPECT_EQ(ip->SetTemperatureTable(&request), E_FAIL);  // no table yet
    ASSERT_EQ(ip->SetOpticsAndTemprange(23, -20, 100), S_OK);
    ASSERT_EQ(ip->LoadTemperatureTable(), S_OK);
    // A null request gives E_FAIL, not the E_POINTER that the query methods return.
    EXPECT_EQ(ip->SetTemperatureTable(nullptr), E_FAIL);
    request.TempFlag = 25;
    request.TempAmbient = 20;
    EXPECT_EQ(ip->SetTemperatureTable(&request), S_OK);
    EXPECT_EQ(ip->Global.TempRangeDecimal, 1);
    EXPECT_GT(ip->Global.EnergyRangeMax, ip->Global.EnergyRangeMin);
    ASSERT_EQ(Create(0x201), S_OK);  // energy only: no temperature stage
    // Makes a table first, so that the missing temperature stage is the one requirement left
    // unmet.
    ASSERT_EQ(ip->CreateTemperatureTable(20, 100, 1000, 3000, 9.5, -20, 100, 1), S_OK);
    EXPECT_EQ(ip->SetTemperatureTable(&request), E_FAIL);
}

TEST_F(Workflow, EnergyOnlyRequestGivesEnergiesAsTemperatures) {
    ASSERT_EQ(Create(0x001), S_OK);
    ASSERT_EQ(ip->Init(), S_OK);
    ASSERT_EQ(ip->SetOpticsAndTemprange(23, -20, 100), S_OK);
    ASSERT_EQ(ip->LoadTemperatureTable(), S_OK);
    TempCalcStruct request;
    request.EnergyOnly = true;
    ASSERT_EQ(ip->SetTemperatureTable(&request), S_OK);
    // The same range gives 1 for an ordinary request; 0 marks output that is not in degrees.
    EXPECT_EQ(ip->Global.TempRangeDecimal, 0);
}

TEST_F(Workflow, DeviceInfoFromCamera) {
    ASSERT_EQ(Create(0x001), S_OK);
    uint16_t hw = 0, fw = 0;
    uint32_t pifSerial = 1;
    bool limit = true;
    ASSERT_EQ(ip->GetDeviceInfo(&hw, &fw, &pifSerial, &limit), S_OK);
    EXPECT_EQ(hw, 20);
    EXPECT_EQ(fw, 2300);
    EXPECT_EQ(ip->Global.HWRev, 20);
    EXPECT_EQ(pifSerial, camera->GetPifCalibration().serial);
    EXPECT_EQ(ip->GetDeviceInfo(nullptr, &fw, &pifSerial, &limit), E_POINTER);
}

TEST_F(Workflow, MissingCalibrationFileOnSelection) {
    config.SerialNumber = 999;  // no such file
    EXPECT_LT(Create(0x001), 0);
    // Without a loaded calibration the selection reports E_ACCESSDENIED, which a caller can tell
    // from the E_INVALIDARG for a range the file lacks.
    EXPECT_EQ(ip->SetOpticsAndTemprange(23, -20, 100), E_ACCESSDENIED);
    wchar_t name[400];
    ASSERT_EQ(ip->GetMissingCaliFilename(name, 400), S_OK);
    // The name ends at the serial number, without the .xml extension that the fixture's own file
    // has.
    EXPECT_EQ(std::wstring(name), dir.WidePath() + L"\\Cali-999");
    EXPECT_EQ(ip->LoadCali(), E_ACCESSDENIED);
}
