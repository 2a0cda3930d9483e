/*
 * Fills the V4L2Calls table with plain forwards to the C library; the ioctl forward alone adds
 * something, a retry after a signal.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "SystemSeams.h"

namespace {

int SysOpen(const char* path, int flags) { return ::open(path, flags); }

int SysClose(int fd) { return ::close(fd); }

int SysIoctl(int fd, unsigned long request, void* arg) {
    int r;
    // A signal can interrupt a blocking request, which is then simply issued again; select has no
    // such loop here, as VideoDevice::wait_readable repeats it itself.
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

void* SysMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int SysMunmap(void* addr, size_t length) { return ::munmap(addr, length); }

int SysSelect(int nfds, fd_set* r, fd_set* w, fd_set* e, timeval* timeout) { return ::select(nfds, r, w, e, timeout); }

}  // namespace

const V4L2Calls& SystemV4L2() {
    static const V4L2Calls calls{SysOpen, SysClose, SysIoctl, SysMmap, SysMunmap, SysSelect};
    return calls;
}
