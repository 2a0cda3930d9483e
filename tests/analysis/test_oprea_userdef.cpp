// User-defined rearrangement: arrange tables in files, their tolerant rules and what is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "OpREATestSupport.h"
#include "OpREA_Rotate.h"
#include "OpREA_UserDef.h"
#include "OpREA_Zoom.h"
#include "support/TempDir.h"

namespace {

// The tests write a table as text into a temporary directory, hand its name to the operation and,
// through the root's initialisation, have the chain rebuilt around it. A processed frame then
// shows the table's effect, by comparing output pixels with the root's input or with another
// operation hung on the same root. Setting the name already reads and judges the table, but an
// accepted one takes effect only after the chain is initialised, so the order is name, initialise,
// frame.
constexpr double kPi = 3.14159265358979323846;

// A device root with the user-defined rearrangement below it.
struct UserChain {
    UserChain(int32_t w, int32_t h) : root(w, h), op(&root.device, opREA_UserDef, L"# REA User def.", &root.global) {
        root.PaintIndex();
    }
    // Sets the table written as `text` and initialises the chain.
    int32_t Load(const std::string& text, const std::string& name = "table.txt") {
        dir.Write(name, text);
        // A refused name returns its own code and skips the initialisation, so the chain stays as
        // it was.
        const int32_t result = op.SetArrangeTableFilename(dir.WideFile(name).c_str());
        return result != S_OK ? result : root.Init();
    }
    // The assertion returns from this method only; the calling test carries on after a failed
    // frame.
    void Frame() { ASSERT_EQ(root.device.Process(), S_OK); }

    TempDir dir;
    // Must stay above op: members are built in declaration order, and op's initialiser takes the
    // addresses of the device and global inside root. On destruction op goes first.
    ReaRoot root;
    OpREA_UserDef op;
};

// The size line is width;height;points per output pixel. One point means a plain copy without
// weighting.
std::string PixelTable(int32_t w, int32_t h, const std::string& lines) {
    return std::to_string(w) + ";" + std::to_string(h) + ";1\nmode=pixelbypixel\n" + lines;
}

}  // namespace

// Pixel lines fill the output in row order, each naming its source as x;y. The first line written
// is 3;1 (i = 7), so output (0, 0) comes from input (3, 1). The header also shows that comments
// and blank lines may precede the size and mode lines, and that the mode ignores case.
TEST(OpREAUserDefTest, PixelTableInReverseOrderTurnsHalfway) {
    UserChain c(4, 2);
    std::string table = "# half turn\n\n4;2;1\n# pixel lines follow\nMODE=PixelByPixel\n";
    for (int i = 7; i >= 0; --i) table += std::to_string(i % 4) + ";" + std::to_string(i / 4) + "\n";
    ASSERT_EQ(c.Load(table), S_OK);
    c.Frame();
    EXPECT_NE(c.op.Buffer, c.root.input);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelOf(c.op, x, y), c.root.At(3 - x, 1 - y)) << x << "," << y;
}

TEST(OpREAUserDefTest, PixelTableTolerance) {
    struct Case {
        const char* what;
        std::string lines;
        std::vector<bool> valid;  // of the 4 x 2 output
    } cases[] = {
        {"five lines", "0;0\n1;0\n2;0\n3;0\n0;1\n", {1, 1, 1, 1, 1, 0, 0, 0}},
        // Points outside the source are matched as the base matches them (column 0, row 0).
        {"malformed lines", "0;0\nx;1\n2\n#c\n\n3;1\n-1;0\n4;0\n", {1, 0, 0, 0, 0, 1, 1, 1}},
        {"a line over 259 characters ends it", "0;0\n1;0\n" + std::string(300, ' ') + "2;0\n3;0\n",
         {1, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        UserChain c(4, 2);
        ASSERT_EQ(c.Load(PixelTable(4, 2, k.lines)), S_OK) << k.what;
        c.Frame();
        for (int32_t i = 0; i < 8; ++i)
            EXPECT_EQ(PixelOf(c.op, i % 4, i / 4) != OpREA::InvalidValue, k.valid[static_cast<size_t>(i)])
                << k.what << " pixel " << i;
    }
}

TEST(OpREAUserDefTest, RectanglesSideBySideWithTheMirrorImage) {
    UserChain c(160, 120);
    // A rectangle line is x;y;width;height;degrees;outX;outY. The negative width mirrors the
    // columns: output column 160 takes input column 159, and 319 takes 0.
    ASSERT_EQ(c.Load("320;120;1\nmode=arrangerectangles\n# left\n0;0;160;120;0;0;0\n\n# right\n0;0;-160;120;0;160;0\n"),
              S_OK);
    ASSERT_EQ(c.op.Width, 320);
    c.Frame();
    for (int32_t y = 0; y < 120; y += 7) {
        for (int32_t x = 0; x < 160; ++x) {
            ASSERT_EQ(PixelOf(c.op, x, y), c.root.At(x, y));
            ASSERT_EQ(PixelOf(c.op, 160 + x, y), c.root.At(159 - x, y));
        }
    }
}

TEST(OpREAUserDefTest, RectangleLines) {
    OpREA_UserDef::ArrangeTable t;
    // A decimal comma is accepted, so 12,5 reads as 12.5 degrees. Parsing knows no image, so the
    // negative corner of the last line is kept here and clipped only when applied to an input.
    ASSERT_EQ(OpREA_UserDef::ParseArrangeTable("8;8;4\nmode=arrangerectangles\n1;2;3;4;12,5;5;6\n"
                                               "1;2;3;4;nan;5;6\n1;2;3;4;7\n9;9;9;9;x;9;9\n-4;-4;6;6;0;0;0\n",
                                               &t),
              S_OK);
    ASSERT_EQ(t.rects.size(), 2u) << "not finite, truncated and non-numeric lines are skipped";
    EXPECT_EQ(t.rects[0].degrees, 12.5);
    EXPECT_EQ(t.rects[0].outY, 6);
    EXPECT_EQ(t.rects[1].x, -4);

    // A source rectangle reaching outside the image is clipped: its pixels outside stay invalid.
    UserChain c(8, 8);
    // Output (x, y) reads input (x - 2, y - 2): (1, 1) would need (-1, -1) and stays invalid,
    // while (2, 2) gets (0, 0).
    ASSERT_EQ(c.Load("4;4;1\nmode=arrangerectangles\n-2;-2;4;4;0;0;0\n"), S_OK);
    c.Frame();
    EXPECT_EQ(PixelOf(c.op, 1, 1), OpREA::InvalidValue);
    EXPECT_EQ(PixelOf(c.op, 2, 2), c.root.At(0, 0));
    EXPECT_EQ(PixelOf(c.op, 3, 3), c.root.At(1, 1));
    EXPECT_EQ(PixelOf(c.op, 0, 3), OpREA::InvalidValue) << "not covered by any rectangle";
}

// Without a valid mode the input is copied, at the size line's size. Where that size
// differs from the input's, each output pixel shows the input pixel at its own position, and the
// output beyond the input is invalid.
TEST(OpREAUserDefTest, NoValidModeCopiesTheInputAtTheTablesSize) {
    for (const char* mode : {"mode=pixelbypixel \n0;0\n", "mode=columns\n", ""}) {
        SCOPED_TRACE(mode);
        {
            UserChain c(6, 4);
            ASSERT_EQ(c.Load(std::string("6;4;1\n") + mode), S_OK);
            EXPECT_EQ(c.op.ArrangeMode, OpREA::amCopy);
            c.Frame();
            EXPECT_EQ(ImageOf(c.op), std::vector<int16_t>(c.root.Pixels(), c.root.Pixels() + 24));
        }
        UserChain c(6, 4);
        ASSERT_EQ(c.Load(std::string("3;5;1\n") + mode), S_OK);
        ASSERT_EQ(c.op.Width, 3);
        ASSERT_EQ(c.op.Height, 5);
        c.Frame();
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 3; ++x)
                EXPECT_EQ(PixelOf(c.op, x, y), y < 4 ? c.root.At(x, y) : OpREA::InvalidValue) << x << "," << y;
    }
}

// Found by an independent check: a pixel-by-pixel point outside the source became
// invalid, where the other rearrangements match it (a column not below the width becomes 0,
// likewise rows).
TEST(OpREAUserDefTest, PixelPointsBeyondTheSourceAreMatchedAsTheBaseMatchesThem) {
    UserChain c(4, 2);
    c.root.Paint([](int32_t x, int32_t y) { return static_cast<int16_t>(10 + x + 4 * y); });
    ASSERT_EQ(c.Load(PixelTable(4, 2, "0;0\n1;0\n2;0\n7;5\n0;1\n1;1\n2;1\n3;1\n")), S_OK);
    c.Frame();
    EXPECT_EQ(ImageOf(c.op), (std::vector<int16_t>{10, 11, 12, 10, 14, 15, 16, 17}));
    // Beyond 16 bits too, and a row alone beyond the source keeps its column.
    ASSERT_EQ(c.Load(PixelTable(4, 1, "70000;0\n1;-70000\n3;2\n-1;1\n")), S_OK);
    c.Frame();
    EXPECT_EQ(ImageOf(c.op), (std::vector<int16_t>{10, 11, 13, 14}));
}

TEST(OpREAUserDefTest, EmptyNameIsAPassThrough) {
    UserChain c(6, 4);
    // A real table comes first so that the operation has a buffer of its own, which the empty name
    // must then give up.
    ASSERT_EQ(c.Load(PixelTable(1, 1, "0;0\n")), S_OK);
    EXPECT_NE(c.op.Buffer, c.root.input);
    ASSERT_EQ(c.op.SetArrangeTableFilename(L""), S_OK);
    ASSERT_EQ(c.root.Init(), S_OK);
    EXPECT_EQ(c.op.Buffer, c.root.input);
    EXPECT_FALSE(c.op.OwnerOfBuffer);
    EXPECT_EQ(c.op.SetArrangeTableFilename(nullptr), E_POINTER);
    EXPECT_EQ(c.op.GetArrangeTableFilename(nullptr), E_POINTER);
}

// Each bad table is refused with a result code before anything is built; the name and the map
// in use stay.
TEST(OpREAUserDefTest, BadTablesAreRefusedAndTheMapInUseStays) {
    // The half turn serves as a probe: as long as it is in use, output (0, 0) shows input (3, 1).
    UserChain c(4, 2);
    std::string good;
    for (int i = 7; i >= 0; --i) good += std::to_string(i % 4) + ";" + std::to_string(i / 4) + "\n";
    ASSERT_EQ(c.Load(PixelTable(4, 2, good)), S_OK);
    wchar_t goodName[OpREA_UserDef::NameLength];
    ASSERT_EQ(c.op.GetArrangeTableFilename(goodName), S_OK);

    struct Case {
        const char* what;
        std::string text;
        int32_t result;
    } cases[] = {
        {"huge size", "100000;100000;4\nmode=pixelbypixel\n", E_INVALIDARG},
        {"too many pixels", "8192;8192;1\nmode=pixelbypixel\n", E_INVALIDARG},
        {"zero size", "0;2;1\nmode=pixelbypixel\n", E_INVALIDARG},
        {"negative size", "-4;2;1\nmode=pixelbypixel\n", E_INVALIDARG},
        {"three points per pixel", "4;2;3\nmode=pixelbypixel\n", E_INVALIDARG},
        {"truncated size line", "4;2\nmode=pixelbypixel\n", E_INVALIDARG},
        {"not numbers", "four;two;one\n", E_INVALIDARG},
        {"number out of range", "4;99999999999;1\n", E_INVALIDARG},
        {"empty file", "", E_INVALIDARG},
        {"only comments", "# nothing\n\n", E_INVALIDARG},
        {"size line over 259 characters", std::string(270, ' ') + "4;2;1\nmode=pixelbypixel\n", E_INVALIDARG},
        {"rectangles covering too much", "2048;2048;1\nmode=arrangerectangles\n" +
                                             [] {
                                                 std::string s;
                                                 // Five rectangles of 4096 x 4096 name 83,886,080
                                                 // pixels, although the output has only 4,194,304.
                                                 for (int i = 0; i < 5; ++i) s += "0;0;4096;4096;0;0;0\n";
                                                 return s;
                                             }(),
         E_INVALIDARG},
    };
    for (const Case& k : cases) {
        c.dir.Write("bad.txt", k.text);
        // Called directly instead of through Load, so the refusal has to come from the setter
        // itself and no initialisation touches the map before the next frame.
        EXPECT_EQ(c.op.SetArrangeTableFilename(c.dir.WideFile("bad.txt").c_str()), k.result) << k.what;
        wchar_t name[OpREA_UserDef::NameLength];
        ASSERT_EQ(c.op.GetArrangeTableFilename(name), S_OK);
        EXPECT_EQ(std::wstring(name), std::wstring(goodName)) << k.what;
        c.Frame();
        EXPECT_EQ(PixelOf(c.op, 0, 0), c.root.At(3, 1)) << k.what << ": the half turn stays";
    }
    EXPECT_EQ(c.op.SetArrangeTableFilename(c.dir.WideFile("missing.txt").c_str()), E_ACCESSDENIED);
    EXPECT_EQ(c.op.SetArrangeTableFilename(c.dir.WidePath().c_str()), E_ACCESSDENIED) << "a directory";
    // A missing file would give E_ACCESSDENIED, so this code shows that the length is judged
    // before the file is looked for.
    const std::wstring longName(300, L'a');
    EXPECT_EQ(c.op.SetArrangeTableFilename(longName.c_str()), E_INVALIDARG);

    // Larger than any table may be: refused from its size, without reading it.
    const std::string big = c.dir.File("big.txt");
    c.dir.Write("big.txt", "4;2;1\n");
    // Extends the file to one byte over the limit without writing the data. Its first line is a
    // valid size line, so the content's start is no reason for the refusal.
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(OpREA_UserDef::MaxFileBytes) + 1), 0);
    EXPECT_EQ(c.op.SetArrangeTableFilename(PathToWide(big.c_str()).c_str()), E_INVALIDARG);
}

// A FIFO in the table's place is refused at once instead of blocking the caller.
TEST(OpREAUserDefTest, FifoInPlaceOfTheTableIsRefusedWithoutBlocking) {
    UserChain c(4, 2);
    const std::string fifo = c.dir.File("fifo.txt");
    // Nobody opens the other end, so an ordinary blocking open for reading would wait here for a
    // writer.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.op.SetArrangeTableFilename(PathToWide(fifo.c_str()).c_str()), E_ACCESSDENIED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A user table reproduces the fixed operations bit for bit.
TEST(OpREAUserDefTest, TablesReproduceAQuarterTurnAndAMirroredCrop) {
    // Quarter turn to the left, pixel by pixel: output (x, y) = input (W - 1 - y, x).
    {
        UserChain c(16, 12);
        // Hangs beside the user operation on the same device, so Load initialises both and one
        // frame feeds both the same input.
        OpREA_Rotate rotate(&c.root.device, opREA_Rotate, L"# Rotate", &c.root.global);
        ASSERT_EQ(rotate.SetRotateAngle(kPi / 2), S_OK);
        std::string lines;
        // The output is 12 wide and 16 high, the input's sides swapped. Its first line is 15;0,
        // the input's top right pixel.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 12; ++x) lines += std::to_string(15 - y) + ";" + std::to_string(x) + "\n";
        ASSERT_EQ(c.Load(PixelTable(12, 16, lines)), S_OK);
        c.Frame();
        EXPECT_EQ(ImageOf(c.op), ImageOf(rotate));
    }
    // A crop mirrored both ways against the zoom followed by the half turn.
    {
        UserChain c(40, 30);
        OpREA_Zoom zoom(&c.root.device, opREA_Zoom, L"# Zoom", &c.root.global);
        // Takes the zoom as its parent, so it turns the crop and not the whole input.
        OpREA_Rotate rotate(&zoom, opREA_Rotate, L"# Rotate", &c.root.global);
        ASSERT_EQ(zoom.SetZoomRect(tagRECT{6, 4, 26, 19}), S_OK);
        ASSERT_EQ(rotate.SetRotateAngle(kPi), S_OK);
        // The zoom's right and bottom edges are exclusive: 26 - 6 = 20 and 19 - 4 = 15. Mirroring
        // both ways equals a half turn, so output (0, 0) is input (25, 18) on both paths.
        ASSERT_EQ(c.Load("20;15;1\nmode=arrangerectangles\n6;4;-20;-15;0;0;0\n"), S_OK);
        c.Frame();
        ASSERT_EQ(rotate.Width, 20);
        EXPECT_EQ(ImageOf(c.op), ImageOf(rotate));
    }
}

// Found by an independent check: a mirrored rotated rectangle was mirrored about the
// source's columns x0 .. x0 + |w| - 1 as if it had not turned, so "60;0;-40;10" read source
// columns 99..60 at angle 0 and 39..0 at 0.01 degrees. It is mirrored about its own centre, as the
// plain mirrored rectangle is: a tiny angle changes the picture only a little.
TEST(OpREAUserDefTest, ATinyAngleTurnsAMirroredRectangleOnlyALittle) {
    struct Case {
        const char* rect;
        int32_t cornerX, cornerY;  // the source pixel of output (0, 0) at angle 0
    };
    const Case cases[] = {{"60;0;-40;10", 99, 0}, {"60;20;40;-10", 60, 29}, {"60;20;-40;-10", 99, 29}};
    for (const char* points : {"1", "4"}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << k.rect << " with " << points << " points");
            std::vector<int16_t> outputs[2];
            for (int turned = 0; turned < 2; ++turned) {
                UserChain c(160, 120);
                c.root.Paint([](int32_t x, int32_t y) { return static_cast<int16_t>(x + 200 * y); });
                const std::string table = std::string("40;10;") + points + "\nmode=arrangerectangles\n" + k.rect +
                                          (turned == 0 ? ";0;0;0\n" : ";0.01;0;0\n");
                ASSERT_EQ(c.Load(table), S_OK);
                c.Frame();
                outputs[turned] = ImageOf(c.op);
            }
            ASSERT_EQ(outputs[0].size(), 400u);
            EXPECT_EQ(outputs[0][0], k.cornerX + 200 * k.cornerY);
            for (size_t i = 0; i < 400; ++i) {
                ASSERT_NE(outputs[1][i], OpREA::InvalidValue) << i;
                // At most a column and a row away from the source pixel at angle 0.
                ASSERT_LE(std::abs(outputs[1][i] % 200 - outputs[0][i] % 200), 1) << i;
                ASSERT_LE(std::abs(outputs[1][i] / 200 - outputs[0][i] / 200), 1) << i;
            }
        }
    }
}

TEST(OpREAUserDefTest, RotatedRectangleWithFourPointsIsWeighted) {
    UserChain c(20, 20);
    c.root.Paint([](int32_t, int32_t) { return int16_t{300}; });
    ASSERT_EQ(c.Load("10;10;4\nmode=arrangerectangles\n5;5;10;10;30;0;0\n"), S_OK);
    EXPECT_EQ(c.op.ArrangeMode, OpREA::amWeighted);
    c.Frame();
    int uniform = 0;
    // Invalid is allowed for output pixels that the turned rectangle does not supply. Any other
    // value than 300 would mean that the weights of a pixel do not add up to one.
    for (int16_t v : ImageOf(c.op)) uniform += v == 300 || v == OpREA::InvalidValue;
    EXPECT_EQ(uniform, 100) << "weights of a uniform image average to its value";
}
