// Radial distortion correction with the one-parameter model 1 + k r^2 about the image centre,
// scaled so that the corrected picture still fills the frame. With k = 0 it passes its parent's
// buffer on.
#ifndef IMGPROC_OPREA_RADDISTCORR_H
#define IMGPROC_OPREA_RADDISTCORR_H

#include "OpREA.h"

class OpREA_RadDistCorr : public OpREA {
public:
    using OpREA::OpREA;

    int32_t Init(OpBase* prev) override;

    // A changed k replaces the map at once when the operation has one; from k = 0 it takes
    // effect at the next Init. A k that is not finite, or that folds the image of the current
    // size, is refused with E_INVALIDARG and the old one kept.
    int32_t SetRadialDistortionCorrFact1(double k);
    int32_t GetRadialDistortionCorrFact1(double* k);

    // True when k is not finite or would fold a w x h image (the model is then not one to one).
    static bool Folds(double k, int32_t w, int32_t h);

    // Builds the distortion map for a w x h image (under g_mtx).
    void RadialDistortionCorrection(int32_t w, int32_t h);
    double L(double r) const;
    double Radius(int32_t x, int32_t y) const;
    double CorrX(int32_t x, int32_t y, double scale, bool clamp) const;
    double CorrY(int32_t x, int32_t y, double scale, bool clamp) const;

    int32_t CenterX = 0;
    int32_t CenterY = 0;
    double RadialDistortionCorrFact1 = 0.0;

private:
    // Source column and row of one output pixel into its bilinear neighbours.
    void SetPoints(ArrangeEntry& e, double xs, double ys);

    int32_t m_w = 0;
    int32_t m_h = 0;
};

#endif
