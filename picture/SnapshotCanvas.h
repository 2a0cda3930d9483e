// A canvas without a window: composes the picture the viewer window would show (the image scaled
// to fill the view, green texts drawn with the viewer's bitmap font) in memory, for a PNG file.
#ifndef IMGPROC_PICTURE_SNAPSHOTCANVAS_H
#define IMGPROC_PICTURE_SNAPSHOTCANVAS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Canvas.h"

namespace vizor {

class SnapshotCanvas : public Canvas {
public:
    SnapshotCanvas(uint32_t width, uint32_t height);

    void draw(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) override;

    // True once a picture was drawn.
    bool hasPicture() const { return m_drawn; }
    // The last picture, viewWidth x viewHeight RGB pixels, top row first.
    const std::vector<uint8_t>& picture() const { return m_picture; }
    // The last picture as PNG bytes; false when there is none or it cannot be encoded.
    bool encodePng(std::vector<uint8_t>* png) const;

private:
    void drawImage(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels);
    void drawText(const Text& t);

    std::vector<uint8_t> m_picture;
    bool m_drawn = false;
};

}  // namespace vizor

#endif
