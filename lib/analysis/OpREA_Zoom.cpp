/*
 * Cuts the zoom rectangle out of the parent's image through an index map and sends the same
 * rectangle up the chain as clip rectangle. SetZoomRect only stores the rectangle and flags a
 * move; Init or Processing then rebuilds the map under g_mtx. Both send the clip rectangle after
 * the lock is released.
 */
#include "OpREA_Zoom.h"

#include <algorithm>

int32_t OpREA_Zoom::Init(OpBase*) {
    tagRECT clip{-1, -1, -1, -1};
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        int32_t w = 0, h = 0;
        TakeParentSize(&w, &h);
        m_moved = false;
        if (Empty() || w == 0 || h == 0) {
            AdoptParentBuffer();
        } else {
            clip = Zoom(w, h);
            CreateOwnBuffer(ipdtEnergy);
        }
    }
    // Sent without this operation's lock: the ancestors may rebuild their own maps for it. An
    // empty zoom clears the rectangle of an earlier one.
    if (Prev != nullptr) Prev->SetClipRect(clip, true, true);
    return Reinit();
}

int32_t OpREA_Zoom::Processing() {
    // The current frame still goes through the old map, because its input was computed for the old
    // region.
    const int32_t result = OpREA::Processing();
    tagRECT clip{};
    bool moved = false;
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        // Taken and cleared under the lock, so each move is handled once.
        std::swap(moved, m_moved);
        if (moved) clip = Zoom(MapInW, MapInH);
    }
    if (moved && Prev != nullptr) Prev->SetClipRect(clip, true, true);
    return result;
}

tagRECT OpREA_Zoom::Limited(int32_t w, int32_t h) const {
    tagRECT r{std::min(ZoomRect.left, w), std::min(ZoomRect.top, h), std::min(ZoomRect.right, w),
              std::min(ZoomRect.bottom, h)};
    AdjustRect(&r);
    return r;
}

tagRECT OpREA_Zoom::Zoom(int32_t w, int32_t h) {
    const tagRECT r = Limited(w, h);
    const int32_t width = r.right - r.left;
    const int32_t height = r.bottom - r.top;
    CreateArrangeFixedArray(width, height, 1);
    CreateRectanglePoints(w, h, r.left, r.top, width, height, 0, 0);
    return r;
}

int32_t OpREA_Zoom::SetZoomRect(tagRECT rect) {
    if (rect.left < 0 || rect.top < 0 || rect.right < 0 || rect.bottom < 0) return E_INVALIDARG;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const tagRECT& z = ZoomRect;
    if (rect.left == z.left && rect.top == z.top && rect.right == z.right && rect.bottom == z.bottom) return S_OK;
    ZoomRect = rect;
    if (Bypass || Empty() || MapInW == 0 || MapInH == 0) return S_OK;
    const tagRECT r = Limited(MapInW, MapInH);
    // Only the position may change here: 100 x 80 moved from left 10 to 30 keeps the output size
    // and sets the flag, while 120 x 80 clears it, also for a move still pending.
    m_moved = r.right - r.left == BufW && r.bottom - r.top == BufH;
    return S_OK;
}

int32_t OpREA_Zoom::GetZoomRect(tagRECT* rect) {
    if (rect == nullptr) return E_POINTER;
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *rect = ZoomRect;
    return S_OK;
}
