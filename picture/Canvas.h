// What the viewer draws on: a coloured image that fills the view, with up to 10 green overlay
// texts at view positions (origin at the lower left corner).
#ifndef IMGPROC_PICTURE_CANVAS_H
#define IMGPROC_PICTURE_CANVAS_H

#include <cstdint>

namespace vizor {

class Canvas {
public:
    static constexpr int MaxTexts = 10;
    static constexpr int TextLength = 256;

    struct Text {
        char text[TextLength];
        uint32_t x;
        uint32_t y;
    };

    virtual ~Canvas() = default;

    void clearText() { m_textCount = 0; }
    // Further texts beyond MaxTexts are dropped; a text is cut after TextLength - 1 characters.
    void addText(const char* text, uint32_t x, uint32_t y);
    int textCount() const { return m_textCount; }
    const Text& text(int i) const { return m_texts[i]; }

    uint32_t viewWidth() const { return m_viewWidth; }
    uint32_t viewHeight() const { return m_viewHeight; }

    // Shows data (width x height pixels of `channels` bytes) scaled to fill the view, then the texts.
    virtual void draw(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) = 0;

protected:
    Canvas(uint32_t viewWidth, uint32_t viewHeight) : m_viewWidth(viewWidth), m_viewHeight(viewHeight) {}
    // Writes the warning for an unsupported channel count; false then.
    static bool SupportedChannels(uint32_t channels);

    uint32_t m_viewWidth;
    uint32_t m_viewHeight;

private:
    Text m_texts[MaxTexts] = {};
    int m_textCount = 0;
};

}  // namespace vizor

#endif
