// The format definition file: its grammar, section selection, the validation of definitions and
// what the source does with a file it cannot use.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "SourceTestSupport.h"
#include "support/InChild.h"

namespace {

// The two lines a loadable file needs ahead of its first section. The cases "no header" and "no
// version" each drop one of them; comment and blank lines may stand before them.
const char* const kHeader = "[ImgProc format definition file]\nVersion = 1\n";

// Builds one complete section around an In line and a Def line. The Guid and the Out line are
// fixed, so sections differ to the parser by their In line, and a valid Def must yield exactly 160
// * 120 = 19200 data words.
std::string Section(const std::string& in, const std::string& def, const std::string& name = "Example",
                    const std::string& extra = "") {
    return "[Format]\nGuid = {7A9AAE14-E7AE-485F-B73A-946F94C06100}\nName = " + name + "\nChannels = 1\nIn = " + in +
           "\nOut = 160 120 120\n" + extra + "SFrames = 1\nDef = " + def + "\n[Format end]\n";
}

// Each group reads as offset, repeat count, then typed runs of words. Here 120 repeats of 160 data
// words fill words 0 to 19199, and one group at 19200 takes 15 metadata words and skips 145, which
// ends at 19360 = 160 * 121, the whole raw frame.
const std::string kExampleDef = "(0 120 d:160) (19200 1 m:15 s:145)";

// An IR source outside any chain, reading the file of its own directory.
struct FormatFile : ::testing::Test {
    // The order of these members matters: wide is made from dir, and source is given the address
    // of global, so each must be constructed before its user.
    TempDir dir;
    std::wstring wide = dir.WidePath();
    GlobalVars global{};
    OpSource source{nullptr, opSrcIR, L"# Source", &global, nullptr, devIR};
    FormatDef* def = nullptr;

    // ApplDirectory points into the storage of wide, not to a copy made here, so wide must not be
    // resized or reassigned while source can still read the path.
    void SetUp() override { global.ApplDirectory = &wide[0]; }
    void TearDown() override {
        if (def != nullptr) OpSource::ReleaseFormatDefinition(&def);
    }
    // Replaces the definition file and parses it afresh, so a test may call this repeatedly. No
    // GUID is given: the section is chosen by the requested raw size and rate, and device picks
    // the channel.
    int32_t Load(const std::string& text, VideoConfig request = {160, 121, 120.0}, IPDeviceType device = devIR) {
        dir.Write("Formats.def", text);
        // Releasing also nulls def. Since a failed load leaves a definition too, this is needed
        // after failures as well as successes.
        if (def != nullptr) OpSource::ReleaseFormatDefinition(&def);
        int32_t result = source.LoadFormatFromFile(&def, ParseByFormat, GUID_NULL, request, device);
        EXPECT_NE(def, nullptr) << "a definition is placed also on failure";
        return result;
    }
};

}  // namespace

TEST_F(FormatFile, ReadsTheExampleDefinition) {
    ASSERT_EQ(Load(std::string("# comment\n\n") + kHeader + Section("160 121 120", kExampleDef, "Example 160x120")),
              S_OK);
    EXPECT_EQ(def->name, "Example 160x120");
    EXPECT_EQ(def->guid, OpSource::GetGuid({160, 121, 120.0}));
    EXPECT_EQ(def->In.Width, 160);
    EXPECT_EQ(def->In.Height, 121);
    EXPECT_EQ(def->In.Framerate, 120.0);
    EXPECT_EQ(def->Out.Height, 120);
    ASSERT_EQ(def->subframes.size(), 1u);
    const SubframeDef& sf = def->subframes[0];
    ASSERT_EQ(sf.blocks.size(), 2u);
    EXPECT_EQ(sf.blocks[1].offset, 19200);
    EXPECT_EQ(sf.blocks[1].count, 1);
    ASSERT_EQ(sf.blocks[1].entries.size(), 2u);
    EXPECT_EQ(sf.blocks[1].entries[0].type, sfetMetadata);
    EXPECT_EQ(sf.blocks[1].entries[1].type, sfetSkip);
    EXPECT_EQ(sf.blocks[1].entries[1].pixelcount, 145);
    // Only the m run counts: 1 repeat of 15 words. The 145 skipped words add nothing, and the
    // temporary buffer has the same 15 entries.
    EXPECT_EQ(sf.metadatasize, 15);
    EXPECT_EQ(sf.metadata_tmpbuffer.size(), 15u);
}

TEST_F(FormatFile, SelectsTheSectionOfTheStream) {
    const std::string other = Section("160 121 60", kExampleDef, "other rate");
    const std::string first = Section("160 121 120", kExampleDef, "first");
    const std::string second = Section("160 121 120", kExampleDef, "second");
    // The section with the other rate comes first and must be passed over; of the two that match,
    // the earlier one wins.
    ASSERT_EQ(Load(kHeader + other + first + second), S_OK);
    EXPECT_EQ(def->name, "first");
    // The whole part of the requested rate is compared.
    ASSERT_EQ(Load(kHeader + other + first, {160, 121, 120.9}), S_OK);
    EXPECT_EQ(def->name, "first");
    EXPECT_EQ(Load(kHeader + first, {160, 121, 121.0}), E_INVALIDARG);
    // The request is matched against the In line, so the output height of 120 finds nothing where
    // the raw height is 121.
    EXPECT_EQ(Load(kHeader + first, {160, 120, 120.0}), E_INVALIDARG);
}

TEST_F(FormatFile, VisibleChannelReadsTheSecondOutLine) {
    // Both Out lines hold the same number of pixels, 160 * 120 = 80 * 240 = 19200, so the single
    // Def line is valid for either channel.
    const std::string text = std::string(kHeader) +
                             "[Format]\nGuid = {7A9AAE14-E7AE-485F-B73A-946F94C06100}\nName = two\nChannels = 2\n"
                             "In = 160 121 120\nOut = 160 120 120\nOut = 80 240 30\nSFrames = 1\n"
                             "Def = (0 120 d:160) (19200 1 m:15 s:145)\n[Format end]\n";
    ASSERT_EQ(Load(text, {160, 121, 120.0}, devVisible), S_OK);
    EXPECT_EQ(def->Out.Width, 80);
    EXPECT_EQ(def->Out.Framerate, 30.0);
    ASSERT_EQ(Load(text, {160, 121, 120.0}, devIR), S_OK);
    EXPECT_EQ(def->Out.Width, 160);

    // Five channels asked: two read. Without a second Out line: the failure, one read.
    VideoConfig request{160, 121, 120.0};
    VideoConfig outs[5] = {};
    int32_t read = 0;
    EXPECT_EQ(source.GetVideoConfig(&request, outs, 5, &read), S_OK);
    EXPECT_EQ(read, 2);
    EXPECT_EQ(outs[1].Height, 240);
    dir.Write("Formats.def", kHeader + Section("160 121 120", kExampleDef));
    // Cleared so that the 1 expected below can only come from the failing call, which still
    // reports how many entries it filled.
    read = 0;
    EXPECT_LT(source.GetVideoConfig(&request, outs, 5, &read), 0);
    EXPECT_EQ(read, 1);
    // Asking for no entries succeeds, while a null array with a count of one is refused.
    EXPECT_EQ(source.GetVideoConfig(&request, outs, 0, &read), S_OK);
    EXPECT_EQ(source.GetVideoConfig(&request, nullptr, 1, &read), E_POINTER);
}

// Blanks are optional between groups and around numbers, but each group needs an offset, a count
// and at least one known run, and must be closed. In "(0 60 d:320)" a run spans two raw rows: 60 *
// 320 is again 19200 words.
TEST_F(FormatFile, GroupSyntax) {
    struct Case {
        const char* def;
        int32_t result;
        size_t blocks;
    };
    const Case cases[] = {
        {"(0 120 d:160) (19200 1 m:15 s:145)  ", S_OK, 2},
        {"(0 120 d:160)(19200 1m:15 s:145)", S_OK, 2},
        {"( 0 120 d: 160 ) (19200 1 m:15 s:145)", S_OK, 2},
        {"(0 60 d:320)", S_OK, 1},
        {"(0 120 d:160) (19200 1 x:15 s:145)", E_INVALIDARG, 0},
        {"(0 120 d:160) ()", E_INVALIDARG, 0},
        {"(0 120 d:160) (19200 1)", E_INVALIDARG, 0},
        {"(0 120 d:160) (19200 1 m:15 s:145", E_INVALIDARG, 0},
        {"(:5 0 120 d:160)", E_INVALIDARG, 0},
        {"(0 d:160)", E_INVALIDARG, 0},
        {"no groups", E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.def);
        ASSERT_EQ(Load(kHeader + Section("160 121 120", c.def)), c.result);
        // The block count in the table has meaning only for accepted definitions; the zeros of the
        // refused ones are not compared.
        if (c.result == S_OK) {
            EXPECT_EQ(def->subframes[0].blocks.size(), c.blocks);
        }
    }
}

TEST_F(FormatFile, MalformedFilesAreRejected) {
    const std::string good = Section("160 121 120", kExampleDef);
    struct Case {
        const char* what;
        std::string text;
    };
    // The limits are 19200 data words and a raw frame of 19360. 119 rows give 19040 and 121 give
    // 19360, both wrong; data from 161 ends at 19361, one word too far; metadata from 19350 ends
    // at 19365. The offset and count cases use the largest 32-bit value, so adding or multiplying
    // in 32 bits would wrap. The empty output has no data words to miss, yet is refused.
    const Case cases[] = {
        {"no header", "Version = 1\n" + good},
        {"no version", "[ImgProc format definition file]\n" + good},
        {"channels 0", kHeader + std::string("[Format]\nGuid = x\nName = n\nChannels = 0\nIn = 160 121 120\n")},
        {"in incomplete", kHeader + std::string("[Format]\nGuid = x\nName = n\nChannels = 1\nIn = 160 121\nOut\n")},
        {"too few data words", kHeader + Section("160 121 120", "(0 119 d:160) (19200 1 m:15 s:145)")},
        {"too many data words", kHeader + Section("160 121 120", "(0 121 d:160)")},
        {"data past the raw frame", kHeader + Section("160 121 120", "(161 120 d:160) (0 1 m:15)")},
        {"metadata past the raw frame", kHeader + Section("160 121 120", "(0 120 d:160) (19350 1 m:15)")},
        {"offset overflow", kHeader + Section("160 121 120", "(2147483647 120 d:160)")},
        {"count overflow", kHeader + Section("160 121 120", "(0 2147483647 d:160 d:2147483647)")},
        {"number overflow", kHeader + Section("160 121 120", "(0 99999999999 d:160)")},
        {"no subframes", kHeader + Section("160 121 120", kExampleDef).replace(
                                       Section("160 121 120", kExampleDef).find("SFrames = 1"), 11, "SFrames = 0")},
        {"missing def lines", kHeader + Section("160 121 120", kExampleDef).replace(
                                            Section("160 121 120", kExampleDef).find("SFrames = 1"), 11,
                                            "SFrames = 2000000000")},
        {"empty output", kHeader + std::string("[Format]\nGuid = x\nName = n\nChannels = 1\nIn = 160 121 120\n"
                                               "Out = 0 0 120\nSFrames = 1\nDef = (0 1 m:15)\n[Format end]\n")},
        {"over-long line", kHeader + std::string(5000, ' ') + "x\n" + good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Load also checks that a definition was placed, so each of these failures must leave one
        // to release.
        EXPECT_EQ(Load(c.text), E_INVALIDARG);
    }
    // Definitions that skip past the end are fine: skip words are never read.
    EXPECT_EQ(Load(kHeader + Section("160 121 120", "(0 120 d:160) (19200 1 m:15 s:1000)")), S_OK);
    // A malformed section closed by its end line does not hide a later good one.
    EXPECT_EQ(Load(kHeader + std::string("[Format]\nGuid = x\nName = n\nChannels = 0\n[Format end]\n") + good), S_OK);
}

TEST_F(FormatFile, MissingFileFails) {
    // Load would write the file first, so this test calls the source directly on the still empty
    // directory. A file that is absent gives E_FAIL, unlike the E_INVALIDARG of a malformed one.
    FormatDef* none = nullptr;
    EXPECT_EQ(source.LoadFormatFromFile(&none, ParseByFormat, GUID_NULL, {160, 121, 120.0}, devIR), E_FAIL);
    ASSERT_NE(none, nullptr);
    OpSource::ReleaseFormatDefinition(&none);
    EXPECT_EQ(none, nullptr);
    // The first release nulled the pointer, so a second one is reported instead of freeing twice.
    EXPECT_EQ(OpSource::ReleaseFormatDefinition(&none), E_POINTER);
    EXPECT_EQ(source.LoadFormatFromFile(nullptr, ParseByFormat, GUID_NULL, {160, 121, 120.0}, devIR), E_POINTER);
}

TEST(FormatGuid, FixedTable) {
    // The fraction of the rate is dropped before the lookup: 120.82 finds the entry for 120. A
    // rate without an entry, such as 60 below, gives GUID_NULL, and so does text lacking its last
    // group.
    EXPECT_EQ(OpSource::GetGuid({160, 121, 120.82}).Data1, 0x7A9AAE14u);
    EXPECT_EQ(OpSource::GetGuid({164, 120, 100.0}).Data4[7], 0xABu);
    EXPECT_EQ(OpSource::GetGuid({760, 480, 32.0}).Data1, 0xBC46143Au);
    EXPECT_EQ(OpSource::GetGuid({384, 288, 66.0}).Data1, 0xAEF45D39u);
    EXPECT_EQ(OpSource::GetGuid({160, 121, 60.0}), GUID_NULL);
    EXPECT_EQ(OpSource::ParseGuid("{7A9AAE14-E7AE-485F-B73A}"), GUID_NULL);
}

// A file the source cannot use: the IR source runs on the default arrangement, the visible one
// reports it and stays silent.
TEST(FormatFallback, MalformedDefinitionGivesTheDefaultArrangement) {
    const VirtualLayout& layout = LayoutOf(160, 121, 120);
    LiveCamera live(21, layout, 0x041, false);
    // Written before Init, with the constructor told not to place its own file. Each group parses,
    // but the third adds one data word, making 19201 for an output of 19200, so validation refuses
    // the definition.
    live.dir.Write("Formats.def", kHeader + Section("160 121 120", "(0 120 d:160) (19200 1 m:15 s:145) (19300 1 d:1)"));
    EXPECT_EQ(live.Init(), E_FRAMEFORMAT);
    OpSource* ir = live.Source();
    auto* visible = static_cast<OpSource*>(live.ip.Operations[opSrcVis]);
    ASSERT_NE(visible, nullptr);
    EXPECT_FALSE(live.ip.Global.HasVisibleStream);
    EXPECT_EQ(visible->Width, 160);
    EXPECT_EQ(visible->Height, 121);
    // The visible source comes first and stops the cascade; a second start without the visible
    // stream initialises the IR source on the default arrangement.
    LiveCamera irOnly(21, layout, 0x001, false);
    irOnly.dir.Write("Formats.def", kHeader + Section("160 121 120", "(0 120 d:160) (19200 1 m:15 s:145) (19300 1 d:1)"));
    ASSERT_EQ(irOnly.Init(), S_OK);
    ir = irOnly.Source();
    EXPECT_EQ(ir->Width, 160);
    // The height is the 121 rows of the raw frame, not the 120 of the Out line, which shows that
    // the refused definition was not applied.
    EXPECT_EQ(ir->Height, 121);
    ASSERT_EQ(irOnly.Feed(), S_OK);
    EXPECT_EQ(ir->Buffer->metadata->CounterHW, 0u);
}

// A FIFO blocked the open for ever; /dev/zero linked as the file made the parser loop for ever.
TEST_F(FormatFile, SpecialFilesInPlaceOfTheFileAreRefusedAtOnce) {
    const std::string file = dir.File("Formats.def");
    // Both calls return 0 on success, so one assertion serves either case.
    const struct {
        const char* what;
        std::function<int()> make;
    } cases[] = {
        {"a FIFO in place of Formats.def", [&] { return mkfifo(file.c_str(), 0600); }},
        {"/dev/zero linked as Formats.def", [&] { return symlink("/dev/zero", file.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves its FIFO behind, and symlink fails if the name exists. Removing a
        // link deletes the link itself, not its target.
        std::remove(file.c_str());
        ASSERT_EQ(c.make(), 0);
        // Run in a child process because a regression here would block or loop instead of failing.
        // The result is kept before the release, and "passed" stands for the lambda returning
        // true.
        EXPECT_EQ(RunInChild([&] {
                      FormatDef* loaded = nullptr;
                      const int32_t result =
                          source.LoadFormatFromFile(&loaded, ParseByFormat, GUID_NULL, {160, 121, 120.0}, devIR);
                      OpSource::ReleaseFormatDefinition(&loaded);
                      return result == E_FAIL;
                  }),
                  "passed");
    }
}
