#include "Linux_IO.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "Log.h"
#include "OperationTypes.h"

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

namespace {

// How long a write into a special file (a FIFO whose reader is slow) waits for room.
constexpr int kSpecialWriteWaitMs = 5000;
// Symbolic links followed before a chain counts as a loop, as the kernel counts.
constexpr int kMaxLinkHops = 40;

// Writes all size bytes; on a non-blocking descriptor waits a bounded time for room.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            const int ready = poll(&pfd, 1, kSpecialWriteWaitMs);
            if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
            return false;
        }
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The directory part of path: "." for a bare name, "" for a name in the root.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Follows symbolic links from path to the first name that is not one (it may not exist yet).
// exists tells whether it does, st then describes it. False on a loop or an unreadable link.
bool FinalTarget(std::string path, std::string* final, struct stat* st, bool* exists) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (lstat(path.c_str(), st) != 0) {
            if (errno != ENOENT) return false;
            *exists = false;
            *final = path;
            return true;
        }
        if (!S_ISLNK(st->st_mode)) {
            *exists = true;
            *final = path;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<size_t>(n) == sizeof link) return false;
        const std::string target(link, static_cast<size_t>(n));
        path = target[0] == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    errno = ELOOP;
    return false;
}

std::string Because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void SyncDirectory(const std::string& directory) {
    const int fd = open(directory.empty() ? "/" : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The rename has happened and cannot be taken back; some file systems refuse to sync a
    // directory, and the data is then as safe as that file system makes it.
    (void)fsync(fd);
    close(fd);
}

// Temporary file beside path, synced, then renamed over it, then the directory synced. Empty on
// success, otherwise why the file is unchanged.
std::string ReplaceFile(const std::string& path, mode_t mode, const void* data, size_t size) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return Because("cannot create a file in its folder");
    std::string why;
    if (!WriteAll(fd, data, size) || fchmod(fd, mode) != 0 || fsync(fd) != 0) why = Because("cannot write it");
    if (close(fd) != 0 && why.empty()) why = Because("cannot write it");
    if (why.empty() && rename(temp.c_str(), path.c_str()) != 0) why = Because("cannot put it in place");
    if (!why.empty()) {
        unlink(temp.c_str());
        return why;
    }
    SyncDirectory(DirectoryOf(path));
    return why;
}

// A device or FIFO gets the data as it is: never created, truncated or renamed over.
std::string WriteIntoSpecial(const std::string& path, const void* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Because("cannot open it");
    struct stat st {};
    // A regular file put in its place meanwhile would be written over without truncation.
    std::string why = fstat(fd, &st) != 0 || S_ISREG(st.st_mode) ? "it changed while it was opened" : "";
    if (why.empty() && !WriteAll(fd, data, size)) why = Because("cannot write it");
    if (close(fd) != 0 && why.empty()) why = Because("cannot write it");
    return why;
}

// The kit's own file at path, not followed if it is a link, replaced if it is a regular file.
std::string WriteOwnFile(const std::string& path, const void* data, size_t size) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? ReplaceFile(path, 0644, data, size) : Because("cannot look at it");
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link, which is not followed for a file of the kit's own";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // An existing file keeps its read, write and execute bits.
    return ReplaceFile(path, st.st_mode & 0777, data, size);
}

// A file the user names: its links are followed, a device or FIFO at their end is written into.
std::string WriteUserOutput(const std::string& path, const void* data, size_t size) {
    std::string final;
    struct stat st {};
    bool exists = false;
    if (!FinalTarget(path, &final, &st, &exists)) return Because("cannot follow its symbolic links");
    if (!exists) return ReplaceFile(final, 0644, data, size);
    if (S_ISREG(st.st_mode)) return ReplaceFile(final, st.st_mode & 0777, data, size);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return WriteIntoSpecial(final, data, size);
}

// Says once that the kit's own file at path is not saved, until it is saved again: a file
// written again and again (every camera that closes) does not repeat the same message.
void NoteOwnFile(const std::string& path, const std::string& why) {
    static std::mutex mutex;
    // Never destroyed: a state file may be written from the destructor of a static object.
    static auto* const unsaved = new std::set<std::string>();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (why.empty()) {
            unsaved->erase(path);
            return;
        }
        if (!unsaved->insert(path).second) return;
    }
    LogMessage(llWarning, "%s is not saved: %s", path.c_str(), why.c_str());
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, WriteTarget target) {
    if (path.empty() || (data == nullptr && size > 0)) return false;
    if (target == WriteTarget::UserOutput) return WriteUserOutput(path, data, size).empty();
    const std::string why = WriteOwnFile(path, data, size);
    NoteOwnFile(path, why);
    return why.empty();
}

namespace {

// Read size of one step; a file's contents grow in these beyond its size at the start.
constexpr size_t kReadChunk = 64 * 1024;

template <typename Bytes>
int32_t ReadBounded(const std::string& path, size_t maxBytes, Bytes* out) {
    if (out == nullptr) return E_POINTER;
    out->clear();
    // A device is not even opened: opening some (a watchdog, a tape) already acts.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return E_ACCESSDENIED;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return E_ACCESSDENIED;
    // What was opened is checked again: the name may have been given to something else meanwhile.
    int32_t result = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? S_OK : E_ACCESSDENIED;
    if (result == S_OK && static_cast<uint64_t>(st.st_size) > maxBytes) result = E_FAIL;
    // One byte beyond the bound tells a file that has grown past it from one that ends there.
    const size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    size_t done = 0;
    if (result == S_OK) out->resize(std::min(static_cast<size_t>(st.st_size) + 1, limit));
    while (result == S_OK) {
        if (done == out->size()) {
            if (done == limit) {
                result = E_FAIL;
                break;
            }
            out->resize(std::min(done + kReadChunk, limit));
        }
        const ssize_t n = read(fd, &(*out)[done], out->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = E_FAIL;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    out->resize(result == S_OK ? done : 0);
    return result;
}

}  // namespace

int32_t ReadFileBounded(const std::string& path, size_t maxBytes, std::string* out) {
    return ReadBounded(path, maxBytes, out);
}

int32_t ReadFileBounded(const std::string& path, size_t maxBytes, std::vector<uint8_t>* out) {
    return ReadBounded(path, maxBytes, out);
}

FILE* OpenMemoryStream(const std::string& bytes) {
    return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
}
