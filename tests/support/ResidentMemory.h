// The process's resident memory, for the tests that show that what comes and goes leaves nothing.
#ifndef IMGPROC_TESTS_RESIDENT_MEMORY_H
#define IMGPROC_TESTS_RESIDENT_MEMORY_H

#include <unistd.h>

#include <cstddef>
#include <cstdio>

// Resident bytes of the process; 0 when /proc cannot say.
inline size_t ResidentBytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

#endif
