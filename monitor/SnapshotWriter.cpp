/*
 * Saves alarm frames as TIFF and PNG pairs on a background thread. Take copies a frame into a
 * short queue and wakes Run, which writes the job and, if that succeeded, prunes the directory.
 * The mutex guards the queue, the stop flag and the counters; Write and Prune run without it, on
 * that one thread, so they never overlap each other.
 */
#include "SnapshotWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"
#include "OutputFile.h"
#include "Payloads.h"
#include "PngWriter.h"
#include "RadiometricTiff.h"

namespace {

constexpr const char* kTiff = ".tiff";
constexpr const char* kPng = ".png";

bool EndsWith(const std::string& s, const char* end) {
    const size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// "20240501T120000.125Z" of "2024-05-01T12:00:00.125Z": a name that sorts by time.
std::string Stamp(std::chrono::system_clock::time_point t) {
    std::string iso = payloads::IsoTime(t);
    iso.erase(std::remove_if(iso.begin(), iso.end(), [](char c) { return c == '-' || c == ':'; }), iso.end());
    return iso;
}

struct Found {
    std::string path;
    int64_t mtime;
    uint64_t bytes;
};

}  // namespace

SnapshotWriter::SnapshotWriter(std::string directory, uint64_t maxBytes)
    : m_directory(std::move(directory)), m_maxBytes(maxBytes) {}

SnapshotWriter::~SnapshotWriter() { Stop(); }

bool SnapshotWriter::Start(std::string* error) {
    struct stat st{};
    // Creates the last level of the path only. EEXIST may also mean a plain file, so the check
    // below decides.
    if (mkdir(m_directory.c_str(), 0750) != 0 && errno != EEXIST) {
        *error = "cannot create the snapshot directory " + m_directory + ": " + std::strerror(errno);
        return false;
    }
    if (stat(m_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(m_directory.c_str(), W_OK) != 0) {
        *error = "the snapshot directory " + m_directory + " is not a directory the service can write to";
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void SnapshotWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so that Run cannot miss the wake-up between testing the flag and
        // going to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

// The caller may reuse both buffers on return. centikelvin must hold width x height values and rgb
// three bytes for each pixel.
void SnapshotWriter::Take(const std::string& camera, const std::string& area, std::chrono::system_clock::time_point time,
                          const uint16_t* centikelvin, const uint8_t* rgb, uint32_t width, uint32_t height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The job being written has already left the queue, so up to five frames can be in memory:
        // four waiting and one in work.
        if (m_jobs.size() >= MaxWaiting) {
            ++m_dropped;
            LogMessage(llWarning, "snapshot of %s, area %s dropped: %zu are still being written", camera.c_str(),
                       area.c_str(), m_jobs.size());
            return;
        }
        m_jobs.push_back({camera + "_" + area + "_" + Stamp(time), std::vector<uint16_t>(centikelvin, centikelvin + pixels),
                          std::vector<uint8_t>(rgb, rgb + 3 * pixels), width, height});
    }
    m_wake.notify_all();
}

uint64_t SnapshotWriter::Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

uint64_t SnapshotWriter::Dropped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

void SnapshotWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        // Reached with an empty queue only when stopping; while jobs remain, a stop lets them be
        // written first.
        if (m_jobs.empty()) return;
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Released for the disk work, so that Take and the counters need not wait for it.
        lock.unlock();
        const bool written = Write(job);
        if (written) Prune();
        lock.lock();
        // Counted after pruning, so whoever sees the count rise finds that pruning pass finished.
        if (written) ++m_written;
    }
}

bool SnapshotWriter::Write(const Job& job) {
    const std::string base = m_directory + "/" + job.name;
    OutputFile file;
    RadiometricTiff tiff;
    std::vector<uint8_t> png;
    // The chain ends at the first failure. file is declared before tiff and so outlives it, as
    // tiff works on its descriptor.
    const bool written = file.Open(base + kTiff, true, true) && tiff.Open(file.Descriptor(), base + kTiff, false) &&
                         tiff.AddPage(job.centikelvin.data(), job.width, job.height);
    tiff.Close();
    // The PNG is written only once the TIFF is committed, so a failed TIFF leaves no PNG alone.
    // WriteWhole returns a text that is empty on success.
    if (!written || !file.Commit() || !EncodePng(&png, job.rgb.data(), job.width, job.height) ||
        !OutputFile::WriteWhole(base + kPng, png.data(), png.size(), true).empty()) {
        LogMessage(llError, "snapshot %s cannot be written%s%s", base.c_str(), file.Error().empty() ? "" : ": ",
                   file.Error().c_str());
        return false;
    }
    return true;
}

// The service's snapshots only (names ending in .tiff or .png), oldest first by time of writing.
void SnapshotWriter::Prune() {
    std::vector<Found> files;
    uint64_t total = 0;
    DIR* dir = opendir(m_directory.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!EndsWith(name, kTiff) && !EndsWith(name, kPng)) continue;
        struct stat st{};
        const std::string path = m_directory + "/" + name;
        // lstat does not follow links, so a symbolic link is passed over, as is a file that has
        // vanished since readdir.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Nanoseconds keep files of the same second in order; the cast makes the product 64 bits
        // wide.
        files.push_back({path, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         static_cast<uint64_t>(st.st_size)});
        total += static_cast<uint64_t>(st.st_size);
    }
    closedir(dir);
    // Equal times fall back to the path, so the order of removal is always definite.
    std::sort(files.begin(), files.end(),
              [](const Found& a, const Found& b) { return a.mtime != b.mtime ? a.mtime < b.mtime : a.path < b.path; });
    for (const Found& f : files) {
        // With a limit of 100 and files of 40, 40 and 30, the total is 110; removing the oldest
        // leaves 70 and the loop ends. A limit below the newest pair removes that as well.
        if (total <= m_maxBytes) break;
        // The total falls only by what was really removed; a file that cannot be deleted is
        // skipped and the next oldest tried.
        if (unlink(f.path.c_str()) == 0) total -= f.bytes;
    }
}
