#include "OutputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

enum class Kind { Missing, Regular, Special, Folder };

struct Target {
    std::string final;
    Kind kind = Kind::Missing;
    mode_t mode = 0644;
};

std::string Because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where path leads, its symbolic links followed; empty, or why it cannot be told.
std::string Resolve(const std::string& path, Target* t) {
    struct stat st {};
    t->final = path;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) return Because("its symbolic link leads to no file");
        t->final = real;
        std::free(real);
    }
    if (stat(t->final.c_str(), &st) != 0) {
        // A missing folder on the way is the folder's to say.
        if (errno != ENOENT && errno != ENOTDIR) return Because("cannot look at it");
        t->kind = Kind::Missing;
        return "";
    }
    t->kind = S_ISDIR(st.st_mode) ? Kind::Folder : S_ISREG(st.st_mode) ? Kind::Regular : Kind::Special;
    t->mode = st.st_mode & 0777;
    return "";
}

// Why the file cannot be made at the target, or empty.
std::string Refusal(const Target& t, bool replace) {
    if (t.kind == Kind::Folder) return "it is a folder";
    if (t.kind == Kind::Special) return "";
    if (t.kind == Kind::Regular && !replace) return "it exists (--force replaces it)";
    // The file is made beside its name, in the same folder.
    const std::string folder = FolderOf(t.final);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return "its folder " + folder + " does not exist";
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "its folder " + folder + " may not be written to";
    return "";
}

// A file without a name for data on its way to a pipe or device; -1 when none can be made.
int UnnamedTemporary() {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir != nullptr && dir[0] == '/' ? dir : "/tmp";
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/imager_output_XXXXXX";
    const int named = mkostemp(&name[0], O_CLOEXEC);
    if (named >= 0) unlink(name.c_str());
    return named;
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The file is in place already; a file system that cannot sync a folder keeps it as safe as
    // it keeps anything.
    (void)fsync(fd);
    close(fd);
}

}  // namespace

bool OutputFile::WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
            return false;
        }
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string OutputFile::Check(const std::string& path, bool replace) {
    if (IsStandardOutput(path)) return "";
    Target t;
    std::string why = Resolve(path, &t);
    if (why.empty()) why = Refusal(t, replace);
    return why.empty() ? why : path + ": " + why;
}

std::string OutputFile::WriteWhole(const std::string& path, const void* data, size_t size, bool replace) {
    OutputFile file;
    if (file.Open(path, replace, false) && file.Write(data, size) && file.Commit()) return "";
    return file.Error();
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Fail(const std::string& why) {
    m_error = m_path + ": " + why;
    return false;
}

bool OutputFile::Open(const std::string& path, bool replace, bool seekable) {
    Discard();
    m_path = path;
    m_replace = replace;
    m_error.clear();
    if (IsStandardOutput(path)) {
        m_target = STDOUT_FILENO;
        m_ownTarget = false;
        m_fd = seekable ? UnnamedTemporary() : m_target;
        return m_fd >= 0 || Fail(Because("cannot make a temporary file"));
    }
    Target t;
    std::string why = Resolve(path, &t);
    if (why.empty()) why = Refusal(t, replace);
    if (!why.empty()) return Fail(why);
    if (t.kind == Kind::Special) return OpenSpecial(t.final, seekable);
    m_final = t.final;
    m_mode = t.kind == Kind::Regular ? t.mode : 0644;
    m_temporary = m_final + ".XXXXXX";
    m_fd = mkostemp(&m_temporary[0], O_CLOEXEC);
    if (m_fd >= 0) return true;
    m_temporary.clear();
    return Fail(Because("cannot make a file in its folder"));
}

// A FIFO or device: opened without blocking (a FIFO nobody reads fails at once), then written as
// a pipe is.
bool OutputFile::OpenSpecial(const std::string& final, bool seekable) {
    const int fd = open(final.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(errno == ENXIO ? "nothing reads from it" : Because("cannot open it"));
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    // A regular file put in its place meanwhile would be written over without truncation.
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return Fail("it changed while it was opened");
    }
    m_target = fd;
    m_ownTarget = true;
    m_fd = seekable ? UnnamedTemporary() : fd;
    return m_fd >= 0 || Fail(Because("cannot make a temporary file"));
}

bool OutputFile::Write(const void* data, size_t size) {
    if (m_fd < 0) return Fail("it is not open");
    return WriteAll(m_fd, data, size) || Fail(Because("cannot write it"));
}

bool OutputFile::Commit() {
    if (m_fd < 0) return Fail("it is not open");
    const bool ok = !m_temporary.empty() ? PlaceFile() : m_fd != m_target ? CopyStaged() : true;
    if (!ok) Discard();
    CloseAll();
    return ok;
}

// Gives the file its permissions, syncs it and renames it to its name, over an existing file only
// when that may be replaced.
bool OutputFile::PlaceFile() {
    if (fchmod(m_fd, m_mode) != 0 || fsync(m_fd) != 0) return Fail(Because("cannot write it"));
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return Fail(Because("cannot write it"));
    int placed = m_replace ? rename(m_temporary.c_str(), m_final.c_str())
                           : renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_final.c_str(), RENAME_NOREPLACE);
    // A file system that cannot rename without replacing: a second name, which never replaces.
    const bool linked = placed != 0 && errno == EINVAL && !m_replace && link(m_temporary.c_str(), m_final.c_str()) == 0;
    if (placed != 0 && !linked)
        return Fail(errno == EEXIST ? std::string("it exists (--force replaces it)") : Because("cannot put it in place"));
    if (linked) unlink(m_temporary.c_str());
    m_temporary.clear();
    SyncFolder(FolderOf(m_final));
    return true;
}

bool OutputFile::CopyStaged() {
    char buffer[kCopyChunk];
    for (off_t at = 0;;) {
        const ssize_t n = pread(m_fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(Because("cannot read back its temporary file"));
        if (n == 0) return true;
        if (!WriteAll(m_target, buffer, static_cast<size_t>(n))) return Fail(Because("cannot write it"));
        at += n;
    }
}

void OutputFile::Discard() {
    if (!m_temporary.empty()) unlink(m_temporary.c_str());
    m_temporary.clear();
    CloseAll();
}

void OutputFile::CloseAll() {
    if (m_fd >= 0 && m_fd != m_target) close(m_fd);
    if (m_ownTarget && m_target >= 0) close(m_target);
    m_fd = -1;
    m_target = -1;
    m_ownTarget = false;
}
