/*
 * Takes each frame from the parent stage without touching the pixels: Processing copies the
 * metadata, replaces missing temperatures with the preset ones and keeps the results in members
 * that the getters read under the same lock. It then calls CheckPIF, which splits the PIF word
 * into a digital and an analog level and hands both to Trigger. Trigger compares a level with the
 * one stored for its mode, so an input that stays put raises nothing.
 */
#include "OpMD.h"

#include "ImagerHID.h"

OpMetadata::OpMetadata(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global)
    : OpBase(prev, op, name, global) {}

int32_t OpMetadata::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const BufferConfig& in = *Prev->Buffer->config;
    return InitOwnBuffer(in, in.DataType);
}

int32_t OpMetadata::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    FrameMetadata* md = Buffer->metadata;
    *md = *Prev->Buffer->metadata;
    // The pixels are the parent's: only the metadata is this stage's.
    PublishParentImage(true);
    if (md->TempChip == NoTemperature) md->TempChip = m_SetTempChip;
    if (md->TempBox == NoTemperature) md->TempBox = m_SetTempBox;
    if (md->TempFlag == NoTemperature) md->TempFlag = m_SetTempFlag;
    m_TempBox = md->TempBox;
    m_TempFlag = md->TempFlag;
    m_TempChip = md->TempChip;
    m_Counter = md->CounterHW;
    m_PifIn = static_cast<uint16_t>(md->PIFin & 0x3FF);
    m_PifInDig = (md->PIFin & 0x8000) != 0;
    // Runs with g_mtx held, so the PIF callbacks are made under the lock and hold up the frame for
    // as long as they take.
    CheckPIF();
    return 0;
}

void OpMetadata::Trigger(TPifMode mode, bool level, bool lowActive, fpOnPIF callback) {
    // Playback has no camera to follow: only line scanning reacts to recorded inputs.
    if (!Global->IsLive && mode != pifmLinescanner) return;
    switch (mode) {
        case pifmSnapshot:
            if (level == TriggerSnapshot) return;
            TriggerSnapshot = level;
            // Both edges are stored above, but just the change to the active level asks for a
            // snapshot; with lowActive set that is the change to low.
            if (level != lowActive) Global->DoSnapshot = true;
            return;
        case pifmRecording:
        case pifmLinescanner: {
            bool& state = mode == pifmRecording ? TriggerRecording : TriggerLinescanner;
            // Without a callback the stored level stays as it is, so a callback registered later
            // hears of a differing level on the next frame.
            if (callback == nullptr || level == state) return;
            state = level;
            callback(Global->ImgIndex, level != lowActive);
            return;
        }
        default:
            return;
    }
}

void OpMetadata::CheckPIF() {
    const PIFConfigStruct& pif = Global->PifConfig;
    const uint16_t pifIn = Buffer->metadata->PIFin;
    const bool digital = (pifIn & 0x8000) != 0;
    // An analog value equal to the threshold still counts as low.
    const bool above = pif.PifInThreshold < (pifIn & 0x3FF);
    Trigger(pif.PifInDigitalMode, digital, pif.PifInDigitalLowActive, m_fpOnPIFInDig);
    Trigger(pif.PifInMode, above, pif.PifInLowActive, m_fpOnPIFIn);
}

int32_t OpMetadata::GetTemp(float* out, float* member, CameraReading read) {
    {
        CAutoGuard<MUTEX_TYPE> guard(g_mtx);
        if (*member == NoTemperature && Global->HID != nullptr) *member = (Global->HID->*read)();
    }
    return GetFloat(out, member);
}

int32_t OpMetadata::GetTempFlag(float* out) { return GetTemp(out, &m_TempFlag, &ImagerHID::GetTempFlag); }
int32_t OpMetadata::GetTempBox(float* out) { return GetTemp(out, &m_TempBox, &ImagerHID::GetTempBox); }
int32_t OpMetadata::GetTempChip(float* out) { return GetTemp(out, &m_TempChip, &ImagerHID::GetTempChip); }

int32_t OpMetadata::SetCallback_OnPIFIn(fpOnPIF callback) { return SetCallback(callback, &m_fpOnPIFIn); }

int32_t OpMetadata::SetCallback_OnPIFInDig(fpOnPIF callback) { return SetCallback(callback, &m_fpOnPIFInDig); }
