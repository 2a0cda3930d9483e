// A recording of the kit (imager_record's file) opened as a camera: each NextWithin plays the
// recording's next frame through its chain (RecordingChain), in order, as fast as frames are
// asked for or at the recording's rate, until the recording ends. As imager_play does, a
// recording cut short plays its complete frames, and a frame whose marker is damaged is skipped:
// both are said in the log, and the skipped frames count as lost.
#ifndef IMGPROC_CAPTURE_RECORDINGSESSION_H
#define IMGPROC_CAPTURE_RECORDINGSESSION_H

#include <chrono>
#include <cstdint>
#include <string>

#include "FrameSession.h"
#include "RecordingFile.h"
#include "RecordingPlayer.h"

class RecordingSession : public FrameSession {
public:
    RecordingSession() : m_player(m_reader) {}

    // Opens and checks the recording and builds its chain with the frame callbacks of
    // `callbacks`, which see its first frame played ahead a few times. realTime: each frame comes the recording's frame interval (its header's rate)
    // after the one before, counted from the first frame read. False with the reason in Error().
    bool Open(const std::string& path, bool realTime, const ImgProcConfig& callbacks);

    // Frame::Ended once every frame was played, Frame::Refused for a frame that could not be read
    // (damaged after the recording was opened; the next call goes on with the frame after it).
    Frame NextWithin(uint32_t timeoutMs) override;
    ImageProcessing& Processing() override { return m_player.Chain(); }
    double FrameRate() const override;
    // The recorded camera's.
    uint32_t Serial() const override { return m_reader.Header().serial; }
    // The frames skipped, as damaged or unreadable.
    uint64_t FramesLost() const override { return m_skipped; }
    // The recorded frames were corrected with the camera's offsets when they were taken.
    uint32_t FlagCyclesMeasured() const override { return 1; }
    bool FlagUnmeasurable() const override { return false; }
    // NaN surroundings: those the recording's temperatures were computed for.
    bool SetEmissivity(float emissivity, float surroundings) override;
    float Emissivity() const override { return m_request.Emissivity; }
    float Surroundings() const override { return m_request.TempAmbient; }
    const std::string& Error() const override { return m_error; }

private:
    using Clock = std::chrono::steady_clock;

    Frame Say(Frame frame, const std::string& message);
    void SkipDamaged();
    // Real time: waits until frame `index` is due, or false after timeoutMs when it is due later.
    bool WaitFor(uint32_t index, uint32_t timeoutMs);
    std::string Ended() const;

    RecordingReader m_reader;
    RecordingPlayer m_player;
    std::string m_path;
    TempCalcStruct m_request;
    bool m_realTime = false;
    // The next frame to play, the frames played and those skipped.
    uint32_t m_next = 0;
    uint32_t m_played = 0;
    uint64_t m_skipped = 0;
    // Real time: frames are due from this frame's time on.
    bool m_paced = false;
    Clock::time_point m_paceStart;
    uint32_t m_paceIndex = 0;
    std::string m_error;
};

#endif
