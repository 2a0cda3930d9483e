// Root of every chain: publishes the manager's input buffer and owns the play rate.
#ifndef IMGPROC_OPDEV_H
#define IMGPROC_OPDEV_H

#include "OpBase.h"

class OpDevice : public OpBase {
public:
    OpDevice(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);

    // Entry of the whole initialisation, with the manager's (not owned) input buffer.
    int32_t InitStart(ProcessingBuffer** buffer);
    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;

    int32_t GetPlayrate(double* rate);
    int32_t SetPlayrate(double rate);

private:
    double m_playrate = 1.0;
    REFERENCE_TIME m_baseInterval = 100000;
};

#endif
