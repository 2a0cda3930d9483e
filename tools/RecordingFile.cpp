/*
 * Writes and reads recordings: a fixed header, then for each frame a marker (tag, frame number,
 * time stamp) and its raw pixels. All records of a file have the same size, so a frame's place
 * follows from its number and no index is stored. A writer goes through Create() and Append() to
 * Close(), which puts the frame count into the header, or to Discard(), which removes the file. A
 * reader checks the header and walks the markers in Open() before it serves frames. Both sides
 * apply the same header test, so a header that playback would refuse is not written.
 */
#include "RecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "OutputFile.h"

namespace {

constexpr char kFrameMarker[4] = {'T', 'I', 'F', 'R'};
// Encode(), Decode() and the writer's Close() share this offset; Close() overwrites the count in
// place there.
constexpr size_t kCountOffset = 100;
constexpr uint32_t kSyncFrames = 64;

// Little-endian fields of the header, written and read at fixed offsets.
class Fields {
public:
    // The bytes are borrowed and offsets are not checked: the caller keeps the buffer alive and
    // stays within it.
    explicit Fields(uint8_t* bytes) : m_bytes(bytes) {}
    template <typename T>
    void Put(size_t offset, T value) {
        // Copied bytewise because fields need not be aligned: the first frame configuration's
        // 64-bit interval lies at offset 28. The value keeps the host's byte order, so the layout
        // counts on a little-endian host.
        std::memcpy(m_bytes + offset, &value, sizeof value);
    }
    template <typename T>
    T Get(size_t offset) const {
        T value;
        std::memcpy(&value, m_bytes + offset, sizeof value);
        return value;
    }

private:
    uint8_t* m_bytes;
};

// Takes 20 bytes, which is why the three configurations start at 16, 36 and 56 and the next field
// at 76. The bit count fills four bytes in the file and is narrowed again on reading.
void PutFrameConfig(Fields& f, size_t offset, const FrameConfig& c) {
    f.Put<int32_t>(offset, c.Width);
    f.Put<int32_t>(offset + 4, c.Height);
    f.Put<int32_t>(offset + 8, c.BitCount);
    f.Put<int64_t>(offset + 12, c.AvgTimePerFrame);
}

FrameConfig GetFrameConfig(const Fields& f, size_t offset) {
    FrameConfig c{};
    c.Width = f.Get<int32_t>(offset);
    c.Height = f.Get<int32_t>(offset + 4);
    c.BitCount = static_cast<uint16_t>(f.Get<int32_t>(offset + 8));
    c.AvgTimePerFrame = f.Get<int64_t>(offset + 12);
    return c;
}

void Encode(const RecordingHeader& h, uint8_t* bytes) {
    // The caller's buffer is uninitialised: clearing it first makes the bytes that no field covers
    // zero in the file.
    std::memset(bytes, 0, recording::HeaderSize);
    Fields f(bytes);
    std::memcpy(bytes, recording::Magic, sizeof recording::Magic);
    f.Put<uint16_t>(8, recording::Version);
    f.Put<uint16_t>(10, static_cast<uint16_t>(recording::HeaderSize));
    f.Put<uint32_t>(12, h.serial);
    PutFrameConfig(f, 16, h.frame);
    PutFrameConfig(f, 36, h.details.IR);
    PutFrameConfig(f, 56, h.details.Vis);
    f.Put<int32_t>(76, h.details.IRVisRatio);
    f.Put<int32_t>(80, h.details.MetainfoLines);
    f.Put<float>(84, h.emissivity);
    f.Put<float>(88, h.tempFlag);
    f.Put<float>(92, h.tempAmbient);
    f.Put<float>(96, h.transmissivity);
    f.Put<uint32_t>(kCountOffset, h.frameCount);
}

// Checks nothing itself. The offsets hold only for the current format version, so the caller
// compares the version first and passes the result to Invalid().
RecordingHeader Decode(uint8_t* bytes) {
    const Fields f(bytes);
    RecordingHeader h;
    h.serial = f.Get<uint32_t>(12);
    h.frame = GetFrameConfig(f, 16);
    h.details.IR = GetFrameConfig(f, 36);
    h.details.Vis = GetFrameConfig(f, 56);
    h.details.IRVisRatio = f.Get<int32_t>(76);
    h.details.MetainfoLines = f.Get<int32_t>(80);
    h.emissivity = f.Get<float>(84);
    h.tempFlag = f.Get<float>(88);
    h.tempAmbient = f.Get<float>(92);
    h.transmissivity = f.Get<float>(96);
    h.frameCount = f.Get<uint32_t>(kCountOffset);
    return h;
}

bool SideOk(int32_t side) { return side >= 1 && side <= recording::MaxSide; }

// Rows of the multiplexer's header region: the recording metadata and the slice index byte.
int32_t HeaderRows(int32_t width) {
    // The width must be at least 1, or the division below has a zero divisor. The result is
    // rounded up: if the metadata takes 92 bytes, the 93 needed fit in one row at width 382 (764
    // bytes), but take two at width 40 (80 bytes).
    const int32_t row = width * 2;
    return (static_cast<int32_t>(sizeof(RecordingMetadata)) + 1 + row - 1) / row;
}

// What the playback chain can take: 16-bit frames of a size a recording holds, header rows that
// hold the recording metadata of each frame, an IR image inside the frame below them, and no
// visible stream (the tools record none).
const char* Invalid(const RecordingHeader& h) {
    // The sides are checked first, which also makes the later call of HeaderRows() valid. The
    // product is formed in 64 bits so that it cannot overflow before it is compared.
    if (!SideOk(h.frame.Width) || !SideOk(h.frame.Height) || h.frame.BitCount != 16 ||
        static_cast<int64_t>(h.frame.Width) * h.frame.Height > recording::MaxPixels)
        return "frame geometry";
    // In units of 100 ns, so the longest interval allowed is one second, which is what a recording
    // at 1 frame a second gets.
    if (h.frame.AvgTimePerFrame <= 0 || h.frame.AvgTimePerFrame > 10000000) return "frame rate";
    const FrameConfig& ir = h.details.IR;
    if (ir.Width != h.frame.Width || !SideOk(ir.Height) || ir.BitCount != 16) return "IR geometry";
    if (h.details.MetainfoLines != HeaderRows(h.frame.Width) || ir.Height != h.frame.Height - h.details.MetainfoLines)
        return "header rows";
    if (h.details.IRVisRatio != 0 || h.details.Vis.Width != 0 || h.details.Vis.Height != 0) return "visible stream";
    // Each range is written as a negated "inside" test so that a NaN, for which every comparison
    // is false, is refused as well.
    if (!(h.emissivity > 0.0f && h.emissivity <= 1.0f) || !(h.transmissivity > 0.0f && h.transmissivity <= 1.0f) ||
        !(h.tempFlag > -100.0f && h.tempFlag < 200.0f) || !(h.tempAmbient > -100.0f && h.tempAmbient < 200.0f))
        return "table request";
    return nullptr;
}

}  // namespace

// Two bytes a pixel, as Invalid() admits only 16-bit frames.
size_t RecordingHeader::FrameBytes() const {
    return static_cast<size_t>(frame.Width) * static_cast<size_t>(frame.Height) * 2;
}

// ---- Writing ------------------------------------------------------------------------------

RecordingWriter::~RecordingWriter() {
    // A writer that goes out of scope while open still gets its frame count written.
    if (m_fd >= 0) Close();
}

bool RecordingWriter::Fail(const std::string& what) {
    // The system's reason is added whenever errno is set, so callers clear it before a step that
    // can fail without one; a stale value would give a misleading message.
    m_error = m_path + ": " + what + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
}

bool RecordingWriter::Create(const std::string& path, const RecordingHeader& header, bool replace) {
    m_path = path;
    errno = 0;
    if (Invalid(header) != nullptr) return Fail(std::string("cannot record this ") + Invalid(header));
    m_stream = path == "-";
    if (m_stream) {
        m_fd = STDOUT_FILENO;
    } else if (!OpenFile(replace)) {
        return false;
    }
    m_header = header;
    // The count stays 0 until Close(). The reader takes 0 as "not closed" and relies on the file's
    // size and markers instead.
    m_header.frameCount = 0;
    uint8_t bytes[recording::HeaderSize];
    Encode(m_header, bytes);
    if (!OutputFile::WriteAll(m_fd, bytes, sizeof bytes)) return Fail("cannot write the header");
    return true;
}

bool RecordingWriter::OpenFile(bool replace) {
    // Without blocking: a FIFO without a reader must not hang the program.
    m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (replace ? 0 : O_EXCL), 0644);
    // Without replace, O_EXCL makes open() fail on an existing name, so the check and the creation
    // are one step.
    if (m_fd < 0 && errno == EEXIST) {
        errno = 0;
        return Fail("it exists (--force replaces it)");
    }
    if (m_fd < 0) return Fail("cannot create the recording");
    struct stat st {};
    // Tested on the open descriptor, so the answer is about the very file that will be written,
    // whatever happens to its name.
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(m_fd);
        m_fd = -1;
        errno = 0;
        return Fail("a recording must be a regular file (or - for standard output)");
    }
    // Emptied only now, not with O_TRUNC in open(), so that nothing is cut before the file is
    // known to be a regular one.
    return ftruncate(m_fd, 0) == 0 || Fail("cannot empty the file");
}

bool RecordingWriter::Append(const void* frame, int64_t timestamp) {
    if (m_fd < 0) return false;
    uint8_t marker[recording::FrameMarkerSize];
    std::memcpy(marker, kFrameMarker, sizeof kFrameMarker);
    const uint32_t index = m_frames;
    std::memcpy(marker + 4, &index, sizeof index);
    std::memcpy(marker + 8, &timestamp, sizeof timestamp);
    errno = 0;
    // The frame must hold FrameBytes() bytes. If either write fails, m_frames stays as it was, and
    // the count written by Close() leaves out the partial record.
    if (!OutputFile::WriteAll(m_fd, marker, sizeof marker) || !OutputFile::WriteAll(m_fd, frame, m_header.FrameBytes()))
        return Fail("cannot write frame " + std::to_string(index));
    ++m_frames;
    // On the disk every half second or so, so that a power loss costs at most that much; a disk
    // that fills only when the data reaches it shows here.
    if (!m_stream && m_frames % kSyncFrames == 0 && fdatasync(m_fd) != 0)
        return Fail("cannot flush frame " + std::to_string(index));
    return true;
}

bool RecordingWriter::Close() {
    if (m_fd < 0) return false;
    // A stream cannot go back to its header: its count stays 0, and playback counts the frames.
    if (m_stream) {
        m_fd = -1;
        return true;
    }
    const uint32_t count = m_frames;
    errno = 0;
    // pwrite() goes to the fixed offset without moving the file position. The count is written
    // before fsync(), so that the flush covers it too.
    bool ok = pwrite(m_fd, &count, sizeof count, kCountOffset) == static_cast<ssize_t>(sizeof count);
    if (!ok) Fail("cannot write the frame count");
    if (ok && fsync(m_fd) != 0) ok = Fail("cannot flush the recording");
    // The descriptor is closed even after a failure, and only the first failure is reported.
    if (close(m_fd) != 0 && ok) ok = Fail("cannot close the recording");
    m_fd = -1;
    return ok;
}

void RecordingWriter::Discard() {
    if (m_fd < 0 || m_stream) {
        m_fd = -1;
        return;
    }
    // lstat() looks at the name itself: if the path is a symbolic link, its inode differs from the
    // file's and the link is left alone.
    struct stat made {}, named {};
    // The name may have been given to another file meanwhile: only the one made here goes.
    if (fstat(m_fd, &made) == 0 && lstat(m_path.c_str(), &named) == 0 && made.st_dev == named.st_dev &&
        made.st_ino == named.st_ino)
        unlink(m_path.c_str());
    close(m_fd);
    m_fd = -1;
}

// ---- Reading ------------------------------------------------------------------------------

RecordingReader::~RecordingReader() {
    if (m_fd >= 0) close(m_fd);
}

bool RecordingReader::Fail(const std::string& what) {
    m_error = what;
    return false;
}

bool RecordingReader::Open(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here before the test for a
    // regular file could refuse it.
    m_fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return Fail(path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(path + ": not a regular file");
    uint8_t bytes[recording::HeaderSize];
    // A file shorter than the header fails here, before its size is used in the subtraction below.
    if (pread(m_fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) ||
        std::memcmp(bytes, recording::Magic, sizeof recording::Magic) != 0)
        return Fail(path + ": not a recording of this kit");
    const Fields f(bytes);
    const uint16_t version = f.Get<uint16_t>(8);
    const uint16_t headerSize = f.Get<uint16_t>(10);
    if (version != recording::Version)
        return Fail(path + ": recording format version " + std::to_string(version) + ", this program reads version " +
                    std::to_string(recording::Version));
    if (headerSize != recording::HeaderSize) return Fail(path + ": damaged header (header size)");
    m_header = Decode(bytes);
    if (const char* what = Invalid(m_header)) return Fail(path + ": damaged header (" + what + ")");
    const uint64_t record = recording::FrameMarkerSize + m_header.FrameBytes();
    const uint64_t body = static_cast<uint64_t>(st.st_size) - recording::HeaderSize;
    uint64_t complete = body / record;
    if (complete > UINT32_MAX) complete = UINT32_MAX;
    // A closed recording holds the frames its header counts; anything after them is not its.
    if (m_header.frameCount != 0 && complete > m_header.frameCount) complete = m_header.frameCount;
    // A file cut off by a power loss may end in frames the file system never wrote (zeros): the
    // recording ends after its last frame with a valid marker. A damaged marker before that costs
    // only its own frame.
    m_frames = 0;
    m_damaged.clear();
    // Bad markers wait here until a good one follows. If frames 0 and 2 are valid and 1, 3 and 4
    // are not, m_frames becomes 3 and m_damaged holds only 1; frames 3 and 4 count as the lost
    // tail.
    std::vector<uint32_t> invalid;
    for (uint32_t i = 0; i < complete; ++i) {
        if (!ValidMarker(i)) {
            invalid.push_back(i);
            continue;
        }
        m_damaged.insert(m_damaged.end(), invalid.begin(), invalid.end());
        invalid.clear();
        m_frames = i + 1;
    }
    // Cut short means one of three things: invalid markers at the end, bytes that do not fill a
    // record, or fewer frames than the header counts.
    m_truncated = m_frames < complete || body % record != 0 || (m_header.frameCount != 0 && m_frames < m_header.frameCount);
    return true;
}

bool RecordingReader::Damaged(uint32_t index) const {
    // The binary search needs ascending order, which Open() provides by adding the indexes as it
    // walks forward.
    return std::binary_search(m_damaged.begin(), m_damaged.end(), index);
}

uint32_t RecordingReader::FirstIntact() const {
    uint32_t index = 0;
    while (index < m_frames && Damaged(index)) ++index;
    // Equals m_frames when no frame is intact, so the caller has to compare before reading.
    return index;
}

bool RecordingReader::ValidMarker(uint32_t index) {
    // Held in 64 bits, so that the product with the index below does not overflow in a long
    // recording.
    const uint64_t record = recording::FrameMarkerSize + m_header.FrameBytes();
    const off_t offset = static_cast<off_t>(recording::HeaderSize + record * index);
    uint8_t marker[recording::FrameMarkerSize];
    if (pread(m_fd, marker, sizeof marker, offset) != static_cast<ssize_t>(sizeof marker)) return false;
    uint32_t number = 0;
    std::memcpy(&number, marker + 4, sizeof number);
    // The stored number must match as well as the tag, so a record that sits in the wrong place is
    // refused.
    return std::memcmp(marker, kFrameMarker, sizeof kFrameMarker) == 0 && number == index;
}

bool RecordingReader::ReadAt(uint32_t index, size_t size, void* bytes, int64_t* timestamp) {
    if (index >= m_frames) return Fail("frame " + std::to_string(index) + " is not in the recording");
    if (Damaged(index)) return Fail("damaged recording: frame " + std::to_string(index) + " has no valid marker");
    // The file may have changed since it was opened.
    if (!ValidMarker(index)) return Fail("damaged recording: frame " + std::to_string(index) + " has no valid marker");
    const uint64_t record = recording::FrameMarkerSize + m_header.FrameBytes();
    const off_t offset = static_cast<off_t>(recording::HeaderSize + record * index);
    int64_t stamp = 0;
    // The time stamp follows the 4-byte tag and the 4-byte number in the marker. The caller's
    // timestamp is set only when both reads succeed, but the buffer may be partly filled after a
    // failure.
    if (pread(m_fd, &stamp, sizeof stamp, offset + 8) != static_cast<ssize_t>(sizeof stamp) ||
        pread(m_fd, bytes, size, offset + recording::FrameMarkerSize) != static_cast<ssize_t>(size))
        return Fail("cannot read frame " + std::to_string(index));
    if (timestamp != nullptr) *timestamp = stamp;
    return true;
}

bool RecordingReader::Read(uint32_t index, void* frame, int64_t* timestamp) {
    return ReadAt(index, m_header.FrameBytes(), frame, timestamp);
}

bool RecordingReader::ReadStart(uint32_t index, void* bytes, size_t size) {
    // A larger size would run past this frame into the next record's marker.
    if (size > m_header.FrameBytes()) return Fail("frame " + std::to_string(index) + " is too small");
    return ReadAt(index, size, bytes, nullptr);
}
