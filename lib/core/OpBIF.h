// Replaces the marker frames of a played-back stream (frames that begin with "InfoFrame") by the
// last regular frame, in place on the chain's input.
#ifndef IMGPROC_OPBIF_H
#define IMGPROC_OPBIF_H

#include <vector>

#include "OpBase.h"

class OpBlockInfoframe : public OpBase {
public:
    OpBlockInfoframe(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    static constexpr char Marker[] = "InfoFrame";
    static constexpr size_t MarkerLength = 9;

private:
    std::vector<uint8_t> m_lastFrame;
};

#endif
