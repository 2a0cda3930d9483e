// The kit's logging function: levels, a program's own handler, silence, and the default, which
// writes to standard error and never to standard output.
#include <gtest/gtest.h>

#include <string>

#include "Log.h"
#include "support/LogCapture.h"

TEST(Log, DefaultGoesToStandardErrorOnly) {
    SetLogLevel(llInfo);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LogMessage(llWarning, "fov %d is not in the calibration", 999999);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, "imgproc warning: fov 999999 is not in the calibration\n");
}

TEST(Log, LevelsDropWhatIsAboveTheChosenOneAndBelowErrorSilencesAll) {
    LogCapture log;
    SetLogLevel(llWarning);
    LogMessage(llError, "e");
    LogMessage(llWarning, "w");
    LogMessage(llInfo, "i");
    LogMessage(llDebug, "d");
    // A level below llError works as an off switch until the next SetLogLevel call.
    SetLogLevel(-1);
    LogMessage(llError, "silenced");
    SetLogLevel(llDebug);
    LogMessage(llDebug, "d2");
    // Even with llDebug chosen, a value outside the known levels never reaches the handler, so
    // only e, w and d2 are captured.
    LogMessage(static_cast<TLogLevel>(7), "no such level");
    // The level is shared by the whole process, so it is put back for the tests that follow.
    SetLogLevel(llInfo);
    ASSERT_EQ(log.Lines().size(), 3u);
    EXPECT_EQ(log.Lines()[0].level, llError);
    EXPECT_EQ(log.Text(), "e\nw\nd2\n");
}

TEST(Log, LongMessagesAreCutAndTheDefaultHandlerComesBack) {
    {
        LogCapture log;
        LogMessage(llError, "%s", std::string(5000, 'x').c_str());
        // The overlong message arrives as one shortened line; the rest is not delivered as further
        // lines.
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].text, std::string(1023, 'x'));
    }
    // The LogCapture went out of scope above, which is what brings the default handler back.
    testing::internal::CaptureStderr();
    LogMessage(llError, "back");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "imgproc error: back\n");
}
