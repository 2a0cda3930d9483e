/*
 * Parses each --frame text into an inclusive range and keeps the ranges as they were given.
 * Contains() and Last() scan that raw list, while Count() sorts and merges a copy so that
 * overlapping ranges are not counted twice.
 */
#include "FrameSelection.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CommandLine.h"

bool FrameSelection::Add(const char* text) {
    // "5-9" is split at its first dash into 5 and 9, and "7" becomes the range 7 to 7. Null is
    // handled as an empty text.
    const char* dash = text != nullptr ? std::strchr(text, '-') : nullptr;
    const std::string first = dash != nullptr ? std::string(text, dash) : std::string(text != nullptr ? text : "");
    uint64_t from = 0, to = 0;
    if (!CommandLine::ParseCount(first.c_str(), MaxFrame, &from)) return false;
    to = from;
    if (dash != nullptr && (!CommandLine::ParseCount(dash + 1, MaxFrame, &to) || to < from)) return false;
    m_ranges.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(to)});
    return true;
}

bool FrameSelection::Contains(uint32_t frame) const {
    return All() || std::any_of(m_ranges.begin(), m_ranges.end(),
                                [frame](const Range& r) { return frame >= r.first && frame <= r.last; });
}

uint32_t FrameSelection::Last(uint32_t frames) const {
    if (All()) return frames - 1;
    uint32_t last = 0;
    for (const Range& r : m_ranges) last = std::max(last, r.last);
    return last;
}

uint64_t FrameSelection::Count(uint32_t frames) const {
    if (All()) return frames;
    // The ranges within the recording, merged in order.
    std::vector<Range> sorted;
    // With zero frames no range passes the test, so frames - 1 is not evaluated and cannot wrap.
    for (const Range& r : m_ranges)
        if (r.first < frames) sorted.push_back({r.first, std::min(r.last, frames - 1)});
    std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    uint64_t count = 0;
    uint64_t next = 0;  // the first frame not yet counted
    // For 2-5 and 4-8 the first adds 4 frames and moves next to 6, the second adds 6 to 8, in all
    // 7. A range inside an earlier one adds nothing.
    for (const Range& r : sorted) {
        const uint64_t from = std::max<uint64_t>(r.first, next);
        if (r.last >= from) count += r.last - from + 1;
        next = std::max<uint64_t>(next, static_cast<uint64_t>(r.last) + 1);
    }
    return count;
}

std::vector<uint32_t> FrameSelection::Singles() const {
    std::vector<uint32_t> singles;
    for (const Range& r : m_ranges)
        if (r.first == r.last) singles.push_back(r.first);
    return singles;
}
