/*
 * Finds the hottest and coldest fully valid area of a set size in a 16-bit image with sliding
 * sums. Processing advances a state machine in which stages 1 to 3 search hot and 4 to 6 cold:
 * RowRuns sums along rows, Areas adds those runs down columns, and Evaluate picks the best mean
 * and calls back when its position has moved. Both searches share the same sum arrays, so one must
 * finish its three stages before the other starts. The methods that touch this state hold g_mtx.
 */
#include "OpSpot.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int16_t kInvalid = -32768;

// A pixel's share of a sum: its value when valid, 0 when invalid or excluded.
inline int32_t Share(int16_t v, uint8_t excluded) { return v != kInvalid && excluded == 0 ? v : 0; }
// Counting valid pixels beside the sum lets Evaluate reject an area that holds even one invalid or
// excluded pixel.
inline int32_t Counts(int16_t v, uint8_t excluded) { return v != kInvalid && excluded == 0 ? 1 : 0; }

}  // namespace

OpSpot::OpSpot(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global) : OpBase(prev, op, name, global) {}

int32_t OpSpot::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const int32_t result = OpBase::Init(&Prev->Buffer);
    // The arrays of the old geometry go, and with them the exclude areas.
    std::vector<int32_t>().swap(RowSums);
    // Swapping with an empty temporary gives the memory back, which clear() would not.
    std::vector<int64_t>().swap(BoxSums);
    std::vector<uint8_t>().swap(ExcludeMask);
    // MakeArrays does nothing while a mask exists, so the swaps must come first. Stage is kept: a
    // search resumed at stage 2 or 3 meets zeroed counts and reports nothing.
    if (HotEnabled || ColdEnabled) MakeArrays();
    return result;
}

// The sums and the mask take 25 bytes a pixel: they are made when a search or an exclude area
// first needs them, so that a chain that searches for no spot keeps none.
void OpSpot::MakeArrays() {
    // A second search switched on later must not wipe the exclude areas or the sums in progress.
    if (!ExcludeMask.empty() || Size <= 0) return;
    const auto n = static_cast<size_t>(Size);
    RowSums.assign(2 * n, 0);
    BoxSums.assign(2 * n, 0);
    ExcludeMask.assign(n, 0);
}

int32_t OpSpot::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (Stage == 0) return 0;
    if (Size <= FullRateSize && Global->FullRateMeasurement) {
        // Restarting at a first stage makes all passes work on the same frame. With both searches
        // on, NextStage leads from 3 to 4, so six runs cover hot and then cold.
        Stage = HotEnabled ? 1 : 4;
        const int stages = HotEnabled && ColdEnabled ? 6 : 3;
        for (int s = 0; s < stages; ++s) RunStage();
    } else {
        RunStage();
    }
    return 0;
}

void OpSpot::RunStage() {
    const bool hot = Stage <= 3;
    const tagSIZE area = hot ? HotSize : ColdSize;
    if (Fits(area)) {
        switch (Stage) {
            case 1:
            case 4: RowRuns(area); break;
            case 2:
            case 5: Areas(area); break;
            case 3:
            case 6: Evaluate(area, hot); break;
            default: break;
        }
    }
    // The stage advances even when the area does not fit, so an oversized hot area cannot hold up
    // the cold search.
    Stage = NextStage();
}

// With both searches on the cycle is 1 to 6 and back to 1; with only one it repeats its own three
// stages.
uint8_t OpSpot::NextStage() const {
    if (Stage == 3) return ColdEnabled ? 4 : (HotEnabled ? 1 : 0);
    if (Stage == 6) return HotEnabled ? 1 : (ColdEnabled ? 4 : 0);
    return static_cast<uint8_t>(Stage + 1);
}

void OpSpot::RowRuns(tagSIZE area) {
    const auto* pixels = reinterpret_cast<const int16_t*>(Buffer->data);
    const uint8_t* mask = ExcludeMask.data();
    // Geometry in locals: the stores below could alias the members as far as the compiler knows.
    const int32_t width = Width, height = Height, cx = area.cx;
    int32_t* sums = RowSums.data();
    int32_t* counts = sums + Size;
    for (int32_t j = 0; j < height; ++j) {
        const int32_t row = j * width;
        const int16_t* v = pixels + row;
        const uint8_t* m = mask + row;
        int32_t sum = 0;
        int32_t count = 0;
        for (int32_t i = 0; i < cx; ++i) {
            sum += Share(v[i], m[i]);
            count += Counts(v[i], m[i]);
        }
        sums[row] = sum;
        counts[row] = count;
        // Each step adds the pixel entering on the right and drops the one leaving on the left.
        // With cx 3 and the row 5, invalid, 7, 9 the sums are 12 and 16, both with count 2.
        // Positions past width - cx are not written, and the later passes do not read them.
        for (int32_t i = 1; i <= width - cx; ++i) {
            sum += Share(v[i + cx - 1], m[i + cx - 1]) - Share(v[i - 1], m[i - 1]);
            count += Counts(v[i + cx - 1], m[i + cx - 1]) - Counts(v[i - 1], m[i - 1]);
            sums[row + i] = sum;
            counts[row + i] = count;
        }
    }
}

void OpSpot::Areas(tagSIZE area) {
    const int32_t columns = Width - area.cx + 1;
    const int32_t cy = area.cy;
    // Sums and counts are treated alike: the second half of each array is one more pass.
    for (int half = 0; half < 2; ++half) {
        const int32_t* runs = RowSums.data() + half * Size;
        int64_t* boxes = BoxSums.data() + half * Size;
        // The first row of boxes is accumulated in place, so what an earlier search left there has
        // to go.
        std::fill(boxes, boxes + columns, 0);
        for (int32_t r = 0; r < cy; ++r) {
            const int32_t* run = runs + r * Width;
            for (int32_t i = 0; i < columns; ++i) boxes[i] += run[i];
        }
        // Each further box row comes from the one above: with cy 2, row 1 is row 0 plus run row 2
        // minus run row 0. The cost per position therefore does not depend on the area's height.
        for (int32_t j = cy; j < Height; ++j) {
            const int64_t* above = boxes + (j - cy) * Width;
            int64_t* box = boxes + (j - cy + 1) * Width;
            const int32_t* entering = runs + j * Width;
            const int32_t* leaving = runs + (j - cy) * Width;
            for (int32_t i = 0; i < columns; ++i) box[i] = above[i] + entering[i] - leaving[i];
        }
    }
}

void OpSpot::Evaluate(tagSIZE area, bool hot) {
    const int64_t* sums = BoxSums.data();
    const int64_t* counts = sums + Size;
    const int64_t full = static_cast<int64_t>(area.cx) * area.cy;
    bool found = false;
    tagPOINT best{0, 0};
    int64_t bestMean = 0;
    // The mean truncates toward zero and never falls as the sum grows, so only an area whose sum
    // beats the best one's can have a better mean: the division is left for those.
    int64_t bestSum = hot ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    for (int32_t j = 0; j <= Height - area.cy; ++j) {
        for (int32_t i = 0; i <= Width - area.cx; ++i) {
            const int32_t k = j * Width + i;
            const int64_t sum = sums[k];
            // Only areas whose pixels all count are compared, so every mean has the same divisor
            // and sums can stand in for means.
            if (counts[k] != full || (hot ? sum <= bestSum : sum >= bestSum)) continue;
            const int64_t mean = sum / full;
            // The limits apply to the area's mean, not to single pixels. A mean outside them
            // leaves bestSum alone, so it cannot hide a later area that qualifies.
            if (mean < SpotTempLow || mean > SpotTempHigh) continue;
            // Equal means keep the first area in row order: with 4 pixels, sums 41 and 43 both
            // give 10.
            if (found && (hot ? mean <= bestMean : mean >= bestMean)) continue;
            found = true;
            best = {i, j};
            bestMean = mean;
            bestSum = sum;
        }
    }
    if (!found) return;
    // The centre is reported, not the corner; for an even size it is the right or lower of the
    // middle two, so left 10 with cx 4 gives 12.
    const tagPOINT spot{best.x + area.cx / 2, best.y + area.cy / 2};
    tagPOINT& last = hot ? HotSpot : ColdSpot;
    if (spot.x == last.x && spot.y == last.y) return;
    // The position is remembered only when a callback receives it. The callback runs while
    // Processing holds g_mtx.
    if (hot && OnHotspot != nullptr) {
        last = spot;
        OnHotspot(Global->ImgIndex, spot.x, spot.y);
    } else if (!hot && OnColdspot != nullptr) {
        last = spot;
        OnColdspot(Global->ImgIndex, spot.x, spot.y);
    }
}

int32_t OpSpot::SetHotSpotPickerSize(tagSIZE size) {
    if (size.cx < 0 || size.cy < 0) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    HotSize = size;
    HotEnabled = size.cx != 0 && size.cy != 0;
    if (HotEnabled) MakeArrays();
    if (HotEnabled) {
        // A cold search already under way is left to finish; the hot one follows after stage 6.
        if (Stage == 0) Stage = 1;
    } else if (!ColdEnabled) {
        Stage = 0;
    } else if (Stage <= 3) {
        Stage = 4;
    }
    return S_OK;
}

int32_t OpSpot::SetColdSpotPickerSize(tagSIZE size) {
    if (size.cx < 0 || size.cy < 0) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    ColdSize = size;
    ColdEnabled = size.cx != 0 && size.cy != 0;
    if (ColdEnabled) MakeArrays();
    if (HotEnabled || ColdEnabled) {
        if (Stage == 0) Stage = 4;
        // Switching cold off in the middle of its stages hands over to the hot search from its
        // first pass.
        if (!ColdEnabled && Stage > 3) Stage = 1;
    } else {
        Stage = 0;
    }
    return S_OK;
}

int32_t OpSpot::GetHotSpotPickerSize(tagSIZE* size) {
    if (size == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *size = HotSize;
    return S_OK;
}

int32_t OpSpot::GetColdSpotPickerSize(tagSIZE* size) {
    if (size == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *size = ColdSize;
    return S_OK;
}

int32_t OpSpot::SetSpotExcludeAreas(int32_t count, const tagRECT* rects) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // The new list replaces the old one. Clearing comes before the checks, so a refused call drops
    // the earlier areas too.
    std::fill(ExcludeMask.begin(), ExcludeMask.end(), 0);
    if (count == 0) return S_OK;
    if (rects == nullptr) return E_POINTER;
    if (count < 0) return E_INVALIDARG;
    MakeArrays();
    if (ExcludeMask.empty()) return S_OK;
    for (int32_t r = 0; r < count; ++r) {
        const int32_t left = std::max(rects[r].left, 0);
        // Right and bottom are inclusive, hence Width - 1: at width 320, columns 310 to 400 become
        // 310 to 319. A rectangle wholly outside or reversed marks nothing.
        const int32_t right = std::min(rects[r].right, Width - 1);
        const int32_t top = std::max(rects[r].top, 0);
        const int32_t bottom = std::min(rects[r].bottom, Height - 1);
        for (int32_t y = top; y <= bottom; ++y)
            for (int32_t x = left; x <= right; ++x) ExcludeMask[static_cast<size_t>(y) * Width + x] = 1;
    }
    return S_OK;
}

int32_t OpSpot::SetRelativeTemps(float low, float high, TUseRelativeTemps use) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    // A bound whose flag is not set opens to the int32 extreme, so each call sets both bounds
    // anew.
    SpotTempLow = use & urtSpotLow ? static_cast<int16_t>(ToINTCond(low)) : std::numeric_limits<int32_t>::min();
    SpotTempHigh = use & urtSpotHigh ? static_cast<int16_t>(ToINTCond(high)) : std::numeric_limits<int32_t>::max();
    return S_OK;
}

int32_t OpSpot::SetCallback_OnHotspot(fpOnHotspot callback) { return SetCallback(callback, &OnHotspot); }

int32_t OpSpot::SetCallback_OnColdspot(fpOnColdspot callback) { return SetCallback(callback, &OnColdspot); }
