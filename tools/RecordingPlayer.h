// Plays a recording of the kit's format back through the playback chain (demultiplexer, then the
// temperature stages) with the temperature table of the camera's calibration that the recorded
// frames carry, computed for the table request of the recording's header.
#ifndef IMGPROC_TOOLS_RECORDINGPLAYER_H
#define IMGPROC_TOOLS_RECORDINGPLAYER_H

#include <string>
#include <vector>

#include "ImgProc.h"
#include "RecordingFile.h"
#include "TemperatureImage.h"

class RecordingPlayer {
public:
    explicit RecordingPlayer(RecordingReader& reader) : m_reader(reader) {}
    // Builds the chain and its table from the first frame; false with the reason in Error().
    bool Open();
    // Plays frame `index` (frames are played in order); false with the reason in Error().
    bool Play(uint32_t index);
    // The temperature image of the frame played last.
    bool Temperatures(TemperatureImage* image) { return image->Take(m_ip, m_index); }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what);

    RecordingReader& m_reader;
    ImageProcessing m_ip;
    void* m_input = nullptr;
    std::vector<uint8_t> m_frame;
    uint32_t m_index = 0;
    std::string m_error;
};

#endif
