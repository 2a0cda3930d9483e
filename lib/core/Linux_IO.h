// Time, sleep, string and path helpers under the names the library's code uses.
#ifndef IMGPROC_LINUX_IO_H
#define IMGPROC_LINUX_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Name of the sub-directory of the working directory used when a configured directory is empty.
extern const wchar_t* const ConfigDataSubDir;

void Sleep(uint32_t ms);

// Milliseconds of the monotonic clock, wrapping at 32 bits: only differences are meaningful.
uint32_t timeGetTime();

// Signed difference later - earlier of two millisecond readings, correct across the wrap.
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
}

// True when a millisecond gate is due at time now. A gate that was never set (0) is due at once;
// only a gate set from a real reading is compared, with wrap-around.
inline bool GateDue(uint32_t now, uint32_t gate) { return gate == 0 || TimeDiff(now, gate) >= 0; }

// Lower-cases s in place (C locale), at most size characters.
void _strlwr_s(char* s, int32_t size);

// Path conversions between the library's wide strings and the file system's UTF-8 names,
// independent of the process locale.
std::string WideToPath(const wchar_t* wide);
std::wstring PathToWide(const char* path);

wchar_t* GetFolderPath(wchar_t* buf, int16_t size);
void MkDir(const wchar_t* path);
bool CreateConfigFilepath(wchar_t* out, const wchar_t* dir, int16_t size, const wchar_t* name,
                          const wchar_t* ext);

// Who named the file a writer writes: decides what happens when the path is not a regular file.
enum class WriteTarget {
    OwnFile,     // the kit's own files (state, calibration set): anything but a regular file is refused
    UserOutput,  // a file the user names (snapshot, export): links are followed, a special file gets
                 // the data as it is
};

// Writes size bytes to path. A missing or regular file is replaced atomically: a temporary file in
// the same directory, synced, given the old file's permissions, renamed over it, and the directory
// synced. Nothing is ever renamed over a link, device, FIFO, socket or directory:
// - an own file that is any of them is refused, a symbolic link too (it is not followed: the
//   file it points to is not the kit's), and the refusal, or any other failure, is logged as a
//   warning naming the file and the reason, once until the file is saved again;
// - a user output that is a symbolic link stays, and the file it finally points to is written the
//   same way; a device or FIFO is opened for writing as it is (not created, not truncated; a FIFO
//   nobody reads fails at once).
// False when any step fails; the old file is then untouched and no temporary file is left.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size,
                     WriteTarget target = WriteTarget::OwnFile);

// Reads the whole of the regular file at path into out, refusing anything else: a device or FIFO is
// not read (nor a device opened), the file is opened without blocking (a FIFO put in its place
// cannot stall the reader), it must be at most maxBytes long, and the read stops there (a file
// that grows past it meanwhile is refused too).
// S_OK; E_ACCESSDENIED when it cannot be opened or is not a regular file; E_FAIL when it is larger
// than maxBytes or a read fails. out is left empty on failure.
int32_t ReadFileBounded(const std::string& path, size_t maxBytes, std::string* out);
int32_t ReadFileBounded(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out);

// A read-only stream over bytes, for parsers that read a FILE: null when it cannot be made. The
// bytes must outlive the stream.
FILE* OpenMemoryStream(const std::string& bytes);

#endif
