#include "OpREA.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>

namespace {

// The part [lo, hi) of [0, |extent|) whose output offset `out + i` lies inside [0, limit).
void ClipSpan(int32_t out, int64_t extent, int32_t limit, int64_t* lo, int64_t* hi) {
    *lo = std::max<int64_t>(0, -static_cast<int64_t>(out));
    *hi = std::min<int64_t>(extent, static_cast<int64_t>(limit) - out);
}

// Source column (row) of offset i in a rectangle starting at origin; a negative extent mirrors it.
int64_t SourceOffset(int32_t origin, int64_t extent, bool mirrored, int64_t i) {
    // For origin 10 and extent 5, a mirrored span runs from 14 at offset 0 down to 10 at offset 4.
    return mirrored ? origin + extent - 1 - i : origin + i;
}

// Output (column j, row i) of a w x h input turned to the left is input (w - 1 - i, j), turned to
// the right input (i, h - 1 - j). Done in tiles, so that the rows read and written stay cached.
void QuarterTurn(const int16_t* __restrict in, int16_t* __restrict out, int32_t w, int32_t h, bool left) {
    constexpr int32_t kTile = 32;
    for (int32_t i0 = 0; i0 < w; i0 += kTile) {
        const int32_t i1 = std::min(i0 + kTile, w);
        for (int32_t j0 = 0; j0 < h; j0 += kTile) {
            const int32_t j1 = std::min(j0 + kTile, h);
            for (int32_t i = i0; i < i1; ++i) {
                // A quarter turn swaps the sides, so an output row is h values long and there are
                // w of them. For a 3 by 2 input turned left, output row 0 is input column 2.
                int16_t* row = out + static_cast<ptrdiff_t>(i) * h;
                if (left) {
                    for (int32_t j = j0; j < j1; ++j) row[j] = in[static_cast<ptrdiff_t>(j) * w + (w - 1 - i)];
                } else {
                    for (int32_t j = j0; j < j1; ++j) row[j] = in[static_cast<ptrdiff_t>(h - 1 - j) * w + i];
                }
            }
        }
    }
}

// Output (column j, row i) is input (w - 1 - j, h - 1 - i): each row the reverse of another.
void HalfTurn(const int16_t* __restrict in, int16_t* __restrict out, int32_t w, int32_t h) {
    for (int32_t i = 0; i < h; ++i) {
        // Points at the last pixel of the opposite row, which is then read backwards. With w 4 and
        // h 3, output row 0 starts from index 2 * 4 + 3 = 11, the last pixel of the input.
        const int16_t* src = in + static_cast<ptrdiff_t>(h - 1 - i) * w + (w - 1);
        int16_t* dst = out + static_cast<ptrdiff_t>(i) * w;
        for (int32_t j = 0; j < w; ++j) dst[j] = src[-j];
    }
}

// A source pixel and how many of an output pixel's 100 sample points fall into it.
struct SampleGroup {
    int64_t x;
    int64_t y;
    int32_t samples;
};

}  // namespace

OpREA::OpREA(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

OpREA::~OpREA() {
    // Processing holds the same mutex for the whole frame, so the map is not deleted while a frame
    // still reads it.
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    FreeMap();
}

void OpREA::FreeMap() {
    delete[] ArrangeArray;
    delete[] ArrangePoints;
    ArrangeArray = nullptr;
    ArrangePoints = nullptr;
    m_entryCount = 0;
}

void OpREA::AdoptParentBuffer() {
    ReleaseBuffers();
    OwnerOfBuffer = false;
    Buffer = Prev->Buffer;
    // Input and output are now the same memory, so Processing must leave it alone; Bypass makes it
    // return at once.
    Bypass = true;
    BufW = Buffer->config->Width;
    BufH = Buffer->config->Height;
}

void OpREA::CreateOwnBuffer(IPDataType type) {
    BufferConfig config(*Prev->Buffer->config);
    // The size comes from the last CreateArrangeFixedArray. Until that has run it is 0 and the
    // parent's size is kept.
    if (OutWidth != 0 && OutHeight != 0) {
        config.Width = OutWidth;
        config.Height = OutHeight;
    }
    config.Size = config.Width * config.Height;
    // The product is in bits and may pass 32 bits before the division: 16384 by 16384 pixels of 16
    // bits are over 4.2e9 bits, but only 536,870,912 bytes.
    config.ImageSize = static_cast<int32_t>(static_cast<int64_t>(config.Size) * config.BitCount / 8);
    ReleaseBuffers();
    // Not through OpBase::Init: the children are initialised later, without g_mtx held.
    Buffer = InitProcessingBuffer(&config, type);
    OwnerOfBuffer = true;
    Bypass = false;
    BufW = config.Width;
    BufH = config.Height;
}

void OpREA::TakeParentSize(int32_t* w, int32_t* h) {
    // Each link is tested because the parent may have no buffer yet; the caller then gets 0 by 0,
    // and that is also remembered as the map's input size.
    const bool known = Prev != nullptr && Prev->Buffer != nullptr && Prev->Buffer->config != nullptr;
    *w = known ? Prev->Buffer->config->Width : 0;
    *h = known ? Prev->Buffer->config->Height : 0;
    MapInW = *w;
    MapInH = *h;
}

void OpREA::CreateArrangeFixedArray(int32_t w, int32_t h, int32_t points) {
    const int32_t entries = w * h;
    // Compared by entries and points: the same product with another split would overrun the entries.
    if (ArrangeArray == nullptr || entries != m_entryCount || entries * points != PointCount) {
        FreeMap();
        ArrangeArray = new ArrangeEntry[static_cast<size_t>(entries)];
        ArrangePoints = new ArrangePoint[static_cast<size_t>(entries) * static_cast<size_t>(points)];
        m_entryCount = entries;
    }
    for (int32_t i = 0; i < entries; ++i) ArrangeArray[i] = ArrangeEntry{i * points, 0, false};
    std::memset(ArrangePoints, 0, sizeof(ArrangePoint) * static_cast<size_t>(entries) * static_cast<size_t>(points));
    PointsPerPixel = points;
    PointCount = entries * points;
    OutWidth = w;
    OutHeight = h;
    ArrangeMode = amCopy;
    PointsChecked = false;
}

void OpREA::CreateArrangeArray(int32_t w, int32_t h, int32_t points) {
    const int32_t entries = std::max(w, 0) * std::max(h, 0);
    points = std::max(points, 0);
    if (ArrangeArray == nullptr || entries != m_entryCount || points != PointCount) {
        FreeMap();
        ArrangeArray = new ArrangeEntry[static_cast<size_t>(entries)];
        ArrangePoints = new ArrangePoint[static_cast<size_t>(points)];
        m_entryCount = entries;
    }
    for (int32_t i = 0; i < entries; ++i) ArrangeArray[i] = ArrangeEntry{0, 0, false};
    std::memset(ArrangePoints, 0, sizeof(ArrangePoint) * static_cast<size_t>(points));
    PointsPerPixel = 0;
    PointCount = points;
    OutWidth = w;
    OutHeight = h;
    ArrangeMode = amCopy;
    PointsChecked = false;
}

void OpREA::Reset_ArrangeConfig(int32_t w, int32_t h) {
    PointsChecked = false;
    const int32_t width = std::min(w, OutWidth);
    const int32_t height = std::min(h, OutHeight);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const ArrangeEntry& e = ArrangeArray[y * OutWidth + x];
            if (e.First < 0 || e.First >= PointCount) continue;
            ArrangePoint& p = ArrangePoints[e.First];
            p.x = static_cast<int16_t>(x);
            p.y = static_cast<int16_t>(y);
            p.Weight = FullWeight;
        }
    }
}

void OpREA::Reset_ArrangeConfig() { Reset_ArrangeConfig(OutWidth, OutHeight); }

int32_t OpREA::PointsOf(const ArrangeEntry& e) const {
    if (e.First < 0 || e.First >= PointCount) return 0;
    return std::min<int32_t>(e.Count, PointCount - e.First);
}

void OpREA::CreateRectanglePoints(int32_t srcW, int32_t srcH, int32_t x0, int32_t y0, int32_t w, int32_t h,
                                  int32_t outX, int32_t outY) {
    ArrangeMode = amNearest;
    PointsChecked = false;
    const int64_t width = std::llabs(static_cast<int64_t>(w));
    const int64_t height = std::llabs(static_cast<int64_t>(h));
    int64_t i0, i1, j0, j1;
    ClipSpan(outX, width, OutWidth, &i0, &i1);
    ClipSpan(outY, height, OutHeight, &j0, &j1);
    for (int64_t j = j0; j < j1; ++j) {
        const int64_t row = SourceOffset(y0, height, h < 0, j);
        for (int64_t i = i0; i < i1; ++i) {
            const int64_t col = SourceOffset(x0, width, w < 0, i);
            ArrangeEntry& e = ArrangeArray[(outY + j) * OutWidth + outX + i];
            // An entry without a point of its own (a variable map's, before the caller hands
            // them out) has nowhere to hold one.
            if (col < 0 || col >= srcW || row < 0 || row >= srcH || e.First < 0 || e.First >= PointCount) {
                e.Count = 0;
                e.Valid = false;
                continue;
            }
            ArrangePoints[e.First] = ArrangePoint{static_cast<int16_t>(col), static_cast<int16_t>(row),
                                                  static_cast<int32_t>(col + srcW * row), FullWeight};
            e.Count = 1;
            e.Valid = true;
        }
    }
}

void OpREA::CreateRotatedRectanglePoints(int32_t srcW, int32_t srcH, int32_t x0, int32_t y0, int32_t w,
                                         int32_t h, double angle, int32_t outX, int32_t outY) {
    ArrangeMode = PointsPerPixel == 4 ? amWeighted : amNearest;
    PointsChecked = false;
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    const int64_t width = std::llabs(static_cast<int64_t>(w));
    const int64_t height = std::llabs(static_cast<int64_t>(h));
    int64_t i0, i1, j0, j1;
    ClipSpan(outX, width, OutWidth, &i0, &i1);
    ClipSpan(outY, height, OutHeight, &j0, &j1);
    constexpr int kMaxGroups = 6;
    SampleGroup groups[kMaxGroups];
    for (int64_t j = j0; j < j1; ++j) {
        for (int64_t i = i0; i < i1; ++i) {
            // A negative extent mirrors the rectangle about its own centre line: output offset i
            // shows the rectangle's pixel |w| - 1 - i, sampled where the rotation puts it, as the
            // plain mirrored rectangle does. So a tiny angle changes the picture only a little.
            const int64_t mi = w < 0 ? width - 1 - i : i;
            const int64_t mj = h < 0 ? height - 1 - j : j;
            const double X = static_cast<double>(x0 + mi);
            const double Y = static_cast<double>(y0 + mj);
            int n = 0;
            for (int u = 0; u < 10; ++u) {
                for (int v = 0; v < 10; ++v) {
                    const double px = X + 0.1 * u;
                    const double py = Y + 0.1 * v;
                    // Floor rather than truncation, so that samples left of or above the image
                    // are not counted to its first column or row.
                    const auto sx = static_cast<int64_t>(std::floor(c * px - s * py));
                    const auto sy = static_cast<int64_t>(std::floor(s * px + c * py));
                    int g = 0;
                    while (g < n && (groups[g].x != sx || groups[g].y != sy)) ++g;
                    if (g < n) {
                        ++groups[g].samples;
                    } else if (n < kMaxGroups) {
                        groups[n++] = SampleGroup{sx, sy, 1};
                    }
                }
            }
            // Qualifying groups, kept in order of appearance.
            int kept = 0;
            int32_t total = 0;
            for (int g = 0; g < n; ++g) {
                const SampleGroup q = groups[g];
                if (q.samples <= 2 || q.x < 0 || q.x >= srcW || q.y < 0 || q.y >= srcH) continue;
                groups[kept++] = q;
                total += q.samples;
            }
            ArrangeEntry& e = ArrangeArray[(outY + j) * OutWidth + outX + i];
            // Up to four points in a map of four per pixel, else one; never more than the entry
            // has room for (an entry of a variable map has none until the caller hands it some).
            const int64_t room = e.First < 0 ? 0 : static_cast<int64_t>(PointCount) - e.First;
            const int slots = static_cast<int>(std::clamp<int64_t>(room, 0, PointsPerPixel == 4 ? 4 : 1));
            if (slots == 0) kept = 0;
            e.Count = 0;
            e.Valid = kept > 0;
            if (kept == 0) continue;
            auto point = [&](const SampleGroup& q, uint16_t weight) {
                ArrangePoints[e.First + e.Count++] =
                    ArrangePoint{static_cast<int16_t>(q.x), static_cast<int16_t>(q.y),
                                 static_cast<int32_t>(q.x + srcW * q.y), weight};
            };
            if (PointsPerPixel == 4) {
                for (int g = 0; g < kept && g < slots; ++g)
                    point(groups[g], static_cast<uint16_t>(FullWeight * groups[g].samples / total));
            } else {
                int best = 0;
                for (int g = 1; g < kept; ++g)
                    if (groups[g].samples > groups[best].samples) best = g;
                point(groups[best], FullWeight);
            }
        }
    }
}

void OpREA::AdjustRect(tagRECT* rect) {
    if (rect->right < rect->left) std::swap(rect->left, rect->right);
    // An empty width becomes 2, growing to the right near the left edge and to the left elsewhere:
    // 1 to 1 becomes 1 to 3, and 5 to 5 becomes 3 to 5.
    if (rect->right == rect->left) {
        if (rect->left < 3) {
            rect->right = rect->left + 2;
        } else {
            rect->left -= 2;
        }
    }
    // The width is made even by moving the right side: 10 to 13 becomes 10 to 14. The height is
    // only kept from being empty; an odd one stays.
    if ((static_cast<int64_t>(rect->right) - rect->left) % 2 != 0) ++rect->right;
    if (rect->bottom < rect->top) std::swap(rect->top, rect->bottom);
    if (rect->bottom == rect->top) {
        if (rect->top > 2) {
            rect->top -= 2;
        } else {
            rect->bottom += 2;
        }
    }
}

int32_t OpREA::GetTestData(uint32_t** data, uint32_t* count) {
    if (data == nullptr || count == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *data = TestData;
    *count = TestDataCount;
    return S_OK;
}

int32_t OpREA::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Bypass) return 0;
    *Buffer->metadata = *Prev->Buffer->metadata;
    const BufferConfig& in = *Prev->Buffer->config;
    Fill(reinterpret_cast<const int16_t*>(Prev->Buffer->data), reinterpret_cast<int16_t*>(Buffer->data), in.Width,
         in.Height);
    return 0;
}

void OpREA::CheckPoints(int32_t inW, int32_t inH) {
    const int32_t pixels = OutWidth * OutHeight;
    const bool weighted = ArrangeMode == amWeighted;
    // Points beyond the input are matched to its first column and row, for every point of every
    // entry, also those an entry of more than four has.
    m_lists = false;
    for (int32_t i = 0; i < pixels; ++i) {
        const ArrangeEntry& e = ArrangeArray[i];
        const int32_t n = PointsOf(e);
        for (int32_t k = 0; k < n; ++k) {
            ArrangePoint& p = ArrangePoints[e.First + k];
            if (p.x < 0 || p.x >= inW) p.x = 0;
            if (p.y < 0 || p.y >= inH) p.y = 0;
            p.SrcIndex = p.x + inW * p.y;
        }
        m_lists = m_lists || (weighted && e.Valid && n > 4);
    }
    // No builder weighs a point above the whole pixel; held to it, four points over 16-bit values
    // keep the frame loop's sum within 32 bits.
    const auto weightOf = [](const ArrangePoint& p) { return std::min<int32_t>(p.Weight, FullWeight); };
    if (m_lists) {
        m_listStart.assign(static_cast<size_t>(pixels) + 1, 0);
        m_listTotal.assign(static_cast<size_t>(pixels), 0);
        m_listPoints.clear();
        for (int32_t i = 0; i < pixels; ++i) {
            const ArrangeEntry& e = ArrangeArray[i];
            m_listStart[static_cast<size_t>(i)] = static_cast<int32_t>(m_listPoints.size());
            if (!e.Valid) continue;
            const int32_t n = PointsOf(e);
            for (int32_t k = 0; k < n; ++k) {
                const ArrangePoint& p = ArrangePoints[e.First + k];
                m_listPoints.push_back(ListPoint{p.SrcIndex, weightOf(p)});
                m_listTotal[static_cast<size_t>(i)] += weightOf(p);
            }
        }
        m_listStart[static_cast<size_t>(pixels)] = static_cast<int32_t>(m_listPoints.size());
        PointsChecked = true;
        return;
    }
    // Sized like the last map, the vectors keep their room: a map of the same size allocates nothing.
    if (weighted) {
        m_weighted.assign(static_cast<size_t>(pixels), WeightedPixel{});
    } else {
        m_nearest.assign(static_cast<size_t>(pixels), -1);
    }
    for (int32_t i = 0; i < pixels; ++i) {
        const ArrangeEntry& e = ArrangeArray[i];
        const int32_t n = std::min(PointsOf(e), 4);
        if (!e.Valid || n == 0) continue;
        if (!weighted) {
            m_nearest[static_cast<size_t>(i)] = ArrangePoints[e.First].SrcIndex;
            continue;
        }
        WeightedPixel& packed = m_weighted[static_cast<size_t>(i)];
        for (int32_t k = 0; k < n; ++k) {
            const ArrangePoint& p = ArrangePoints[e.First + k];
            packed.src[k] = p.SrcIndex;
            packed.weight[k] = weightOf(p);
            packed.total += packed.weight[k];
        }
    }
    PointsChecked = true;
}

void OpREA::Fill(const int16_t* in, int16_t* out, int32_t inW, int32_t inH) {
    const int32_t outPixels = Buffer->config->Size;
    const bool mapFits = ArrangeArray != nullptr && OutWidth * OutHeight == outPixels;
    // A turn keeps the number of pixels, so equal counts mean that neither loop leaves its buffer.
    const bool turnFits = outPixels == inW * inH;
    switch (ArrangeMode) {
        case amNearest:
        case amWeighted:
            if (!mapFits) break;
            if (!PointsChecked) CheckPoints(inW, inH);
            ApplyMap(in, out);
            return;
        case amTurnLeft:
        case amTurnRight:
            if (!turnFits) break;
            QuarterTurn(in, out, inW, inH, ArrangeMode == amTurnLeft);
            return;
        case amHalfTurn:
            if (!turnFits) break;
            HalfTurn(in, out, inW, inH);
            return;
        default:
            break;
    }
    // Copy, and the fallback for a map that does not fit the buffer: never more than either holds.
    const int32_t bytes = std::min(Buffer->config->ImageSize, Prev->Buffer->config->ImageSize);
    if (bytes > 0) std::memcpy(out, in, static_cast<size_t>(bytes));
}

void OpREA::ApplyMap(const int16_t* in, int16_t* out) {
    int32_t left = 0, top = 0, right = OutWidth, bottom = OutHeight;
    if (Clipping) {
        left = std::max(left, ClipRect.left);
        top = std::max(top, ClipRect.top);
        right = std::min(right, ClipRect.right);
        bottom = std::min(bottom, ClipRect.bottom);
    }
    if (ArrangeMode == amNearest) {
        const int32_t* src = m_nearest.data();
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t i = y * OutWidth + left; i < y * OutWidth + right; ++i)
                out[i] = src[i] >= 0 ? in[src[i]] : InvalidValue;
        return;
    }
    if (m_lists) {
        ApplyLists(in, out, left, top, right, bottom);
        return;
    }
    const WeightedPixel* map = m_weighted.data();
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t i = y * OutWidth + left; i < y * OutWidth + right; ++i) {
            const WeightedPixel& p = map[i];
            const int32_t sum = p.weight[0] * in[p.src[0]] + p.weight[1] * in[p.src[1]] +
                                p.weight[2] * in[p.src[2]] + p.weight[3] * in[p.src[3]];
            out[i] = p.total > 0 ? static_cast<int16_t>(sum / p.total) : InvalidValue;
        }
    }
}

// The weighted mean over all points of each entry, in 64 bits: an entry may have up to 255 points.
void OpREA::ApplyLists(const int16_t* in, int16_t* out, int32_t left, int32_t top, int32_t right,
                       int32_t bottom) const {
    const int32_t* start = m_listStart.data();
    const ListPoint* points = m_listPoints.data();
    const int32_t* total = m_listTotal.data();
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t i = y * OutWidth + left; i < y * OutWidth + right; ++i) {
            int64_t sum = 0;
            for (int32_t k = start[i]; k < start[i + 1]; ++k)
                sum += static_cast<int64_t>(points[k].weight) * in[points[k].src];
            out[i] = total[i] > 0 ? static_cast<int16_t>(sum / total[i]) : InvalidValue;
        }
    }
}
