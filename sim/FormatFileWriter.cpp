/*
 * Keeps a fixed table of raw layouts and renders layouts as the text of the format definition
 * file. The table is built on first use; Find searches it by raw size and rate, while Text walks
 * layouts, subframes, blocks and runs in nested order and Write stores the result. Offsets and
 * counts are in 16-bit words, not bytes.
 */
#include "FormatFileWriter.h"

#include "Linux_IO.h"

FrameConfig VirtualLayout::RawFrameConfig() const {
    FrameConfig fc{};
    fc.Width = rawWidth;
    fc.Height = rawHeight;
    fc.BitCount = 16;
    // The interval is in 100 ns units and the division drops the remainder, so 120 Hz gives 83333.
    // A rate of zero would divide by zero.
    fc.AvgTimePerFrame = 10000000 / rawRate;
    return fc;
}

namespace {

// One subframe starting at word first: 120 image rows, then a line whose 15 metadata words (30
// bytes) and 145 filler words add up to the same 160.
std::vector<VirtualBlock> StatusLine160(int32_t first) {
    return {{first, 120, {{'d', 160}}}, {first + 120 * 160, 1, {{'m', 15}, {'s', 145}}}};
}

std::vector<VirtualLayout> MakeLayouts() {
    std::vector<VirtualLayout> layouts;
    layouts.push_back({"{7A9AAE14-E7AE-485F-B73A-946F94C06100}", "Virtual camera 160x120", 160, 121, 120, 160, 120,
                       VirtualLayout::statusRecord, {StatusLine160(0)}});
    layouts.push_back({"{5D2B7C41-0E93-4A6F-8C1D-3B9E27F4A382}",
                       "Virtual camera 382x288",
                       384,
                       290,
                       80,
                       382,
                       288,
                       VirtualLayout::statusRecord,
                       {{{0, 1, {{'m', 15}, {'s', 369}}}, {384, 288, {{'s', 1}, {'d', 382}, {'s', 1}}}}}});
    // The second subframe starts 121 lines down, at word 19360, with its own status line. Two
    // subframes at 60 Hz give an output rate of 120.
    layouts.push_back({"{9E41C6A8-2F7D-4B35-A0E9-6C18D4B27F02}", "Virtual camera 160x120 two subframes", 160, 242,
                       60, 160, 120, VirtualLayout::statusRecord, {StatusLine160(0), StatusLine160(121 * 160)}});
    // The second block goes back to word 0: the two metadata words are the same words that the
    // first block skips as filler at the start of row 0.
    layouts.push_back({"{7A9AAE14-E7AE-485F-B73A-946F94C061AB}",
                       "Virtual camera 160x120 HID status",
                       164,
                       120,
                       100,
                       160,
                       120,
                       VirtualLayout::flagBits,
                       {{{0, 120, {{'s', 2}, {'d', 160}, {'s', 2}}}, {0, 1, {{'m', 2}}}}}});
    layouts.push_back({"{3C8E5A07-6B1F-4D92-9E4A-2F70C5D8B640}",
                       "Virtual camera 640x480",
                       640,
                       481,
                       30,
                       640,
                       480,
                       VirtualLayout::statusRecord,
                       {{{0, 480, {{'d', 640}}}, {480 * 640, 1, {{'m', 15}, {'s', 625}}}}}});
    return layouts;
}

}  // namespace

const std::vector<VirtualLayout>& FormatFileWriter::Layouts() {
    static const std::vector<VirtualLayout> layouts = MakeLayouts();
    return layouts;
}

// All three values must match exactly. The result points into the static table, so it stays valid
// and the caller must not free it.
const VirtualLayout* FormatFileWriter::Find(int32_t rawWidth, int32_t rawHeight, int32_t rawRate) {
    for (const VirtualLayout& l : Layouts())
        if (l.rawWidth == rawWidth && l.rawHeight == rawHeight && l.rawRate == rawRate) return &l;
    return nullptr;
}

std::string FormatFileWriter::Text(const std::vector<VirtualLayout>& layouts) {
    std::string t = "# Raw layouts of the virtual camera\n[ImgProc format definition file]\nVersion = 1\n";
    for (const VirtualLayout& l : layouts) {
        t += "\n[Format]\nGuid = " + l.guid + "\nName = " + l.name + "\nChannels = 1\n";
        t += "In = " + std::to_string(l.rawWidth) + " " + std::to_string(l.rawHeight) + " " +
             std::to_string(l.rawRate) + "\n";
        t += "Out = " + std::to_string(l.width) + " " + std::to_string(l.height) + " " +
             std::to_string(l.OutRate()) + "\n";
        t += "SFrames = " + std::to_string(l.subframes.size()) + "\n";
        for (const std::vector<VirtualBlock>& blocks : l.subframes) {
            t += "Def =";
            for (const VirtualBlock& b : blocks) {
                t += " (" + std::to_string(b.offset) + " " + std::to_string(b.count);
                // The std::string makes the kind append as a character; a plain literal plus a
                // char would be pointer arithmetic. StatusLine160(0) comes out as "(0 120 d:160)
                // (19200 1 m:15 s:145)".
                for (const VirtualRun& r : b.runs) t += std::string(" ") + r.kind + ":" + std::to_string(r.words);
                t += ")";
            }
            t += "\n";
        }
        t += "[Format end]\n";
    }
    return t;
}

bool FormatFileWriter::Write(const std::string& directory, const std::vector<VirtualLayout>& layouts) {
    const std::string text = Text(layouts);
    return WriteFileAtomic(directory + "/Formats.def", text.data(), text.size());
}
