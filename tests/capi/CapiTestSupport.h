/* Checks and fixtures shared by the C programs that test the C interface library: a check
 * counter, a scratch directory with the calibration and format files of a virtual camera, and the
 * configuration record that points the library at it. */
#ifndef TESTS_CAPI_CAPITESTSUPPORT_H
#define TESTS_CAPI_CAPITESTSUPPORT_H

#include <ftw.h>
#include <math.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include "TarvoDLL.h"
#include "VirtualBench.h"

#define VENDOR 0x0403ul
#define PRODUCT 0xDE37ul
/* The calibration file's optics and its two ranges. */
#define FOV 23
/* The ranges overlap from 0 to 100, so a temperature there does not tell which range is meant;
   callers name a range by both of its limits. */
#define RANGE0_MIN -20.0f
#define RANGE0_MAX 100.0f
#define RANGE1_MIN 0.0f
#define RANGE1_MAX 250.0f

/* Static, so that every program including this header has a counter of its own, and atomic, so
   that checks failing on several threads at once are all counted. */
static atomic_int g_failures;

/* A failed check is printed and counted but the test goes on, so the code after it must cope with
   the failure. The do-while form makes the macro a single statement, usable in an if without
   braces. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            atomic_fetch_add(&g_failures, 1);                                        \
        }                                                                            \
    } while (0)

/* Evaluates each argument once, so calls with side effects can be passed. Both sides are converted
   to long long, which cuts fractions: 0.5 would equal 0, so floating-point values belong in
   CHECK_NEAR. */
#define CHECK_EQ(actual, expected)                                                                      \
    do {                                                                                                \
        long long a_ = (long long)(actual);                                                             \
        long long e_ = (long long)(expected);                                                           \
        if (a_ != e_) {                                                                                 \
            fprintf(stderr, "%s:%d: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, a_, e_); \
            atomic_fetch_add(&g_failures, 1);                                                           \
        }                                                                                               \
    } while (0)

/* The comparison is written as a negated "within tolerance" so that a NaN fails: any comparison
   with NaN is false, and a plain "greater than" would let it pass. A difference equal to the
   tolerance passes. */
#define CHECK_NEAR(actual, expected, tolerance)                                                     \
    do {                                                                                            \
        double a_ = (double)(actual);                                                               \
        double e_ = (double)(expected);                                                             \
        if (!(fabs(a_ - e_) <= (tolerance))) {                                                      \
            fprintf(stderr, "%s:%d: %s is %g, expected %g\n", __FILE__, __LINE__, #actual, a_, e_); \
            atomic_fetch_add(&g_failures, 1);                                                       \
        }                                                                                           \
    } while (0)

/* The result is meant as the exit status of main: 0 or 1. Status 2 is used where the setup itself
   fails. */
static int finish(const char* name) {
    int failures = atomic_load(&g_failures);
    printf("%s: %s (%d failed checks)\n", name, failures == 0 ? "passed" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}

/* A scratch directory for the files of the imagers. */
static void make_scratch(char* dir, size_t size) {
    /* mkdtemp replaces the six X's in place, so dir must be writable and hold at least 22 bytes
       with the terminator. A shorter buffer would cut the pattern and end the program with status
       2. */
    snprintf(dir, size, "/tmp/capi-test-XXXXXX");
    if (mkdtemp(dir) == NULL) {
        perror("mkdtemp");
        exit(2);
    }
}

/* Called by nftw for each entry; a result other than 0 from remove stops the walk and leaves the
   rest in place. */
static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st;
    (void)type;
    (void)ftw;
    return remove(path);
}

/* FTW_DEPTH visits the contents before their directory, which is needed because remove takes only
   empty directories. FTW_PHYS deletes symbolic links themselves instead of following them. */
static void remove_scratch(const char* dir) { nftw(dir, remove_entry, 8, FTW_DEPTH | FTW_PHYS); }

/* The calibration file of a camera: one optics with two ranges. */
static inline void write_cali(const char* dir, uint32_t serial) {
    char path[512];
    /* The serial number is part of the name, so 17032 gives Cali-17032.xml and a camera with
       another number does not find this file. */
    snprintf(path, sizeof path, "%s/Cali-%u.xml", dir, serial);
    FILE* f = fopen(path, "w");
    if (f == NULL) {
        perror(path);
        exit(2);
    }
    /* The second range leaves out Fid and Skim, so the file covers ranges with and without these
       entries. The order in the file follows the numbers in the RANGE names. */
    fprintf(f,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<CaliData>\n"
            "  <Main><FlagCycles>10</FlagCycles></Main>\n"
            "  <Temperature><Optics><OpticsDef><FOV>%d</FOV><TempRanges>\n"
            "    <TemperatureRange><Fid>1100</Fid><Skim>900</Skim>"
            "<TempLo>%g</TempLo><TempHi>%g</TempHi><Decimal>1</Decimal></TemperatureRange>\n"
            "    <TemperatureRange><TempLo>%g</TempLo><TempHi>%g</TempHi><Decimal>1</Decimal></TemperatureRange>\n"
            "  </TempRanges></OpticsDef></Optics></Temperature>\n"
            "</CaliData>\n",
            FOV, RANGE0_MIN, RANGE0_MAX, RANGE1_MIN, RANGE1_MAX);
    fclose(f);
}

/* The three directories of cfg point at dir; every callback is cleared. */
static inline void fill_config(ImgProcConfig* cfg, const char* dir, uint32_t serial) {
    /* Clears the whole record, so a test that wants a callback has to set it after this call. */
    memset(cfg, 0, sizeof *cfg);
    cfg->SerialNumber = (int32_t)serial;
    /* In a wide format, %s takes a char string and converts it to wide characters. */
    swprintf(cfg->ConfigDirectory, IMGPROC_DIR_LENGTH, L"%s", dir);
    swprintf(cfg->CaliDirectory, IMGPROC_DIR_LENGTH, L"%s", dir);
    swprintf(cfg->ApplDirectory, IMGPROC_DIR_LENGTH, L"%s", dir);
}

/* Writes the camera's next raw frame into the chain's input image and feeds it. */
static inline int32_t feed(uint16_t index, VirtualBenchCamera* camera, void* input) {
    /* The frame record points at these two locals and at input, so it is good for the duration of
       this call only. The input must have room for the full raw frame with its metadata line, 160
       x 121 values of 16 bits or 38720 bytes. */
    int64_t sequence = 0;
    int64_t timestamp = vb_next_frame(camera, (uint16_t*)input, &sequence);
    NewFrameBuffer frame = {input, &timestamp, &sequence};
    return NewFrame(index, &frame);
}

#endif
