// A file that a program writes where its user says: the tools' outputs and the viewer's
// snapshots. "-" is standard output. A symbolic link is followed to the file it names, and a FIFO
// or a device there gets the data written into it (never created, truncated or renamed over). A
// regular file is made beside its name and put in place only when it is complete (synced, renamed,
// the folder synced): no reader sees it half written, and a failure or an interruption leaves the
// old file as it was. An existing file is replaced only when the user allowed it (--force).
#ifndef IMGPROC_CAPTURE_OUTPUTFILE_H
#define IMGPROC_CAPTURE_OUTPUTFILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

class OutputFile {
public:
    static bool IsStandardOutput(const std::string& path) { return path == "-"; }
    // Why nothing can be written at path, as "path: reason", or empty. Looks only (nothing is
    // opened or made), so that a program can refuse an output before it begins its work: a folder
    // in its place, a folder of it that is missing or may not be written, a link that leads
    // nowhere, an existing file that may not be replaced.
    static std::string Check(const std::string& path, bool replace);
    // Writes size bytes there whole; why not, or empty.
    static std::string WriteWhole(const std::string& path, const void* data, size_t size, bool replace);
    // Writes all size bytes to fd, waiting for room as long as the reader of a pipe takes; false
    // with errno set (ENOSPC for a write that wrote nothing).
    static bool WriteAll(int fd, const void* data, size_t size);

    OutputFile() = default;
    // What was not committed is discarded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Begins the file. A seekable file is one its writer moves about in (a TIFF links its pages
    // back and forth): for standard output, a FIFO or a device its data is kept in an unnamed
    // temporary file until Commit copies it there. False with the reason in Error().
    bool Open(const std::string& path, bool replace, bool seekable);
    // Where the data goes: at the end of what was written, or anywhere for a seekable file.
    int Descriptor() const { return m_fd; }
    bool Write(const void* data, size_t size);
    // Puts the complete file in place; false with the reason in Error().
    bool Commit();
    // Forgets what was written: a file being made goes (a FIFO's reader has seen what it has seen).
    void Discard();
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why);
    bool OpenSpecial(const std::string& final, bool seekable);
    bool PlaceFile();
    bool CopyStaged();
    void CloseAll();

    std::string m_path;
    // The regular file being made beside the final name, and that name.
    std::string m_temporary;
    std::string m_final;
    mode_t m_mode = 0644;
    bool m_replace = false;
    // What is written to; for a staged file the special file or standard output it goes to.
    int m_fd = -1;
    int m_target = -1;
    bool m_ownTarget = false;
    std::string m_error;
};

#endif
