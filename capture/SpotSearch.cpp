/*
 * Passes the settings of the hot and cold spot search to a stage of the chain and keeps the spots
 * it reports. A setting is checked first, then given to the stage, and then Forget drops the spots
 * found under the old one. Found stores a reported position and Measure works out its temperature
 * from a picture's codes, so Measure comes after the reports of that picture.
 */
#include "SpotSearch.h"

#include <algorithm>
#include <cmath>

#include "Describe.h"

namespace {

// NaN means no bound and passes; an infinity is refused.
bool IsBound(float v) { return std::isnan(v) || std::isfinite(v); }

}  // namespace

int SpotSearch::SetSize(uint32_t size, uint32_t width, uint32_t height, std::string* why) {
    // The square must fit both ways: 288 is the largest size in a 384 x 288 picture. Size 0 passes
    // and means no search.
    if (size > std::min(width, height)) {
        *why = "spot size " + std::to_string(size) + " does not fit into the " + SizeText(width, height) +
               " picture (1 to " + std::to_string(std::min(width, height)) + ", or 0 for no search)";
        return TCAP_E_INVALIDARG;
    }
    const tagSIZE square{static_cast<int32_t>(size), static_cast<int32_t>(size)};
    if (m_stage->SetHotSpotPickerSize(square) != S_OK || m_stage->SetColdSpotPickerSize(square) != S_OK) {
        *why = "the spot search refused size " + std::to_string(size);
        return TCAP_E_FAIL;
    }
    // MeanAround averages over a square of this size, so it has to match what the stage took.
    m_size = size;
    Forget();
    return TCAP_OK;
}

int SpotSearch::SetWindow(float low, float high, std::string* why) {
    // A comparison with NaN is false, so a window with one open end passes, while equal bounds are
    // refused.
    if (!IsBound(low) || !IsBound(high) || low >= high) {
        *why = "spot window " + Number(low) + " to " + Number(high) +
               " is not a temperature window (low below high; NaN: no bound)";
        return TCAP_E_INVALIDARG;
    }
    // With low NaN and high 40 only urtSpotHigh is set, so the NaN is not marked as a bound in
    // use.
    const TUseRelativeTemps use = static_cast<TUseRelativeTemps>((std::isnan(low) ? 0 : urtSpotLow) |
                                                                 (std::isnan(high) ? 0 : urtSpotHigh));
    m_stage->SetRelativeTemps(low, high, use);
    Forget();
    return TCAP_OK;
}

int SpotSearch::SetExcludes(const tcap_rect* rects, int32_t count, uint32_t width, uint32_t height,
                            std::string* why) {
    if (count < 0 || count > MaxExcludes || (count > 0 && rects == nullptr)) {
        *why = "spot excludes: " + std::to_string(count) + " rectangles" + (rects == nullptr ? " at NULL" : "") +
               " (0 to " + std::to_string(MaxExcludes) + ")";
        return TCAP_E_INVALIDARG;
    }
    // The whole list is checked before m_excludes changes, so a refused one leaves the old list in
    // force.
    for (int32_t i = 0; i < count; ++i)
        if (!RectInside(rects[i], width, height)) {
            *why = "spot exclude " + RectText(rects[i]) + " is not inside the " + SizeText(width, height) + " picture";
            return TCAP_E_INVALIDARG;
        }
    // Kept with right and bottom exclusive, for Restart to give to the stage again.
    m_excludes.assign(rects, rects + count);
    ApplyExcludes();
    Forget();
    return TCAP_OK;
}

// The stage's rectangles include their right column and bottom row.
void SpotSearch::ApplyExcludes() {
    std::vector<tagRECT> inclusive;
    // Columns 10 to 20 with 20 exclusive become 10 to 19.
    for (const tcap_rect& r : m_excludes) inclusive.push_back(tagRECT{r.left, r.top, r.right - 1, r.bottom - 1});
    m_stage->SetSpotExcludeAreas(static_cast<int32_t>(inclusive.size()), inclusive.data());
}

void SpotSearch::Restart() {
    ApplyExcludes();
    Forget();
}

// The stage reports a spot only where it differs from the last: a position it can never find
// makes the next spot a report again.
void SpotSearch::Forget() {
    {
        CAutoGuard<MUTEX_TYPE> guard(m_stage->g_mtx);
        m_stage->HotSpot = tagPOINT{-1, -1};
        m_stage->ColdSpot = tagPOINT{-1, -1};
    }
    // With found back at 0, Measure gives NaN until the next report.
    m_hot = tcap_spot{};
    m_cold = tcap_spot{};
}

void SpotSearch::Found(bool hot, int32_t x, int32_t y) {
    tcap_spot& spot = hot ? m_hot : m_cold;
    spot.found = 1;
    spot.x = x;
    spot.y = y;
}

void SpotSearch::Measure(const int16_t* codes, uint32_t width, uint32_t height, const TemperatureCodes& table) {
    // The stage is silent while a spot stays put, so the kept position is measured again on each
    // call.
    for (tcap_spot* spot : {&m_hot, &m_cold})
        spot->celsius = spot->found != 0 ? MeanAround(*spot, codes, width, height, table) : NAN;
}

// The mean of the square the stage found: the spot is its corner plus half its size.
float SpotSearch::MeanAround(const tcap_spot& spot, const int16_t* codes, uint32_t width, uint32_t height,
                             const TemperatureCodes& table) const {
    // Signed, since the square may begin outside the picture: size 5 at x = 1 begins at -1, and
    // the loop takes columns 0 to 3.
    const int64_t left = spot.x - static_cast<int64_t>(m_size / 2), top = spot.y - static_cast<int64_t>(m_size / 2);
    double sum = 0.0;
    int64_t count = 0;
    for (int64_t y = std::max<int64_t>(top, 0); y < std::min<int64_t>(top + m_size, height); ++y)
        for (int64_t x = std::max<int64_t>(left, 0); x < std::min<int64_t>(left + m_size, width); ++x) {
            const float t = table.Celsius(codes[y * width + x]);
            // A single NaN would make the whole sum NaN, so codes without a temperature are left
            // out.
            if (std::isnan(t)) continue;
            sum += t;
            ++count;
        }
    // Size 0, or a square without one usable code, gives NaN instead of a division by zero.
    return count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : NAN;
}
