/*
 * Picks the path a camera's state is read from by inspecting directory entries, without opening
 * the files themselves. CameraFileToRead first builds the per-serial path in the caller's buffer
 * and overwrites it only once the shared file has passed every check, so each earlier return of
 * true leaves the camera's own path there. The directory scan comes late because it matters only
 * when a shared file exists.
 */
#include "CameraFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cwchar>

#include "Linux_IO.h"

namespace {

// File is anything that is not a link, even a directory; Missing covers every lstat failure.
enum class Name { Missing, File, Link };

// A symbolic link is not followed: the file it points to is not the kit's.
Name Look(const wchar_t* path) {
    struct stat st {};
    if (lstat(WideToPath(path).c_str(), &st) != 0) return Name::Missing;
    return S_ISLNK(st.st_mode) ? Name::Link : Name::File;
}

// True when entry is name + "-" + digits + ext for a serial other than serial.
bool OtherCamerasFile(const std::string& entry, const std::string& name, const std::string& ext,
                      const std::string& own) {
    const std::string prefix = name + "-";
    // Requires at least one character between prefix and extension, which also keeps the
    // subtractions below from wrapping: "Flag-20815.dat" leaves "20815".
    if (entry == own || entry.size() <= prefix.size() + ext.size()) return false;
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    if (entry.compare(entry.size() - ext.size(), ext.size(), ext) != 0) return false;
    const std::string digits = entry.substr(prefix.size(), entry.size() - prefix.size() - ext.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

bool OtherCameraKeepsOne(const std::wstring& directory, const wchar_t* name, int32_t serial, const wchar_t* ext) {
    DIR* d = opendir(WideToPath(directory.c_str()).c_str());
    // A directory that cannot be opened counts as holding no other camera's file, so the shared
    // one is accepted.
    if (d == nullptr) return false;
    const std::string n = WideToPath(name);
    const std::string e = WideToPath(ext);
    const std::string own = WideToPath((CameraFileName(name, serial) + ext).c_str());
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(d);
        if (entry == nullptr) break;
        found = OtherCamerasFile(entry->d_name, n, e, own);
    }
    closedir(d);
    return found;
}

}  // namespace

std::wstring CameraFileName(const wchar_t* name, int32_t serial) {
    // The cast avoids a minus sign, which the digits-only test would reject: -1 becomes
    // 4294967295.
    return std::wstring(name) + L"-" + std::to_wstring(static_cast<uint32_t>(serial));
}

bool CameraFileToRead(wchar_t* out, const wchar_t* dir, int16_t size, const wchar_t* name, int32_t serial,
                      const wchar_t* ext) {
    if (!CreateConfigFilepath(out, dir, size, CameraFileName(name, serial).c_str(), ext)) return false;
    const Name own = Look(out);
    if (own != Name::Missing) return own == Name::File;
    const std::wstring ownPath = out;
    wchar_t shared[4096];
    const auto sharedSize = static_cast<int16_t>(sizeof shared / sizeof *shared);
    if (!CreateConfigFilepath(shared, dir, sharedSize, name, ext) || Look(shared) != Name::File) return true;
    const std::wstring directory = ownPath.substr(0, ownPath.rfind(L'/'));
    if (OtherCameraKeepsOne(directory, name, serial, ext)) return true;
    // The size includes the terminator; on failure the buffer still holds the camera's own path.
    if (std::wcslen(shared) + 1 > static_cast<size_t>(size)) return false;
    std::wcscpy(out, shared);
    return true;
}
