/*
 * Turns one requested geometry into settings of four rearrangement stages and remembers the last
 * set that went through. Apply checks the plain values, then Install sets distortion and rotation,
 * initialises the chain to learn the size of the turned picture, and only from that size derives
 * the zoom rectangle and the mirror's table, which need a second initialisation. On a failure
 * Apply installs m_current again. Attach has to succeed before Apply, which works through the
 * stage pointers found there.
 */
#include "PictureGeometry.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "Describe.h"
#include "Linux_IO.h"

namespace {

constexpr double kHalfTurn = 3.14159265358979323846;

// Radians of an angle in degrees, in (-pi, pi]; the quarter and half turns as the values whose
// sine or cosine is exactly 1 or -1, which the rotation turns without resampling.
double Radians(double degrees) {
    // fmod keeps the sign and leaves less than a full turn, so one turn added or taken away is
    // enough: 270 becomes -90, and -180 becomes 180.
    double d = std::fmod(degrees, 360.0);
    if (d <= -180.0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    if (d == 0.0) return 0.0;
    if (d == 90.0) return kHalfTurn / 2;
    if (d == -90.0) return -kHalfTurn / 2;
    if (d == 180.0) return kHalfTurn;
    return d * kHalfTurn / 180.0;
}

// The all-zero rectangle stands for the whole picture, so it has to be recognised before
// RectInside judges it.
bool NoZoom(const tcap_rect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

// mkdtemp writes the name it chose over the X's, so it needs the string's own buffer. A relative
// TMPDIR is passed over for /tmp, and a failure gives an empty string.
std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/thermalcapture-XXXXXX";
    return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

}  // namespace

// rmdir removes only an empty directory, so the table has to go first.
PictureGeometry::~PictureGeometry() {
    if (m_directory.empty()) return;
    unlink((m_directory + "/mirror.txt").c_str());
    rmdir(m_directory.c_str());
}

bool PictureGeometry::Attach(ImageProcessing* ip) {
    m_ip = ip;
    // A stage that is absent or of another type gives a null pointer, which the return below turns
    // into false.
    m_distortion = dynamic_cast<OpREA_RadDistCorr*>(ip->Operations[opREA_RadDistCorr]);
    m_rotation = dynamic_cast<OpREA_Rotate*>(ip->Operations[opREA_Rotate]);
    m_zoom = dynamic_cast<OpREA_Zoom*>(ip->Operations[opREA_Zoom]);
    m_arrange = dynamic_cast<OpREA_UserDef*>(ip->Operations[opREA_UserDef]);
    return m_distortion != nullptr && m_rotation != nullptr && m_zoom != nullptr && m_arrange != nullptr;
}

bool PictureGeometry::Neutral() const {
    // The angle is compared after its reduction, so a rotation of 360 counts as none.
    return m_current.distortion == 0.0 && Radians(m_current.rotation) == 0.0 && m_current.mirror == TCAP_MIRROR_NONE &&
           NoZoom(m_current.zoom);
}

// Judges only what can be told without the chain; the limits of distortion and zoom show up in
// Install.
int PictureGeometry::Check(const tcap_geometry& g, std::string* why) {
    if (!std::isfinite(g.distortion))
        *why = "distortion " + Number(g.distortion) + " is not a number";
    else if (!std::isfinite(g.rotation))
        *why = "rotation " + Number(g.rotation) + " is not an angle";
    else if (g.mirror < TCAP_MIRROR_NONE || g.mirror > TCAP_MIRROR_BOTH)
        *why = "mirror " + std::to_string(g.mirror) + " is not TCAP_MIRROR_NONE, _HORIZONTAL, _VERTICAL or _BOTH";
    else
        return TCAP_OK;
    return TCAP_E_INVALIDARG;
}

int PictureGeometry::Apply(const tcap_geometry& geometry, std::string* why) {
    int result = Check(geometry, why);
    if (result != TCAP_OK) return result;
    result = Install(geometry, why);
    if (result == TCAP_OK) return TCAP_OK;
    // Back to the geometry before, which the stages took already.
    std::string ignored;
    // Install stores m_current as its last step, so here it still holds the geometry before. The
    // separate string keeps the reason of the first failure in *why.
    Install(m_current, &ignored);
    return result;
}

int PictureGeometry::Install(const tcap_geometry& given, std::string* why) {
    tcap_geometry g = given;
    if (m_distortion->SetRadialDistortionCorrFact1(g.distortion) != S_OK) {
        *why = "distortion " + Number(g.distortion) + " folds the picture over itself";
        return TCAP_E_INVALIDARG;
    }
    m_rotation->SetRotateAngle(Radians(g.rotation));
    // The zoom before was cut for another picture; left in place, it would falsify the size read
    // after the initialisation.
    m_zoom->SetZoomRect(tagRECT{0, 0, 0, 0});
    m_arrange->SetArrangeTableFilename(L"");
    if (!Reinitialise()) {
        *why = "the processing chain cannot take the geometry";
        return TCAP_E_FAIL;
    }
    int32_t width = 0, height = 0;
    PictureSize(&width, &height);
    const int zoomed = Zoom(&g, width, height, why);
    if (zoomed != TCAP_OK) return zoomed;
    // The mirror's table works on what the zoom stage puts out, so it needs the zoomed size, taken
    // after Zoom may have widened the rectangle.
    if (!NoZoom(g.zoom)) {
        width = g.zoom.right - g.zoom.left;
        height = g.zoom.bottom - g.zoom.top;
    }
    if (g.mirror != TCAP_MIRROR_NONE && !ArrangeMirror(g.mirror, width, height, why)) return TCAP_E_FAIL;
    // Zoom and table were set after the first initialisation, so the stages need another one to
    // take them; without either, the first was enough.
    if ((g.mirror != TCAP_MIRROR_NONE || !NoZoom(g.zoom)) && !Reinitialise()) {
        *why = "the processing chain cannot take the geometry";
        return TCAP_E_FAIL;
    }
    // Stored only when every step went through, and with the widened zoom, so that Current() tells
    // what is in effect.
    m_current = g;
    return TCAP_OK;
}

// Checks the zoom against the rotated picture, widens an odd width by a column (to the left at
// the right edge) and gives the zoom stage the rectangle of the unmirrored picture.
int PictureGeometry::Zoom(tcap_geometry* g, int32_t width, int32_t height, std::string* why) {
    tcap_rect& r = g->zoom;
    if (NoZoom(r)) return TCAP_OK;
    if (!RectInside(r, static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
        *why = "zoom " + RectText(r) + " is not inside the " +
               SizeText(static_cast<uint32_t>(width), static_cast<uint32_t>(height)) + " picture";
        return TCAP_E_INVALIDARG;
    }
    // In a picture 100 wide, columns 10 to 15 become 10 to 16, and 95 to 100 become 94 to 100. A
    // zoom over the full width of an odd picture has no column to gain and is dropped whole, its
    // top and bottom too.
    if ((r.right - r.left) % 2 != 0) {
        if (r.right < width)
            ++r.right;
        else if (r.left > 0)
            --r.left;
        else
            r = tcap_rect{0, 0, 0, 0};
    }
    if (NoZoom(r)) return TCAP_OK;
    // The request counts in the mirrored picture, but the zoom runs before the mirror, so the
    // edges are reflected and swapped. With width 100, columns 10 to 30 become 70 to 90; the width
    // stays even.
    tagRECT unmirrored{r.left, r.top, r.right, r.bottom};
    if (g->mirror & TCAP_MIRROR_HORIZONTAL) {
        unmirrored.left = width - r.right;
        unmirrored.right = width - r.left;
    }
    if (g->mirror & TCAP_MIRROR_VERTICAL) {
        unmirrored.top = height - r.bottom;
        unmirrored.bottom = height - r.top;
    }
    m_zoom->SetZoomRect(unmirrored);
    return TCAP_OK;
}

// An arrange table of one rectangle over the whole width x height picture, mirrored by a negative
// width or height.
bool PictureGeometry::ArrangeMirror(int32_t mirror, int32_t width, int32_t height, std::string* why) {
    // Made on the first mirror and used again by later ones; after a failure it is still empty and
    // the next call tries again.
    if (m_directory.empty()) m_directory = TemporaryDirectory();
    const std::string path = m_directory + "/mirror.txt";
    const int32_t w = mirror & TCAP_MIRROR_HORIZONTAL ? -width : width;
    const int32_t h = mirror & TCAP_MIRROR_VERTICAL ? -height : height;
    const std::string table = std::to_string(width) + ";" + std::to_string(height) + ";1\nmode=arrangerectangles\n0;0;" +
                              std::to_string(w) + ";" + std::to_string(h) + ";0;0;0\n";
    // The directory is tested first, as an empty one would put the table into the root folder.
    if (m_directory.empty() || !WriteFileAtomic(path, table.data(), table.size()) ||
        m_arrange->SetArrangeTableFilename(PathToWide(path.c_str()).c_str()) != S_OK) {
        *why = "cannot write the mirror's arrange table into " + (m_directory.empty() ? "a temporary directory" : path);
        return false;
    }
    return true;
}

// From the first rearrangement down, under the manager's lock: the manager's timer must not meet
// the stages half set up.
bool PictureGeometry::Reinitialise() {
    CAutoGuard<MUTEX_TYPE> guard(m_ip->g_mtx);
    return m_distortion->Init(m_distortion->Prev) >= 0;
}

void PictureGeometry::PictureSize(int32_t* width, int32_t* height) const {
    // Valid only after Reinitialise, which gives the stages their new sizes.
    const OpBase* last = m_arrange;
    *width = last->Width;
    *height = last->Height;
}
