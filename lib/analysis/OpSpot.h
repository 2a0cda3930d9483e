// Hot and cold spot search on the temperature image: the hottest and the coldest area of a given
// size by running sums (row runs, areas, evaluation), one stage per frame unless the image is small
// and measured at the full rate. Works in place: the parent's buffer is published unchanged.
#ifndef IMGPROC_OPSPOT_H
#define IMGPROC_OPSPOT_H

#include <vector>

#include "OpBase.h"
#include "OpT2Cl.h"

typedef void (*fpOnHotspot)(uint16_t ImgIndex, int32_t x, int32_t y);
typedef void (*fpOnColdspot)(uint16_t ImgIndex, int32_t x, int32_t y);

class OpSpot : public OpBase {
public:
    // Images up to this many pixels are searched completely within one frame at full rate.
    static constexpr int32_t FullRateSize = 49999;

    OpSpot(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    // A zero value switches the search off; a negative one is refused with E_INVALIDARG.
    int32_t SetHotSpotPickerSize(tagSIZE size);
    int32_t SetColdSpotPickerSize(tagSIZE size);
    int32_t GetHotSpotPickerSize(tagSIZE* size);
    int32_t GetColdSpotPickerSize(tagSIZE* size);
    // Inclusive rectangles, clipped to the image; forgotten when the chain is re-initialised.
    int32_t SetSpotExcludeAreas(int32_t count, const tagRECT* rects);
    int32_t SetRelativeTemps(float low, float high, TUseRelativeTemps use);
    int32_t SetCallback_OnHotspot(fpOnHotspot callback);
    int32_t SetCallback_OnColdspot(fpOnColdspot callback);

    // Per position j * Width + i: run (area) sums in the first half, valid counts in the second.
    // Area sums are 64-bit: an area of more than 65536 pixels can overflow 32 bits. All three
    // arrays are empty until a search is switched on or an exclude area is set.
    std::vector<int32_t> RowSums;
    std::vector<int64_t> BoxSums;
    std::vector<uint8_t> ExcludeMask;
    uint8_t Stage = 0;
    bool HotEnabled = false;
    bool ColdEnabled = false;
    tagSIZE HotSize{0, 0};
    tagSIZE ColdSize{0, 0};
    tagPOINT HotSpot{0, 0};
    tagPOINT ColdSpot{0, 0};
    fpOnHotspot OnHotspot = nullptr;
    fpOnColdspot OnColdspot = nullptr;
    int32_t SpotTempLow = -32768;
    int32_t SpotTempHigh = 32767;

private:
    void MakeArrays();
    void RunStage();
    void RowRuns(tagSIZE area);
    void Areas(tagSIZE area);
    void Evaluate(tagSIZE area, bool hot);
    uint8_t NextStage() const;
    // Whether an area of this size fits into the image at all (a size that is switched off never
    // reaches a stage; the test keeps the passes inside the arrays all the same).
    bool Fits(tagSIZE area) const { return area.cx > 0 && area.cy > 0 && area.cx <= Width && area.cy <= Height; }
};

#endif
