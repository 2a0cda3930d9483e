/* One imager on a virtual camera through the whole set-up order of the C interface, then frames:
 * the results of every step, the frame callbacks of buffer kinds 1 (energy) and 3 (frame-reduced
 * energy), the read-outs, and the settings that act on the frames. */
#include "CapiTestSupport.h"

#define SERIAL 17031u
/* Expected at pixels 0, 2 and the last one of an image. Pixel 1 is left out because it carries the
   frame number. */
#define MARKER 4000
#define WIDTH 160
#define HEIGHT 120

/* What the callbacks of one buffer kind saw. */
typedef struct Seen {
    /* The counts add up over the whole run and are not reset between the checks, so a check that
       expects an exact count depends on which checks ran before it. */
    int inits;
    FrameConfig init;
    int frames;
    /* Raised by init and frame callbacks alike; imager 0 is the only one this program creates. */
    int wrongIndex;
    int wrongImage;
    /* Starts at 0, so the first frame must carry a counter of at least 1 or it is counted as not
       rising. */
    uint32_t lastCounter;
    int counterNotRising;
    uint16_t pixel1; /* the frame number pixel of the last frame */
} Seen;

static Seen g_energy;
static Seen g_reduced;
static int g_pifDigCalls;
static bool g_pifDigLast;
static int g_flagStateCalls;
static bool g_flagClosedSeen;

/* Copies the configuration out of the callback's argument, so the checks can read it after the
   callback has returned. */
static void record_init(Seen* seen, uint16_t index, FrameConfig* config) {
    seen->inits++;
    seen->init = *config;
    if (index != 0) seen->wrongIndex++;
}

static void record_frame(Seen* seen, uint16_t index, FrameBuffer* frame) {
    const uint16_t* data = (const uint16_t*)frame->data;
    seen->frames++;
    if (index != 0) seen->wrongIndex++;
    /* The last pixel is index 160 * 120 - 1 = 19199. Testing both ends of the image shows up a
       shifted or short buffer, which the first pixels alone might not. */
    if (data[0] != MARKER || data[2] != MARKER || data[WIDTH * HEIGHT - 1] != MARKER) seen->wrongImage++;
    /* An equal counter counts as a failure too: a frame delivered twice must not pass for a new
       one. */
    if (frame->metadata->Counter <= seen->lastCounter) seen->counterNotRising++;
    seen->lastCounter = frame->metadata->Counter;
    seen->pixel1 = data[1];
}

static void on_energy_init(uint16_t index, FrameConfig* config) { record_init(&g_energy, index, config); }
static void on_reduced_init(uint16_t index, FrameConfig* config) { record_init(&g_reduced, index, config); }
static void on_energy(uint16_t index, FrameBuffer* frame) { record_frame(&g_energy, index, frame); }
static void on_reduced(uint16_t index, FrameBuffer* frame) { record_frame(&g_reduced, index, frame); }

static void on_pif_dig(uint16_t index, bool active) {
    CHECK_EQ(index, 0);
    g_pifDigCalls++;
    g_pifDigLast = active;
}

static void on_flag_state(uint16_t index, TFlagState state, double ms, int32_t frames) {
    (void)ms;
    (void)frames;
    CHECK_EQ(index, 0);
    g_flagStateCalls++;
    /* Latched, because the flag has opened again by the time the check looks; the last state alone
       would not show that it was ever closed. */
    if (state == fsFlagClose) g_flagClosedSeen = true;
}

/* The order is the point here: create the imagers, configure the processing, attach the camera,
   choose optics and range, then initialise. The input buffer comes back through the pointer, and
   the later checks feed their frames into it. */
static void check_set_up(VirtualBenchCamera* camera, const char* dir, void** input) {
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    cfg.OnFrameInit[ipdtEnergy] = on_energy_init;
    cfg.OnFrameInit[ipdtTemp] = on_reduced_init;
    cfg.OnFrame[ipdtEnergy] = on_energy;
    cfg.OnFrame[ipdtTemp] = on_reduced;
    FrameConfig raw = vb_raw_config(camera);
    CHECK_EQ(raw.Width, WIDTH);
    /* The raw frame has one row more than the image, 121 against 120. The checks below expect the
       image size without that row. */
    CHECK_EQ(raw.Height, HEIGHT + 1);

    CHECK_EQ(CreateImagers(1), 0);
    CHECK_EQ(ConfigImageProcessing(0, &cfg, &raw, input), 0);
    CHECK(*input != NULL);

    /* The outputs start at values that the checks below do not accept, so a call that returns 0
       without writing its result is caught. */
    uint16_t hw = 0;
    uint16_t fw = 0;
    unsigned long pifSerial = 0;
    bool limit = false;
    CHECK_EQ(ConfigHID(0, VENDOR, PRODUCT, SERIAL, &hw, &fw, &pifSerial, &limit), 0);
    /* No log of the reports is kept: asking for one fails and leaves no file; level 0 is off. */
    CHECK_EQ(SetHIDLog(0, 1, L"hid.log"), E_NOTIMPL);
    CHECK_EQ(access("hid.log", F_OK), -1);
    CHECK_EQ(SetHIDLog(0, 0, L"hid.log"), 0);
    CHECK_EQ(hw, 30);
    CHECK_EQ(fw, 2213);
    CHECK_EQ(pifSerial, 5150);
    CHECK(limit); /* the camera does not report the variant that may run faster */

    int count = 0;
    int value = -1;
    float limitValue = 0.0f;
    CHECK_EQ(GetCaliOpticsCount(0, &count), 0);
    CHECK_EQ(count, 1);
    CHECK_EQ(GetCaliOpticsFOV(0, 0, &value), 0);
    CHECK_EQ(value, FOV);
    CHECK_EQ(GetCaliOpticsIndex(0, FOV, &value), 0);
    CHECK_EQ(value, 0);
    /* A field of view that the calibration lacks is no error: the call returns 0 and the index is
       -1. */
    CHECK_EQ(GetCaliOpticsIndex(0, 45, &value), 0);
    CHECK_EQ(value, -1);
    CHECK_EQ(GetCaliTempRangeCount(0, FOV, &count), 0);
    CHECK_EQ(count, 2);
    CHECK_EQ(GetCaliTempRangeIndex(0, FOV, RANGE1_MIN, RANGE1_MAX, &value), 0);
    CHECK_EQ(value, 1);
    CHECK_EQ(GetCaliTempRangeMin(0, FOV, 1, &limitValue), 0);
    CHECK_NEAR(limitValue, RANGE1_MIN, 1e-6);
    CHECK_EQ(GetCaliTempRangeMax(0, FOV, 1, &limitValue), 0);
    CHECK_NEAR(limitValue, RANGE1_MAX, 1e-6);
    /* Filled beforehand, so that an empty name afterwards proves the call wrote it. Empty means
       that no calibration file is missing. */
    wchar_t missing[64] = L"stale";
    CHECK_EQ(GetMissingCaliFilename(0, missing, 64), 0);
    CHECK(wcslen(missing) == 0);

    /* A range the calibration lacks is the manager's E_INVALIDARG, passed on unchanged. */
    CHECK_EQ(SetOpticsAndTemprange(0, FOV, RANGE0_MIN, RANGE0_MAX - 1.0f), E_INVALIDARG);
    /* The refused range just before must not stand in the way of a valid one. */
    CHECK_EQ(SetOpticsAndTemprange(0, FOV, RANGE0_MIN, RANGE0_MAX), 0);

    CHECK_EQ(InitImageProcessing(0), 0);
    /* Both kinds announce the image of the chain, not the raw frame: buffer kind 3 is the frame
     * reducer's energy image. */
    CHECK(g_energy.inits >= 1 && g_reduced.inits >= 1);
    CHECK_EQ(g_reduced.init.Width, WIDTH);
    CHECK_EQ(g_reduced.init.Height, HEIGHT);
    CHECK_EQ(g_reduced.init.BitCount, 16);
    FrameConfig kind1;
    FrameConfig kind3;
    CHECK_EQ(GetConfig(0, ipdtEnergy, &kind1), 0);
    CHECK_EQ(GetConfig(0, ipdtTemp, &kind3), 0);
    CHECK_EQ(kind1.Width, WIDTH);
    CHECK_EQ(kind1.Height, HEIGHT);
    CHECK_EQ(kind3.Width, WIDTH);
    CHECK_EQ(kind3.Height, HEIGHT);
    CHECK_EQ(kind3.BitCount, 16);
    /* Reduction is not set up yet, so kind 3 still announces the frame time of the raw stream. */
    CHECK_EQ(kind3.AvgTimePerFrame, raw.AvgTimePerFrame);
    /* The reduced chain has no other buffer kinds. */
    for (int kind = ipdtRecording; kind <= ipdtVisible; ++kind) {
        /* Kind 3 lies inside the range the loop runs over, and it does exist. */
        if (kind == ipdtTemp) continue;
        FrameConfig none;
        CHECK_EQ(GetConfig(0, (IPDataType)kind, &none), -1);
    }

    tagSIZE size = {0, 0};
    double rate = 0.0;
    CHECK_EQ(GetResolutionIR(0, &size), 0);
    CHECK_EQ(size.cx, WIDTH);
    CHECK_EQ(size.cy, HEIGHT);
    CHECK_EQ(GetFramerateIR(0, &rate), 0);
    CHECK_NEAR(rate, 120.0, 0.01);
    CHECK_EQ(GetFramerate(0, &rate), 0);
    CHECK_NEAR(rate, 120.0, 0.01);

    /* The request gives the size of the raw frame, 121 rows; the channel that comes back gives the
       size of the image, 120 rows. */
    VideoConfig request = {WIDTH, HEIGHT + 1, 120.0};
    VideoConfig channels[2];
    int read = 0;
    memset(channels, 0, sizeof channels);
    CHECK_EQ(GetVideoConfig(0, &request, channels, 1, &read), 0);
    CHECK_EQ(read, 1);
    CHECK_EQ(channels[0].Width, WIDTH);
    CHECK_EQ(channels[0].Height, HEIGHT);
    CHECK_NEAR(channels[0].Framerate, 120.0, 1e-9);
}

static void check_frames_and_read_outs(VirtualBenchCamera* camera, void* input) {
    /* Kind 3 at a quarter of the rate: one frame in four passes the reducer. */
    TReduceMode mode = rmOff;
    /* The camera runs at 120 Hz and 30 Hz is asked for, so 120 / 30 = 4 and one frame in four goes
       through. */
    CHECK_EQ(SetReduceMode(0, rmSkip), 0);
    CHECK_EQ(SetFramerate(0, 30.0), 0);
    CHECK_EQ(GetReduceMode(0, &mode), 0);
    CHECK_EQ(mode, rmSkip);
    double rate = 0.0;
    CHECK_EQ(GetFramerate(0, &rate), 0);
    CHECK_NEAR(rate, 30.0, 0.01);
    /* A value outside the modes is refused and leaves rmSkip in force, as the count of reduced
       frames below confirms. */
    CHECK_EQ(SetReduceMode(0, (TReduceMode)9), E_INVALIDARG);

    /* Sets the camera's own counter apart from the one in the metadata: after 120 frames the
       metadata says 120, while the camera's counter is above 1000. */
    vb_set_frame_counter(camera, 1000);
    for (int i = 0; i < 120; ++i) CHECK_EQ(feed(0, camera, input), 0);

    /* Energy frames are not reduced, so all 120 arrive. The exact number also needs this to be the
       first check that feeds frames. */
    CHECK_EQ(g_energy.frames, 120);
    CHECK_EQ(g_energy.wrongImage, 0);
    CHECK_EQ(g_energy.wrongIndex, 0);
    CHECK_EQ(g_energy.counterNotRising, 0);
    CHECK_EQ(g_energy.lastCounter, 120);
    unsigned long in = 0;
    unsigned long out = 0;
    CHECK_EQ(GetFrameCount(0, &in, &out), 0);
    CHECK_EQ(in, 120);
    /* 120 / 4 = 30, with one frame either way for the point at which the skipping starts. */
    CHECK(out >= 29 && out <= 31);
    CHECK_EQ(g_reduced.frames, out);
    CHECK_EQ(g_reduced.wrongImage, 0);
    CHECK_EQ(g_reduced.wrongIndex, 0);
    CHECK_EQ(g_reduced.counterNotRising, 0);
    /* Starts above the accepted limit, so an unwritten result fails. At 30 Hz the frames are 33.3
       ms apart, which is within the 34 allowed. */
    unsigned long skipMs = 99;
    CHECK_EQ(GetTimeWeSkip(0, &skipMs), 0);
    CHECK(skipMs <= 34);

    /* The buffers after the frames: the marker image. */
    static uint16_t copy[WIDTH * HEIGHT];
    /* The size is given in bytes: 160 * 120 * 2 = 38400. */
    CHECK_EQ(GetCurrentBuffer(0, ipdtTemp, (long)sizeof copy, copy), 0);
    CHECK_EQ(copy[0], MARKER);
    CHECK_EQ(copy[WIDTH * HEIGHT - 1], MARKER);

    float t = 0.0f;
    CHECK_EQ(GetTempChip(0, &t), 0);
    CHECK_NEAR(t, 31.5, 0.05);
    CHECK_EQ(GetTempFlag(0, &t), 0);
    CHECK_NEAR(t, vb_flag_temperature(camera), 0.05);
    /* The flag was set to 27.25 in main but has moved since: it must lie strictly between the
       box's 26.0 and that value. This is why the line above compares with the camera's present
       value and not with a constant. */
    CHECK(t > 26.0f && t < 27.25f);
    CHECK_EQ(GetTempBox(0, &t), 0);
    CHECK_NEAR(t, 26.0, 0.05);
    uint16_t pifIn = 0;
    bool pifDig = false;
    CHECK_EQ(GetPifIn(0, &pifIn), 0);
    CHECK_EQ(pifIn, 700);
    CHECK_EQ(GetPifInDig(0, &pifDig), 0);
    CHECK(pifDig);
    unsigned long counter = 0;
    CHECK_EQ(GetFrameCounter(0, &counter), 0);
    /* This read-out is the camera's counter, not the count of processed frames. */
    CHECK_EQ(counter, vb_frame_counter(camera));
    CHECK(counter > 1000);
    TFlagState flag = fsError;
    CHECK_EQ(GetFlag(0, &flag), 0);
    CHECK_EQ(flag, fsFlagOpen);
    CHECK_EQ(ResetFlag(0), 0);

    unsigned long avgExt = 0;
    CHECK_EQ(SetFrameIntervalAvgExt(0, 500), 0);
    CHECK_EQ(GetFrameIntervalAvgExt(0, &avgExt), 0);
    CHECK_EQ(avgExt, 500);
}

/* Pixel 1 holds the frame number, so a held picture shows as a number that stays the same while
   frames go on arriving. */
static void check_freeze(VirtualBenchCamera* camera, void* input) {
    /* With skipping still on, the reduced kind's last frame could be older than the energy kind's,
       and the two numbers below would differ for that reason alone. */
    CHECK_EQ(SetReduceMode(0, rmOff), 0);
    CHECK_EQ(feed(0, camera, input), 0);
    CHECK_EQ(SetFreezeImage(0, true), 0);
    CHECK_EQ(feed(0, camera, input), 0);
    /* Taken after one frame has been fed with the freeze on, so it is the number of the held
       picture. */
    uint16_t held = g_energy.pixel1;
    for (int i = 0; i < 5; ++i) CHECK_EQ(feed(0, camera, input), 0);
    CHECK_EQ(g_energy.pixel1, held);
    CHECK_EQ(g_reduced.pixel1, held);
    CHECK_EQ(SetFreezeImage(0, false), 0);
    for (int i = 0; i < 10; ++i) CHECK_EQ(feed(0, camera, input), 0);
    /* Callbacks go on during the freeze; what changes after it is the picture they bring. */
    CHECK(g_energy.pixel1 != held);
}

static int g_errorCalls;
static uint16_t g_lastError;
static uint16_t g_errorIndex;
static void on_error(uint16_t index, uint16_t error) {
    ++g_errorCalls;
    g_lastError = error;
    g_errorIndex = index;
}

/* The same raw frame over and over is a frozen stream: the caller hears of it once. */
static void check_frozen_stream_error(VirtualBenchCamera* camera, void* input) {
    /* A missing callback is refused with -1, and the valid one is still accepted afterwards. */
    CHECK_EQ(SetCallback_OnError(0, NULL), -1);
    CHECK_EQ(SetCallback_OnError(0, on_error), 0);
    /* Puts a frame from the camera into the input buffer; the loop below then hands over that same
       content again and again. */
    CHECK_EQ(feed(0, camera, input), 0);
    int64_t timestamp = 0, sequence = 0;
    for (int i = 0; i < 12; ++i) {
        /* Timestamp and sequence go on rising, so nothing but the unchanged image tells that the
           stream is frozen. */
        timestamp += 83333;
        ++sequence;
        NewFrameBuffer frame = {input, &timestamp, &sequence};
        NewFrame(0, &frame);
    }
    CHECK_EQ(g_errorCalls, 1);
    CHECK_EQ(g_lastError, 256);
    CHECK_EQ(g_errorIndex, 0);
    for (int i = 0; i < 3; ++i) feed(0, camera, input);
    /* Frames from the camera after the freeze must not raise the error again. */
    CHECK_EQ(g_errorCalls, 1);
}

static void check_process_interface(VirtualBenchCamera* camera, void* input) {
    /* The digital input as a recording trigger: one callback per level change. */
    PIFConfigStruct pif;
    memset(&pif, 0, sizeof pif);
    pif.PifInDigitalMode = pifmRecording;
    CHECK_EQ(ConfigPIF(0, &pif), 0);
    CHECK_EQ(SetCallback_OnPIFInDig(0, on_pif_dig), 0);
    /* The input is high since main, so it is lowered first and one frame makes that the starting
       level. The frames then carry low, high, high and give one call; the second high is no
       change. */
    vb_set_pif_inputs(camera, 700, false);
    CHECK_EQ(feed(0, camera, input), 0);
    vb_set_pif_inputs(camera, 700, true);
    CHECK_EQ(feed(0, camera, input), 0);
    CHECK_EQ(feed(0, camera, input), 0);
    CHECK_EQ(g_pifDigCalls, 1);
    CHECK(g_pifDigLast);
    vb_set_pif_inputs(camera, 700, false);
    /* The falling edge is reported as well, which makes the second call. */
    CHECK_EQ(feed(0, camera, input), 0);
    CHECK_EQ(g_pifDigCalls, 2);
    CHECK(!g_pifDigLast);

    uint16_t before = vb_pif_out(camera);
    CHECK_EQ(SetPifOut(0, 800), 0);
    /* No frame is fed in between: the output has changed by the time SetPifOut returns. The test
       asks for a change, not for a particular value. */
    CHECK(vb_pif_out(camera) != before);
}

static void check_flag_cycle(VirtualBenchCamera* camera, void* input) {
    /* A flag cycle asked for through the interface: the camera closes and opens the flag, and the
     * flag operation reports the states it passes. */
    CHECK_EQ(SetCallback_OnFlagState(0, on_flag_state), 0);
    CHECK_EQ(StartFlag(0), 0);
    /* The flag moves as frames are processed, so the cycle needs a supply of them; 40 are enough
       for it to close and open again. */
    for (int i = 0; i < 40; ++i) CHECK_EQ(feed(0, camera, input), 0);
    CHECK(g_flagClosedSeen);
    /* At least two reports: the closing and one other state. */
    CHECK(g_flagStateCalls >= 2);
    TFlagState flag = fsError;
    CHECK_EQ(GetFlag(0, &flag), 0);
    CHECK_EQ(flag, fsFlagOpen);
    /* The interface and the camera itself must agree that the flag is open again. */
    CHECK_EQ(vb_flag_state(camera), fsFlagOpen);
}

/* Configures imager 0 a second time without creating it anew. The input pointer is handed in by
   address because the call may replace the buffer, and the feed below has to use the current one. */
static void check_configuration_word(VirtualBenchCamera* camera, const char* dir, void** input) {
    /* Every other bit of the word is ignored: the remote-source bit, for one, would otherwise
     * detach the camera from the chain. */
    ImgProcConfig cfg;
    fill_config(&cfg, dir, SERIAL);
    FrameConfig raw = vb_raw_config(camera);
    /* 0x7FF sets the lowest eleven bits at once. */
    CHECK_EQ(ConfigImageProcessingEx(0, &cfg, &raw, input, 0x7FF), 0);
    CHECK_EQ(InitImageProcessing(0), 0);
    uint16_t before = vb_pif_out(camera);
    CHECK_EQ(SetPifOut(0, 300), 0);
    /* Shows that the camera is still attached: a detached chain could not change its output. */
    CHECK(vb_pif_out(camera) != before);
    CHECK_EQ(feed(0, camera, *input), 0);
    unsigned long counter = 0;
    CHECK_EQ(GetFrameCounter(0, &counter), 0);
    CHECK_EQ(counter, vb_frame_counter(camera));
}

int main(void) {
    /* Routes the HID access to the virtual camera and therefore comes before any imager is
       configured. */
    CHECK_EQ(SetHIDCalls(vb_hid_calls()), 0);
    char dir[64];
    make_scratch(dir, sizeof dir);
    write_cali(dir, SERIAL);
    CHECK_EQ(vb_write_formats(dir), 0);
    /* The 30 and 2213 given here come back from ConfigHID as hardware and firmware revision. */
    VirtualBenchCamera* camera = vb_plug(SERIAL, 30, 2213, MARKER);
    CHECK(camera != NULL);
    if (camera == NULL) return finish("capi_setup");
    /* Chip, flag and box temperature, in the order in which the read-outs are checked. */
    vb_set_temperatures(camera, 31.5, 27.25, 26.0);
    vb_set_pif_inputs(camera, 700, true);
    vb_set_pif_serial(camera, 5150);

    void* input = NULL;
    check_set_up(camera, dir, &input);
    /* Without an input buffer there is nothing to feed frames into, so the remaining checks are
       skipped. */
    if (input != NULL) {
        check_frames_and_read_outs(camera, input);
        check_freeze(camera, input);
        check_frozen_stream_error(camera, input);
        check_process_interface(camera, input);
        check_flag_cycle(camera, input);
        /* Comes last because it replaces the configuration that the other checks rely on. */
        check_configuration_word(camera, dir, &input);
    }

    CHECK_EQ(ReleaseImagers(), 0);
    float t = 0.0f;
    /* After the release an index that was valid before gives -1, for read-outs and frames alike. */
    CHECK_EQ(GetTempChip(0, &t), -1);
    CHECK_EQ(RepeatFrame(0), -1);

    /* The imagers are released first, then the camera they were reading goes. */
    vb_unplug(camera);
    remove_scratch(dir);
    return finish("capi_setup");
}
