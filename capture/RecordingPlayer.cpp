#include "RecordingPlayer.h"

namespace {

// What a frame's recording metadata must hold for its table: the multiplexer's 92-byte record with
// a rising curve of the radiation model over a temperature range.
const char* InvalidTable(const RecordingMetadata& meta) {
    if (meta.HeaderSize != sizeof meta) return "no recording header";
    if (!(meta.TableLambda > 0 && meta.TableE3 > meta.TableE1 && meta.TableT3 > meta.TableT1))
        return "no rising temperature curve";
    if (!(meta.TempRangeMin < meta.TempRangeMax) || meta.TempRangeDecimal == 0) return "no temperature range";
    return nullptr;
}

}  // namespace

bool RecordingPlayer::Fail(const std::string& what) {
    m_error = what;
    return false;
}

bool RecordingPlayer::Open(const ImgProcConfig& callbacks) {
    const RecordingHeader& h = m_reader.Header();
    const uint32_t first = m_reader.FirstIntact();
    if (first >= m_reader.Frames()) return Fail("the recording holds no complete frame");
    // The frames carry the table parameters of the camera's calibration in their header. They are
    // checked before anything is set aside for frames of the header's size.
    RecordingMetadata meta;
    if (!m_reader.ReadStart(first, &meta, sizeof meta)) return Fail(m_reader.Error());
    if (const char* what = InvalidTable(meta))
        return Fail("damaged recording: frame " + std::to_string(first) + " has " + what);

    ImgProcConfig config = callbacks;
    config.SerialNumber = static_cast<int32_t>(h.serial);
    FrameConfig frame = h.frame;
    if (m_ip.Create(0, nullptr, &config, &frame, &m_input, RecordingChain::Flags) != S_OK || m_input == nullptr)
        return Fail("cannot build the playback chain");
    RecordingDetails details = h.details;
    if (m_ip.SetRecordingDetails(&details) != S_OK || m_ip.Init() != S_OK)
        return Fail("cannot set up the playback chain for this recording");

    const int32_t made = m_ip.CreateTemperatureTable(
        (meta.TableT1 - 1000) * 0.1, (meta.TableT3 - 1000) * 0.1, meta.TableE1, meta.TableE3, meta.TableLambda * 0.000001,
        static_cast<float>((meta.TempRangeMin - 1000) * 0.1), static_cast<float>((meta.TempRangeMax - 1000) * 0.1),
        meta.TempRangeDecimal);
    m_request = TempCalcStruct();
    m_request.Emissivity = h.emissivity;
    m_request.Transmissivity = h.transmissivity;
    m_request.TempFlag = h.tempFlag;
    m_request.TempAmbient = h.tempAmbient;
    if (made != S_OK || m_ip.pTempTable == nullptr || !m_ip.pTempTable->Valid ||
        m_ip.SetTemperatureTable(&m_request) != S_OK)
        return Fail("the recording's temperature table cannot be computed");
    return true;
}

bool RecordingPlayer::Play(uint32_t index) {
    int64_t timestamp = 0;
    // Straight into the chain's input: the frame is copied only where a stage changes it.
    if (!m_reader.Read(index, m_input, &timestamp)) return Fail(m_reader.Error());
    FrameMetadata meta = *m_ip.SourceBuffer->metadata;
    meta.Counter = index;
    meta.Timestamp = timestamp;
    // The recording's own time is the frame's time: the areas' values carry it.
    meta.TimestampMedia = timestamp;
    NewFrameBuffer nfb{m_input, &meta.Timestamp, &meta.TimestampMedia};
    if (m_ip.NewFrameEx(&nfb, &meta) < 0) return Fail("the playback chain refused frame " + std::to_string(index));
    return true;
}
