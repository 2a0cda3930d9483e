/*
 * Turns an angle and an input size into an output rectangle and a fill mode, and builds a sampling
 * map only when the angle is not a quarter, half or full turn. Init sizes the buffer from that
 * result. Later changes of angle or clip area rebuild in place only if the rectangle still matches
 * the buffer's size; otherwise the running setup stays until the next Init.
 */
#include "OpREA_Rotate.h"

#include <cmath>

namespace {

constexpr int64_t kWeightedLimit = 40000;  // area below which four points per pixel are used
constexpr tagRECT kNoClip{-1, -1, -1, -1};

}  // namespace

int32_t OpREA_Rotate::Init(OpBase*) {
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        int32_t w = 0, h = 0;
        TakeParentSize(&w, &h);
        if (RotateAngle == 0.0 || w == 0 || h == 0) {
            AdoptParentBuffer();
        } else {
            // Must come before CreateOwnBuffer, which takes its size from what Rotate sets up.
            Rotate(w, h);
            CreateOwnBuffer(ipdtEnergy);
        }
    }
    return Reinit();
}

void OpREA_Rotate::Bounds(double angle, int32_t w, int32_t h, tagRECT* rect, int32_t* mode) {
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    *rect = tagRECT{0, 0, w, h};
    *mode = amCopy;
    // Exact comparison works here because sine and cosine round to exactly 1 or -1 very close to
    // these angles.
    if (c == 1.0) return;
    *mode = amNearest;
    if (c == -1.0) {
        *mode = amHalfTurn;
        return;
    }
    if (s == -1.0 || s == 1.0) {
        *mode = s == 1.0 ? amTurnLeft : amTurnRight;
        *rect = tagRECT{0, 0, h, w};
        return;
    }
    // The corners' truncated extremes in the rotated frame; AdjustRect orders them, which makes
    // the same two formulas hold in every quadrant.
    if (c * s > 0) {
        *rect = tagRECT{0, -static_cast<int32_t>(s * w), static_cast<int32_t>(c * w + s * h),
                        static_cast<int32_t>(c * h)};
    } else {
        *rect = tagRECT{static_cast<int32_t>(s * h), 0, static_cast<int32_t>(c * w),
                        static_cast<int32_t>(c * h - s * w)};
    }
    // With sine 0.6, cosine 0.8 and a 101 x 51 input the rectangle is 0, -60, 111, 40; the width
    // 111 becomes 112 here and the height stays 100.
    AdjustRect(rect);
}

int32_t OpREA_Rotate::SamplingPoints(int32_t w, int32_t h) const {
    // Widened to 64 bits before multiplying, so a large area cannot overflow. A 200 x 200 clip is
    // exactly 40000 and still gets four points, 201 x 200 gets one.
    const int64_t area = Clipping ? static_cast<int64_t>(ClipRect.right - ClipRect.left) * (ClipRect.bottom - ClipRect.top)
                                  : static_cast<int64_t>(w) * h;
    return area <= kWeightedLimit ? 4 : 1;
}

void OpREA_Rotate::Rotate(int32_t w, int32_t h) {
    if (w == 0 || h == 0) return;
    tagRECT r;
    int32_t mode;
    Bounds(RotateAngle, w, h, &r, &mode);
    if (mode != amNearest) {
        OutWidth = r.right - r.left;
        OutHeight = r.bottom - r.top;
        ArrangeMode = mode;
        return;
    }
    const int32_t width = r.right - r.left;
    const int32_t height = r.bottom - r.top;
    CreateArrangeFixedArray(width, height, SamplingPoints(w, h));
    CreateRotatedRectanglePoints(w, h, r.left, r.top, width, height, RotateAngle, 0, 0);
}

int32_t OpREA_Rotate::SetRotateAngle(double radians) {
    if (!std::isfinite(radians)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (radians == RotateAngle) return S_OK;
    RotateAngle = radians;
    // The new angle is already stored, so the next Init picks it up in these cases.
    if (Bypass || MapInW == 0 || MapInH == 0 || radians == 0.0) return S_OK;
    tagRECT r;
    int32_t mode;
    Bounds(radians, MapInW, MapInH, &r, &mode);
    if (r.right - r.left == BufW && r.bottom - r.top == BufH) Rotate(MapInW, MapInH);
    return S_OK;
}

int32_t OpREA_Rotate::GetRotateAngle(double* radians) { return GetDouble(radians, &RotateAngle); }

void OpREA_Rotate::SetClipRect(tagRECT rect, bool set, bool propagate) {
    bool passOn = false;
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        OpBase::SetClipRect(rect, set, false);
        passOn = Bypass;
        const bool mapped = ArrangeMode == amNearest || ArrangeMode == amWeighted;
        // The output size does not depend on the clip area, only the sampling does.
        if (!Bypass && mapped && MapInW > 0 && SamplingPoints(MapInW, MapInH) != PointsPerPixel) {
            tagRECT r;
            int32_t mode;
            // RotateAngle may be waiting for the next Init with another output size, hence the
            // size check before rebuilding.
            Bounds(RotateAngle, MapInW, MapInH, &r, &mode);
            if (r.right - r.left == BufW && r.bottom - r.top == BufH) Rotate(MapInW, MapInH);
        }
    }
    // While the rotation turns, the operations before it compute their whole image, also when
    // they were given a rectangle while it was neutral.
    if (propagate && Prev != nullptr) Prev->SetClipRect(passOn ? rect : kNoClip, true, true);
}
