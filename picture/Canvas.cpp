/*
 * Stores the overlay texts a derived canvas reads back while drawing, and holds the channel check
 * such canvases can share.
 */
#include "Canvas.h"

#include <cstring>

#include "Log.h"

namespace vizor {

void Canvas::addText(const char* text, uint32_t x, uint32_t y) {
    if (m_textCount >= MaxTexts || text == nullptr) return;
    Text& t = m_texts[m_textCount++];
    // strncpy writes no terminator when it cuts a text, so the last byte is set separately.
    std::strncpy(t.text, text, TextLength - 1);
    t.text[TextLength - 1] = '\0';
    t.x = x;
    t.y = y;
}

bool Canvas::SupportedChannels(uint32_t channels) {
    if (channels == 1 || channels == 3) return true;
    LogMessage(llWarning, "a picture of %u channels is not drawn (1 or 3 are)", channels);
    return false;
}

}  // namespace vizor
