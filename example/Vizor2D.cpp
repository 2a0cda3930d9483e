#include "Vizor2D.h"

#include <algorithm>
#include <csignal>
#include <deque>

#define GL_GLEXT_PROTOTYPES
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>

namespace vizor {

namespace {

// Double-buffered RGB with an accumulation buffer.
constexpr unsigned int kDisplayMode = GLUT_DOUBLE | GLUT_RGB | GLUT_ACCUM;
// Keys not yet taken; a user who types faster than frames come loses nothing but the oldest.
constexpr size_t kMaxKeys = 16;

// The program has one window; GLUT's callbacks carry no object.
int g_windowWidth = 0;
int g_windowHeight = 0;
std::deque<unsigned char> g_keys;

}  // namespace

Vizor2D::Vizor2D(uint32_t width, uint32_t height, const char* title) : Canvas(width, height) {
    int argc = 1;
    char name[] = "vizor";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(kDisplayMode);
    // Software displays may offer no accumulation buffer, which the viewer never uses.
    if (!glutGet(GLUT_DISPLAY_MODE_POSSIBLE)) glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB);
    glutInitWindowSize(static_cast<int>(width), static_cast<int>(height));
    glutInitWindowPosition(0, 0);
    m_window = glutCreateWindow(title);

    glDisable(GL_ALPHA_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_LOGIC_OP);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_TEXTURE_1D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glRasterPos2f(-1.0f, 1.0f);
    glPixelZoom(1.0f, -1.0f);

    g_windowWidth = static_cast<int>(width);
    g_windowHeight = static_cast<int>(height);
    glutDisplayFunc(onDisplay);
    glutReshapeFunc(onReshape);
    glutKeyboardFunc(onKey);
    glutCloseFunc(onCloseEvent);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
    glutShowWindow();
    glutMainLoopEvent();
}

Vizor2D::~Vizor2D() {
    if (m_window == 0 || glutGetWindow() == 0) return;
    // Closing the window from here is no request to end the program.
    glutCloseFunc(nullptr);
    glutDestroyWindow(m_window);
    // Releases the display connection and what the GL driver holds for it.
    glutExit();
}

void Vizor2D::onCloseEvent() { std::raise(SIGINT); }

// Frames are drawn by draw(); a repaint request waits for the next frame.
void Vizor2D::onDisplay() {}

void Vizor2D::onReshape(int width, int height) {
    g_windowWidth = width;
    g_windowHeight = height;
    glViewport(0, 0, width, height);
}

void Vizor2D::onKey(unsigned char key, int, int) {
    if (g_keys.size() == kMaxKeys) g_keys.pop_front();
    g_keys.push_back(key);
}

unsigned char Vizor2D::takeKey() {
    if (g_keys.empty()) return 0;
    const unsigned char key = g_keys.front();
    g_keys.pop_front();
    return key;
}

void Vizor2D::pollEvents() {
    if (glutGetWindow() != 0) glutMainLoopEvent();
}

void Vizor2D::draw(const uint8_t* data, uint32_t width, uint32_t height, uint32_t channels) {
    if (glutGetWindow() == 0) return;
    // The view, as large as the window allows in its own proportions, centred.
    const float zoom = std::min(static_cast<float>(g_windowWidth) / static_cast<float>(m_viewWidth),
                                static_cast<float>(g_windowHeight) / static_cast<float>(m_viewHeight));
    const GLint left = static_cast<GLint>((g_windowWidth - m_viewWidth * zoom) / 2);
    const GLint bottom = static_cast<GLint>((g_windowHeight - m_viewHeight * zoom) / 2);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (SupportedChannels(channels) && width != 0 && height != 0) {
        glWindowPos2i(left, bottom + static_cast<GLint>(m_viewHeight * zoom));
        glPixelZoom(m_viewWidth * zoom / static_cast<float>(width), -(m_viewHeight * zoom) / static_cast<float>(height));
        glDrawPixels(static_cast<GLsizei>(width), static_cast<GLsizei>(height), channels == 1 ? GL_LUMINANCE : GL_RGB,
                     GL_UNSIGNED_BYTE, data);
    }
    glColor3f(0.0f, 1.0f, 0.0f);
    for (int i = 0; i < textCount(); ++i) {
        const Text& t = text(i);
        if (t.text[0] == '\0') continue;
        glWindowPos2i(left + static_cast<GLint>(t.x * zoom), bottom + static_cast<GLint>(t.y * zoom));
        glutBitmapString(GLUT_BITMAP_9_BY_15, reinterpret_cast<const unsigned char*>(t.text));
    }
    glutSwapBuffers();
    glutMainLoopEvent();
}

}  // namespace vizor
