// The viewer window (freeglut and OpenGL): draws an image, top row first, as large as the window
// allows in its own aspect ratio (a resized window keeps the picture's proportions, with black
// borders), with green bitmap texts over it. Closing the window raises SIGINT; keys pressed in
// it wait for takeKey.
#ifndef IMAGER_EXAMPLE_VIZOR2D_H
#define IMAGER_EXAMPLE_VIZOR2D_H

#include <cstdint>

#include "Canvas.h"

namespace vizor {

class Vizor2D : public Canvas {
public:
    // Needs a display; freeglut ends the program when it cannot open one.
    Vizor2D(uint32_t width, uint32_t height, const char* title);
    ~Vizor2D() override;
    Vizor2D(const Vizor2D&) = delete;
    Vizor2D& operator=(const Vizor2D&) = delete;

    void draw(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) override;
    // The next key pressed in the window, 0 when there is none; events are taken in by draw and
    // by pollEvents.
    static unsigned char takeKey();
    static void pollEvents();

private:
    static void onCloseEvent();
    static void onDisplay();
    static void onReshape(int width, int height);
    static void onKey(unsigned char key, int x, int y);

    int m_window = 0;
};

}  // namespace vizor

#endif
