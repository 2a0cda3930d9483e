// Plays a recording of the kit's format back through the recording's chain (RecordingChain: the
// demultiplexer, the picture's stages, the temperature stages) with the temperature table of the
// camera's calibration that the recorded frames carry, computed for the table request of the
// recording's header.
#ifndef IMGPROC_CAPTURE_RECORDINGPLAYER_H
#define IMGPROC_CAPTURE_RECORDINGPLAYER_H

#include <cstdint>
#include <string>

#include "RecordingChain.h"
#include "RecordingFile.h"
#include "TempTable.h"

class RecordingPlayer {
public:
    explicit RecordingPlayer(RecordingReader& reader) : m_reader(reader) {}
    // Builds the chain, with the frame callbacks of `callbacks`, and its table from the first
    // intact frame; false with the reason in Error().
    bool Open(const ImgProcConfig& callbacks = ImgProcConfig{});
    // Plays frame `index` (frames are played in order): its metadata counts it as frame `index`,
    // at its recorded time. False with the reason in Error().
    bool Play(uint32_t index);
    // The chain: the temperature image of the frame played last, and every stage's settings.
    ImageProcessing& Chain() { return m_ip; }
    // The table request of the recording's header.
    const TempCalcStruct& TableRequest() const { return m_request; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what);

    RecordingReader& m_reader;
    RecordingChain m_ip;
    void* m_input = nullptr;
    TempCalcStruct m_request;
    std::string m_error;
};

#endif
