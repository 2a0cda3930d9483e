// Base of the rearrangements: each describes its geometry once, as an index map from every output
// pixel to one or more source pixels with weights, and Processing applies the map to every frame.
// Copies and quarter or half turns run without a map. Also the map builders that the subclasses
// share: plain or mirrored rectangle, rotated rectangle, and the rectangle fix-up.
//
// Locking: the map, the settings and Bypass are guarded by g_mtx, which Processing holds for the
// whole frame. A subclass's Init builds its map and swaps its output buffer under g_mtx, then
// initialises its children with g_mtx released, so that a child's clip rectangle can travel up
// the chain through this operation while it is being initialised.
#ifndef IMGPROC_OPREA_H
#define IMGPROC_OPREA_H

#include <cstdint>
#include <vector>

#include "OpBase.h"

struct ArrangeEntry {
    int32_t First;  // index of the entry's first point in ArrangePoints
    uint8_t Count;  // number of points
    bool Valid;     // false: the output pixel gets the invalid value 0x8000
};

struct ArrangePoint {
    int16_t x;         // source column
    int16_t y;         // source row
    int32_t SrcIndex;  // x + source width * y
    uint16_t Weight;   // 10000: the whole pixel
};

class OpREA : public OpBase {
public:
    static constexpr uint16_t FullWeight = 10000;
    static constexpr int16_t InvalidValue = static_cast<int16_t>(0x8000);
    static constexpr uint32_t TestDataCount = 120;

    enum Mode : int32_t {
        amCopy = 0,
        amNearest = 1,
        amTurnLeft = 2,
        amTurnRight = 3,
        amHalfTurn = 4,
        amWeighted = 5,
    };

    OpREA(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);
    ~OpREA() override;

    int32_t Processing() override;
    using OpBase::Init;

    // Fixed map of w x h entries with `points` points each; every entry invalid, mode copy.
    void CreateArrangeFixedArray(int32_t w, int32_t h, int32_t points);
    // Variable map of w x h entries over `points` points in all, which the caller hands out to
    // the entries (First and Count, any number of points each); every entry empty and invalid,
    // mode copy. The arrays are kept when they have these sizes, else made anew.
    void CreateArrangeArray(int32_t w, int32_t h, int32_t points);
    // Each entry's first point at the entry's own position (column, row) with the whole weight;
    // counts, validity and source indices stay. For a map of the input's size, whose copy mode then
    // has the points a nearest or weighted mode would read. The first form covers the map's w x h
    // entries (limited to the map), the second all of them.
    void Reset_ArrangeConfig(int32_t w, int32_t h);
    void Reset_ArrangeConfig();
    // Output pixels (outX, outY) onwards take the rectangle x0, y0, |w| x |h| of a srcW x srcH
    // source; a negative w or h mirrors it.
    void CreateRectanglePoints(int32_t srcW, int32_t srcH, int32_t x0, int32_t y0, int32_t w, int32_t h,
                               int32_t outX, int32_t outY);
    // The same for a rectangle lying in a frame rotated by angle (radians) against the source,
    // each output pixel sampled at 10 x 10 points.
    void CreateRotatedRectanglePoints(int32_t srcW, int32_t srcH, int32_t x0, int32_t y0, int32_t w, int32_t h,
                                      double angle, int32_t outX, int32_t outY);
    // Reorders the corners and widens the rectangle to an even width of at least 2 and a height
    // of at least 1.
    static void AdjustRect(tagRECT* rect);

    int32_t GetTestData(uint32_t** data, uint32_t* count);

    int32_t PointCount = 1;
    ArrangeEntry* ArrangeArray = nullptr;
    ArrangePoint* ArrangePoints = nullptr;
    int32_t PointsPerPixel = 1;
    int32_t ArrangeMode = amCopy;
    bool Bypass = false;
    int32_t OutWidth = 0;
    int32_t OutHeight = 0;
    uint32_t TestData[TestDataCount] = {};
    bool PointsChecked = false;

protected:
    // Both under g_mtx. Publishing the parent's buffer gives up ownership without freeing it.
    void AdoptParentBuffer();
    // A buffer of its own: the parent's configuration, the map's size when it has one, kind type.
    void CreateOwnBuffer(IPDataType type);

    // The parent's current image size (0 x 0 before the chain is initialised), which the map of
    // this Init is built for. Under g_mtx in Init.
    void TakeParentSize(int32_t* w, int32_t* h);

    // Input and output sizes the current map and buffer were set up for at the last Init; 0 until
    // then. Setters compare against them under g_mtx, so they never read the buffer itself.
    int32_t MapInW = 0;
    int32_t MapInH = 0;
    int32_t BufW = 0;
    int32_t BufH = 0;

private:
    // The map as the frame loop reads it: per output pixel its source indices and weights in
    // fixed slots, so that the loop neither follows entries to points nor branches on counts.
    struct WeightedPixel {
        int32_t src[4];
        int32_t weight[4];  // unused slots weigh 0 on index 0
        int32_t total;      // 0: invalid
    };
    // A map with an entry of more than four points (a variable map) is read as lists instead:
    // the points of output pixel i are m_listPoints[m_listStart[i] .. m_listStart[i + 1]).
    struct ListPoint {
        int32_t src;
        int32_t weight;
    };

    void FreeMap();
    // Matches the points to the input size and packs them for the frame loop, once per map.
    void CheckPoints(int32_t inW, int32_t inH);
    void Fill(const int16_t* in, int16_t* out, int32_t inW, int32_t inH);
    void ApplyMap(const int16_t* in, int16_t* out);
    void ApplyLists(const int16_t* in, int16_t* out, int32_t left, int32_t top, int32_t right, int32_t bottom) const;
    // The points of an entry that lie in ArrangePoints: an entry of a variable map may name more.
    int32_t PointsOf(const ArrangeEntry& e) const;

    int32_t m_entryCount = 0;        // entries the map arrays were made for
    std::vector<int32_t> m_nearest;  // source index per output pixel, -1 for invalid
    std::vector<WeightedPixel> m_weighted;
    bool m_lists = false;  // the weighted map is read as lists
    std::vector<int32_t> m_listStart;
    std::vector<ListPoint> m_listPoints;
    std::vector<int32_t> m_listTotal;  // 0: invalid
};

#endif
