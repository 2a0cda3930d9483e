#include "OpREA_RadDistCorr.h"

#include <cmath>

namespace {

constexpr int32_t kWeightedLimit = 40000;  // pixels up to which four points per pixel are used

uint16_t Nearest(double v) { return static_cast<uint16_t>(v * 10000.0 + 0.5); }

}  // namespace

int32_t OpREA_RadDistCorr::Init(OpBase*) {
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        int32_t w = 0, h = 0;
        TakeParentSize(&w, &h);
        // Without distortion the frames pass unchanged, so the parent's buffer is published as it is.
        if (w == 0 || h == 0 || RadialDistortionCorrFact1 == 0.0 || Folds(RadialDistortionCorrFact1, w, h)) {
            AdoptParentBuffer();
        } else {
            RadialDistortionCorrection(w, h);
            CreateOwnBuffer(ipdtEnergy);
        }
    }
    return Reinit();
}

int32_t OpREA_RadDistCorr::SetRadialDistortionCorrFact1(double k) {
    if (!std::isfinite(k)) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    if (k == RadialDistortionCorrFact1) return S_OK;
    const bool sized = MapInW > 0 && MapInH > 0;
    if (sized && Folds(k, MapInW, MapInH)) return E_INVALIDARG;
    RadialDistortionCorrFact1 = k;
    // The output keeps the input's size, so a built map can take the new k at the next frame;
    // a distortion that the operation passes frames by for comes with the next Init.
    if (sized && !Bypass) RadialDistortionCorrection(MapInW, MapInH);
    return S_OK;
}

int32_t OpREA_RadDistCorr::GetRadialDistortionCorrFact1(double* k) { return GetDouble(k, &RadialDistortionCorrFact1); }

bool OpREA_RadDistCorr::Folds(double k, int32_t w, int32_t h) {
    if (!std::isfinite(k)) return true;
    const double cx = w / 2;
    const double cy = h / 2;
    const double r2 = cx * cx + cy * cy;
    // Beyond this the scale underflows and the positions lose all precision.
    if (!(std::fabs(k) * r2 < 1e12)) return true;
    // The radial map r -> r (1 + k r^2) grows with r only while 1 + 3 k r^2 > 0.
    return k < 0 && 1.0 + 3.0 * k * r2 <= 0.0;
}

double OpREA_RadDistCorr::L(double r) const { return 1.0 + RadialDistortionCorrFact1 * r * r; }

double OpREA_RadDistCorr::Radius(int32_t x, int32_t y) const {
    const double dx = x - CenterX;
    const double dy = y - CenterY;
    return std::sqrt(dx * dx + dy * dy);
}

double OpREA_RadDistCorr::CorrX(int32_t x, int32_t y, double scale, bool clamp) const {
    const double v = CenterX + scale * (x - CenterX) * L(Radius(x, y));
    // Clamped to the last column itself, so that the right neighbour is never outside the image.
    return clamp ? std::fmin(std::fmax(v, 0.0), m_w - 1.0) : v;
}

double OpREA_RadDistCorr::CorrY(int32_t x, int32_t y, double scale, bool clamp) const {
    const double v = CenterY + scale * (y - CenterY) * L(Radius(x, y));
    return clamp ? std::fmin(std::fmax(v, 0.0), m_h - 1.0) : v;
}

void OpREA_RadDistCorr::RadialDistortionCorrection(int32_t w, int32_t h) {
    m_w = w;
    m_h = h;
    CenterX = w / 2;
    CenterY = h / 2;
    const double k = RadialDistortionCorrFact1;
    if (k == 0.0 || Folds(k, w, h)) {
        CreateArrangeFixedArray(w, h, 1);
        return;
    }
    const bool weighted = static_cast<int64_t>(w) * h <= kWeightedLimit;
    CreateArrangeFixedArray(w, h, weighted ? 4 : 1);
    ArrangeMode = weighted ? amWeighted : amNearest;
    const bool inward = k < 0;
    const double e = CorrX(0, inward ? CenterY : 0, 1.0, false);
    const double f = CorrY(inward ? CenterX : 0, 0, 1.0, false);
    // A centre of 0 (a single column or row) has nothing to scale.
    const double sx = CenterX != e ? CenterX / (CenterX - e) : 1.0;
    const double sy = CenterY != f ? CenterY / (CenterY - f) : 1.0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) SetPoints(ArrangeArray[y * w + x], CorrX(x, y, sx, true), CorrY(x, y, sy, true));
}

void OpREA_RadDistCorr::SetPoints(ArrangeEntry& e, double xs, double ys) {
    const auto x0 = static_cast<int32_t>(xs);
    const auto y0 = static_cast<int32_t>(ys);
    const double fx = xs - x0;
    const double fy = ys - y0;
    // On the last column or row the fraction is 0, so the clamped neighbour weighs nothing.
    const int32_t x1 = x0 + 1 < m_w ? x0 + 1 : x0;
    const int32_t y1 = y0 + 1 < m_h ? y0 + 1 : y0;
    const int32_t xs4[4] = {x0, x1, x0, x1};
    const int32_t ys4[4] = {y0, y0, y1, y1};
    const uint16_t weights[4] = {Nearest((1 - fx) * (1 - fy)), Nearest(fx * (1 - fy)), Nearest((1 - fx) * fy),
                                 Nearest(fx * fy)};
    auto point = [&](int n) {
        return ArrangePoint{static_cast<int16_t>(xs4[n]), static_cast<int16_t>(ys4[n]), xs4[n] + m_w * ys4[n],
                            weights[n]};
    };
    e.Valid = true;
    if (PointsPerPixel == 4) {
        for (int n = 0; n < 4; ++n) ArrangePoints[e.First + n] = point(n);
        e.Count = 4;
        return;
    }
    int best = 0;
    for (int n = 1; n < 4; ++n)
        if (weights[n] > weights[best]) best = n;
    ArrangePoints[e.First] = point(best);
    e.Count = 1;
}
