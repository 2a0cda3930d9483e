/*
 * Tests the operation that turns a frame of signed 16-bit energies into 16-bit temperature codes
 * by table lookup, with optional per-pixel alternative tables and an optional difference against a
 * reference image. The fixture builds a device with the operation on it, and Run copies energies
 * into the shared input buffer, lets the device process one frame and returns a copy of the
 * operation's output. Tests first install a table, then set a matrix or reference, then run
 * frames, because much of the behaviour, such as capturing and storing a reference, happens only
 * when the next frame arrives. Reference files are checked byte by byte in a temporary directory,
 * and write callbacks report through globals.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OpDev.h"
#include "OpE2T.h"
#include "TempTable.h"
#include "support/InChild.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Width and height differ so that a call or file with the two swapped can be told from a correct
// one, although both describe 12 values.
constexpr int32_t W = 4;
constexpr int32_t H = 3;
constexpr int32_t N = W * H;
constexpr int32_t TableSize = OpEnergy2Temp::EnergyTableSize;
// This is the same bit pattern as InvalidEnergy, seen unsigned: 0x8000 read as int16_t is -32768.
// Reference images are signed, so tests cast this value when they put it into one.
constexpr uint16_t Invalid = 0x8000;
constexpr int16_t InvalidEnergy = -32768;

// With one value in every entry the result no longer depends on the energy, so an output pixel
// shows which table it was read from.
std::vector<uint16_t> Constant(uint16_t v) { return std::vector<uint16_t>(TableSize, v); }

// Entry i = base + (i - offset): energy e reads base + e inside the table.
std::vector<uint16_t> Ramp(int32_t base, int32_t offset) {
    // The cast wraps negative values into the upper half: Ramp(1200, 3000) starts at 1200 - 3000 =
    // -1800, stored as 63736. Energy 0 reads entry 3000, which is 1200, and energy 50 reads 1250.
    std::vector<uint16_t> t(TableSize);
    for (int32_t i = 0; i < TableSize; ++i) t[i] = static_cast<uint16_t>(base + i - offset);
    return t;
}

// The image has the fixture's default size, so a test that changes the geometry must build its own
// vector.
std::vector<int16_t> Filled(int16_t v) { return std::vector<int16_t>(N, v); }

// A file that cannot be opened yields an empty string, the same as an empty file, so callers
// compare against content that is not empty.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The order of readdir is unspecified, so the result suits comparison only with lists of at most
// one name unless it is sorted first. A directory that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// The reference image file as the operation writes it: width, height, values, little-endian.
std::string DiffFile(int16_t width, int16_t height, const std::vector<int16_t>& values) {
    std::string bytes;
    // The low byte goes first: 1300 is 0x0514 and becomes 14 05. A 4 x 3 image therefore takes 4
    // header bytes and 24 value bytes, 28 in all.
    auto put = [&bytes](int16_t v) {
        bytes.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xFF));
        bytes.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
    };
    put(width);
    put(height);
    for (int16_t v : values) put(v);
    return bytes;
}

// The callbacks receive no context argument, so what they saw has to be kept in globals. SetUp
// clears the two counters before each test.
int g_written = 0;
uint16_t g_writtenIndex = 0;
void CountWrite(uint16_t index) {
    ++g_written;
    g_writtenIndex = index;
}
// SetUp does not clear this list, so a test that registers RecordWriteResult empties it first.
std::vector<int32_t> g_writeResults;
void RecordWriteResult(uint16_t, int32_t result) { g_writeResults.push_back(result); }

// An energy-to-temperature operation under a device root, over a small energy image.
struct OpE2TTest : ::testing::Test {
    TempDir dir;
    // Members are initialised in the order of declaration, so this must stay below dir, whose path
    // it copies.
    std::wstring configDir = dir.WidePath();
    // Device and operation get a pointer to this struct, not a copy. Tests change the decimal
    // mode, serial number or directory after Build and expect the next call or frame to follow.
    GlobalVars global{};
    // The fixture owns this buffer: Resize replaces it and TearDown releases it.
    ProcessingBuffer* input = nullptr;
    std::unique_ptr<OpDevice> device;
    std::unique_ptr<OpEnergy2Temp> op;

    void SetUp() override {
        global.ImgIndex = 7;
        // Mode 1 means tenths of a degree with 1000 added, so 25 degrees is 1250. The expected
        // values of tests that leave the mode alone rest on this.
        global.TempRangeDecimal = 1;
        // The struct holds a bare pointer into configDir, so that string must not be reassigned or
        // resized while the fixture is in use.
        global.ConfigDirectory = &configDir[0];
        g_written = 0;
        g_writtenIndex = 0;
        Build();
    }
    void TearDown() override {
        // The operation was built on the device's pointer, so it goes first, and the input buffer
        // is released only after both are gone.
        op.reset();
        device.reset();
        OpBase::ReleaseBuffer(&input);
    }
    // Gives the test a fresh operation without tables, matrix, reference or callbacks, while
    // global and the files in dir stay. Tests use it in mid-course to separate cases or to imitate
    // a restart.
    void Build() {
        // The assignment below destroys the old device, so the operation built on it has to be
        // gone by then.
        op.reset();
        device = std::make_unique<OpDevice>(nullptr, opDevice, L"# Device", &global);
        op = std::make_unique<OpEnergy2Temp>(device.get(), opE2T, L"# Energy2Temp", &global, nullptr);
        Resize(W, H);
    }
    // Replaces the input frame and starts the existing device again with it. Unlike a call to
    // Build, this keeps the operation and its settings, which is what the geometry test depends
    // on.
    void Resize(int32_t width, int32_t height) {
        OpBase::ReleaseBuffer(&input);
        FrameConfig fc{width, height, 16, 400000};
        BufferConfig bc(&fc);
        input = OpBase::InitProcessingBuffer(&bc, ipdtEnergy);
        ASSERT_EQ(device->InitStart(&input), S_OK);
    }
    // The energies may hold at most as many values as the current input image. The result is a
    // copy, so it stays valid for comparison after later frames overwrite the output buffer.
    // ASSERT macros need a function returning void, hence EXPECT here and in the other helpers
    // that return a value.
    std::vector<uint16_t> Run(const std::vector<int16_t>& energies) {
        std::memcpy(input->data, energies.data(), energies.size() * 2);
        EXPECT_EQ(device->Process(), S_OK);
        const auto* out = reinterpret_cast<const uint16_t*>(op->Buffer->data);
        return std::vector<uint16_t>(out, out + op->Size);
    }
    void InstallStd(const std::vector<uint16_t>& table, int32_t offset) {
        ASSERT_EQ(op->SetStdEnergyTable(table.data(), TableSize, offset), S_OK);
    }
    // Returns the reference as signed codes. It fails the test if there is no reference, so call
    // it only after a capture, a load or SetDifferenceImage.
    std::vector<int16_t> Reference() {
        std::vector<int16_t> ref(static_cast<size_t>(op->Size));
        EXPECT_EQ(op->GetDifferenceImage(ref.data(), op->Size), S_OK);
        return ref;
    }
    bool DiffMode() {
        bool on = false;
        EXPECT_EQ(op->GetDifferenceMode(&on), S_OK);
        return on;
    }
};

}  // namespace

TEST_F(OpE2TTest, BeforeAnyTableEveryValidPixelIsInvalid) {
    EXPECT_EQ(op->Buffer->config->DataType, ipdtTemp);
    EXPECT_EQ(op->Width, W);
    EXPECT_EQ(op->Height, H);
    EXPECT_NE(op->Buffer, device->Buffer);
    int32_t size = 0;
    EXPECT_EQ(op->GetEnergyTableSize(&size), S_OK);
    // The literal is deliberate here: a changed table size would go unnoticed if it were compared
    // with itself. With offset 3000 the 19384 entries cover the energies -3000 to 16383.
    EXPECT_EQ(size, 19384);
    std::vector<uint16_t> table(TableSize);
    uint16_t offset = 0;
    EXPECT_EQ(op->GetStdEnergyTable(table.data(), TableSize, &offset), S_OK);
    EXPECT_EQ(offset, 3000);
    EXPECT_EQ(table, Constant(Invalid));
    // The three energies read entries 3000, 19000 and 0, all inside the table, so the invalid
    // results come from the table's content and not from clamping.
    std::vector<int16_t> energies = Filled(0);
    energies[1] = 16000;
    energies[2] = -3000;
    EXPECT_EQ(Run(energies), std::vector<uint16_t>(N, Invalid));
}

TEST_F(OpE2TTest, IdentityTablesGiveTheEnergyClampedToTheTable) {
    ASSERT_EQ(op->ResetEnergyTables(), S_OK);
    // An energy e reads entry e + 3000, held within 0 to 19383. So 16384 would be entry 19384 and
    // reads the last one, 16383, while -3001 would be entry -1 and reads the first, -3000. The
    // invalid energy must be recognised before this clamping, or it would come out as -3000 too.
    const struct {
        int16_t energy;
        int16_t expected;
    } cases[] = {{-3000, -3000}, {-1, -1}, {0, 0}, {1234, 1234}, {16383, 16383}, {16384, 16383},
                 {32767, 16383}, {-3001, -3000}, {-32767, -3000}, {InvalidEnergy, InvalidEnergy}};
    std::vector<int16_t> energies = Filled(0);
    for (size_t i = 0; i < std::size(cases); ++i) energies[i] = cases[i].energy;
    const std::vector<uint16_t> out = Run(energies);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(static_cast<int16_t>(out[i]), cases[i].expected) << cases[i].energy;
}

TEST_F(OpE2TTest, InstalledTableIsReadAtItsOffset) {
    // With offset 500 the table covers the energies -500 to 18883. Entry 0 holds 19500, entry 500
    // holds 20000 and entry 19383 holds 38883.
    InstallStd(Ramp(20000, 500), 500);
    uint16_t offset = 0;
    std::vector<uint16_t> back(TableSize);
    EXPECT_EQ(op->GetStdEnergyTable(back.data(), TableSize, &offset), S_OK);
    EXPECT_EQ(offset, 500);
    EXPECT_EQ(back, Ramp(20000, 500));
    std::vector<int16_t> energies = Filled(0);
    energies[1] = 10;
    energies[2] = -500;
    // One step below the table: entry -1 is held at entry 0, so this pixel equals the one before
    // it.
    energies[3] = -501;
    energies[4] = TableSize - 501;
    // One step above the table: entry 19384 is held at entry 19383, which gives 38883 for this
    // pixel and the previous one.
    energies[5] = TableSize - 500;
    const std::vector<uint16_t> out = Run(energies);
    EXPECT_EQ(out[0], 20000);
    EXPECT_EQ(out[1], 20010);
    EXPECT_EQ(out[2], 19500);
    EXPECT_EQ(out[3], 19500);
    EXPECT_EQ(out[4], 20000 + TableSize - 501);
    EXPECT_EQ(out[5], 20000 + TableSize - 501);

    // A short table replaces only its own entries; a long one only the table's.
    const std::vector<uint16_t> shortTable(10, 7);
    ASSERT_EQ(op->SetStdEnergyTable(shortTable.data(), 10, 0), S_OK);
    EXPECT_EQ(op->GetStdEnergyTable(back.data(), TableSize, &offset), S_OK);
    EXPECT_EQ(back[9], 7);
    // Entry 10 is the first one past the short table and still has the ramp's value, 19510.
    EXPECT_EQ(back[10], static_cast<uint16_t>(20000 + 10 - 500));
    const std::vector<uint16_t> longTable(TableSize + 5000, 9);
    EXPECT_EQ(op->SetStdEnergyTable(longTable.data(), TableSize + 5000, 0), S_OK);
    // The ones are markers: a read that asks for 10 entries too many must leave those 10
    // untouched.
    std::vector<uint16_t> longBack(TableSize + 10, 1);
    EXPECT_EQ(op->GetStdEnergyTable(longBack.data(), TableSize + 10, &offset), S_OK);
    EXPECT_EQ(longBack[TableSize - 1], 9);
    EXPECT_EQ(longBack[TableSize], 1);
}

TEST_F(OpE2TTest, TableFromATemperatureTableGivesTemperatures) {
    // The example calibration: 25 degrees at energy 5000, 100 degrees at 9000.
    const TempTableParams params{25, 100, 5000, 9000, 10.0};
    TempTable table(TableSize);
    ASSERT_EQ(table.CreatePrimaryTable(&params, 0, 250, false), S_OK);
    TempCalcStruct request;
    request.TempAmbient = -300;
    const uint16_t* derived = table.GetStandardTable(&request, false);
    ASSERT_NE(derived, nullptr);
    // Size and offset come from the table object, because the operation needs the same offset to
    // find an energy's entry.
    ASSERT_EQ(op->SetStdEnergyTable(derived, table.TableSize, table.Offset), S_OK);
    std::vector<int16_t> energies = Filled(5000);
    energies[1] = 9000;
    const std::vector<uint16_t> out = Run(energies);
    // In tenths with 1000 added, 25 degrees is 25 * 10 + 1000 = 1250 and 100 degrees is 2000. A
    // tolerance of one code leaves room for rounding.
    EXPECT_NEAR(out[0], 1250, 1);
    EXPECT_NEAR(out[1], 2000, 1);
}

TEST_F(OpE2TTest, ArgumentErrors) {
    std::vector<uint16_t> table(TableSize);
    std::vector<int16_t> image = Filled(0);
    // Twice the image size, so that the calls with a wrong size below still point at enough
    // storage.
    std::vector<int16_t> big(2 * N);
    uint16_t u16 = 0;
    int32_t i32 = 0;
    bool flag = false;
    ASSERT_EQ(op->SetAltEnergyTableCount(2), S_OK);
    // The calls run from top to bottom while this array is initialised, so the rows share state.
    // The count of 2 set above makes index 2 the first one out of range, and no row may install a
    // reference, or the row that reads one without having it would succeed.
    const struct {
        const char* what;
        int32_t result;
        int32_t expected;
    } cases[] = {
        {"size null", op->GetEnergyTableSize(nullptr), E_POINTER},
        {"std null", op->SetStdEnergyTable(nullptr, TableSize, 0), E_POINTER},
        {"std negative count", op->SetStdEnergyTable(table.data(), -1, 0), E_FAIL},
        {"std negative offset", op->SetStdEnergyTable(table.data(), TableSize, -1), E_FAIL},
        {"std offset above 16 bits", op->SetStdEnergyTable(table.data(), TableSize, 65536), E_FAIL},
        {"get std null table", op->GetStdEnergyTable(nullptr, TableSize, &u16), E_POINTER},
        {"get std null offset", op->GetStdEnergyTable(table.data(), TableSize, nullptr), E_POINTER},
        {"count negative", op->SetAltEnergyTableCount(-1), E_FAIL},
        {"count beyond the matrix", op->SetAltEnergyTableCount(32768), E_FAIL},
        {"get count null", op->GetAltEnergyTableCount(nullptr), E_POINTER},
        {"alt null", op->SetAltEnergyTable(nullptr, TableSize, 0), E_POINTER},
        {"alt index at count", op->SetAltEnergyTable(table.data(), TableSize, 2), E_FAIL},
        {"alt index negative", op->SetAltEnergyTable(table.data(), TableSize, -1), E_FAIL},
        {"get alt index at count", op->GetAltEnergyTable(table.data(), TableSize, 2), E_FAIL},
        {"get alt null", op->GetAltEnergyTable(nullptr, TableSize, 0), E_POINTER},
        {"matrix null", op->SetAltEnergyTable_IndexMatrix(nullptr, W, H), E_POINTER},
        {"matrix size", op->SetAltEnergyTable_IndexMatrix(image.data(), H, W), E_FAIL},
        {"mode null", op->GetDifferenceMode(nullptr), E_POINTER},
        {"image null", op->SetDifferenceImage(nullptr, W, H), E_POINTER},
        {"image size", op->SetDifferenceImage(big.data(), 2 * W, H), E_FAIL},
        {"get image without reference", op->GetDifferenceImage(image.data(), N), E_FAIL},
        {"get image null", op->GetDifferenceImage(nullptr, N), E_POINTER},
        {"image size null", op->GetDifferenceImageSize(nullptr, &u16), E_POINTER},
        {"callback null", op->SetCallback_OnWriteDiffImageReady(nullptr), E_POINTER},
        {"result callback null", op->SetCallback_OnWriteDiffImageDone(nullptr), E_POINTER},
        {"load missing file", op->LoadDifferenceImage(), E_FAIL},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // The refused calls must not have changed anything: the count is still 2 after -1 and 32768
    // were rejected, and the difference mode is still off.
    EXPECT_EQ(op->GetAltEnergyTableCount(&i32), S_OK);
    EXPECT_EQ(i32, 2);
    EXPECT_EQ(op->GetDifferenceMode(&flag), S_OK);
    EXPECT_FALSE(flag);
    ASSERT_EQ(op->SetAltEnergyTable_IndexMatrix(image.data(), W, H), S_OK);
    ASSERT_EQ(op->SetDifferenceImage(image.data(), W, H), S_OK);
    // The size has to match exactly. Both 13 and 11 are refused for an image of 12 values, even
    // though the caller's buffer holds 24.
    EXPECT_EQ(op->GetDifferenceImage(big.data(), N + 1), E_FAIL);
    EXPECT_EQ(op->GetDifferenceImage(big.data(), N - 1), E_FAIL);
    uint16_t w = 0, h = 0;
    EXPECT_EQ(op->GetDifferenceImageSize(&w, &h), S_OK);
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
}

TEST_F(OpE2TTest, MetadataTravelsWithTheFrame) {
    // Run overwrites only the pixel data, so these values are still in the input buffer when the
    // frame is processed.
    input->metadata->Counter = 4711;
    input->metadata->TempFlag = 31.5f;
    input->metadata->FlagState = fsFlagClosing;
    Run(Filled(0));
    EXPECT_EQ(op->Buffer->metadata->Counter, 4711u);
    EXPECT_EQ(op->Buffer->metadata->TempFlag, 31.5f);
    EXPECT_EQ(op->Buffer->metadata->FlagState, fsFlagClosing);
}

TEST_F(OpE2TTest, IndexMatrixChoosesTheTablePerPixel) {
    InstallStd(Constant(500), 3000);
    ASSERT_EQ(op->SetAltEnergyTableCount(2), S_OK);
    // The vector is gone at the end of this statement, so the later frames depend on the operation
    // having copied the table.
    ASSERT_EQ(op->SetAltEnergyTable(Constant(600).data(), TableSize, 0), S_OK);
    // The call takes no offset. Energy 3 reads entry 3003 of this table, which is 700 + 3003 -
    // 3000 = 703.
    ASSERT_EQ(op->SetAltEnergyTable(Ramp(700, 3000).data(), TableSize, 1), S_OK);
    std::vector<uint16_t> back(TableSize);
    EXPECT_EQ(op->GetAltEnergyTable(back.data(), TableSize, 1), S_OK);
    EXPECT_EQ(back, Ramp(700, 3000));

    // Without a matrix every pixel takes the standard table.
    EXPECT_EQ(Run(Filled(3)), std::vector<uint16_t>(N, 500));

    // Only 0 and 1 name an existing table here. Negative entries and those from 2 upwards,
    // including the extremes of int16_t, fall back to the standard table and give 500.
    const std::vector<int16_t> matrix = {-1, 0, 1, 2, 5, -7, 1, 0, 32767, -32768, 1, 1};
    ASSERT_EQ(op->SetAltEnergyTable_IndexMatrix(matrix.data(), W, H), S_OK);
    const std::vector<uint16_t> expected = {500, 600, 703, 500, 500, 500, 703, 600, 500, 500, 703, 703};
    EXPECT_EQ(Run(Filled(3)), expected);

    // A matrix of the wrong size leaves the matrix in force.
    const std::vector<int16_t> wrong(2 * N, 0);
    // This matrix is all zeros, so if it were taken in spite of the error, every pixel would read
    // 600.
    EXPECT_EQ(op->SetAltEnergyTable_IndexMatrix(wrong.data(), W, 2 * H), E_FAIL);
    EXPECT_EQ(Run(Filled(3)), expected);
}

TEST_F(OpE2TTest, EntriesPastALoweredCountSelectTheStandardTable) {
    InstallStd(Constant(500), 3000);
    ASSERT_EQ(op->SetAltEnergyTableCount(3), S_OK);
    for (int32_t k = 0; k < 3; ++k)
        ASSERT_EQ(op->SetAltEnergyTable(Constant(static_cast<uint16_t>(600 + k)).data(), TableSize, k), S_OK);
    // Pixel i uses table i % 3, so lowering the count to 1 leaves pixels 0, 3, 6 and 9 on an
    // alternative table.
    const std::vector<int16_t> matrix = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
    ASSERT_EQ(op->SetAltEnergyTable_IndexMatrix(matrix.data(), W, H), S_OK);
    EXPECT_EQ(Run(Filled(0))[2], 602);

    // A new count drops the tables: the remaining one reads invalid until it is set again.
    ASSERT_EQ(op->SetAltEnergyTableCount(1), S_OK);
    std::vector<uint16_t> out = Run(Filled(0));
    // The matrix itself survives the new count. Its zeros point at the one table left, now filled
    // with invalid, while its ones and twos are out of range and read the standard table.
    for (int32_t i = 0; i < N; ++i) EXPECT_EQ(out[i], matrix[i] == 0 ? Invalid : 500) << i;
    ASSERT_EQ(op->SetAltEnergyTable(Constant(601).data(), TableSize, 0), S_OK);
    out = Run(Filled(0));
    for (int32_t i = 0; i < N; ++i) EXPECT_EQ(out[i], matrix[i] == 0 ? 601 : 500) << i;

    // With no alternative tables even the zeros in the matrix are out of range.
    ASSERT_EQ(op->SetAltEnergyTableCount(0), S_OK);
    EXPECT_EQ(Run(Filled(0)), std::vector<uint16_t>(N, 500));
}

TEST_F(OpE2TTest, InvalidEnergyStaysInvalidInEveryMode) {
    std::vector<int16_t> energies = Filled(10);
    energies[0] = InvalidEnergy;
    energies[5] = InvalidEnergy;
    // Pixel 0 reads the alternative table and pixel 5 the standard one, so the two invalid
    // energies cover both lookups once the matrix is set.
    const std::vector<int16_t> matrix = {0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0};
    const struct {
        const char* mode;
        bool matrix;
        bool diff;
    } modes[] = {{"plain", false, false}, {"alternative", true, false}, {"difference", false, true},
                 {"difference with alternative", true, true}};
    for (const auto& m : modes) {
        // Each mode starts from a new operation, so no matrix or reference carries over from the
        // mode before.
        Build();
        InstallStd(Ramp(1200, 3000), 3000);
        ASSERT_EQ(op->SetAltEnergyTableCount(1), S_OK);
        ASSERT_EQ(op->SetAltEnergyTable(Constant(600).data(), TableSize, 0), S_OK);
        if (m.matrix) {
            ASSERT_EQ(op->SetAltEnergyTable_IndexMatrix(matrix.data(), W, H), S_OK);
        }
        if (m.diff) {
            ASSERT_EQ(op->SetDifferenceMode(true), S_OK);
        }
        // In the difference modes the first frame is captured as the reference and the second is
        // compared with it, and the two can take different paths. Pixel 1 shows that valid pixels
        // still get a value: 1210, 600 or 1000 depending on the mode.
        for (int frame = 0; frame < 2; ++frame) {
            const std::vector<uint16_t> out = Run(energies);
            EXPECT_EQ(out[0], Invalid) << m.mode << " frame " << frame;
            EXPECT_EQ(out[5], Invalid) << m.mode << " frame " << frame;
            EXPECT_NE(out[1], Invalid) << m.mode << " frame " << frame;
        }
    }
}

TEST_F(OpE2TTest, DifferenceModeShowsChangesAgainstTheCapturedFrame) {
    // The zero column is the code for no change: tenths have 1000 added, whole degrees and
    // hundredths are plain signed numbers.
    const struct {
        uint16_t decimal;
        uint16_t zero;
    } cases[] = {{1, 1000}, {0, 0}, {2, 0}};
    for (const auto& c : cases) {
        Build();
        // Set after Build on purpose: the operation must use the value in force when frames are
        // processed, not the one at its construction.
        global.TempRangeDecimal = c.decimal;
        InstallStd(Ramp(1200, 3000), 3000);
        ASSERT_EQ(op->SetDifferenceMode(true), S_OK);
        EXPECT_TRUE(DiffMode());
        std::vector<int16_t> energies = Filled(50);
        energies[3] = 80;
        // The frame that is captured is also shown against itself, so every pixel reads as no
        // change, even pixel 3 with its different energy.
        EXPECT_EQ(Run(energies), std::vector<uint16_t>(N, c.zero)) << c.decimal;
        std::vector<int16_t> expectedRef(N, 1250);
        expectedRef[3] = 1280;
        EXPECT_EQ(Reference(), expectedRef);

        // One pixel 0.5 degrees warmer (in tenths), one colder.
        energies[2] = 55;
        // The new codes are 1255 against 1250 and 1270 against 1280, so the differences are +5 and
        // -10. Without the added 1000 the latter is stored as 65526, which is -10 read as signed.
        energies[3] = 70;
        std::vector<uint16_t> expected(N, c.zero);
        expected[2] = static_cast<uint16_t>(c.zero + 5);
        expected[3] = static_cast<uint16_t>(c.zero - 10);
        EXPECT_EQ(Run(energies), expected) << c.decimal;
        // The same frame again must give the same differences, which it would not if the reference
        // followed the latest frame.
        EXPECT_EQ(Run(energies), expected) << c.decimal;
        EXPECT_EQ(g_written, 0);
    }
}

TEST_F(OpE2TTest, DifferencesBeyondTheModeAreHeldNotWrapped) {
    // The first row is 30000 + 10000 = 40000, held at 32767. The second is -40000, held at -32767
    // because -32768 would mean an invalid pixel. In tenths, 100 - 5000 + 1000 = -3900 is held at
    // 0 and 32000 + 1000 = 33000 at 32767.
    const struct {
        uint16_t decimal;
        uint16_t temperature;  // every pixel's code
        int16_t reference;
        uint16_t expected;
    } cases[] = {
        // Hundredths and whole degrees are signed, and 0x8000 is the invalid pixel.
        {2, 30000, -10000, 32767},
        {2, static_cast<uint16_t>(-30000), 10000, static_cast<uint16_t>(-32767)},
        {2, 100, -200, 300},
        {0, static_cast<uint16_t>(-20000), 20000, static_cast<uint16_t>(-32767)},
        // Tenths have 1000 added and end at 32767, the highest code that reads back as itself.
        {1, 100, 5000, 0},
        {1, 32000, 0, 32767},
        {1, 1250, 1200, 1050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.decimal << ", " << c.temperature << " - " << c.reference);
        Build();
        global.TempRangeDecimal = c.decimal;
        InstallStd(Constant(c.temperature), 3000);
        // Setting a reference turns the difference mode on by itself, so no call to
        // SetDifferenceMode is needed.
        ASSERT_EQ(op->SetDifferenceImage(Filled(c.reference).data(), W, H), S_OK);
        EXPECT_EQ(Run(Filled(50)), std::vector<uint16_t>(N, c.expected));
    }
}

TEST_F(OpE2TTest, PixelInvalidAtCaptureStaysInvalidUntilTheNextReference) {
    InstallStd(Ramp(1200, 3000), 3000);
    ASSERT_EQ(op->SetDifferenceMode(true), S_OK);
    std::vector<int16_t> energies = Filled(50);
    energies[4] = InvalidEnergy;
    std::vector<uint16_t> out = Run(energies);
    EXPECT_EQ(out[4], Invalid);
    EXPECT_EQ(Reference()[4], static_cast<int16_t>(Invalid));

    // The pixel now has a valid temperature, 1260, but nothing to compare it with, so it must stay
    // invalid and must not be filled into the reference later.
    energies[4] = 60;
    for (int frame = 0; frame < 3; ++frame) {
        out = Run(energies);
        EXPECT_EQ(out[4], Invalid) << frame;
        EXPECT_EQ(out[5], 1000) << frame;
    }

    // A caller's reference with an invalid pixel behaves the same way.
    std::vector<int16_t> ref(N, 1250);
    ref[7] = static_cast<int16_t>(Invalid);
    ASSERT_EQ(op->SetDifferenceImage(ref.data(), W, H), S_OK);
    out = Run(energies);
    // The caller's image replaced the whole captured reference, so pixel 4 is valid again: 1260 -
    // 1250 + 1000 = 1010.
    EXPECT_EQ(out[4], 1010);
    EXPECT_EQ(out[7], Invalid);

    // A new capture takes the now valid pixel as its reference.
    ASSERT_EQ(op->SetDifferenceMode(true), S_OK);
    EXPECT_EQ(Run(energies), std::vector<uint16_t>(N, 1000));
    energies[4] = 62;
    // The reference for this pixel is now 1260, so energy 62 gives 1262 - 1260 + 1000 = 1002.
    EXPECT_EQ(Run(energies)[4], 1002);
}

TEST_F(OpE2TTest, DifferenceModeOffReleasesTheReference) {
    InstallStd(Ramp(1200, 3000), 3000);
    ASSERT_EQ(op->SetDifferenceMode(true), S_OK);
    Run(Filled(50));
    ASSERT_EQ(op->SetDifferenceMode(false), S_OK);
    EXPECT_FALSE(DiffMode());
    std::vector<int16_t> ref(N);
    EXPECT_EQ(op->GetDifferenceImage(ref.data(), N), E_FAIL);
    // Plain temperatures again: 1260. A reference still in use would give 1010.
    EXPECT_EQ(Run(Filled(60)), std::vector<uint16_t>(N, 1260));
}

TEST_F(OpE2TTest, DifferenceImageSetByTheCallerIsUsedAtOnce) {
    InstallStd(Ramp(1200, 3000), 3000);
    std::vector<int16_t> ref(N);
    for (int32_t i = 0; i < N; ++i) ref[i] = static_cast<int16_t>(1250 + i);
    ASSERT_EQ(op->SetDifferenceImage(ref.data(), W, H), S_OK);
    EXPECT_TRUE(DiffMode());
    EXPECT_EQ(Reference(), ref);
    const std::vector<uint16_t> out = Run(Filled(50));
    // Each pixel is 1250 - (1250 + i) + 1000, so pixel 3 reads 997. The first frame is compared at
    // once and not captured, which the last check confirms.
    for (int32_t i = 0; i < N; ++i) EXPECT_EQ(out[i], 1000 - i) << i;
    EXPECT_EQ(Reference(), ref);
}

TEST_F(OpE2TTest, StoredReferenceIsWrittenOnceAndLoadsIntoAFreshOperation) {
    InstallStd(Ramp(1200, 3000), 3000);
    ASSERT_EQ(op->SetCallback_OnWriteDiffImageReady(CountWrite), S_OK);
    g_writeResults.clear();
    ASSERT_EQ(op->SetCallback_OnWriteDiffImageDone(RecordWriteResult), S_OK);
    // This only places the request. The next frame is captured as the reference, written to the
    // file and reported through the callbacks, and the difference mode goes on with it.
    ASSERT_EQ(op->StoreDifferenceImage(), S_OK);
    std::vector<int16_t> energies(N);
    for (int32_t i = 0; i < N; ++i) energies[i] = static_cast<int16_t>(10 * i);
    energies[6] = InvalidEnergy;
    std::vector<uint16_t> out = Run(energies);
    for (int32_t i = 0; i < N; ++i) EXPECT_EQ(out[i], i == 6 ? Invalid : 1000) << i;
    EXPECT_EQ(g_written, 1);
    // The callback gets the image index from the global settings, 7 from SetUp.
    EXPECT_EQ(g_writtenIndex, 7);
    EXPECT_EQ(g_writeResults, std::vector<int32_t>{S_OK});

    std::vector<int16_t> ref(N);
    for (int32_t i = 0; i < N; ++i) ref[i] = static_cast<int16_t>(1200 + 10 * i);
    ref[6] = static_cast<int16_t>(Invalid);
    // The number in the name is the camera's serial number, which is 0 because the fixture zeroes
    // the global settings.
    const std::string file = ReadFile(dir.File("DiffImg-0.dat"));
    EXPECT_EQ(file.size(), 4u + 2u * N);
    EXPECT_EQ(file, DiffFile(W, H, ref));
    // The finished file must be the only entry, so a helper file left behind by the write would
    // fail here.
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>({"DiffImg-0.dat"}));

    // The request is used up by the first frame, so a second frame writes nothing.
    Run(energies);
    EXPECT_EQ(g_written, 1);

    // A new operation forgets tables and reference, so what is loaded below can only come from the
    // file.
    Build();
    InstallStd(Ramp(1200, 3000), 3000);
    EXPECT_FALSE(DiffMode());
    ASSERT_EQ(op->LoadDifferenceImage(), S_OK);
    EXPECT_TRUE(DiffMode());
    EXPECT_EQ(Reference(), ref);
    // Energy 15 gives 1215 against the stored 1210, hence 1005. Pixel 6 gets a valid energy, but
    // its stored reference is invalid, and that must survive the way through the file.
    energies[1] = 15;
    energies[6] = 0;
    out = Run(energies);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[1], 1005);
    EXPECT_EQ(out[6], Invalid);
}

// With one shared file, a second camera in the directory loaded the first one's reference.
TEST_F(OpE2TTest, StoredReferenceIsLoadedOnlyByItsCamera) {
    global.SerialNumber = 5;
    InstallStd(Ramp(1200, 3000), 3000);
    ASSERT_EQ(op->StoreDifferenceImage(), S_OK);
    Run(Filled(50));
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>({"DiffImg-5.dat"}));
    // The directory still holds only the file for serial number 5, so this load has nothing to
    // find and must leave the mode off.
    global.SerialNumber = 6;
    Build();
    InstallStd(Ramp(1200, 3000), 3000);
    EXPECT_EQ(op->LoadDifferenceImage(), E_FAIL);
    EXPECT_FALSE(DiffMode());
    global.SerialNumber = 5;
    Build();
    InstallStd(Ramp(1200, 3000), 3000);
    EXPECT_EQ(op->LoadDifferenceImage(), S_OK);
    EXPECT_TRUE(DiffMode());
}

TEST_F(OpE2TTest, UnusableFileLeavesTheDifferenceStateUnchanged) {
    InstallStd(Ramp(1200, 3000), 3000);
    const std::vector<int16_t> good(N, 1300);
    const std::string full = DiffFile(W, H, good);
    // The first four files are complete and agree with their own header, so only a comparison with
    // the current image size can refuse them. The one with swapped sizes even has the right length
    // of 28 bytes. The others end before the data does.
    const struct {
        const char* what;
        std::string content;
    } files[] = {
        {"other width", DiffFile(W + 1, H, std::vector<int16_t>((W + 1) * H, 1300))},
        {"other height", DiffFile(W, H + 1, std::vector<int16_t>(W * (H + 1), 1300))},
        {"smaller image", DiffFile(W, H - 1, std::vector<int16_t>(W * (H - 1), 1300))},
        {"swapped sizes", DiffFile(H, W, good)},
        {"values cut short", full.substr(0, full.size() - 1)},
        {"header only", full.substr(0, 4)},
        {"header cut short", full.substr(0, 3)},
        {"empty", ""},
    };
    std::vector<int16_t> ref(N);
    for (int32_t i = 0; i < N; ++i) ref[i] = static_cast<int16_t>(1250 + i);
    for (bool withReference : {false, true}) {
        for (const auto& f : files) {
            // Drops the reference of the previous round, so each file meets a known state.
            ASSERT_EQ(op->SetDifferenceMode(false), S_OK);
            if (withReference) {
                ASSERT_EQ(op->SetDifferenceImage(ref.data(), W, H), S_OK);
            }
            // Without a reference this is 1250 everywhere, with one it is 1000 - i. The same frame
            // after the failed load must give the same picture.
            const std::vector<uint16_t> before = Run(Filled(50));
            // The name has no serial number. No DiffImg-0.dat exists in this test, and the
            // successful load at the end shows that this name is then accepted.
            dir.Write("DiffImg.dat", f.content);
            EXPECT_EQ(op->LoadDifferenceImage(), E_FAIL) << f.what;
            EXPECT_EQ(DiffMode(), withReference) << f.what;
            if (withReference) {
                EXPECT_EQ(Reference(), ref) << f.what;
            }
            EXPECT_EQ(Run(Filled(50)), before) << f.what;
        }
    }
    // The same file with the right size loads; bytes beyond the image are not read.
    dir.Write("DiffImg.dat", full + "xy");
    EXPECT_EQ(op->LoadDifferenceImage(), S_OK);
    EXPECT_EQ(Reference(), good);
}

TEST_F(OpE2TTest, AFifoInPlaceOfTheReferenceImageFileIsRefusedAtOnce) {
    InstallStd(Ramp(1200, 3000), 3000);
    ASSERT_EQ(mkfifo(dir.File("DiffImg-0.dat").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // The check therefore runs in a child process, which must come back with "passed".
    EXPECT_EQ(RunInChild([&] { return op->LoadDifferenceImage() == E_FAIL && !DiffMode(); }), "passed");
}

TEST_F(OpE2TTest, AReferenceImageFileThatIsAFifoIsNotWrittenInto) {
    InstallStd(Ramp(1200, 3000), 3000);
    const std::string fifo = dir.File("DiffImg-0.dat");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer. With a reader present, an attempt by
    // the operation to open the FIFO for writing could succeed, so any byte written would be seen
    // below.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(op->StoreDifferenceImage(), S_OK);
    Run(Filled(50));
    char byte;
    // An empty FIFO gives 0 when no writer has it open and -1 when one has, so both mean that no
    // data arrived.
    EXPECT_LE(read(reader, &byte, 1), 0) << "nothing is written into it";
    close(reader);
    struct stat st {};
    // lstat looks at the directory entry itself, so it also notices if the FIFO was replaced by a
    // link or a regular file.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"DiffImg-0.dat"});
}

// A failed write used to fire "ready" too, and the next load took the old file for the new one.
TEST_F(OpE2TTest, FailedWriteIsReportedAndNotReady) {
    // A regular file where the directory should be: nothing can be created below it.
    const std::string blocker = dir.Write("not-a-directory", "x");
    std::wstring blocked = PathToWide(blocker.c_str());
    global.ConfigDirectory = &blocked[0];
    InstallStd(Ramp(1200, 3000), 3000);
    g_writeResults.clear();
    ASSERT_EQ(op->SetCallback_OnWriteDiffImageReady(CountWrite), S_OK);
    ASSERT_EQ(op->SetCallback_OnWriteDiffImageDone(RecordWriteResult), S_OK);
    ASSERT_EQ(op->StoreDifferenceImage(), S_OK);
    // The capture has to exist before the frame runs, because the failed write is logged while
    // that frame is processed.
    LogCapture log;
    EXPECT_EQ(Run(Filled(50)), std::vector<uint16_t>(N, 1000));
    EXPECT_EQ(g_written, 0);
    // Exactly one result is reported, and a negative one, as failing HRESULT values are. The ready
    // callback stays silent.
    ASSERT_EQ(g_writeResults.size(), 1u);
    EXPECT_LT(g_writeResults[0], 0);
    EXPECT_TRUE(log.Contains("the difference image could not be stored")) << log.Text();
    // The reference is kept in memory although it could not be stored: 1255 - 1250 + 1000 = 1005.
    EXPECT_EQ(Run(Filled(55)), std::vector<uint16_t>(N, 1005));
    EXPECT_EQ(ReadFile(blocker), "x");
}

TEST_F(OpE2TTest, NewGeometryDropsMatrixAndReference) {
    InstallStd(Constant(500), 3000);
    ASSERT_EQ(op->SetAltEnergyTableCount(1), S_OK);
    ASSERT_EQ(op->SetAltEnergyTable(Constant(600).data(), TableSize, 0), S_OK);
    const std::vector<int16_t> zeros = Filled(0);
    ASSERT_EQ(op->SetAltEnergyTable_IndexMatrix(zeros.data(), W, H), S_OK);
    const std::vector<int16_t> ref(N, 400);
    ASSERT_EQ(op->SetDifferenceImage(ref.data(), W, H), S_OK);
    // Matrix and reference both show in this value: 600 - 400 + 1000 = 1200. Without the matrix it
    // would be 1100, and with a newly captured reference 1000.
    EXPECT_EQ(Run(Filled(0)), std::vector<uint16_t>(N, 1200));

    // The same geometry again keeps both.
    ASSERT_EQ(device->SetPlayrate(2.0), S_OK);
    EXPECT_EQ(Run(Filled(0)), std::vector<uint16_t>(N, 1200));

    // A larger frame: the next frame becomes the reference, in the standard table.
    Resize(6, 5);
    EXPECT_EQ(op->Size, 30);
    // The mode stays on although its reference no longer fits, so the next frame has to be
    // captured in its place.
    EXPECT_TRUE(DiffMode());
    const std::vector<int16_t> energies(30, 0);
    EXPECT_EQ(Run(energies), std::vector<uint16_t>(30, 1000));
    // The captured value is 500 and not 600, which proves that the old matrix is no longer
    // applied.
    EXPECT_EQ(Reference(), std::vector<int16_t>(30, 500));
    ASSERT_EQ(op->SetDifferenceMode(false), S_OK);
    EXPECT_EQ(Run(energies), std::vector<uint16_t>(30, 500));
}
