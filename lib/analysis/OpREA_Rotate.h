// Rotation by any angle: quarter and half turns without a map, every other angle into the
// bounding rectangle of the rotated image, sampled at 10 x 10 points per pixel.
#ifndef IMGPROC_OPREA_ROTATE_H
#define IMGPROC_OPREA_ROTATE_H

#include "OpREA.h"

class OpREA_Rotate : public OpREA {
public:
    using OpREA::OpREA;

    int32_t Init(OpBase* prev) override;

    // Stores the clip rectangle and picks the sampling for its area. The rectangle is in this
    // operation's output coordinates, so it travels further up only while the rotation passes its
    // parent's buffer on unchanged; while it turns, the operations before it are told to compute
    // everything (so that no rectangle forwarded earlier outlives the neutral rotation).
    void SetClipRect(tagRECT rect, bool set, bool propagate) override;

    // An angle that is not finite is refused with E_INVALIDARG. A changed angle replaces the map
    // at once when the output keeps its size; otherwise it takes effect at the next Init.
    int32_t SetRotateAngle(double radians);
    int32_t GetRotateAngle(double* radians);

    // Builds the rotation map for a w x h input (under g_mtx; nothing when either is 0).
    void Rotate(int32_t w, int32_t h);

    double RotateAngle = 0.0;

private:
    // The output rectangle of the rotated image in the rotated frame, and how it is filled: a copy
    // or turn without a map, or amNearest for a map (which may sample with weights).
    static void Bounds(double angle, int32_t w, int32_t h, tagRECT* rect, int32_t* mode);
    int32_t SamplingPoints(int32_t w, int32_t h) const;
};

#endif
