// The raw layouts the virtual camera can stream, and the format definition file ("Formats.def")
// that describes them to the library. The stream and the file are built from the same layout
// records, so what the camera sends is always what the file says.
#ifndef IMGPROC_SIM_FORMATFILEWRITER_H
#define IMGPROC_SIM_FORMATFILEWRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "OperationTypes.h"

// A run of consecutive raw words: 's' filler, 'd' image pixels, 'm' metadata words.
struct VirtualRun {
    char kind;
    int32_t words;
};

// From word `offset` on, the runs repeat `count` times back to back.
struct VirtualBlock {
    int32_t offset;
    int32_t count;
    std::vector<VirtualRun> runs;
};

struct VirtualLayout {
    // What the metadata words carry: the 30-byte status record, or (the model whose status comes
    // over HID) the flag state in bit 14 of the first two metadata words.
    enum Metadata { statusRecord, flagBits };

    std::string guid;  // registry text form with braces
    std::string name;
    int32_t rawWidth;
    int32_t rawHeight;
    int32_t rawRate;  // raw frames per second
    int32_t width;    // output image of one subframe
    int32_t height;
    Metadata metadata;
    std::vector<std::vector<VirtualBlock>> subframes;

    int32_t OutRate() const { return rawRate * static_cast<int32_t>(subframes.size()); }
    // The raw stream as the host configures it: 16-bit words at the raw frame interval.
    FrameConfig RawFrameConfig() const;
};

class FormatFileWriter {
public:
    // 160 x 121 at 120 Hz with one metadata line; a 382 x 288 image inside a 384 x 290 frame at
    // 80 Hz (filler columns left and right, a metadata line on top, a filler line at the bottom);
    // two 160 x 120 subframes in one 160 x 242 frame at 60 Hz; 164 x 120 at 100 Hz whose status
    // comes over HID; 640 x 481 at 30 Hz with a metadata line at the bottom.
    static const std::vector<VirtualLayout>& Layouts();
    // The layout for a raw stream, or null.
    static const VirtualLayout* Find(int32_t rawWidth, int32_t rawHeight, int32_t rawRate);

    static std::string Text(const std::vector<VirtualLayout>& layouts);
    // Writes "Formats.def" into directory (replacing it atomically); false on failure.
    static bool Write(const std::string& directory, const std::vector<VirtualLayout>& layouts);
    static bool Write(const std::string& directory) { return Write(directory, Layouts()); }
};

#endif
