#include "OpMux.h"

#include <cmath>
#include <cstring>

namespace {

int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

OpMux::OpMux(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, RecordingMetadata* metadata)
    : OpBase(prev, op, name, global), m_metadata(metadata) {}

int16_t OpMux::HeaderTemp(float t) {
    const double v = static_cast<double>(t) * 100.0;
    if (std::isnan(v)) return 0;
    const double rounded = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
    if (rounded >= 32767.0) return 32767;
    if (rounded <= -32768.0) return -32768;
    return static_cast<int16_t>(rounded);
}

int32_t OpMux::Init(OpBase* from) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    RecordingDetails& details = Global->RecDetails;
    const bool visible = Global->HasVisibleStream && AlsoPrev != nullptr && AlsoPrev->Buffer != nullptr;
    if (from == AlsoPrev && visible) details.Vis = AlsoPrev->Buffer->config->GetFrameConfig();
    if (Prev->Buffer == nullptr) return S_OK;

    m_ratio = m_sliceIndex = m_sliceLength = 0;
    const BufferConfig& ir = *Prev->Buffer->config;
    details.IR = ir.GetFrameConfig();
    if (visible) {
        // The slices are cut from the visible parent's own buffer, so its geometry is taken from
        // there rather than from the details, which a caller may have changed meanwhile.
        const BufferConfig& vis = *AlsoPrev->Buffer->config;
        details.Vis = vis.GetFrameConfig();
        m_ratio = ir.AvgTimePerFrame > 0 ? static_cast<int32_t>(vis.AvgTimePerFrame / ir.AvgTimePerFrame) : 1;
        if (m_ratio < 1) m_ratio = 1;
        // The slice index travels in one byte of the header.
        if (m_ratio > MaxRatio) m_ratio = MaxRatio;
        details.IRVisRatio = m_ratio;
        m_sliceLength = vis.ImageSize / m_ratio;
    } else {
        details.Vis = FrameConfig{};
        details.IRVisRatio = 0;
    }

    // Whole bytes per pixel, so that the IR image is exactly its rows.
    const int32_t rowLength = ir.Width * ir.BitCount / 8;
    if (rowLength <= 0 || ir.BitCount % 8 != 0) return E_FRAMEFORMAT;
    const int32_t headerLines = CeilDiv(static_cast<int32_t>(sizeof(RecordingMetadata)) + 1, rowLength);
    details.MetainfoLines = headerLines;
    m_headerLength = headerLines * rowLength;

    FrameConfig recorded = ir.GetFrameConfig();
    recorded.Height = ir.Height + headerLines + CeilDiv(m_sliceLength, rowLength);
    BufferConfig config(&recorded);
    m_lastTimestamp = m_timestampCorrection = 0;
    return InitOwnBuffer(config, ir.DataType);
}

int32_t OpMux::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    FrameMetadata& meta = *Buffer->metadata;
    meta = *Prev->Buffer->metadata;
    // Recorded time stamps must increase: a frame that is not later than the previous one is
    // placed one frame interval behind it, and the frames after it keep that shift (every written
    // stamp is the frame's own stamp plus the correction).
    const REFERENCE_TIME interval = Buffer->config->AvgTimePerFrame;
    const REFERENCE_TIME candidate = meta.Timestamp + m_timestampCorrection;
    if (candidate > m_lastTimestamp) {
        meta.Timestamp = candidate;
    } else {
        m_timestampCorrection += m_lastTimestamp - candidate + interval;
        meta.Timestamp = m_lastTimestamp + interval;
    }
    m_lastTimestamp = meta.Timestamp;

    RecordingMetadata header = *m_metadata;
    header.TempFlag = HeaderTemp(meta.TempFlag);
    header.TempChip = HeaderTemp(meta.TempChip);
    header.TempBox = HeaderTemp(meta.TempBox);
    header.PifIn = meta.PIFin;
    header.CounterHW = meta.CounterHW;
    header.FlagState = static_cast<uint8_t>(meta.FlagState);
    uint8_t* out = Buffer->data;
    std::memcpy(out, &header, sizeof header);
    out[sizeof header] = static_cast<uint8_t>(m_sliceIndex);
    std::memset(out + sizeof header + 1, 0, static_cast<size_t>(m_headerLength) - sizeof header - 1);

    const int32_t irSize = Prev->Buffer->config->ImageSize;
    std::memcpy(out + m_headerLength, Prev->Buffer->data, static_cast<size_t>(irSize));

    if (m_ratio > 0) {
        std::memcpy(out + m_headerLength + irSize,
                    AlsoPrev->Buffer->data + static_cast<size_t>(m_sliceIndex) * static_cast<size_t>(m_sliceLength),
                    static_cast<size_t>(m_sliceLength));
        m_sliceIndex = (m_sliceIndex + 1) % m_ratio;
    }
    return 0;
}
