/* Several imagers at once: four virtual cameras, each fed from its own thread, with settings
 * changed and values read from a fifth thread. Every imager's callbacks must see only its own
 * frames, on its own thread, with its own index. Then a release while frames are still being
 * fed: the calls that come after it fail with -1. */
#include <pthread.h>

#include "CapiTestSupport.h"

#define IMAGERS 4
#define FRAMES 2000
#define WIDTH 160
#define HEIGHT 120
#define FIRST_SERIAL 17040u

/* One camera with its imager and feeder thread. The counts are plain integers: the feeder's
   callbacks write them, and the main thread reads them after joining that thread. */
typedef struct Imager {
    VirtualBenchCamera* camera;
    /* Different for each imager, 1000 to 4000, so that a picture from another camera is recognised
       by its pixels. */
    uint16_t marker;
    void* input;
    pthread_t feeder;
    /* Kept apart from the field above because pthread_create may store the thread's id there only
       after the new thread is already running. A callback comparing with that field could read it
       too early. */
    pthread_t self; /* as the feeder thread sees itself */
    int feedFailures;
    /* Written by the callbacks, on the feeder thread only. */
    int energyFrames;
    int reducedFrames;
    int foreignThread;
    int foreignImage;
    uint32_t lastCounter;
    int counterNotRising;
} Imager;

static Imager g_imagers[IMAGERS];
/* Atomic and global: a frame with an index out of range belongs to no imager, so there is no entry
   to count it in. */
static atomic_int g_wrongIndex;
static atomic_bool g_feeding;
static atomic_int g_settingRounds;

/* Shared by both kinds of frame callback. Returns NULL for an index beyond the table, and the
   callers then leave the frame alone. */
static Imager* imager_of(uint16_t index, FrameBuffer* frame) {
    if (index >= IMAGERS) {
        atomic_fetch_add(&g_wrongIndex, 1);
        return NULL;
    }
    Imager* im = &g_imagers[index];
    const uint16_t* data = (const uint16_t*)frame->data;
    if (!pthread_equal(pthread_self(), im->self)) im->foreignThread++;
    /* First and last pixel, so that a buffer overwritten in part by another imager has two places
       to show it. */
    if (data[0] != im->marker || data[WIDTH * HEIGHT - 1] != im->marker) im->foreignImage++;
    return im;
}

static void on_energy(uint16_t index, FrameBuffer* frame) {
    Imager* im = imager_of(index, frame);
    if (im == NULL) return;
    im->energyFrames++;
    if (frame->metadata->Counter <= im->lastCounter) im->counterNotRising++;
    im->lastCounter = frame->metadata->Counter;
}

static void on_reduced(uint16_t index, FrameBuffer* frame) {
    Imager* im = imager_of(index, frame);
    if (im != NULL) im->reducedFrames++;
}

/* Runs on the main thread before any feeder starts, so the imagers are complete when the frames
   begin. */
static void set_up(uint16_t index, const char* dir) {
    Imager* im = &g_imagers[index];
    /* Serials 17040 to 17043, each with its own calibration written under that number. */
    const uint32_t serial = FIRST_SERIAL + index;
    im->marker = (uint16_t)(1000 * (index + 1));
    im->camera = vb_plug(serial, 30, 2213, im->marker);
    CHECK(im->camera != NULL);
    write_cali(dir, serial);
    ImgProcConfig cfg;
    fill_config(&cfg, dir, serial);
    cfg.OnFrame[ipdtEnergy] = on_energy;
    cfg.OnFrame[ipdtTemp] = on_reduced;
    FrameConfig raw = vb_raw_config(im->camera);
    CHECK_EQ(ConfigImageProcessing(index, &cfg, &raw, &im->input), 0);
    uint16_t hw = 0;
    uint16_t fw = 0;
    unsigned long pifSerial = 0;
    bool limit = false;
    CHECK_EQ(ConfigHID(index, VENDOR, PRODUCT, serial, &hw, &fw, &pifSerial, &limit), 0);
    CHECK_EQ(SetOpticsAndTemprange(index, FOV, RANGE0_MIN, RANGE0_MAX), 0);
    CHECK_EQ(InitImageProcessing(index), 0);
}

static void* feed_frames(void* arg) {
    Imager* im = (Imager*)arg;
    const uint16_t index = (uint16_t)(im - g_imagers);
    im->self = pthread_self();
    for (int i = 0; i < FRAMES; ++i) {
        /* Halfway, the settings go round a few times while the frames are coming: frames that
         * follow each other closely could keep the setter out of the managers' locks. At most
         * ten seconds, after which the check below fails. */
        for (int wait = 0; i == FRAMES / 2 && atomic_load(&g_settingRounds) <= 10 && wait < 10000; ++wait) usleep(1000);
        if (feed(index, im->camera, im->input) != 0) im->feedFailures++;
    }
    return NULL;
}

/* Settings and read-outs of all four imagers in turn, while they are fed. */
static void* change_settings(void* arg) {
    (void)arg;
    static const TReduceMode modes[] = {rmOff, rmSkip, rmAvg, rmMin, rmMax};
    int failures = 0;
    /* Freeze repeats every 2 rounds, the mode every 5 and the rate every 3, so all 30 combinations
       come up within 30 rounds. Round 7, for example, freezes the picture, takes modes[2], rmAvg,
       and asks for 60 Hz. */
    for (unsigned round = 0; atomic_load(&g_feeding); ++round) {
        for (uint16_t i = 0; i < IMAGERS; ++i) {
            float t = 0.0f;
            unsigned long counter = 0;
            unsigned long in = 0;
            unsigned long out = 0;
            double rate = 0.0;
            TFlagState flag = fsError;
            /* The comparison binds tighter than the addition: each call adds 1 if it failed and 0
               if not, whatever its error code is. */
            failures += SetFreezeImage(i, (round & 1) != 0) != 0;
            failures += SetReduceMode(i, modes[round % 5]) != 0;
            failures += SetFramerate(i, round % 3 == 0 ? 30.0 : 60.0) != 0;
            failures += SetFrameIntervalAvgExt(i, 100 + round % 50) != 0;
            failures += ResetFlag(i) != 0;
            failures += SetPifOut(i, (uint16_t)(round % 1000)) != 0;
            failures += GetTempChip(i, &t) != 0;
            failures += GetFrameCounter(i, &counter) != 0;
            failures += GetFrameCount(i, &in, &out) != 0;
            failures += GetFramerate(i, &rate) != 0;
            failures += GetFlag(i, &flag) != 0;
        }
        /* Counted once per pass over all four imagers; it shows later that settings really changed
           during the run. */
        atomic_fetch_add(&g_settingRounds, 1);
    }
    CHECK_EQ(failures, 0);
    /* Leave every imager passing all frames, so the counts can be compared at the end. */
    for (uint16_t i = 0; i < IMAGERS; ++i) {
        CHECK_EQ(SetFreezeImage(i, false), 0);
        CHECK_EQ(SetReduceMode(i, rmOff), 0);
    }
    return NULL;
}

static void check_four_imagers(const char* dir) {
    CHECK_EQ(vb_write_formats(dir), 0);
    CHECK_EQ(CreateImagers(IMAGERS), 0);
    for (uint16_t i = 0; i < IMAGERS; ++i) set_up(i, dir);

    pthread_t setter;
    /* Set before the settings thread starts, which would otherwise find it false and end without a
       single round. */
    atomic_store(&g_feeding, true);
    CHECK_EQ(pthread_create(&setter, NULL, change_settings, NULL), 0);
    for (int i = 0; i < IMAGERS; ++i)
        CHECK_EQ(pthread_create(&g_imagers[i].feeder, NULL, feed_frames, &g_imagers[i]), 0);
    for (int i = 0; i < IMAGERS; ++i) pthread_join(g_imagers[i].feeder, NULL);
    /* Cleared after all feeders have been joined, so the settings keep changing until the last
       frame. */
    atomic_store(&g_feeding, false);
    /* The settings thread still makes calls after its loop, so it has to be finished before the
       counts are read and the imagers released. */
    pthread_join(setter, NULL);

    /* The settings went on while the frames were coming. */
    CHECK(atomic_load(&g_settingRounds) > 10);
    CHECK_EQ(atomic_load(&g_wrongIndex), 0);
    for (uint16_t i = 0; i < IMAGERS; ++i) {
        Imager* im = &g_imagers[i];
        unsigned long in = 0;
        unsigned long out = 0;
        CHECK_EQ(im->feedFailures, 0);
        /* Neither the freeze nor the reduction takes away an energy callback, so the number is
           exact. */
        CHECK_EQ(im->energyFrames, FRAMES);
        /* Together with a counter that rises from above 0 at each of 2000 frames, a last value of
           2000 means that the counters were exactly 1 to 2000, with no gap. */
        CHECK_EQ(im->lastCounter, FRAMES);
        CHECK_EQ(im->counterNotRising, 0);
        CHECK_EQ(im->foreignThread, 0);
        CHECK_EQ(im->foreignImage, 0);
        CHECK_EQ(GetFrameCount(i, &in, &out), 0);
        CHECK_EQ(in, FRAMES);
        /* Modes and rates changed at moments that differ from run to run, so no fixed number can
           be expected; the callbacks must agree with the imager's own count. */
        CHECK_EQ(im->reducedFrames, out);
        CHECK(out > 0);
    }
    CHECK_EQ(ReleaseImagers(), 0);
    for (int i = 0; i < IMAGERS; ++i) vb_unplug(g_imagers[i].camera);
}

/* A release racing frames and read-outs of the same imager. */
static atomic_int g_framesBeforeRelease;
static atomic_int g_readsBeforeRelease;

/* Calls RepeatFrame until it fails. There is no other way out, so the thread ends only if the
   release makes the call fail. */
static void* repeat_until_gone(void* arg) {
    (void)arg;
    while (RepeatFrame(0) == 0) atomic_fetch_add(&g_framesBeforeRelease, 1);
    return NULL;
}

/* The same for a read-out, so that the release meets both kinds of call. */
static void* read_until_gone(void* arg) {
    (void)arg;
    float t = 0.0f;
    while (GetTempChip(0, &t) == 0) atomic_fetch_add(&g_readsBeforeRelease, 1);
    return NULL;
}

/* Uses the format files and the calibration of the first serial that check_four_imagers wrote, and
   therefore has to run after it. */
static void check_release_while_feeding(const char* dir) {
    VirtualBenchCamera* camera = vb_plug(FIRST_SERIAL, 30, 2213, 1000);
    ImgProcConfig cfg;
    fill_config(&cfg, dir, FIRST_SERIAL);
    FrameConfig raw = vb_raw_config(camera);
    void* input = NULL;
    CHECK_EQ(CreateImagers(1), 0);
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &raw, &input), 0);
    CHECK_EQ(InitImageProcessing(0), 0);
    /* One frame through the chain, so that there is something for RepeatFrame to repeat. */
    CHECK_EQ(feed(0, camera, input), 0);

    pthread_t repeater;
    pthread_t reader;
    CHECK_EQ(pthread_create(&repeater, NULL, repeat_until_gone, NULL), 0);
    CHECK_EQ(pthread_create(&reader, NULL, read_until_gone, NULL), 0);
    while (atomic_load(&g_framesBeforeRelease) < 20 || atomic_load(&g_readsBeforeRelease) < 20) usleep(1000);
    /* Both threads have passed 20 calls by now and are still calling. The release has to return
       all the same, and the joins below return only once the threads have seen a failure. */
    CHECK_EQ(ReleaseImagers(), 0);
    pthread_join(repeater, NULL);
    pthread_join(reader, NULL);
    CHECK_EQ(RepeatFrame(0), -1);
    vb_unplug(camera);
}

int main(void) {
    CHECK_EQ(SetHIDCalls(vb_hid_calls()), 0);
    char dir[64];
    make_scratch(dir, sizeof dir);
    check_four_imagers(dir);
    check_release_while_feeding(dir);
    remove_scratch(dir);
    return finish("capi_threads");
}
