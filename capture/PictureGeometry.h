// The geometry of a camera's picture, on the chain's rearrangement stages: the lens distortion
// corrected, then rotated, mirrored and zoomed. The stages run on the energy image in this chain
// order: distortion, rotation, zoom, arrange table; the mirror is an arrange table of one mirrored
// rectangle (written into a directory of the camera's own, removed with it), and the zoom is
// given the mirrored rectangle, so that what is shown is the part of the mirrored picture asked
// for. A change initialises the chain from the first rearrangement on, which resizes every stage
// below; the caller then gives the stages that forget their settings (pickers, excluded spots)
// their settings again. Used under its camera's lock, between frames.
#ifndef THERMAL_CAPTURE_PICTUREGEOMETRY_H
#define THERMAL_CAPTURE_PICTUREGEOMETRY_H

#include <cstdint>
#include <string>

#include "ImgProc.h"
#include "OpREA_RadDistCorr.h"
#include "OpREA_Rotate.h"
#include "OpREA_UserDef.h"
#include "OpREA_Zoom.h"
#include "thermal_capture.h"

class PictureGeometry {
public:
    PictureGeometry() = default;
    ~PictureGeometry();
    PictureGeometry(const PictureGeometry&) = delete;
    PictureGeometry& operator=(const PictureGeometry&) = delete;

    // The chain's rearrangement stages; false when it has not all of them.
    bool Attach(ImageProcessing* ip);
    // TCAP_OK or a code, with the words in *why; the geometry before stays on a failure.
    int Apply(const tcap_geometry& geometry, std::string* why);
    // As applied: the zoom rectangle widened to an even width.
    const tcap_geometry& Current() const { return m_current; }
    // Whether the picture is the sensor's image as it is.
    bool Neutral() const;

private:
    static int Check(const tcap_geometry& g, std::string* why);
    int Install(const tcap_geometry& g, std::string* why);
    int Zoom(tcap_geometry* g, int32_t width, int32_t height, std::string* why);
    bool ArrangeMirror(int32_t mirror, int32_t width, int32_t height, std::string* why);
    bool Reinitialise();
    // The picture's size as the stages below the rearrangements see it.
    void PictureSize(int32_t* width, int32_t* height) const;

    ImageProcessing* m_ip = nullptr;
    OpREA_RadDistCorr* m_distortion = nullptr;
    OpREA_Rotate* m_rotation = nullptr;
    OpREA_Zoom* m_zoom = nullptr;
    OpREA_UserDef* m_arrange = nullptr;
    tcap_geometry m_current{};
    std::string m_directory;
};

#endif
