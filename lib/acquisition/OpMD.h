// Frame metadata and process interface: passes the frame on, fills in temperatures the camera did
// not deliver, keeps the last temperatures, PIF input and hardware counter for the host, and turns
// level changes of the PIF inputs into snapshots and recording or line-scanning events.
#ifndef IMGPROC_OPMD_H
#define IMGPROC_OPMD_H

#include "OpBase.h"

class OpMetadata : public OpBase {
public:
    // The temperature that means "no value".
    static constexpr float NoTemperature = -100.0f;

    OpMetadata(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global);
    ~OpMetadata() override = default;

    int32_t Init(OpBase* prev) override;
    int32_t Processing() override;
    void CheckPIF();

    // The last frame's temperature; with none yet and a camera attached, the camera's reading.
    int32_t GetTempFlag(float* out);
    int32_t GetTempBox(float* out);
    int32_t GetTempChip(float* out);
    int32_t SetCallback_OnPIFIn(fpOnPIF callback);
    int32_t SetCallback_OnPIFInDig(fpOnPIF callback);

    float m_SetTempFlag = 35.0f;
    float m_SetTempBox = 35.0f;
    float m_SetTempChip = 35.0f;
    float m_TempFlag = NoTemperature;
    float m_TempBox = NoTemperature;
    float m_TempChip = NoTemperature;
    uint16_t m_PifIn = 0;
    bool m_PifInDig = false;
    uint32_t m_Counter = 0;
    bool TriggerSnapshot = false;
    bool TriggerRecording = false;
    bool TriggerLinescanner = false;
    fpOnPIF m_fpOnPIFIn = nullptr;
    fpOnPIF m_fpOnPIFInDig = nullptr;

private:
    using CameraReading = float (ImagerHID::*)();
    int32_t GetTemp(float* out, float* member, CameraReading read);
    // One input's trigger for its mode: level is the input's state, lowActive its polarity.
    void Trigger(TPifMode mode, bool level, bool lowActive, fpOnPIF callback);
};

#endif
