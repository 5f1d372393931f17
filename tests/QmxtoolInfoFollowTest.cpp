// qmxtool info on a recording being written: the recorder named by its process, --follow
// printing the growth until the recorder ends, and the stale lock a killed recorder leaves.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

namespace {

// A simulated sensor behind a link, and qmxtool capture recording it into Dir/run.
class LiveCapture : public testing::Test {
protected:
    // The order matters: capture can open the port only once the simulator has made its link, and
    // a test may look at the recording only once run.000 exists. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Dir / "dev"); })) << Sensor.Err();
        Capture = std::make_unique<TBackgroundProcess>(
            QMXTOOL_PATH, std::vector<std::string>{"capture", "--port", (Dir / "dev").string(), "--baud", "115200",
                                                   "--out", Base, "-q"});
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Dir / "run.000"); })) << Capture->Err();
    }
    void TearDown() override {
        // Capture is null when a test has already waited for it and reset it, or when SetUp failed
        // before starting it. It is ended before the sensor whose link it reads.
        if (Capture) Capture->Signal(SIGKILL), Capture->Wait();
        Sensor.Signal(SIGTERM);
        Sensor.Wait();
    }

    // Starts info --follow and waits until it has shown the recording grow twice.
    std::unique_ptr<TBackgroundProcess> Follow() {
        auto follow = std::make_unique<TBackgroundProcess>(QMXTOOL_PATH,
                                                           std::vector<std::string>{"info", "--follow", Base + ".Zip"});
        // A growth must start with a digit from 1 to 9, so a line with "(+0)" does not count:
        // "12:00:05  3456 bytes (+1152), 1 piece, last byte 12:" matches.
        const std::regex grown(R"(\d\d:\d\d:\d\d  \d+ bytes \(\+[1-9]\d*\), 1 piece, last byte \d\d:)");
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The iterators point into this string, so it has to be a local that outlives the
                // count.
                const std::string out = follow->Out();
                return std::distance(std::sregex_iterator(out.begin(), out.end(), grown), std::sregex_iterator()) >= 2;
            },
            15000))
            << follow->Out() << follow->Err();
        return follow;
    }

    // Dir comes first because Base and Sensor are initialised from it; members are destroyed in
    // reverse, so the folder goes last.
    TTempDir Dir;
    const std::string Base = (Dir / "run").string();
    TBackgroundProcess Sensor{QMXTOOL_PATH, {"simulate", "--link", (Dir / "dev").string(), "--baud", "115200"}};
    std::unique_ptr<TBackgroundProcess> Capture;
};

TEST_F(LiveCapture, InfoNamesTheRecorderAndFollowEndsWithIt) {
    // Kept as text because Capture is reset before the last check that needs the number.
    const std::string pid = std::to_string(Capture->ProcessId());
    for (const std::string& file : {Base + ".lock", Base + ".000"}) {
        const TProcessResult r = RunQmxtool({"info", file});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_NE(r.Out.find("being recorded by process " + pid + " since "), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("run.000 (loose)"), std::string::npos) << "the lock stands for its recording: " << r.Out;
    }
    const TProcessResult json = RunQmxtool({"info", "--format", "json", Base + ".Zip"});
    EXPECT_NE(json.Out.find("\"state\": \"recording\""), std::string::npos) << json.Out;
    EXPECT_NE(json.Out.find("\"pid\": " + pid), std::string::npos) << json.Out;

    auto follow = Follow();
    // SIGINT is the orderly stop: capture closes its recording and exits with 0, and the follow
    // then ends with 0 too.
    Capture->Signal(SIGINT);
    EXPECT_EQ(Capture->Wait(), 0) << Capture->Err();
    // Leaves TearDown nothing to signal, as the process has already been waited for.
    Capture.reset();
    EXPECT_EQ(follow->Wait(), 0) << follow->Out() << follow->Err();
    EXPECT_NE(follow->Out().find("the recorder (process " + pid + ") ended and closed the recording"), std::string::npos)
        << follow->Out();

    const TProcessResult after = RunQmxtool({"info", Base + ".Zip"});
    // "recorded by" is also part of "being recorded by process", so this fails if the recording
    // still counts as live.
    EXPECT_EQ(after.Out.find("recorded by"), std::string::npos) << after.Out;
    EXPECT_EQ(after.Out.find("stale"), std::string::npos) << after.Out;
}

TEST_F(LiveCapture, AKilledRecorderLeavesAStaleLock) {
    const std::string pid = std::to_string(Capture->ProcessId());
    auto follow = Follow();
    // SIGKILL cannot be caught, so the recorder gets no chance to close the recording or remove
    // its lock.
    Capture->Signal(SIGKILL);
    // Until it is waited for, a killed child stays a zombie and its process number still exists.
    Capture->Wait();
    Capture.reset();
    EXPECT_EQ(follow->Wait(), 1) << follow->Out() << follow->Err();
    EXPECT_NE(follow->Out().find("the recorder (process " + pid + ") ended without closing the recording: stale lock"),
              std::string::npos)
        << follow->Out();

    // Without --follow a stale lock is only reported, and the exit status stays 0.
    const TProcessResult r = RunQmxtool({"info", Base + ".lock"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("stale lock " + Base + ".lock: the recorder (process " + pid), std::string::npos) << r.Out;
    const TProcessResult again = RunQmxtool({"info", "--follow", Base + ".000"});
    EXPECT_EQ(again.ExitCode, 1) << "a stale lock at the start ends the follow at once";
    EXPECT_NE(again.Out.find("stale lock"), std::string::npos) << again.Out;
}

} // namespace
