#include <gtest/gtest.h>

#include <vector>

#include "OpDev.h"
#include "support/TrivialOps.h"

namespace {

// Points at the running fixture's list and is null outside a test, in which case Processing
// records nothing.
std::vector<int>* g_order = nullptr;
std::vector<FrameConfig> g_inits;
int g_frames = 0;

// An operation whose Processing result and trace are set by the test.
class ScriptedOp : public OpBase {
public:
    // Passing prev to OpBase links the new operation in as its parent's last child, so the order
    // of construction is the order of execution. An initResult of 0 means that the base class
    // result is returned.
    ScriptedOp(OpBase* prev, IPOperation op, int tag, GlobalVars* g, int32_t result = 0, int32_t initResult = 0)
        : OpBase(prev, op, L"scripted", g), tag(tag), result(result), initResult(initResult) {}
    int32_t Init(OpBase*) override {
        ++inits;
        // The base Init runs even when a failure is scripted, so the operation has already taken
        // its parent's buffer by the time the failure is reported.
        int32_t r = OpBase::Init(&Prev->Buffer);
        return initResult != 0 ? initResult : r;
    }
    int32_t Processing() override {
        if (g_order != nullptr) g_order->push_back(tag);
        return result;
    }
    int tag;
    int32_t result;
    int32_t initResult;
    int inits = 0;
};

// Stores a copy of the configuration, so later checks do not depend on how long the pointer stays
// valid.
void RecordInit(uint16_t, FrameConfig* fc) { g_inits.push_back(*fc); }
void CountFrame(uint16_t, FrameBuffer*) { ++g_frames; }

struct Fixture : ::testing::Test {
    GlobalVars global{};
    ProcessingBuffer* input = nullptr;
    std::vector<int> order;
    void SetUp() override {
        // 16 x 8 pixels of 16 bits make 128 pixels or 256 bytes, and 400000 units of 100 ns make
        // 25 frames per second. The tests below expect these figures.
        FrameConfig fc{16, 8, 16, 400000};
        BufferConfig bc(&fc);
        input = OpBase::InitProcessingBuffer(&bc, ipdtNone);
        g_order = &order;
        g_inits.clear();
        g_frames = 0;
    }
    // Runs after the test body has ended, so the operations declared there are already destroyed
    // when the input buffer they shared is released.
    void TearDown() override {
        g_order = nullptr;
        OpBase::ReleaseBuffer(&input);
    }
};

}  // namespace

using OpBaseTest = Fixture;

TEST_F(OpBaseTest, NonZeroProcessingStopsSubtreeAndCallback) {
    // A positive and a negative result are both tried, because any nonzero value from Processing
    // has to prune the subtree.
    for (int32_t stop : {1, -5}) {
        order.clear();
        g_frames = 0;
        OpDevice dev(nullptr, opDevice, L"# Device", &global);
        ScriptedOp a(&dev, opMD, 1, &global, stop);
        ScriptedOp b(&a, opFlag, 2, &global);
        a.OnFrame = CountFrame;
        ASSERT_EQ(dev.InitStart(&input), S_OK);
        // The result of Processing is not handed up: even -5 leaves the device's Process at S_OK.
        // Only a negative result from a child's Process travels upwards, as the next test shows.
        EXPECT_EQ(dev.Process(), S_OK) << stop;
        EXPECT_EQ(order, std::vector<int>({1})) << stop;
        EXPECT_EQ(g_frames, 0);
    }
}

TEST_F(OpBaseTest, NegativeChildResultStopsSiblings) {
    // A child's Process returns negative when one of its own children failed to initialise or a
    // subclass overrides Process; emulate with an operation whose Process reports -7.
    struct FailingProcess : ScriptedOp {
        using ScriptedOp::ScriptedOp;
        int32_t Process() override {
            ScriptedOp::Process();
            return -7;
        }
    };
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp a(&dev, opMD, 1, &global);
    FailingProcess b(&a, opFlag, 2, &global);
    ScriptedOp c(&a, opCorr, 3, &global);
    // A sibling of a, not of the failing operation, so it shows whether the failure also stops the
    // level above.
    ScriptedOp d(&dev, opCopy, 4, &global);
    a.OnFrame = CountFrame;
    ASSERT_EQ(dev.InitStart(&input), S_OK);
    EXPECT_EQ(a.Process(), -7);
    EXPECT_EQ(order, std::vector<int>({1, 2}));
    order.clear();
    EXPECT_EQ(dev.Process(), -7);
    EXPECT_EQ(order, std::vector<int>({1, 2}));  // neither c nor d ran
    // The callback of a fired once in each of the two runs, although a child of a failed both
    // times.
    EXPECT_EQ(g_frames, 2);
}

TEST_F(OpBaseTest, ChildrenRunInInsertionOrderDepthFirst) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp a(&dev, opMD, 1, &global);
    ScriptedOp b(&a, opFlag, 2, &global);
    ScriptedOp c(&dev, opCorr, 3, &global);
    // Constructed last but placed under a, so it runs before c: the whole subtree of a is finished
    // before the device moves on to its next child.
    ScriptedOp d(&a, opCopy, 4, &global);
    ASSERT_EQ(dev.InitStart(&input), S_OK);
    EXPECT_EQ(dev.Process(), S_OK);
    EXPECT_EQ(order, std::vector<int>({1, 2, 4, 3}));
    EXPECT_EQ(dev.Count, 2);
    EXPECT_EQ(a.Next[1], &d);
}

TEST_F(OpBaseTest, InitCascadeStopsAtFirstNegativeAndRunsAlsoInit) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp a(&dev, opMD, 1, &global);
    ScriptedOp bad(&a, opFlag, 2, &global, 0, -3);
    ScriptedOp later(&a, opCorr, 3, &global);
    ScriptedOp side(&dev, opCopy, 4, &global);
    // AlsoInit names an operation outside the subtree of a that is to be initialised together with
    // a.
    a.AlsoInit = &side;
    a.OnFrameInit = RecordInit;
    // The -3 passes from bad through a to the device, which then skips side as well. That is why
    // side is not initialised by either route.
    EXPECT_EQ(dev.InitStart(&input), -3);
    EXPECT_EQ(later.inits, 0);
    EXPECT_EQ(side.inits, 0);  // a's cascade stopped before its AlsoInit
    // The callback of a has already reported its configuration, even though the initialisation
    // failed further down.
    ASSERT_EQ(g_inits.size(), 1u);
    EXPECT_EQ(g_inits[0].Width, 16);
    EXPECT_EQ(g_inits[0].AvgTimePerFrame, 400000);

    bad.initResult = 0;
    // The same tree can be initialised again after a failure, without being rebuilt.
    EXPECT_EQ(dev.InitStart(&input), S_OK);
    EXPECT_EQ(later.inits, 1);
    EXPECT_EQ(side.inits, 2);  // once from a's AlsoInit, once as the device's child
    EXPECT_EQ(a.Width, 16);
    EXPECT_EQ(a.Height, 8);
    EXPECT_EQ(a.Size, 128);
}

TEST_F(OpBaseTest, GetOpObjectSearchOrder) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp md(&dev, opMD, 1, &global);
    ScriptedOp flag(&md, opFlag, 2, &global);
    ScriptedOp corr(&flag, opCorr, 3, &global);
    ScriptedOp other(&dev, opCorr, 4, &global);
    // The operation itself is tested first. The second argument then allows the search upwards
    // through the parents, the third the search down through the children.
    EXPECT_EQ(flag.GetOpObject(opFlag, true, true), &flag);
    EXPECT_EQ(flag.GetOpObject(opCorr, true, true), &corr);  // ancestors searched in vain first
    EXPECT_EQ(flag.GetOpObject(opDevice, true, true), &dev);
    EXPECT_EQ(flag.GetOpObject(opDevice, false, true), nullptr);
    // The upward search looks only at the parents themselves and not at their other children, so
    // the second opCorr under the device is not found.
    EXPECT_EQ(flag.GetOpObject(opCorr, true, false), nullptr);
    EXPECT_EQ(dev.GetOpObject(opCorr, false, true), &corr);  // first in depth-first order
    EXPECT_EQ(dev.GetOpObject(opFR, true, true), nullptr);
}

TEST_F(OpBaseTest, SetClipRectValidityAndPropagation) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp a(&dev, opMD, 1, &global);
    ScriptedOp b(&a, opFlag, 2, &global);
    EXPECT_FALSE(b.Clipping);
    EXPECT_EQ(b.ClipRect.left, -1);

    // With the third argument true the rectangle is passed on to every ancestor, here from b
    // through a to the device.
    b.SetClipRect(tagRECT{10, 5, 30, 20}, true, true);
    for (OpBase* op : {static_cast<OpBase*>(&b), static_cast<OpBase*>(&a), static_cast<OpBase*>(&dev)}) {
        EXPECT_TRUE(op->Clipping);
        EXPECT_EQ(op->ClipRect.right, 30);
    }
    // Left equals right, so the rectangle is empty and switches clipping off. The third argument
    // is false, so a keeps the rectangle it was given before.
    b.SetClipRect(tagRECT{10, 0, 10, 20}, true, false);  // zero width
    EXPECT_FALSE(b.Clipping);
    EXPECT_TRUE(a.Clipping);
    // All -1 is also the state after construction and means no clipping; this time the change goes
    // up to the device.
    b.SetClipRect(tagRECT{-1, -1, -1, -1}, true, true);
    EXPECT_FALSE(dev.Clipping);
    b.SetClipRect(tagRECT{0, 0, 1, 1}, false, false);  // not stored: stays off
    EXPECT_FALSE(b.Clipping);
}

TEST_F(OpBaseTest, RemoveEventsClearsSubtree) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp a(&dev, opMD, 1, &global);
    ScriptedOp b(&a, opFlag, 2, &global);
    a.OnFrame = b.OnFrame = CountFrame;
    b.OnFrameInit = RecordInit;
    // Called on the root only, yet it has to clear the callbacks at both levels below it.
    EXPECT_EQ(dev.RemoveEvents(), S_OK);
    EXPECT_EQ(a.OnFrame, nullptr);
    EXPECT_EQ(b.OnFrame, nullptr);
    EXPECT_EQ(b.OnFrameInit, nullptr);
}

TEST_F(OpBaseTest, ReadOuts) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp a(&dev, opMD, 1, &global);
    wchar_t name[5];
    EXPECT_EQ(a.GetName(nullptr, 5), E_POINTER);
    EXPECT_EQ(a.GetName(name, 5), S_OK);
    // Five characters of space hold four letters and the terminator, so the name is cut instead of
    // overrunning the array.
    EXPECT_STREQ(name, L"scri");
    tagSIZE size{};
    double rate = 0;
    // The pointer passed is valid; the error comes from the missing buffer, since the rate is read
    // from the buffer's configuration.
    EXPECT_EQ(a.GetFramerate(&rate), E_POINTER);  // no buffer yet
    ASSERT_EQ(dev.InitStart(&input), S_OK);
    EXPECT_EQ(a.GetResolution(&size), S_OK);
    EXPECT_EQ(size.cx, 16);
    EXPECT_EQ(size.cy, 8);
    EXPECT_EQ(a.GetFramerate(&rate), S_OK);
    // 10,000,000 / 400000 = 25.
    EXPECT_DOUBLE_EQ(rate, 25.0);
    EXPECT_EQ(a.GetResolution(nullptr), E_POINTER);
}

TEST_F(OpBaseTest, TypedAccessors) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    uint16_t word = 0, out = 0;
    // The highest 16-bit value shows that nothing is lost or taken as negative on the way.
    EXPECT_EQ(dev.SetWORD(65535, &word), S_OK);
    EXPECT_EQ(dev.GetWORD(&out, &word), S_OK);
    EXPECT_EQ(out, 65535);
    EXPECT_EQ(dev.GetWORD(nullptr, &word), E_POINTER);
    tagPOINT p{}, q{};
    EXPECT_EQ(dev.SetPOINT(tagPOINT{3, -4}, &p), S_OK);
    EXPECT_EQ(dev.GetPOINT(&q, &p), S_OK);
    EXPECT_EQ(q.y, -4);
}

TEST_F(OpBaseTest, OwnBufferReplacedOnReinit) {
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    CopyOp copy(&dev, opCopy, L"copy", &global);
    ASSERT_EQ(dev.InitStart(&input), S_OK);
    ProcessingBuffer* first = copy.Buffer;
    ASSERT_TRUE(copy.OwnerOfBuffer);
    EXPECT_NE(first, input);
    ASSERT_EQ(dev.InitStart(&input), S_OK);  // the old buffer is freed (ASan checks), a new one made
    // The new buffer is not compared with the old one, because the allocator may hand out the same
    // address again.
    EXPECT_NE(copy.Buffer, nullptr);
    EXPECT_EQ(copy.Buffer->config->ImageSize, 256);
    copy.ReleaseBuffers();
    EXPECT_EQ(copy.Buffer, nullptr);
    // The flag stays set after the release, so it does not prove that a buffer exists; test Buffer
    // for null as well.
    EXPECT_TRUE(copy.OwnerOfBuffer);
}

TEST_F(OpBaseTest, AdoptingAfterOwningNeverFreesTheParentsBuffer) {
    // A stage that is switched between a buffer of its own and its parent's (a bypass).
    struct SwitchingOp : OpBase {
        using OpBase::OpBase;
        bool own = true;
        int32_t Init(OpBase*) override {
            // Own buffer: the parent's configuration is taken over, but with a data type chosen
            // here.
            if (own) return InitOwnBuffer(*Prev->Buffer->config, ipdtEnergy);
            return OpBase::Init(&Prev->Buffer);
        }
        int32_t Processing() override { return 0; }
    };
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    {
        // The inner scope destroys the operation before the input is read again at the end of the
        // test.
        SwitchingOp op(&dev, opREA_Rotate, L"switching", &global);
        ASSERT_EQ(dev.InitStart(&input), S_OK);
        ASSERT_TRUE(op.OwnerOfBuffer);
        op.own = false;
        ASSERT_EQ(dev.InitStart(&input), S_OK);
        EXPECT_EQ(op.Buffer, input);
        EXPECT_FALSE(op.OwnerOfBuffer);
        ASSERT_EQ(dev.InitStart(&input), S_OK);  // releasing again must leave the parent's buffer alone
        op.own = true;
        ASSERT_EQ(dev.InitStart(&input), S_OK);
        EXPECT_NE(op.Buffer, input);
        EXPECT_TRUE(op.OwnerOfBuffer);
        // Ends in the borrowed state after having owned a buffer, so the destructor meets a
        // pointer that it must not free.
        op.own = false;
        ASSERT_EQ(dev.InitStart(&input), S_OK);
    }
    // Still the chain's input, not freed by the operation's destructor (ASan checks).
    EXPECT_EQ(input->config->ImageSize, 256);
}

TEST_F(OpBaseTest, PlayrateReinitialisesChain) {
    input->config->AvgTimePerFrame = 400000;
    OpDevice dev(nullptr, opDevice, L"# Device", &global);
    ScriptedOp a(&dev, opMD, 1, &global);
    ScriptedOp b(&a, opFlag, 2, &global);
    b.OnFrameInit = RecordInit;
    ASSERT_EQ(dev.InitStart(&input), S_OK);
    g_inits.clear();
    double rate = 0;
    // The base interval is divided by the rate, 400000 / 2 = 200000, and the chain is initialised
    // again so that each operation learns the new interval.
    EXPECT_EQ(dev.SetPlayrate(2.0), S_OK);
    EXPECT_EQ(input->config->AvgTimePerFrame, 200000);
    EXPECT_EQ(a.inits, 2);
    EXPECT_EQ(b.inits, 2);
    ASSERT_EQ(g_inits.size(), 1u);
    EXPECT_EQ(g_inits[0].AvgTimePerFrame, 200000);
    // Setting the same rate again must not initialise the chain a second time; the count stays at
    // 2.
    EXPECT_EQ(dev.SetPlayrate(2.0), S_OK);
    EXPECT_EQ(a.inits, 2);
    EXPECT_EQ(dev.GetPlayrate(&rate), S_OK);
    EXPECT_DOUBLE_EQ(rate, 2.0);
    EXPECT_EQ(dev.SetPlayrate(0.5), S_OK);
    // 400000 / 0.5 = 800000; dividing the last interval of 200000 would give 400000.
    EXPECT_EQ(input->config->AvgTimePerFrame, 800000);  // from the base interval, not the last one
    // The rate is a divisor, so zero is refused.
    EXPECT_EQ(dev.SetPlayrate(0.0), E_INVALIDARG);
    EXPECT_EQ(dev.GetPlayrate(nullptr), E_POINTER);
    // The cast selects the Init that takes a parent operation; the root has no parent to
    // initialise from and answers E_FAIL.
    EXPECT_EQ(dev.Init(static_cast<OpBase*>(nullptr)), E_FAIL);
}

TEST_F(OpBaseTest, ProcessAccumulatesTimeShare) {
    TrivialChain chain(640, 480, 2);
    ASSERT_EQ(chain.Init(), S_OK);
    // Three frames, because a chain that worked on its own earlier output would show 3 in the
    // check below instead of 1.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(chain.Process(), S_OK);
    EXPECT_GE(chain.ops[0]->SharedTimeSum, 0.0f);
    EXPECT_EQ(chain.Output()[5], 1);  // the copy takes the input afresh each frame
    EXPECT_EQ(reinterpret_cast<uint16_t*>(chain.input->data)[5], 0);
}

TEST(TempConversion, ToINTCondByMode) {
    struct Case {
        uint16_t mode;
        float t;
        int32_t expected;
    };
    const Case cases[] = {
        {1, 0.0f, 1000},     {0, 0.0f, 0},        {2, 0.0f, 0},       {1, 25.5f, 1255},
        {2, 25.5f, 2550},    {2, -0.04f, -4},     {1, 21.37f, 1214},  {0, -7.9f, -7},
        {1, -100.1f, 0},     {2, -12.345f, -1235}, {3, 12.9f, 12},    {1, 1e30f, 32767},
        // Beyond what a mode holds: its highest or lowest code, never wrapped, and in the signed
        // modes never 0x8000, the invalid pixel. The highest code of tenths is the highest that
        // reads back as itself (tenths decode as signed 16 bits): 32767, 3176.7 degrees.
        {1, -150.0f, 0},     {1, 6500.0f, 32767},  {1, 3176.7f, 32767}, {1, 3176.6f, 32766},
        {1, 3176.8f, 32767}, {2, 327.67f, 32767}, {2, 332.83f, 32767},
        {2, 900.0f, 32767},  {2, -327.68f, -32767}, {2, -1e30f, -32767}, {0, 40000.0f, 32767},
        {0, -32768.0f, -32767},
    };
    for (const Case& c : cases) {
        uint16_t v = OpBase::ToINTCond(c.t, c.mode);
        int32_t got = c.mode == 1 ? static_cast<int32_t>(v) : static_cast<int32_t>(static_cast<int16_t>(v));
        EXPECT_EQ(got, c.expected) << "mode " << c.mode << " t " << c.t;
    }
}

TEST(TempConversion, FromINTCondByModeIncludingHighValues) {
    EXPECT_FLOAT_EQ(OpBase::FromINTCond(1000, 1), 0.0f);
    // The argument is signed 16-bit in every mode, so a tenths code above 32767 is
    // negative. No encoder writes one: the highest code of tenths is 32767.
    EXPECT_NEAR(OpBase::FromINTCond(static_cast<int16_t>(32768), 1), -3376.8f, 1e-3);
    EXPECT_NEAR(OpBase::FromINTCond(static_cast<int16_t>(65535), 1), -100.1f, 1e-4);
    EXPECT_NEAR(OpBase::FromINTCond(32767, 1), 3176.7f, 1e-3);
    EXPECT_FLOAT_EQ(OpBase::FromINTCond(0, 1), -100.0f);
    EXPECT_FLOAT_EQ(OpBase::FromINTCond(static_cast<int16_t>(65535), 2), -0.01f);
    EXPECT_FLOAT_EQ(OpBase::FromINTCond(2550, 2), 25.5f);
    EXPECT_FLOAT_EQ(OpBase::FromINTCond(-7, 0), -7.0f);
    EXPECT_FLOAT_EQ(OpBase::FromINTCond(static_cast<int16_t>(40000), 0), -25536.0f);
    GlobalVars g{};
    g.TempRangeDecimal = 1;
    OpDevice dev(nullptr, opDevice, L"# Device", &g);
    EXPECT_EQ(dev.ToINTCond(21.37f), 1214);
    EXPECT_NEAR(dev.FromINTCond(1214), 21.4f, 1e-4);
}

// What the encodings guarantee: a hotter temperature never reads back colder than a cooler one,
// in any mode and far beyond what a mode holds, and every code between a mode's lowest and
// highest reads back as itself.
TEST(TempConversion, AHotterTemperatureNeverReadsBackColder) {
    for (const uint16_t mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        float previous = -1e30f;
        for (double t = -40000.0; t <= 40000.0; t += 0.37) {
            const auto code = static_cast<int16_t>(OpBase::ToINTCond(static_cast<float>(t), mode));
            ASSERT_NE(code, static_cast<int16_t>(0x8000)) << t;
            const float back = OpBase::FromINTCond(code, mode);
            ASSERT_GE(back, previous) << t;
            previous = back;
        }
        for (int32_t code = OpBase::LowestTempCode(mode); code <= OpBase::HighestTempCode(mode); ++code) {
            const float t = OpBase::FromINTCond(static_cast<int16_t>(code), mode);
            ASSERT_EQ(static_cast<int16_t>(OpBase::ToINTCond(t, mode)), code) << t;
        }
    }
}
