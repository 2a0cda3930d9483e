// Rearrangement by an arrange table from a text file: a source pixel for every output pixel, or
// source rectangles (optionally rotated or mirrored) placed in the output. The table becomes the
// index map of OpREA.
//
// The file is outside input. It is opened without blocking, must be a regular file of at most
// MaxFileBytes, and is parsed completely before anything is built from it: a table that cannot be
// read, or whose size line is missing or out of bounds, is refused with a result code and the map
// in use stays. Within a readable table the reader is tolerant: a malformed pixel line leaves its
// pixel invalid, a malformed rectangle line is skipped, and a line longer than MaxLine characters
// ends the reading.
#ifndef IMGPROC_OPREA_USERDEF_H
#define IMGPROC_OPREA_USERDEF_H

#include <cstddef>
#include <string>
#include <vector>

#include "OpREA.h"

class OpREA_UserDef : public OpREA {
public:
    static constexpr size_t NameLength = 260;  // characters, the terminator included
    static constexpr size_t MaxLine = 259;
    static constexpr int32_t MaxSide = 8192;
    static constexpr int64_t MaxPixels = 2048 * 2048;
    // Output pixels that all rectangles of a table may cover together, overlaps counted again.
    static constexpr int64_t MaxCoverage = 4 * MaxPixels;
    static constexpr size_t MaxFileBytes = 64u << 20;

    struct ArrangePixel {
        int32_t x;
        int32_t y;
        bool valid;
    };
    struct ArrangeRect {
        int32_t x;
        int32_t y;
        int32_t w;
        int32_t h;
        double degrees;
        int32_t outX;
        int32_t outY;
    };
    enum TableMode { tmNone, tmPixelByPixel, tmArrangeRectangles };
    // An arrange table as read from its file.
    struct ArrangeTable {
        int32_t width = 0;
        int32_t height = 0;
        int32_t points = 1;
        TableMode mode = tmNone;
        std::vector<ArrangePixel> pixels;  // row order; fewer than width x height when the file ends early
        std::vector<ArrangeRect> rects;
    };

    using OpREA::OpREA;

    int32_t Init(OpBase* prev) override;

    // Stores the name (at most 259 characters, E_INVALIDARG beyond) and reads the table at once:
    // a table that is refused leaves name and map as they were. The map is built at once when
    // its output has the current output size, otherwise at the next Init. An empty name makes
    // the operation a pass-through from the next Init on.
    int32_t SetArrangeTableFilename(const wchar_t* name);
    // Copies the name into a buffer of NameLength characters.
    int32_t GetArrangeTableFilename(wchar_t* name);

    // Reads the named table and builds the map for a w x h source (under g_mtx).
    int32_t LoadArrangeTable(int32_t w, int32_t h);

    // The table in a file, or in its text.
    static int32_t ReadArrangeTable(const wchar_t* path, ArrangeTable* table);
    static int32_t ParseArrangeTable(const std::string& text, ArrangeTable* table);

    wchar_t ArrangeTableFilename[NameLength] = {};

private:
    class Lines;
    static void Read_ArrangeConfig_PixelByPixel(Lines& lines, ArrangeTable* table);
    static int32_t Read_ArrangeConfig_ArrangeRectangles(Lines& lines, ArrangeTable* table);
    // The map for a w x h source.
    void BuildMap(const ArrangeTable& table, int32_t w, int32_t h);
};

#endif
