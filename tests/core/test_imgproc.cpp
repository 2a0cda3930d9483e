/*
 * Drives ImageProcessing from building a chain to delivering frames. The Manager fixture owns the
 * object, its configuration and a small frame format; Create turns these and a set of flags into
 * linked operations and hands back the input buffer. Most tests then call Init and feed frames or
 * query the result, so changes to config or frame have to come before Create. Frame callbacks are
 * plain functions and report to the test through global variables. The timer tests at the end need
 * no object, since they pass the gate and the tick count to AdvanceTick themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImgProc.h"
#include "Linux_IO.h"
#include "OpFlag.h"

namespace {

// The chain as text: every operation with its children in processing order.
std::string Describe(const OpBase* op) {
    // Narrows each wide character on its own, which is enough for the ASCII names expected in the
    // tables below.
    std::wstring wide(op->Name);
    std::string text(wide.begin(), wide.end());
    // Names can begin with "# ", as in "# Energy -> Temp"; the marker is dropped to keep the
    // expected chains readable.
    if (text.rfind("# ", 0) == 0) text = text.substr(2);
    if (op->Count == 0) return text;
    text += " > ";
    // A single child follows after " > ", while several are put in braces with " | " between them,
    // as in "A > {B | C > D}". The recursion ends at operations without children, so the links
    // must not form a cycle.
    if (op->Count == 1) return text + Describe(op->Next[0]);
    text += "{";
    for (int32_t i = 0; i < op->Count; ++i) text += (i > 0 ? " | " : "") + Describe(op->Next[i]);
    return text + "}";
}

struct Manager : ::testing::Test {
    // GoogleTest builds a new fixture for every test, so no chain or global state carries over
    // from one test to the next.
    ImageProcessing ip;
    ImgProcConfig config{};
    // The interval is in units of 100 ns: 400000 of them are 40 ms, or 25 frames a second.
    FrameConfig frame{32, 24, 16, 400000};
    // Filled in by Create; tests write their pixels here and pass the same pointer on to NewFrame.
    void* input = nullptr;

    void SetUp() override {
        // An empty calibration directory: live chains miss their calibration file.
        std::wstring dir = PathToWide(::testing::TempDir().c_str()) + L"imgproc-no-cali";
        // One character less than the array is copied, so the last one keeps the zero from
        // config{} and the text stays terminated.
        wcsncpy(config.CaliDirectory, dir.c_str(), IMGPROC_DIR_LENGTH - 1);
        wcsncpy(config.ConfigDirectory, dir.c_str(), IMGPROC_DIR_LENGTH - 1);
        config.SerialNumber = 1234;
    }
    int32_t Create(int32_t flags) { return ip.Create(0, nullptr, &config, &frame, &input, flags); }
    // Tells which operation supplies a data type, or opNone if the current chain has none for it.
    IPOperation Index(IPDataType t) const { return ip.OpIndices[t]; }
};

}  // namespace

TEST_F(Manager, ChainShapes) {
    struct Case {
        // Comparing the rows shows what single bits do: 0x001 selects the live source, 0x400 the
        // remote one, 0x020 adds the colour step, 0x200 ends the chain before Energy -> Temp,
        // 0x008 inserts Linescanning and 0x040 adds the visible branch.
        int32_t flags;
        const char* chain;
        // The expected supplier of each data type. It moves with the chain: colour classes
        // normally come from opT2Cl, but from opFR in row 0x031, where the reducer follows that
        // step.
        IPOperation energy, temp, colorClass, color, recording, visible;
    };
    const char* standard =
        "Source > Metadata > Flag > Correction > Test Pattern > Rad. Dist. Corr > Rotate > Zoom > REA User def. > "
        "Freeze > Framereducer IR > Energy -> Temp > Spot search > Temp -> Class";
    // The table stores a pointer to this text, so the string has to live as long as cases.
    const std::string withColor = std::string(standard) + " > Class -> Color";
    const Case cases[] = {
        {0x001, standard, opREA_UserDef, opE2T, opT2Cl, opNone, opNone, opNone},
        {0x021, withColor.c_str(), opREA_UserDef, opE2T, opT2Cl, opCl2C, opNone, opNone},
        {0x201, "Source > Metadata > Flag > Framereducer IR > Correction > Test Pattern > Freeze", opFreeze, opNone,
         opNone, opNone, opNone, opNone},
        {0x401,
         "Remote Source > Metadata > Rad. Dist. Corr > Rotate > Zoom > REA User def. > Framereducer IR > "
         "Energy -> Temp > Spot search > Temp -> Class",
         opREA_UserDef, opE2T, opT2Cl, opNone, opNone, opNone},
        {0x601, "Remote Source > Metadata", opMD, opNone, opNone, opNone, opNone, opNone},
        {0x080,
         "block infoframe > Demuxer IR > Metadata > Framereducer IR > Energy -> Temp > Spot search > Temp -> Class",
         opMD, opE2T, opT2Cl, opNone, opNone, opNone},
        {0x000, "block infoframe > Metadata > Framereducer IR > Energy -> Temp > Spot search > Temp -> Class", opMD,
         opE2T, opT2Cl, opNone, opNone, opNone},
        {0x200, "block infoframe > Metadata", opMD, opNone, opNone, opNone, opNone, opNone},
        {0x0C0,
         "block infoframe > {Demuxer Vis > Framereducer Vis | Demuxer IR > Metadata > Framereducer IR > "
         "Energy -> Temp > Spot search > Temp -> Class}",
         opMD, opE2T, opT2Cl, opNone, opNone, opFR_Vis},
        {0x031,
         "Source > Metadata > Flag > Correction > Test Pattern > Rad. Dist. Corr > Rotate > Zoom > REA User def. > "
         "Freeze > Energy -> Temp > Spot search > Temp -> Class > {Framereducer IR | Class -> Color}",
         opREA_UserDef, opE2T, opFR, opCl2C, opNone, opNone},
        {0x00B,
         "Source > Metadata > Flag > Correction > Test Pattern > Rad. Dist. Corr > Rotate > Zoom > REA User def. > "
         "Freeze > Linescanning > Framereducer IR > Energy -> Temp > Spot search > Temp -> Class > Class -> Color > "
         "Framereducer IR-Rec",
         opLScan, opE2T, opT2Cl, opCl2C, opFR_IRRec, opNone},
        {0x047,
         "{Source Visible > {Framereducer Vis | Framereducer Vis-Rec} | Source > Metadata > Flag > Correction > "
         "Test Pattern > Rad. Dist. Corr > Rotate > Zoom > REA User def. > Freeze > {Framereducer IR > "
         "Energy -> Temp > Spot search > Temp -> Class | Framereducer IR-Rec > Muxer}}",
         opREA_UserDef, opE2T, opT2Cl, opNone, opMux, opFR_Vis},
        {0x007,
         "Source > Metadata > Flag > Correction > Test Pattern > Rad. Dist. Corr > Rotate > Zoom > REA User def. > "
         "Freeze > {Framereducer IR > Energy -> Temp > Spot search > Temp -> Class | Framereducer IR-Rec > Muxer}",
         opREA_UserDef, opE2T, opT2Cl, opNone, opMux, opNone},
    };
    // Odd flag combinations first, so that a rebuilt chain must not keep stale indices.
    for (const Case& c : cases) {
        // The result is not checked here, because live chains report the missing calibration file
        // with a negative value although the chain is built.
        Create(c.flags);
        // Stops before Describe would follow a null pointer.
        ASSERT_NE(ip.Operations, nullptr) << std::hex << c.flags;
        std::string chain = Describe(ip.Operations[opDevice]);
        EXPECT_EQ(chain, std::string("Device > ") + c.chain) << std::hex << c.flags;
        EXPECT_EQ(Index(ipdtNone), opNone);
        EXPECT_EQ(Index(ipdtEnergy), c.energy) << std::hex << c.flags;
        EXPECT_EQ(Index(ipdtTemp), c.temp) << std::hex << c.flags;
        EXPECT_EQ(Index(ipdtColorClass), c.colorClass) << std::hex << c.flags;
        EXPECT_EQ(Index(ipdtColor), c.color) << std::hex << c.flags;
        EXPECT_EQ(Index(ipdtRecording), c.recording) << std::hex << c.flags;
        EXPECT_EQ(Index(ipdtVisible), c.visible) << std::hex << c.flags;
        // Without a recording's geometry (playback) or a format definition of the visible channel
        // (live) the visible stream cannot start, and its failure stops the initialisation.
        const bool visibleFails = (c.flags & 0x040) != 0;
        EXPECT_EQ(ip.Init(), visibleFails ? -1 : S_OK) << std::hex << c.flags;
    }
    Create(0x047);
    // The muxer hangs below Framereducer IR-Rec in the tree, so its second input, the visible
    // recording reducer, is tied to it by this extra pair of links. Describe follows only Next and
    // does not show them.
    EXPECT_EQ(ip.Operations[opFR_VisRec]->AlsoInit, ip.Operations[opMux]);
    EXPECT_EQ(ip.Operations[opMux]->AlsoPrev, ip.Operations[opFR_VisRec]);
    EXPECT_EQ(ip.OpSourceVis, opSrcVis);
    EXPECT_EQ(ip.OpSourceIR, opSrcIR);
}

TEST_F(Manager, PlaybackWithEnergyRecordingIsRejected) {
    // The same bits together with 0x001 are accepted as 0x007 above; it is the missing live source
    // that makes the combination invalid.
    EXPECT_EQ(Create(0x006), E_INVALIDARG);
    EXPECT_EQ(ip.Operations, nullptr);
}

TEST_F(Manager, CameraOnlyForLocalLiveChains) {
    // A non-null pointer that must never be dereferenced by chains without a camera.
    auto* fake = reinterpret_cast<ImagerHID*>(&config);
    // A camera pointer is dropped for playback, and below for a remote source, so that no
    // operation of such a chain can reach it.
    ip.Create(0, fake, &config, &frame, &input, 0x000);
    EXPECT_EQ(ip.Global.HID, nullptr);
    ip.Create(0, fake, &config, &frame, &input, 0x400);
    EXPECT_EQ(ip.Global.HID, nullptr);
    ip.Create(0, nullptr, &config, &frame, &input, 0x401);
    EXPECT_EQ(ip.Global.HID, nullptr);
    // The remote chain gets its frames already processed, so the slots of the local source, flag,
    // correction, test pattern and freeze stay null. Code that goes through Operations has to
    // expect null entries.
    for (IPOperation op : {opFlag, opCorr, opTestPattern, opFreeze, opSrcIR}) EXPECT_EQ(ip.Operations[op], nullptr);
}

TEST_F(Manager, CreateResultAndMissingCalibration) {
    EXPECT_EQ(Create(0x000), S_OK);  // playback loads no calibration
    EXPECT_EQ(ip.Global.MissingCaliFilename, nullptr);
    // With the live flag the calibration is looked for in a directory without one, which yields a
    // negative result and a recorded file name.
    int32_t live = Create(0x001);
    EXPECT_LT(live, 0);
    ASSERT_NE(ip.Global.MissingCaliFilename, nullptr);
    std::wstring missing(ip.Global.MissingCaliFilename);
    // The recorded name is the directory, a backslash, "Cali-" and the serial number, without an
    // extension.
    EXPECT_EQ(missing, std::wstring(config.CaliDirectory) + L"\\Cali-1234");
    EXPECT_NE(ip.Operations, nullptr);  // the chain is built all the same
    frame.BitCount = 8;
    EXPECT_EQ(Create(0x000), -1);
    // A failed Create also removes the chain built by the call before it, so no operations for the
    // old format remain usable.
    EXPECT_EQ(ip.Operations, nullptr);
    frame.BitCount = 16;
    frame.Height = 0;
    EXPECT_EQ(Create(0x000), -1);
    // A null configuration gets an error code of its own, apart from the -1 for an unusable
    // format.
    EXPECT_EQ(ip.Create(0, nullptr, nullptr, &frame, &input, 0), E_POINTER);
}

// Geometries that once corrupted memory or exhausted it: a negative side, a product beyond 32 bits,
// a side no camera has, and intervals that overflow the frame reducer's sums.
TEST_F(Manager, GeometryOutsideCameraLimitsIsRefused) {
    // The refused values sit just past the limits: 8193 for a side, 600000001 and -1 for the
    // interval. 65536 x 65536 is 2^32 pixels, which would become 0 in 32-bit arithmetic, and the
    // square of INT32_MIN would do the same.
    const FrameConfig refused[] = {
        {-32, 24, 16, 400000},       {32, -1, 16, 400000},         {65536, 65536, 16, 400000},
        {2147483647, 1, 16, 400000}, {8193, 1, 16, 400000},        {1, 8193, 16, 400000},
        {32, 24, 16, -1},            {32, 24, 16, INT64_MAX},      {32, 24, 16, 600000001},
        {INT32_MIN, INT32_MIN, 16, 400000},
    };
    for (const FrameConfig& fc : refused) {
        frame = fc;
        EXPECT_EQ(Create(0x001), E_INVALIDARG) << fc.Width << " x " << fc.Height << " at " << fc.AvgTimePerFrame;
        EXPECT_EQ(ip.Operations, nullptr);
        // Without a chain Init reports E_POINTER instead of working on missing operations.
        EXPECT_EQ(ip.Init(), E_POINTER);
    }
    // The limits themselves are allowed: a side of 8192, an interval of 600000000, which is 60
    // seconds, and an interval of 0.
    const FrameConfig accepted[] = {{8192, 1, 16, 400000}, {1, 8192, 16, 600000000}, {32, 24, 16, 0}};
    for (const FrameConfig& fc : accepted) {
        frame = fc;
        // Uses playback flags, because a live chain would report the missing calibration and hide
        // whether the geometry was accepted.
        EXPECT_EQ(Create(0x000), S_OK) << fc.Width << " x " << fc.Height << " at " << fc.AvgTimePerFrame;
        EXPECT_EQ(ip.Init(), S_OK);
    }
}

TEST_F(Manager, PlayrateAndRecordingGeometryOutsideLimitsAreRefused) {
    ASSERT_EQ(Create(0x000), S_OK);
    ASSERT_EQ(ip.Init(), S_OK);
    // 400000 / 1e-12 is far beyond any interval: it used to be converted to a 64-bit count.
    EXPECT_EQ(ip.SetPlayrate(1e-12), E_INVALIDARG);
    EXPECT_EQ(ip.SetPlayrate(0.5), S_OK);
    FrameConfig fc{};
    ASSERT_EQ(ip.GetConfig(ipdtEnergy, &fc), S_OK);
    // The play rate divides the frame interval: 400000 / 0.5 = 800000. The refused rate before it
    // must not have left a trace.
    EXPECT_EQ(fc.AvgTimePerFrame, 800000);

    // The visible format stays all zero and is still accepted, so a recording without a visible
    // channel is valid.
    RecordingDetails details{};
    details.IR = FrameConfig{32, 24, 16, 400000};
    EXPECT_EQ(ip.SetRecordingDetails(&details), S_OK);
    // Each bad copy starts from the accepted details and differs in one format or field, so the
    // refusal can only come from that change.
    RecordingDetails bad = details;
    bad.Vis = FrameConfig{-20, 10, 16, 400000};
    EXPECT_EQ(ip.SetRecordingDetails(&bad), E_INVALIDARG);
    bad = details;
    bad.IR.AvgTimePerFrame = INT64_MAX;
    EXPECT_EQ(ip.SetRecordingDetails(&bad), E_INVALIDARG);
    bad = details;
    bad.MetainfoLines = -3;
    EXPECT_EQ(ip.SetRecordingDetails(&bad), E_INVALIDARG);
    // Refused details must not replace the stored ones, not even in part: the width of 32 and the
    // 0 lines are those of the accepted call.
    RecordingDetails kept{};
    ASSERT_EQ(ip.GetRecordingDetails(&kept), S_OK);
    EXPECT_EQ(kept.IR.Width, 32);
    EXPECT_EQ(kept.MetainfoLines, 0);
}

TEST_F(Manager, FewerOptionsLeaveNoStaleIndices) {
    FrameConfig fc{};
    Create(0x021);
    ASSERT_EQ(ip.Init(), S_OK);
    EXPECT_EQ(ip.GetConfig(ipdtColor, &fc), S_OK);
    // Rebuilds without the colour step. A leftover index from the previous chain would make the
    // colour query below succeed.
    Create(0x001);
    ASSERT_EQ(ip.Init(), S_OK);
    EXPECT_EQ(ip.GetConfig(ipdtColor, &fc), E_POINTER);
    EXPECT_EQ(ip.GetConfig(ipdtTemp, &fc), S_OK);
    EXPECT_EQ(fc.Width, 32);
    EXPECT_EQ(ip.GetConfig(ipdtTemp, nullptr), E_POINTER);
}

TEST_F(Manager, SerialNumberChangeClearsSkimState) {
    Create(0x000);
    ip.Global.SkimAdjusted = 77;
    ip.Global.SkimRange = 5;
    ip.Global.CorrTempDiff = 1.5f;
    // The serial number is unchanged, so the adjusted values survive the rebuild.
    Create(0x000);
    EXPECT_EQ(ip.Global.SkimAdjusted, 77);
    EXPECT_EQ(ip.Global.CorrTempDiff, 1.5f);
    // A different number means a different camera, for which the values learned so far no longer
    // hold; the next Create clears them.
    config.SerialNumber = 99;
    Create(0x000);
    EXPECT_EQ(ip.Global.SkimAdjusted, 0);
    EXPECT_EQ(ip.Global.SkimRange, 0);
    EXPECT_EQ(ip.Global.CorrTempDiff, 0.0f);
    EXPECT_EQ(ip.Global.SerialNumber, 99);
}

TEST_F(Manager, TestDataAndSmallAccessors) {
    // The value comes first and the index second. There are 120 slots, so 119 is the last valid
    // index and 120 fails.
    EXPECT_EQ(ip.SetTestData(5, 119), S_OK);
    EXPECT_EQ(ip.SetTestData(5, 120), E_FAIL);
    uint32_t* values = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(ip.GetTestData(&values, &count), S_OK);
    EXPECT_EQ(count, 120u);
    EXPECT_EQ(values[119], 5u);
    EXPECT_EQ(ip.GetTestData(nullptr, &count), E_POINTER);
    EXPECT_EQ(ip.SetDebugOptions(3), S_OK);
    int32_t debug = 0;
    EXPECT_EQ(ip.GetDebugOptions(&debug), S_OK);
    EXPECT_EQ(debug, 3);
    void* header = nullptr;
    EXPECT_EQ(ip.GetMetadataPointer(&header), S_OK);
    // The caller receives the address of the member itself and not a copy, so the pointer is good
    // only as long as ip lives.
    EXPECT_EQ(header, &ip.RecMetadata);
    RecordingDetails details{};
    details.IRVisRatio = 4;
    EXPECT_EQ(ip.SetRecordingDetails(&details), S_OK);
    RecordingDetails back{};
    EXPECT_EQ(ip.GetRecordingDetails(&back), S_OK);
    EXPECT_EQ(back.IRVisRatio, 4);
    EXPECT_EQ(ip.SetRecordingDetails(nullptr), E_POINTER);
}

namespace {

// The callbacks take no user pointer, so the object under test and everything they observe pass
// through these globals.
std::vector<std::string> g_events;
ImageProcessing* g_ip = nullptr;
int32_t g_reentry = 0;
int32_t g_reload = 0;

void OnTemp(uint16_t, FrameBuffer*) {
    g_events.push_back("temp");
    // Requests a snapshot from within the frame, so that OnSnap follows in the same NewFrame call.
    g_ip->Global.DoSnapshot = true;
    int64_t t = 0;
    NewFrameBuffer again{nullptr, &t, &t};
    // The outcome is stored and compared later in the test, once NewFrame has returned.
    g_reentry = g_ip->NewFrame(&again);
    g_reload = g_ip->LoadCali();  // would replace the calibration under the running frame
}
// The counter in the text shows which frame a callback belonged to, and so tells a repeated frame
// from a new one.
void OnInput(uint16_t, FrameBuffer* fb) {
    g_events.push_back("input " + std::to_string(fb->metadata->Counter));
}
// Writes down which buffers the snapshot carries, its temperature width and its counter, so one
// string comparison covers them all.
void OnSnap(uint16_t, SnapshotBuffer* snap) {
    g_events.push_back(std::string("snapshot ") + (snap->TempBuffer != nullptr ? "temp " : "") +
                       (snap->EnergyBuffer != nullptr ? "energy " : "") + std::to_string(snap->TempConfig.Width) + " " +
                       std::to_string(snap->Metadata.Counter));
}

}  // namespace

TEST_F(Manager, FrameFlowCountersCallbacksAndSnapshot) {
    // The list outlives a single test, so entries of an earlier run have to be removed first.
    g_events.clear();
    g_ip = &ip;
    config.OnFrame[ipdtTemp] = OnTemp;
    // Slot 0 serves the input frame. The expected events show it called after the temperature
    // callback, although its index is lower.
    config.OnFrame[0] = OnInput;
    ASSERT_EQ(Create(0x000), S_OK);
    ASSERT_EQ(ip.SetCallback_OnSnapshot(OnSnap), S_OK);
    EXPECT_EQ(ip.SetCallback_OnSnapshot(nullptr), E_POINTER);
    ASSERT_EQ(ip.Init(), S_OK);
    int64_t ts = 1000, media = 7;
    NewFrameBuffer nf{input, &ts, &media};
    EXPECT_EQ(ip.NewFrame(&nf), S_OK);
    EXPECT_EQ(g_reentry, E_FAIL);  // a frame fed from inside a callback is refused
    EXPECT_EQ(g_reload, E_FAIL);
    EXPECT_EQ(ip.NewFrame(&nf), S_OK);
    // Runs the last frame through the chain again: all callbacks fire a third time, but the
    // counter stays at 2.
    EXPECT_EQ(ip.RepeatFrame(), S_OK);
    FrameMetadata md{};
    ASSERT_EQ(ip.GetCurrentMetadata(ipdtTemp, &md), S_OK);
    EXPECT_EQ(md.Counter, 2u);
    EXPECT_EQ(int64_t{md.Timestamp}, 1000);  // copied: the packed field is not 8-byte aligned
    EXPECT_EQ(int64_t{md.TimestampMedia}, 7);
    // Each group of three is one pass: temperature, input, then the snapshot requested by the
    // first callback.
    const std::vector<std::string> expected = {"temp", "input 1", "snapshot temp energy 32 1",
                                               "temp", "input 2", "snapshot temp energy 32 2",
                                               "temp", "input 2", "snapshot temp energy 32 2"};
    EXPECT_EQ(g_events, expected);

    FrameMetadata seven{};
    seven.Counter = 7;
    // The given metadata sets the counter to 7, and the plain NewFrame after it counts on from
    // there to 8.
    EXPECT_EQ(ip.NewFrameEx(&nf, &seven), S_OK);
    EXPECT_EQ(ip.NewFrame(&nf), S_OK);
    ASSERT_EQ(ip.GetCurrentMetadata(ipdtEnergy, &md), S_OK);
    EXPECT_EQ(md.Counter, 8u);
    // The pixel buffer is valid but the time stamp pointer is null, and that alone makes the frame
    // unacceptable.
    NewFrameBuffer broken{input, nullptr, &media};
    EXPECT_EQ(ip.NewFrame(&broken), E_POINTER);
    // The fixture is destroyed after the test, so the global must not keep pointing at its member.
    g_ip = nullptr;
}

TEST_F(Manager, InitResetsInputMetadata) {
    ASSERT_EQ(Create(0x000), S_OK);
    ASSERT_EQ(ip.Init(), S_OK);
    const FrameMetadata* md = ip.SourceBuffer->metadata;
    // Before the first frame the metadata already has its size set, with the flag state as an
    // error and both temperatures at -100 to mark them as not measured.
    EXPECT_EQ(md->Size, 48);
    EXPECT_EQ(md->FlagState, fsError);
    EXPECT_EQ(md->TempChip, -100.0f);
    EXPECT_EQ(md->TempBox, -100.0f);
}

TEST_F(Manager, BufferReadersAndStatistics) {
    ASSERT_EQ(Create(0x000), S_OK);
    ASSERT_EQ(ip.Init(), S_OK);
    auto* in = static_cast<uint16_t*>(input);
    // Every pixel holds its own index, so a value read back also proves its position.
    for (int i = 0; i < 32 * 24; ++i) in[i] = static_cast<uint16_t>(i);
    int64_t ts = 0;
    NewFrameBuffer nf{input, &ts, &ts};
    ASSERT_EQ(ip.NewFrame(&nf), S_OK);
    // The fill byte makes any write past the requested 100 bytes visible.
    std::vector<uint8_t> dst(2000, 0xEE);
    EXPECT_EQ(ip.GetCurrentBuffer(ipdtEnergy, 100, dst.data()), S_OK);
    EXPECT_EQ(dst[100], 0xEE);  // only 100 bytes copied
    // 100 bytes are 50 values of 16 bits, so index 49 is the last one copied.
    EXPECT_EQ(reinterpret_cast<uint16_t*>(dst.data())[49], 49);
    EXPECT_EQ(ip.GetCurrentBuffer(ipdtColor, 100, dst.data()), E_POINTER);
    EXPECT_EQ(ip.GetCurrentBuffer(ipdtTemp, 100, nullptr), E_POINTER);

    int32_t count = 0;
    EXPECT_EQ(ip.GetOperationsCount(&count), S_OK);
    // Counts the slots and not the operations in use: the chain for 0x000 has only 7, Device
    // included.
    EXPECT_EQ(count, 28);
    float share = -5.0f;
    EXPECT_EQ(ip.GetOperationsTimeShare(opE2T, &share), S_OK);
    EXPECT_GE(share, 0.0f);
    // Reading the share starts it afresh, so a second read without a frame in between gives
    // exactly 0.
    EXPECT_EQ(ip.GetOperationsTimeShare(opE2T, &share), S_OK);
    EXPECT_EQ(share, 0.0f);
    // The slot of the live source is empty in a playback chain. The call fails and sets the share
    // to -1 instead of leaving the old value.
    EXPECT_EQ(ip.GetOperationsTimeShare(opSrcIR, &share), E_FAIL);
    EXPECT_EQ(share, -1.0f);
    // 40 lies beyond the 28 slots and must fail before it is used as an index.
    EXPECT_EQ(ip.GetOperationsTimeShare(40, &share), E_FAIL);
    wchar_t name[32] = L"junk";
    // The name is preset to junk to show that a failed call empties the buffer.
    EXPECT_EQ(ip.GetOperationsName(opSrcIR, name, 32), E_FAIL);
    EXPECT_STREQ(name, L"");
    EXPECT_EQ(ip.GetOperationsName(opE2T, name, 32), S_OK);
    EXPECT_STREQ(name, L"# Energy -> Temp");
}

TEST_F(Manager, PassThroughsWithoutOperationsOrCamera) {
    ASSERT_EQ(Create(0x200), S_OK);  // playback, energy only: no reducer, no freeze
    ASSERT_EQ(ip.Init(), S_OK);
    double rate = 0;
    TReduceMode mode{};
    // Calls that need a reducer report E_POINTER when the chain has none, whereas SetFreezeImage
    // below succeeds without a freeze operation.
    EXPECT_EQ(ip.GetFramerate(0, &rate), E_POINTER);
    EXPECT_EQ(ip.SetReduceMode(0, mode), E_POINTER);
    EXPECT_EQ(ip.GetReduceMode(4, &mode), E_POINTER);
    EXPECT_EQ(ip.SetFreezeImage(true), S_OK);
    tagSIZE size{5, 5};
    EXPECT_EQ(ip.GetResolutionIR(&size), S_OK);  // playback: the energy output
    EXPECT_EQ(size.cx, 32);
    EXPECT_EQ(ip.GetResolutionVis(&size), E_INVALIDARG);
    // A failed query sets the size to zero, so the 5 x 5 from the start cannot be mistaken for a
    // result.
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(ip.SetPlayrate(2.0), S_OK);
    EXPECT_EQ(ip.SetSkim(10), S_OK);
    uint16_t skim = 42;
    EXPECT_EQ(ip.GetSkim(&skim), S_OK);
    EXPECT_EQ(skim, 42);  // untouched without a camera
    EXPECT_EQ(ip.GetSkim(nullptr), E_POINTER);
    bool on = false;
    EXPECT_EQ(ip.SetAntiFlicker(true), E_POINTER);
    EXPECT_EQ(ip.GetAntiFlicker(&on), E_POINTER);
    EXPECT_EQ(ip.ConfigPIF(nullptr), E_POINTER);
    PIFConfigStruct pif{};
    pif.PifInThreshold = 300;
    // The settings are kept in Global even though no camera is attached.
    EXPECT_EQ(ip.ConfigPIF(&pif), S_OK);
    EXPECT_EQ(ip.Global.PifConfig.PifInThreshold, 300);
}

// Enumeration values from a C caller arrive as any 32-bit integer.
TEST_F(Manager, EnumerationValuesOutsideTheirTypeAreRefused) {
    ASSERT_EQ(Create(0x000), S_OK);
    ASSERT_EQ(ip.Init(), S_OK);
    // Set to a known state first, so that a refused value that was stored all the same would be
    // noticed.
    ip.Global.FlagState = fsFlagOpen;
    // 65536 has a low half of 0: a check made after cutting the value to 16 bits would take it for
    // 0.
    for (int32_t v : {5, -1, 65536}) EXPECT_EQ(ip.SetFlag(static_cast<TFlagState>(v)), E_INVALIDARG) << v;
    EXPECT_EQ(ip.Global.FlagState, fsFlagOpen);
    EXPECT_EQ(ip.SetFlag(fsFlagClose), S_OK);

    PIFConfigStruct good{};
    good.PifInThreshold = 300;
    ASSERT_EQ(ip.ConfigPIF(&good), S_OK);
    for (int32_t v : {5, 65534, -1, 65536}) {
        // The pointer to member puts the bad value into one mode field at a time, so each field
        // has to be checked on its own.
        for (TPifMode PIFConfigStruct::*field :
             {&PIFConfigStruct::PifInMode, &PIFConfigStruct::PifInDigitalMode, &PIFConfigStruct::PifOutMode}) {
            PIFConfigStruct bad{};
            bad.*field = static_cast<TPifMode>(v);
            EXPECT_EQ(ip.ConfigPIF(&bad), E_INVALIDARG) << v;
        }
    }
    // Every refused structure had a threshold of 0, so 300 proves that none of them replaced the
    // accepted settings.
    EXPECT_EQ(ip.Global.PifConfig.PifInThreshold, 300);

    FrameConfig fc{};
    // 0x10003 would turn into 3 if it were cut to 16 bits, and -1 would index in front of the
    // table.
    for (int32_t v : {7, -1, 0x10003}) EXPECT_EQ(ip.GetConfig(static_cast<IPDataType>(v), &fc), E_POINTER) << v;
    EXPECT_EQ(ip.GetConfig(ipdtTemp, &fc), S_OK);
}

TEST_F(Manager, ReducerPassThroughs) {
    ASSERT_EQ(Create(0x000), S_OK);
    ASSERT_EQ(ip.Init(), S_OK);
    double rate = 0;
    EXPECT_EQ(ip.GetFramerate(0, &rate), S_OK);
    // The rate follows from the interval of the input format: 10000000 / 400000 = 25.
    EXPECT_DOUBLE_EQ(rate, 25.0);
    EXPECT_EQ(ip.GetFramerate(0, nullptr), E_POINTER);
    EXPECT_EQ(ip.GetFramerate(1, &rate), E_POINTER);  // no visible reducer in this chain
}

TEST(ManagerTimer, SkimCheckOnEveryFiftiethTickOnly) {
    // A gate of 0 is due on the first call. After that, time moves by exactly one period of 100 ms
    // per call, so every call counts as a tick.
    uint32_t next = 0, divider = 0;
    uint32_t now = 1000;
    std::vector<uint32_t> due;
    for (uint32_t tick = 1; tick <= 150; ++tick, now += 100)
        if (ImageProcessing::AdvanceTick(now, next, divider)) due.push_back(divider);
    // 150 ticks reach a multiple of 50 three times, which makes the check due once every 5
    // seconds.
    EXPECT_EQ(due, std::vector<uint32_t>({50, 100, 150}));
}

TEST(ManagerTimer, TicksOnBothSidesOfTheClockWrap) {
    // The starts lie on both sides of 0x80000000, where a signed difference changes sign, and
    // shortly before and after the wrap to 0.
    for (uint32_t start : {0x7FFFFF00u, 0x80000010u, 0xFFFFFF00u, 5u}) {
        uint32_t next = 0, divider = 0;
        // A gate never set is due at once, whatever half of the clock cycle we are in.
        EXPECT_FALSE(ImageProcessing::AdvanceTick(start, next, divider)) << start;
        EXPECT_EQ(divider, 1u) << start;
        // The first call set the gate to start + 100, so half a period later neither the gate nor
        // the count may move.
        EXPECT_FALSE(ImageProcessing::AdvanceTick(start + 50, next, divider));
        EXPECT_EQ(divider, 1u) << "not due before the period " << start;
        ImageProcessing::AdvanceTick(start + 100, next, divider);
        EXPECT_EQ(divider, 2u) << start;
        // The gate moves on by one period from its old value: start + 100 + 100.
        EXPECT_EQ(next, start + 200) << start;  // wraps with the clock
        // A thread that fell behind re-bases its gate on the current time.
        ImageProcessing::AdvanceTick(start + 1000, next, divider);
        // The call came 800 ms after the gate at start + 200. Adding just one period would give
        // start + 300 and a burst of ticks to catch up; instead the gate becomes start + 1000 +
        // 100. For 0xFFFFFF00 that sum wraps to 844.
        EXPECT_EQ(next, start + 1100) << start;
    }
}
