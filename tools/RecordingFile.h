// The kit's recording file: a small versioned header (geometry and rate of the recorded frames,
// the camera's serial number, the recording details the playback chain needs and the table
// request the temperatures were computed with), then the frames of the recording chain, each
// behind a short marker with its number and time stamp. Frames are appended and flushed as they
// come; the frame count in the header is written when the recording is closed. A file cut off
// mid-frame still plays every complete frame, and a frame whose marker was damaged is skipped:
// the frames after it still play.
//
// Layout (little-endian): header of HeaderSize bytes, then per frame the marker "TIFR", the
// frame's number (uint32), its time stamp (int64, 100 ns) and FrameBytes bytes of frame data.
#ifndef IMGPROC_TOOLS_RECORDINGFILE_H
#define IMGPROC_TOOLS_RECORDINGFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OperationTypes.h"

struct RecordingHeader {
    uint32_t serial = 0;
    // The recorded frame: the recording chain's output.
    FrameConfig frame{};
    RecordingDetails details{};
    float emissivity = 1.0f;
    float tempFlag = 0.0f;
    float tempAmbient = 0.0f;
    float transmissivity = 1.0f;
    // Frames in the file according to the header; 0 when the recording was not closed.
    uint32_t frameCount = 0;

    size_t FrameBytes() const;
};

namespace recording {
constexpr char Magic[8] = {'T', 'H', 'I', 'M', 'G', 'R', 'E', 'C'};
constexpr uint16_t Version = 1;
constexpr uint32_t HeaderSize = 128;
constexpr uint32_t FrameMarkerSize = 16;
// The largest frame a recording holds: a thermal camera's image (1920 x 1080 and below) with its
// header rows. Playback needs memory for some dozens of frames of this size, so a header that
// asks for more is refused however small its file.
constexpr int32_t MaxSide = 4096;
constexpr int64_t MaxPixels = 1 << 21;
}  // namespace recording

class RecordingWriter {
public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates a regular file at path (an existing one only when it may be replaced, and then
    // emptied) and writes the header; "-" writes the recording to standard output as a stream,
    // whose header keeps the frame count 0. False with the reason in Error().
    bool Create(const std::string& path, const RecordingHeader& header, bool replace);
    // Appends one frame of FrameBytes() bytes. A short write is an error: the file then ends
    // with a partial frame that playback leaves out.
    bool Append(const void* frame, int64_t timestamp);
    // Writes the frame count into the header and closes; false when that failed.
    bool Close();
    // Closes and removes the file begun by Create (a recording that got no frame); a stream keeps
    // what it has sent.
    void Discard();
    bool IsOpen() const { return m_fd >= 0; }

    uint32_t Frames() const { return m_frames; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what);
    bool OpenFile(bool replace);

    int m_fd = -1;
    bool m_stream = false;
    std::string m_path;
    RecordingHeader m_header;
    uint32_t m_frames = 0;
    std::string m_error;
};

class RecordingReader {
public:
    RecordingReader() = default;
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // Opens and checks the header; false with the reason in Error().
    bool Open(const std::string& path);
    const RecordingHeader& Header() const { return m_header; }
    // Frames in the file up to its last intact one, damaged ones included; at most the header's
    // count of a closed recording, whatever the file holds beyond it.
    uint32_t Frames() const { return m_frames; }
    // True when the file ends with a partial frame, with frames without their marker (as a power
    // loss may leave them), or holds fewer frames than its header says.
    bool Truncated() const { return m_truncated; }
    // Frames before the last intact one whose marker is damaged: they are skipped.
    bool Damaged(uint32_t index) const;
    uint32_t DamagedFrames() const { return static_cast<uint32_t>(m_damaged.size()); }
    // The first frame that is not damaged; Frames() when there is none.
    uint32_t FirstIntact() const;
    // Reads frame `index` (FrameBytes() bytes) and its time stamp; false, with the reason in
    // Error(), when its marker is damaged or the read fails.
    bool Read(uint32_t index, void* frame, int64_t* timestamp);
    // Reads the first `size` bytes of frame `index`, checked as Read does; false for more than
    // FrameBytes().
    bool ReadStart(uint32_t index, void* bytes, size_t size);
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what);
    bool ValidMarker(uint32_t index);
    bool ReadAt(uint32_t index, size_t size, void* bytes, int64_t* timestamp);

    int m_fd = -1;
    RecordingHeader m_header;
    uint32_t m_frames = 0;
    bool m_truncated = false;
    // Ascending.
    std::vector<uint32_t> m_damaged;
    std::string m_error;
};

#endif
