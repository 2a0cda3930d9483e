/*
 * Splits recorded frames back into their streams, one instance per device. Init derives the
 * lengths of header, IR image and visible slice from Global->RecDetails and the parent's buffer,
 * and Processing finds its bytes by them, so it needs a successful Init first. The IR instance
 * fills the shared recording header and raises the new-table flag. The visible instance keeps its
 * image across calls and returns 0 only when one is due.
 */
#include "OpDemux.h"

#include <cstring>

namespace {

// Widened before multiplying, so that an image over INT32_MAX bytes can be measured and refused.
int64_t ImageBytes(const FrameConfig& fc) { return static_cast<int64_t>(fc.Width) * fc.Height * fc.BitCount / 8; }

// A byte above fsError, such as 200, becomes fsError, so no value outside the enumeration reaches
// the metadata.
TFlagState FlagStateFromHeader(uint8_t value) {
    return value <= fsError ? static_cast<TFlagState>(value) : fsError;
}

}  // namespace

OpDemux::OpDemux(OpBase* prev, IPOperation op, const wchar_t* name, GlobalVars* global, RecordingMetadata* metadata,
                 IPDeviceType device)
    : OpBase(prev, op, name, global), m_device(device), m_metadata(metadata) {}

bool OpDemux::HasNewTableParams() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    return m_newTableParams;
}

void OpDemux::ClearNewTableParams() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    m_newTableParams = false;
}

int32_t OpDemux::Init(OpBase*) {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    const RecordingDetails& details = Global->RecDetails;
    const BufferConfig& recorded = *Prev->Buffer->config;
    const int64_t visibleSize = ImageBytes(details.Vis);
    const bool visible = details.Vis.Width > 0 && details.Vis.Height > 0 && details.Vis.BitCount > 0 &&
                         details.IRVisRatio > 0 && visibleSize <= INT32_MAX;
    Global->HasVisibleStream = visible;
    m_ratio = visible ? details.IRVisRatio : 0;
    m_sliceLength = visible ? static_cast<int32_t>(visibleSize / m_ratio) : 0;
    m_slicesCollected = 0;

    m_rowLength = recorded.Width * recorded.BitCount / 8;
    if (m_rowLength <= 0 || recorded.BitCount % 8 != 0 || details.MetainfoLines < 0) return E_INVALIDARG;
    const int64_t headerLength = static_cast<int64_t>(details.MetainfoLines) * m_rowLength;
    if (headerLength > recorded.ImageSize) return E_INVALIDARG;
    m_headerLength = static_cast<int32_t>(headerLength);

    if (m_device == devVisible) {
        if (!visible) return E_FRAMEFORMAT;
        const int64_t irSize = ImageBytes(details.IR);
        // The header size field must be readable, and the slice must lie inside the frame.
        if (irSize < 0 || m_headerLength < 2 || headerLength + irSize + m_sliceLength > recorded.ImageSize)
            return E_INVALIDARG;
        m_irSize = static_cast<int32_t>(irSize);
        const int32_t result = InitOwnBuffer(BufferConfig(&details.Vis), ipdtVisible);
        auto* pixels = reinterpret_cast<uint16_t*>(Buffer->data);
        const int32_t count = Buffer->config->ImageSize / 2;
        for (int32_t i = 0; i < count; ++i) pixels[i] = EmptyVisiblePixel;
        return result;
    }

    *m_metadata = RecordingMetadata{};
    FrameConfig ir = recorded.GetFrameConfig();
    // Rounded up because a slice's last row may be partly filled. With 320-byte rows a 153600-byte
    // slice takes 480 rows, so a recorded height of 601 with one header line leaves 120 IR rows.
    const int32_t sliceRows = (m_sliceLength + m_rowLength - 1) / m_rowLength;
    ir.Height = recorded.Height - details.MetainfoLines - sliceRows;
    if (ir.Height <= 0) return E_INVALIDARG;
    return InitOwnBuffer(BufferConfig(&ir), recorded.DataType);
}

int32_t OpDemux::Processing() {
    CAutoGuard<MUTEX_TYPE> guard(g_mtx);
    *Buffer->metadata = *Prev->Buffer->metadata;
    return m_device == devVisible ? ProcessVisible() : ProcessIR();
}

int32_t OpDemux::ProcessIR() {
    const uint8_t* frame = Prev->Buffer->data;
    const size_t frameSize = static_cast<size_t>(Prev->Buffer->config->ImageSize);
    uint16_t headerSize = 0;
    if (frameSize >= sizeof headerSize) std::memcpy(&headerSize, frame, sizeof headerSize);
    // Limited by the record and by the frame, so neither end of the copy is overrun. A header size
    // of 60 replaces only the first 60 bytes; the rest of the record keeps its earlier contents.
    size_t copied = headerSize < sizeof(RecordingMetadata) ? headerSize : sizeof(RecordingMetadata);
    if (copied > frameSize) copied = frameSize;
    std::memcpy(m_metadata, frame, copied);
    if (m_firstFrame) {
        m_firstFrame = false;
        m_newTableParams = true;
    }

    RecordingMetadata& header = *m_metadata;
    FrameMetadata& meta = *Buffer->metadata;
    // The flag state is read from the header only above version 1005. The values set for older
    // versions go into the shared header as well as the metadata.
    if (header.Version <= 1004) {
        header.TempRangeDecimal = 1;
        if (header.Version < 1004) header.CounterHW = 0;
        meta.CounterHW = header.CounterHW;
        meta.FlagState = fsError;
    } else if (header.Version == 1005) {
        meta.CounterHW = header.CounterHW;
        meta.FlagState = fsError;
    } else {
        meta.CounterHW = header.CounterHW;
        meta.FlagState = FlagStateFromHeader(header.FlagState);
    }
    // The header stores hundredths: 2534 becomes 25.34.
    meta.TempChip = static_cast<float>(header.TempChip * 0.01);
    meta.TempFlag = static_cast<float>(header.TempFlag * 0.01);
    meta.TempBox = static_cast<float>(header.TempBox * 0.01);
    meta.PIFin = header.PifIn;

    std::memcpy(Buffer->data, frame + m_headerLength, static_cast<size_t>(Buffer->config->ImageSize));
    return 0;
}

int32_t OpDemux::ProcessVisible() {
    if (m_ratio == 0) return -1;
    const uint8_t* frame = Prev->Buffer->data;
    uint16_t headerSize = 0;
    std::memcpy(&headerSize, frame, sizeof headerSize);
    // The slice index lives in the header region; anything else is a damaged frame.
    if (headerSize >= m_headerLength) return -1;
    const int32_t index = frame[headerSize];
    if (index >= m_ratio) return -1;
    // The slice length was rounded down, so any index below m_ratio stays inside the image: of
    // 614400 bytes at ratio 4, index 3 fills 460800 to 614400.
    std::memcpy(Buffer->data + static_cast<size_t>(index) * static_cast<size_t>(m_sliceLength),
                frame + m_headerLength + m_irSize, static_cast<size_t>(m_sliceLength));
    // A complete frame restarts the count, so that the count only completes a frame whose last
    // slice was lost.
    if (index == m_ratio - 1 || Buffer->metadata->Timestamp == 0) {
        m_slicesCollected = 0;
        return 0;
    }
    // At ratio 4 with slice 3 lost, slices 0 to 2 count to 3 and the next slice 0 makes 4, which
    // releases the image.
    if (++m_slicesCollected < m_ratio) return -1;
    m_slicesCollected = 0;
    return 0;
}
