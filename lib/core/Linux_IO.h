// Time, sleep, string and path helpers under the names the library's code uses.
#ifndef IMGPROC_LINUX_IO_H
#define IMGPROC_LINUX_IO_H

#include <cstdint>
#include <string>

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

// Writes size bytes to path atomically: a temporary file in the same directory, then a rename.
// False when any step fails; the old file is then untouched.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size);

#endif
