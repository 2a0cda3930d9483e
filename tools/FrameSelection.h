// The frames of a recording that imager_play writes: all of them, or those chosen with --frame N
// and --frame FIRST-LAST, each as often as wanted and in any order. A frame chosen twice is
// written once, and frames are written in the recording's order.
#ifndef IMGPROC_TOOLS_FRAMESELECTION_H
#define IMGPROC_TOOLS_FRAMESELECTION_H

#include <cstdint>
#include <vector>

class FrameSelection {
public:
    // The highest frame number that can be chosen.
    static constexpr uint32_t MaxFrame = UINT32_MAX - 1;

    // Chooses "N" or "FIRST-LAST" (whole numbers from 0, FIRST at most LAST); false for any other
    // text.
    bool Add(const char* text);
    // Nothing chosen: every frame.
    bool All() const { return m_ranges.empty(); }
    bool Contains(uint32_t frame) const;
    // The highest frame chosen of a recording of that many frames (at least one).
    uint32_t Last(uint32_t frames) const;
    // How many frames of a recording of that many frames are chosen.
    uint64_t Count(uint32_t frames) const;
    // The frames chosen on their own (--frame N), as opposed to within a range.
    std::vector<uint32_t> Singles() const;

private:
    struct Range {
        uint32_t first;
        uint32_t last;
    };
    // As given, overlaps and all.
    std::vector<Range> m_ranges;
};

#endif
