#include "Linux_IO.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

const wchar_t* const ConfigDataSubDir = L"Imager";

void Sleep(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t timeGetTime() {
    // Monotonic: every use is a difference (time-outs, gates, frame spacing), which a change of
    // the wall clock must neither fire nor stall.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>((ts.tv_nsec + 500000) / 1000000);
}

void _strlwr_s(char* s, int32_t size) {
    if (s == nullptr) return;
    for (int32_t i = 0; i < size && s[i] != '\0'; ++i)
        s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
}

std::string WideToPath(const wchar_t* wide) {
    std::string out;
    if (wide == nullptr) return out;
    for (; *wide != L'\0'; ++wide) {
        uint32_t c = static_cast<uint32_t>(*wide);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring PathToWide(const char* path) {
    std::wstring out;
    if (path == nullptr) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(path);
    while (*p != 0) {
        uint32_t c = *p;
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) {
            out += static_cast<wchar_t>(0xFFFD);
            ++p;
            continue;
        }
        c &= extra == 0 ? 0x7F : (0x3F >> extra);
        ++p;
        int i = 0;
        for (; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) c = (c << 6) | (*p & 0x3F);
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        bool valid = i == extra && c >= minimum[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        out += static_cast<wchar_t>(valid ? c : 0xFFFD);
    }
    return out;
}

wchar_t* GetFolderPath(wchar_t* buf, int16_t size) {
    if (buf == nullptr || size <= 0) return nullptr;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return nullptr;
    std::wstring wide = PathToWide(cwd);
    if (wide.size() + 1 > static_cast<size_t>(size)) return nullptr;
    wcscpy(buf, wide.c_str());
    return buf;
}

void MkDir(const wchar_t* path) {
    // An existing directory is the normal case; other failures show when the file is opened.
    mkdir(WideToPath(path).c_str(), 0777);
}

bool CreateConfigFilepath(wchar_t* out, const wchar_t* dir, int16_t size, const wchar_t* name,
                          const wchar_t* ext) {
    if (out == nullptr || size <= 0) return false;
    std::wstring path;
    if (dir == nullptr || dir[0] == L'\0') {
        wchar_t cwd[4096];
        if (GetFolderPath(cwd, 4096) == nullptr) return false;
        path = std::wstring(cwd) + L"/" + ConfigDataSubDir;
    } else {
        path = dir;
    }
    MkDir(path.c_str());
    path += L"/";
    if (name != nullptr) path += name;
    if (ext != nullptr) path += ext;
    if (path.size() + 1 > static_cast<size_t>(size)) return false;
    wcscpy(out, path.c_str());
    return true;
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size) {
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    bool ok = true;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // mkstemp creates the file readable by its owner only; data files are ordinary files.
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}
