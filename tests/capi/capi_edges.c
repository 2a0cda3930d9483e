/* The edges of the C interface: calls without imagers or beyond the count, null pointers, frame
 * formats, the configuration word, a missing calibration, a camera that is not there, the version,
 * and calls from inside a frame callback. */
#include <dirent.h>
#include <stddef.h>
#include <time.h>

#include "CapiTestSupport.h"

/* main writes a calibration file for this number, but the program plugs in no camera with it. */
#define SERIAL 17032u
/* Has no calibration file, so loading one for it must fail. */
#define NO_CALI_SERIAL 17099u

/* Calls of every group of the interface with valid arguments; each must fail with -1 when the
 * imager does not exist. */
static void check_every_group_fails(uint16_t index, const char* when) {
    ImgProcConfig cfg;
    /* A zeroed record is enough here, since the call has to fail before its contents matter. */
    memset(&cfg, 0, sizeof cfg);
    FrameConfig fc = {160, 120, 16, 83333};
    void* input = NULL;
    int64_t ts = 0;
    /* All three pointers lead to the same small integer, which is far from a real image; the call
       must fail before it reads pixels. */
    NewFrameBuffer frame = {&ts, &ts, &ts};
    uint16_t w = 0;
    unsigned long ul = 0;
    bool b = false;
    int n = 0;
    float f = 0.0f;
    double d = 0.0;
    tagSIZE size;
    TFlagState flag;
    TReduceMode mode;
    /* Serves as the log name and also as the destination of two reads that must fail. */
    wchar_t name[8] = L"log";
    PIFConfigStruct pif;
    memset(&pif, 0, sizeof pif);
    VideoConfig vc = {160, 121, 120.0};
    VideoConfig out;
    /* C does not fix the order in which these calls run, so no entry may depend on another one. */
    const int32_t results[] = {
        ConfigImageProcessing(index, &cfg, &fc, &input),
        ConfigImageProcessingEx(index, &cfg, &fc, &input, 1),
        ConfigHID(index, VENDOR, PRODUCT, SERIAL, &w, &w, &ul, &b),
        InitImageProcessing(index),
        SetHIDLog(index, 1, name),
        NewFrame(index, &frame),
        RepeatFrame(index),
        GetConfig(index, ipdtTemp, &fc),
        GetCurrentBuffer(index, ipdtEnergy, (long)sizeof name, name),
        GetCaliOpticsCount(index, &n),
        GetCaliTempRangeMin(index, FOV, 0, &f),
        SetOpticsAndTemprange(index, FOV, RANGE0_MIN, RANGE0_MAX),
        GetMissingCaliFilename(index, name, 8),
        SetFlag(index, fsFlagClose),
        StartFlag(index),
        SetPifOut(index, 100),
        ConfigPIF(index, &pif),
        GetVideoConfig(index, &vc, &out, 1, &n),
        GetResolutionIR(index, &size),
        GetFramerateIR(index, &d),
        GetTempChip(index, &f),
        GetPifIn(index, &w),
        GetPifInDig(index, &b),
        GetFrameCounter(index, &ul),
        GetFlag(index, &flag),
        ResetFlag(index),
        SetFreezeImage(index, true),
        GetReduceMode(index, &mode),
        SetReduceMode(index, rmSkip),
        GetFramerate(index, &d),
        SetFramerate(index, 10.0),
        GetTimeWeSkip(index, &ul),
        GetFrameCount(index, &ul, &ul),
        GetFrameIntervalAvgExt(index, &ul),
        SetFrameIntervalAvgExt(index, 100),
    };
    /* The same list runs in several situations, so the message names the situation and the
       position in the list, counted from 0: call 3 is InitImageProcessing. */
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
        if (results[i] != -1) {
            fprintf(stderr, "%s: call %zu for imager %u gave %d, expected -1\n", when, i, index, results[i]);
            atomic_fetch_add(&g_failures, 1);
        }
    }
    /* A configuration call that fails must leave the caller's input pointer as it was. */
    CHECK(input == NULL);
}

/* The project's version as the build states it: 1.2.3 is 1002003. */
#define KIT_VERSION (PROJECT_MAJOR * 1000000LL + PROJECT_MINOR * 1000LL + PROJECT_PATCH)

/* The version can be read without any imager and the index plays no part in it: 0 and 7 give the
   same answer while none exists. The other calls in the list fail with -1 in that state. */
static void check_without_imagers(void) {
    /* 99 differs from the expected version, so a call that succeeded without writing would show. */
    int64_t version = 99;
    CHECK_EQ(GetDLLVersion(0, &version), 0);
    CHECK_EQ(version, KIT_VERSION);
    /* Even here a null destination is refused. */
    CHECK_EQ(GetDLLVersion(0, NULL), -1);
    check_every_group_fails(0, "before CreateImagers");
    CHECK(DllMain(NULL, DLL_PROCESS_ATTACH, NULL));
    version = 99;
    CHECK_EQ(GetDLLVersion(7, &version), 0);
    CHECK_EQ(version, KIT_VERSION);
}

/* Walks one set of imagers through creation, a smaller count, zero and release, and checks after
   each step that an index outside the current count is refused. */
static void check_index_and_count(void) {
    CHECK_EQ(CreateImagers(2), 0);
    /* With two imagers the valid indexes are 0 and 1, so 2 is the first one beyond; 65535 is the
       largest a uint16_t can hold. */
    check_every_group_fails(2, "CreateImagers(2)");
    check_every_group_fails(65535, "CreateImagers(2)");
    /* Imagers that exist but have no chain yet. */
    CHECK_EQ(SetFreezeImage(1, true), -1);
    /* Index 1 exists here but was not configured. The result is the same -1 as for an index beyond
       the count, so callers cannot tell the two cases apart. */
    CHECK_EQ(InitImageProcessing(1), -1);
    float t = 0.0f;
    CHECK_EQ(GetTempChip(1, &t), -1);
    FrameConfig fc;
    CHECK_EQ(GetConfig(1, ipdtEnergy, &fc), -1);

    /* Another count replaces the arrays. */
    CHECK_EQ(CreateImagers(1), 0);
    /* Index 1 was valid under the previous count and must be gone now, although ReleaseImagers was
       not called in between. */
    check_every_group_fails(1, "CreateImagers(1)");
    /* Zero is accepted as a count and leaves no valid index. */
    CHECK_EQ(CreateImagers(0), 0);
    check_every_group_fails(0, "CreateImagers(0)");

    CHECK_EQ(ReleaseImagers(), 0);
    check_every_group_fails(0, "after ReleaseImagers");
    /* Releasing again with nothing left succeeds, so a caller need not keep track of it. */
    CHECK_EQ(ReleaseImagers(), 0);

    /* The detach reason of DllMain releases the imagers. */
    CHECK_EQ(CreateImagers(1), 0);
    CHECK(DllMain(NULL, DLL_PROCESS_DETACH, NULL));
    check_every_group_fails(0, "after DllMain detach");
}

static size_t threads_of_this_process(void) {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL) return 0;
    for (const struct dirent* entry = readdir(tasks); entry != NULL; entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

static double seconds_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

/* The process's threads are `expected`; under qemu's user-mode emulation the emulator's own
 * threads come and go with the program's, and the count says nothing. */
static void check_threads(size_t expected) {
#ifdef IMGPROC_UNDER_EMULATION
    (void)expected;
#else
    CHECK_EQ(threads_of_this_process(), expected);
#endif
}

/* Up to the limit every imager is made, with one timer thread for them all; beyond it the call
 * fails at once and the imagers there were stay. */
static void check_imager_limit(const char* dir) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    FrameConfig fc = {160, 120, 16, 83333};
    void* input = NULL;
    /* A sanitizer's runtime may start a thread of its own with the first thread of the program. */
    CHECK_EQ(CreateImagers(1), 0);
    CHECK_EQ(ReleaseImagers(), 0);
    const size_t before = threads_of_this_process();

    const double start = seconds_now();
    CHECK_EQ(CreateImagers(TARVO_MAX_IMAGERS), 0);
    check_threads(before + 1);
    CHECK_EQ(ConfigImageProcessing(TARVO_MAX_IMAGERS - 1, &cfg, &fc, &input), 0);
    CHECK_EQ(CreateImagers(TARVO_MAX_IMAGERS + 1), -1);
    CHECK_EQ(CreateImagers(65535), -1);
    CHECK(seconds_now() - start < 60.0);
    CHECK_EQ(InitImageProcessing(TARVO_MAX_IMAGERS - 1), 0);
    CHECK_EQ(ConfigImageProcessing(TARVO_MAX_IMAGERS, &cfg, &fc, &input), -1);
    CHECK_EQ(ReleaseImagers(), 0);
    check_threads(before);
}

/* The refused formats come first, while imager 0 has no chain. That way a null input pointer and a
   failing SetFreezeImage show that nothing was built; after the accepted format they could not. */
static void check_frame_formats(const char* dir) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    CHECK_EQ(CreateImagers(1), 0);

    /* An 8-bit format builds no chain. */
    FrameConfig eight = {160, 120, 8, 83333};
    void* input = NULL;
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &eight, &input), -1);
    CHECK(input == NULL);
    /* Needs a chain, so -1 confirms that the 8-bit format left none behind. */
    CHECK_EQ(SetFreezeImage(0, true), -1);
    /* A zero width gives the plain -1, unlike the sizes in the table below, which give
       E_INVALIDARG. */
    FrameConfig zero = {0, 120, 16, 83333};
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &zero, &input), -1);
    /* Sides and intervals that no camera has are invalid arguments, not a chain of that size. */
    const FrameConfig refused[] = {
        {-160, 120, 16, 83333}, {160, -120, 16, 83333}, {65536, 65536, 16, 83333},
        {2147483647, 1, 16, 83333}, {160, 120, 16, INT64_MAX}, {160, 120, 16, -83333},
    };
    /* The product of the sides alone would not reveal every bad entry: 65536 x 65536 is 2 to the
       power 32, which becomes 0 in 32-bit unsigned arithmetic. Negative sides and intervals are in
       the table as well. */
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        FrameConfig fc = refused[i];
        CHECK_EQ(ConfigImageProcessing(0, &cfg, &fc, &input), E_INVALIDARG);
        CHECK(input == NULL);
        CHECK_EQ(InitImageProcessing(0), -1);
    }

    /* A 16-bit format of 160 x 120 builds it. */
    FrameConfig sixteen = {160, 120, 16, 83333};
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &sixteen, &input), 0);
    CHECK(input != NULL);
    /* The same call that failed above without a chain now succeeds. */
    CHECK_EQ(SetFreezeImage(0, true), 0);
    CHECK_EQ(InitImageProcessing(0), 0);
    FrameConfig kind3;
    CHECK_EQ(GetConfig(0, ipdtTemp, &kind3), 0);
    /* The temperature kind has the size and depth of the configured input. */
    CHECK_EQ(kind3.Width, 160);
    CHECK_EQ(kind3.Height, 120);
    CHECK_EQ(kind3.BitCount, 16);

    /* Every bit of the configuration word beyond live and recording is ignored: still the six
     * operations and the two buffer kinds. */
    CHECK_EQ(ConfigImageProcessingEx(0, &cfg, &sixteen, &input, 0x7FF), 0);
    /* The imager is configured again over its existing chain, with no release in between, and each
       new configuration is followed by its own initialisation. */
    CHECK_EQ(InitImageProcessing(0), 0);
    FrameConfig none;
    CHECK_EQ(GetConfig(0, ipdtColorClass, &none), -1);
    CHECK_EQ(GetConfig(0, ipdtColor, &none), -1);
    CHECK_EQ(GetConfig(0, ipdtRecording, &none), -1);
    CHECK_EQ(GetConfig(0, ipdtTemp, &kind3), 0);

    /* Not live: the six operations all the same. */
    CHECK_EQ(ConfigImageProcessingEx(0, &cfg, &sixteen, &input, 0), 0);
    CHECK_EQ(InitImageProcessing(0), 0);
    /* No ConfigHID call was made, yet the flag state, image size and chip temperature can be read:
       these calls need the chain but no connected camera. */
    TFlagState flag = fsError;
    CHECK_EQ(GetFlag(0, &flag), 0);
    CHECK_EQ(SetFreezeImage(0, false), 0);
    CHECK_EQ(SetReduceMode(0, rmAvg), 0);
    tagSIZE size;
    CHECK_EQ(GetResolutionIR(0, &size), 0);
    float t = 0.0f;
    CHECK_EQ(GetTempChip(0, &t), 0);
    CHECK_EQ(ReleaseImagers(), 0);
}

/* Shows two failures that leave the imager usable in different ways: a calibration file that does
   not exist, and a camera that is not on the bus. The chain built in the first part serves the
   second. */
static void check_missing_calibration_and_camera(const char* dir) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, NO_CALI_SERIAL);
    FrameConfig fc = {160, 120, 16, 83333};
    void* input = NULL;
    CHECK_EQ(CreateImagers(1), 0);
    /* The calibration load's failure is reported; the chain exists all the same. */
    int32_t result = ConfigImageProcessing(0, &cfg, &fc, &input);
    /* The code must be negative but not -1, the value used for a missing imager or an 8-bit
       format, so that a caller can tell that the chain was built and only the calibration is
       lacking. */
    CHECK(result < 0 && result != -1);
    CHECK(input != NULL);
    CHECK_EQ(SetFreezeImage(0, true), 0);
    wchar_t missing[300];
    CHECK_EQ(GetMissingCaliFilename(0, missing, 300), 0);
    /* Looks for part of the text because the scratch directory has a different name in each run. */
    CHECK(wcsstr(missing, L"Cali-17099") != NULL);
    wchar_t shortName[4];
    CHECK_EQ(GetMissingCaliFilename(0, shortName, 4), 0);
    /* The size counts wide characters, not bytes. With room for 4, the name is cut to 3 characters
       and a terminator, and the call still succeeds. */
    CHECK_EQ(wcslen(shortName), 3);

    /* No camera with this serial number: the camera's failure, and nothing read. */
    uint16_t hw = 0xBEEF;
    /* These start values are recognisable, so the checks after the call show any output written in
       spite of the failure. */
    uint16_t fw = 0xBEEF;
    unsigned long pifSerial = 77;
    bool limit = true;
    CHECK_EQ(ConfigHID(0, VENDOR, PRODUCT, NO_CALI_SERIAL, &hw, &fw, &pifSerial, &limit), -1);
    CHECK_EQ(hw, 0xBEEF);
    CHECK_EQ(fw, 0xBEEF);
    CHECK_EQ(pifSerial, 77);
    CHECK(limit);
    /* Values the camera layer cannot take. */
    CHECK_EQ(ConfigHID(0, VENDOR, PRODUCT, 0x100000000ul, &hw, &fw, &pifSerial, &limit), -1);
    /* 2 to the power 32 needs a 64-bit unsigned long. Cut to 32 bits it would become 0, so it has
       to be refused before it is narrowed. */
    CHECK_EQ(SetFrameIntervalAvgExt(0, 0x100000000ul), -1);
    CHECK_EQ(ReleaseImagers(), 0);
}

/* The calls that talk to the camera fail until ConfigHID has opened it for a live chain: the
 * value would otherwise be reported as taken. */
static void check_camera_calls_without_a_camera(const char* dir) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    FrameConfig fc = {160, 120, 16, 83333};
    void* input = NULL;
    CHECK_EQ(CreateImagers(1), 0);
    CHECK_EQ(StartFlag(0), -1);
    CHECK_EQ(SetPifOut(0, 1), -1);
    /* A live chain, its camera not opened (there is none with this serial). */
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &fc, &input), 0);
    CHECK_EQ(InitImageProcessing(0), 0);
    CHECK_EQ(StartFlag(0), -1);
    CHECK_EQ(SetPifOut(0, 1), -1);
    uint16_t w = 0;
    unsigned long ul = 0;
    bool b = false;
    CHECK_EQ(ConfigHID(0, VENDOR, PRODUCT, SERIAL, &w, &w, &ul, &b), -1);
    CHECK_EQ(StartFlag(0), -1);
    CHECK_EQ(SetPifOut(0, 1), -1);
    /* Playback: no camera in the chain. */
    CHECK_EQ(ConfigImageProcessingEx(0, &cfg, &fc, &input, 0), 0);
    CHECK_EQ(StartFlag(0), -1);
    CHECK_EQ(ReleaseImagers(), 0);
}

/* The imager is configured and initialised first, so a -1 below cannot come from a missing chain. */
static void check_null_pointers(const char* dir) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    FrameConfig fc = {160, 120, 16, 83333};
    void* input = NULL;
    CHECK_EQ(CreateImagers(1), 0);
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &fc, &input), 0);
    CHECK_EQ(InitImageProcessing(0), 0);

    int64_t ts = 0;
    /* The image and the sequence number are given and the time stamp is not: a frame record is
       refused for a null member too. */
    NewFrameBuffer noStamp = {input, NULL, &ts};
    uint16_t w = 0;
    unsigned long ul = 0;
    bool b = false;
    int n = 0;
    float f = 0.0f;
    VideoConfig vc = {160, 120, 120.0};
    /* Each entry has a single null among otherwise usable pointers, so checking one argument of
       several is not enough to pass. The SetCallback entries also mean that null cannot be used to
       remove a callback. */
    const int32_t results[] = {
        ConfigImageProcessing(0, NULL, &fc, &input),
        ConfigImageProcessing(0, &cfg, NULL, &input),
        ConfigImageProcessing(0, &cfg, &fc, NULL),
        ConfigHID(0, VENDOR, PRODUCT, SERIAL, NULL, &w, &ul, &b),
        ConfigHID(0, VENDOR, PRODUCT, SERIAL, &w, &w, NULL, &b),
        ConfigHID(0, VENDOR, PRODUCT, SERIAL, &w, &w, &ul, NULL),
        SetHIDLog(0, 1, NULL),
        NewFrame(0, NULL),
        NewFrame(0, &noStamp),
        GetConfig(0, ipdtEnergy, NULL),
        GetCurrentBuffer(0, ipdtEnergy, 100, NULL),
        GetCaliOpticsCount(0, NULL),
        GetCaliOpticsIndex(0, FOV, NULL),
        GetCaliOpticsFOV(0, 0, NULL),
        GetCaliTempRangeCount(0, FOV, NULL),
        GetCaliTempRangeIndex(0, FOV, RANGE0_MIN, RANGE0_MAX, NULL),
        GetCaliTempRangeMin(0, FOV, 0, NULL),
        GetCaliTempRangeMax(0, FOV, 0, NULL),
        GetMissingCaliFilename(0, NULL, 10),
        ConfigPIF(0, NULL),
        GetVideoConfig(0, NULL, &vc, 1, &n),
        GetVideoConfig(0, &vc, NULL, 1, &n),
        GetVideoConfig(0, &vc, &vc, 1, NULL),
        GetResolutionIR(0, NULL),
        GetFramerateIR(0, NULL),
        GetTempFlag(0, NULL),
        GetTempBox(0, NULL),
        GetTempChip(0, NULL),
        GetPifIn(0, NULL),
        GetPifInDig(0, NULL),
        GetFrameCounter(0, NULL),
        SetCallback_OnPIFIn(0, NULL),
        SetCallback_OnPIFInDig(0, NULL),
        GetFlag(0, NULL),
        SetCallback_OnFlagState(0, NULL),
        SetCallback_OnError(0, NULL),
        GetReduceMode(0, NULL),
        GetFramerate(0, NULL),
        GetTimeWeSkip(0, NULL),
        GetFrameCount(0, NULL, &ul),
        GetFrameCount(0, &ul, NULL),
        GetFrameIntervalAvgExt(0, NULL),
        GetDLLVersion(0, NULL),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
        if (results[i] != -1) {
            /* Prints the position in the list, counted from 0, since all entries share this line. */
            fprintf(stderr, "null pointer call %zu gave %d, expected -1\n", i, results[i]);
            atomic_fetch_add(&g_failures, 1);
        }
    }
    /* The imager is untouched by all of them. */
    CHECK(GetTempChip(0, &f) == 0 && GetFlag(0, &(TFlagState){fsError}) == 0);
    CHECK_EQ(ReleaseImagers(), 0);
}

/* Enumeration values outside their type, as a C caller can pass them: each is refused and changes
 * nothing. */
static void check_enumerations_out_of_range(const char* dir) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    FrameConfig fc = {160, 120, 16, 83333};
    void* input = NULL;
    CHECK_EQ(CreateImagers(1), 0);
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &fc, &input), 0);
    CHECK_EQ(InitImageProcessing(0), 0);

    /* A valid change first: the flag must still read as closed after the three refused values,
       which shows that they changed nothing. */
    CHECK_EQ(SetFlag(0, fsFlagClose), 0);
    CHECK_EQ(SetFlag(0, (TFlagState)5), E_INVALIDARG);
    CHECK_EQ(SetFlag(0, (TFlagState)-1), E_INVALIDARG);
    CHECK_EQ(SetFlag(0, (TFlagState)0x7FFFFFFF), E_INVALIDARG);
    /* Set to the opposite of the expected state, so GetFlag has to write it for the check to pass. */
    TFlagState flag = fsFlagOpen;
    CHECK_EQ(GetFlag(0, &flag), 0);
    CHECK_EQ(flag, fsFlagClose);

    /* 65536 cut to 16 bits is 0, the value that the other mode fields of these zeroed records hold
       and that is accepted. The range must therefore be checked on the full value. */
    const TPifMode badModes[] = {(TPifMode)5, (TPifMode)65534, (TPifMode)-1, (TPifMode)65536};
    for (size_t i = 0; i < sizeof badModes / sizeof badModes[0]; ++i) {
        PIFConfigStruct pif;
        /* The record is cleared before each call, so exactly one of the three modes is bad and
           each field is tested on its own. */
        memset(&pif, 0, sizeof pif);
        pif.PifInMode = badModes[i];
        CHECK_EQ(ConfigPIF(0, &pif), E_INVALIDARG);
        memset(&pif, 0, sizeof pif);
        pif.PifInDigitalMode = badModes[i];
        CHECK_EQ(ConfigPIF(0, &pif), E_INVALIDARG);
        memset(&pif, 0, sizeof pif);
        pif.PifOutMode = badModes[i];
        CHECK_EQ(ConfigPIF(0, &pif), E_INVALIDARG);
    }
    PIFConfigStruct user;
    memset(&user, 0, sizeof user);
    user.PifOutMode = pifmUser;
    /* The counterpart to the refusals: with a valid mode the same call succeeds, so it was the
       values that were refused. */
    CHECK_EQ(ConfigPIF(0, &user), 0);

    FrameConfig out;
    uint16_t pixels[4];
    CHECK_EQ(GetConfig(0, (IPDataType)7, &out), -1);
    CHECK_EQ(GetConfig(0, (IPDataType)-1, &out), -1);
    /* Cut to 16 bits this would be 3. Unknown buffer kinds give -1, while unknown flag states, PIF
       modes and reduce modes give E_INVALIDARG. */
    CHECK_EQ(GetCurrentBuffer(0, (IPDataType)0x10003, (long)sizeof pixels, pixels), -1);
    /* A valid kind still works after the refused ones. */
    CHECK_EQ(GetConfig(0, ipdtTemp, &out), 0);
    CHECK_EQ(SetReduceMode(0, (TReduceMode)6), E_INVALIDARG);
    CHECK_EQ(ReleaseImagers(), 0);
}

/* Calls made from inside a frame callback. */
static int g_callbackCalls;
/* The results of the calls made inside the callback are kept here and checked once NewFrame has
   returned. */
static int32_t g_releaseFromCallback;
static int32_t g_createFromCallback;
static int32_t g_readFromCallback;
static int32_t g_frameFromCallback;

/* Tries to release, replace, read and feed the imagers while one of them is in the middle of a
   frame. If the release went through, the calls after it would run without the imager whose frame
   is being handled. */
static void on_energy_calls_back(uint16_t index, FrameBuffer* frame) {
    (void)frame;
    g_callbackCalls++;
    g_releaseFromCallback = ReleaseImagers();
    g_createFromCallback = CreateImagers(3);
    unsigned long counter = 0;
    g_readFromCallback = GetFrameCounter(index, &counter);
    /* Were this accepted, the callback could be entered again from within itself. */
    g_frameFromCallback = RepeatFrame(index);
}

static void check_calls_from_a_callback(const char* dir) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    /* Set after fill_config, which clears the callbacks, and before the record is handed to
       ConfigImageProcessing. */
    cfg.OnFrame[ipdtEnergy] = on_energy_calls_back;
    FrameConfig fc = {160, 120, 16, 83333};
    void* input = NULL;
    CHECK_EQ(CreateImagers(1), 0);
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &fc, &input), 0);
    CHECK_EQ(InitImageProcessing(0), 0);
    int64_t ts = 0;
    /* The image content does not matter here, so the input buffer is used as it is and one
       variable serves as both time stamp and sequence number. */
    NewFrameBuffer frame = {input, &ts, &ts};
    CHECK_EQ(NewFrame(0, &frame), 0);
    /* Exactly one call, already made when NewFrame returns. This also proves that the 0 expected
       from the read was stored by the callback, since that variable starts at 0. */
    CHECK_EQ(g_callbackCalls, 1);
    /* The arrays cannot be replaced under the running frame; reading is fine; feeding the same
     * imager again from its own frame is refused. */
    CHECK_EQ(g_releaseFromCallback, -1);
    CHECK_EQ(g_createFromCallback, -1);
    CHECK_EQ(g_readFromCallback, 0);
    CHECK_EQ(g_frameFromCallback, -1);
    /* Moves on by the interval given in fc. The record holds a pointer to ts, so it need not be
       filled again. */
    ts += 83333;
    CHECK_EQ(NewFrame(0, &frame), 0);
    /* A second frame gets through, so the refused calls have not left the imager blocked. */
    CHECK_EQ(g_callbackCalls, 2);
    CHECK_EQ(ReleaseImagers(), 0);
}

/* Sizes and offsets can differ between the languages, for instance through the type behind bool or
   an enumeration, and the library would then read a C caller's records wrongly. Both sides expand
   the same list and are compared value by value. */
static void check_record_layout(void) {
    const size_t c[] = {
#define LAYOUT_SIZE(type) sizeof(type),
#define LAYOUT_OFFSET(type, field) offsetof(type, field),
#include "RecordLayout.inc"
#undef LAYOUT_SIZE
#undef LAYOUT_OFFSET
    };
    const int n = (int)(sizeof c / sizeof c[0]);
    size_t cxx[64];
    /* At most 64 values come back, so a list that outgrew the array would fail this check instead
       of going unnoticed. */
    CHECK_EQ(vb_record_layout(cxx, 64), n);
    for (int i = 0; i < n; ++i) {
        if (c[i] != cxx[i]) {
            /* The number is the position in RecordLayout.inc, counted from 0; the values are in
               bytes. */
            fprintf(stderr, "layout value %d: %zu in C, %zu in C++\n", i, c[i], cxx[i]);
            atomic_fetch_add(&g_failures, 1);
        }
    }
}

int main(void) {
    CHECK_EQ(SetHIDCalls(vb_hid_calls()), 0);
    char dir[64];
    make_scratch(dir, sizeof dir);
    write_cali(dir, SERIAL);

    check_record_layout();
    check_without_imagers();
    check_index_and_count();
    check_imager_limit(dir);
    check_frame_formats(dir);
    check_missing_calibration_and_camera(dir);
    check_camera_calls_without_a_camera(dir);
    check_null_pointers(dir);
    check_enumerations_out_of_range(dir);
    check_calls_from_a_callback(dir);

    remove_scratch(dir);
    return finish("capi_edges");
}
