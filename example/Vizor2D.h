// The viewer window (freeglut and OpenGL): draws an image that fills the window, top row first,
// with green bitmap texts over it. Closing the window raises SIGINT.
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

private:
    static void onCloseEvent();
    static void onDisplay();

    int m_window = 0;
};

}  // namespace vizor

#endif
