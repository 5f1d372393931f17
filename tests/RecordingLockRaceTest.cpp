// The lock between two recorders that start at once, and taken by a user without rights to the
// recording's folder.

#include "FileSystemSupport.h"
#include "TestSupport.h"

#include "files/record/RecordingLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Between a recorder's open of the lock file and its lock, the holder lets go (removing the file)
// and a third recorder takes a new one: the lock got on the removed file holds nothing, so the
// recorder tries again and is refused by the new holder.
TRecordingLock* gHolder = nullptr;
TRecordingLock* gThird = nullptr;
std::string gFile;
bool gRaced = false;

void HolderLetsGoAndAThirdTakesIt() {
    if (gRaced) return;
    gRaced = true;
    gHolder->Release();
    std::string error;
    EXPECT_TRUE(gThird->Acquire(gFile, error)) << error;
}

TEST(RecordingLockRace, ALockOnAFileRemovedMeanwhileIsTakenAgain) {
    TTempDir dir;
    gFile = (dir / "road.Zip").string();
    TRecordingLock holder, third, second;
    std::string error;
    ASSERT_TRUE(holder.Acquire(gFile, error)) << error;
    gHolder = &holder;
    gThird = &third;
    gRaced = false;
    TRecordingLock::BetweenOpenAndLock = &HolderLetsGoAndAThirdTakesIt;
    const bool taken = second.Acquire(gFile, error);
    TRecordingLock::BetweenOpenAndLock = nullptr;
    ASSERT_TRUE(gRaced);
    EXPECT_TRUE(third.Held());
    EXPECT_FALSE(taken) << "two recorders hold the lock of one recording";
    EXPECT_FALSE(second.Held());
    EXPECT_NE(error.find("is being recorded by process " + std::to_string(::getpid())), std::string::npos)
        << error;
    // Once the third lets go, the lock is free for the next.
    third.Release();
    EXPECT_TRUE(second.Acquire(gFile, error)) << error;
    EXPECT_TRUE(fs::exists(TRecordingLock::PathFor(gFile)));
}

// Where the user may not make a file, no recorder of theirs can write the recording either: the
// lock is not needed and the recorder goes on to report its own failure; where it may, the lock
// is held with the recorder's process id in it.
TEST(RecordingLockRace, AUserWithoutRightsToTheFolderIsNotRefusedByTheLock) {
    struct TCase {
        const char* Name;
        mode_t FolderMode;
        bool Missing;
        bool Held;
    } const cases[] = {
        {"a folder the user may write", 0777, false, true},
        {"a folder the user may not write", 0755, false, false},
        {"a folder the user may not enter", 0700, false, false},
        {"a missing folder", 0777, true, false},
    };
    for (const TCase& c : cases) {
        TTempDir dir;
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        const fs::path folder = dir / "rec";
        if (!c.Missing) {
            fs::create_directory(folder);
            ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
        }
        const std::string file = (folder / "road.Zip").string();
        // Exit 0: as expected; 1: refused; 2: taken or not taken against the expectation; 3: no pid.
        const int status = RunAsNobody([&] {
            TRecordingLock lock;
            std::string error;
            if (!lock.Acquire(file, error)) return 1;
            if (lock.Held() != c.Held) return 2;
            if (c.Held && ReadFileBytes(TRecordingLock::PathFor(file)) != std::to_string(::getpid()) + "\n")
                return 3;
            return 0;
        });
        EXPECT_EQ(status, 0) << c.Name;
    }
}

} // namespace
