// Cuts a rectangle out of the image at full resolution and tells the operations before it that
// only this rectangle is needed (their clip rectangle).
#ifndef IMGPROC_OPREA_ZOOM_H
#define IMGPROC_OPREA_ZOOM_H

#include "OpREA.h"

class OpREA_Zoom : public OpREA {
public:
    using OpREA::OpREA;

    int32_t Init(OpBase* prev) override;
    // Applies the map; a rectangle moved by the setter is sent up the chain after the frame and
    // used from the next one, when the operations before it compute the new region.
    int32_t Processing() override;

    // Negative coordinates are refused with E_INVALIDARG; reversed ones are put in order. A
    // rectangle of the current output size takes effect at the next frame, any other at the next
    // Init.
    int32_t SetZoomRect(tagRECT rect);
    int32_t GetZoomRect(tagRECT* rect);

    // Builds the zoom map for a w x h input (under g_mtx) and returns the rectangle it cuts out.
    tagRECT Zoom(int32_t w, int32_t h);

    tagRECT ZoomRect{0, 0, 0, 0};

private:
    // The rectangle limited to a w x h input and fixed up.
    tagRECT Limited(int32_t w, int32_t h) const;
    bool Empty() const { return ZoomRect.left == ZoomRect.right || ZoomRect.top == ZoomRect.bottom; }

    bool m_moved = false;
};

#endif
