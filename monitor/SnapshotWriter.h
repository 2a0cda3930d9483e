// Radiometric snapshots on alarm: for each alarm that rises with a snapshot wanted, the frame's
// temperatures as a radiometric TIFF (hundredths of a kelvin, 16-bit) and its false colour as a
// PNG, named by camera, area and time ("oven_door_20240501T120000.125Z.tiff" and ".png"), each
// written atomically into the directory, on a thread of the writer's own. After each snapshot the
// oldest snapshots are removed until the directory's snapshots fit the size limit; other files in
// the directory are left alone. A snapshot that finds the writer busy with four others is dropped
// and logged, so that the camera never waits for the disk.
#ifndef IMGPROC_MONITOR_SNAPSHOTWRITER_H
#define IMGPROC_MONITOR_SNAPSHOTWRITER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SnapshotWriter {
public:
    static constexpr size_t MaxWaiting = 4;

    SnapshotWriter(std::string directory, uint64_t maxBytes);
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    // Creates the directory where it is missing; false with the reason.
    bool Start(std::string* error);
    // Writes what is waiting, then ends the thread.
    void Stop();
    // Copies the frame (width x height pixels: hundredths of a kelvin, packed RGB) for writing.
    void Take(const std::string& camera, const std::string& area, std::chrono::system_clock::time_point time,
              const uint16_t* centikelvin, const uint8_t* rgb, uint32_t width, uint32_t height);
    uint64_t Written() const;
    uint64_t Dropped() const;

private:
    struct Job {
        std::string name;
        std::vector<uint16_t> centikelvin;
        std::vector<uint8_t> rgb;
        uint32_t width;
        uint32_t height;
    };

    void Run();
    bool Write(const Job& job);
    void Prune();

    std::string m_directory;
    uint64_t m_maxBytes;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    uint64_t m_written = 0;
    uint64_t m_dropped = 0;
};

#endif
