// One recorder per name: the lock is taken for the recording's life, names that write the same
// files share it, and a second recorder is refused with the holder's process id before it can
// remove or overwrite a file of the running recording.

#include "TestSupport.h"

#include "files/record/LogFile.h"
#include "files/record/RecordingLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(RecordingLock, NamesOfTheSameFilesShareOneLock) {
    TTempDir dir;
    TRecordingLock first;
    std::string error;
    ASSERT_TRUE(first.Acquire((dir / "road.south").string(), error)) << error;
    EXPECT_TRUE(fs::exists(dir / "road.lock"));
    for (const char* other : {"road.south", "road.north", "road.Zip", "road"}) {
        TRecordingLock second;
        EXPECT_FALSE(second.Acquire((dir / other).string(), error)) << other;
        EXPECT_NE(error.find("is being recorded by process " + std::to_string(::getpid())), std::string::npos)
            << error;
    }
    TRecordingLock elsewhere;
    EXPECT_TRUE(elsewhere.Acquire((dir / "lane.south").string(), error)) << error;

    TRecordingLock moved = std::move(first); // the lock goes with the recording that keeps it
    TRecordingLock refused;
    EXPECT_FALSE(refused.Acquire((dir / "road").string(), error));
    moved.Release();
    EXPECT_FALSE(fs::exists(dir / "road.lock"));
    TRecordingLock next;
    EXPECT_TRUE(next.Acquire((dir / "road.north").string(), error)) << error;
}

TEST(RecordingLock, SideFilesCountAsFilesOfTheRecording) {
    TTempDir dir;
    WriteFileBytes(dir / "run1.003.time", TBytes{1});
    EXPECT_EQ(TLogFile::ExistingFiles((dir / "run1.Zip").string(), 20),
              std::vector<std::string>{(dir / "run1.003.time").string()});
}

// Two captures on one name (a start script run twice): the second is refused at once, even with
// --overwrite, and the first records everything, readable whole.
TEST(RecordingLock, SecondCaptureIsRefusedWhileTheFirstRuns) {
    TTempDir dir;
    TPty first, second;
    TBackgroundProcess running(QMXTOOL_PATH, {"capture", "--port", first.SlavePath(), "--baud", "9600", "--out",
                                              (dir / "road.south").string(), "--bytes", "6"});
    ASSERT_TRUE(WaitUntil([&] { return running.Err().find("recording") != std::string::npos; }));
    const auto refused = RunQmxtool({"capture", "--port", second.SlavePath(), "--baud", "9600", "--out",
                                     (dir / "road.north").string(), "--bytes", "6", "--overwrite"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find("is being recorded by process " + std::to_string(running.ProcessId())),
              std::string::npos)
        << refused.Err;
    const TBytes sent = Concat({Frame3(100), Frame3(200)});
    first.Write(sent);
    EXPECT_EQ(running.Wait(), 0) << running.Err();
    const auto decoded = RunQmxtool({"decode", "--records", (dir / "road.Zip").string()});
    EXPECT_EQ(decoded.Out, "7\t0\t100\t0\t0\t0\n7\t0\t200\t0\t0\t0\n") << decoded.Err;
    EXPECT_FALSE(fs::exists(dir / "road.lock")); // let go at the end
}
