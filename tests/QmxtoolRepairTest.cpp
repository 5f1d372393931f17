// qmxtool repair mends an interrupted append into a copy or in place and lists what it kept and
// dropped; qmxtool decode reads the same damaged archive, read-only and as an unprivileged user,
// without changing a byte of it.

#include "TestSupport.h"

#include "files/archive/ArchiveRepair.h"
#include "files/record/SegmentPacker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Three segments packed into r.Zip; the third append cut in its data, its loose segment kept.
class DamagedArchive : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> chunk;
        std::string error;
        for (int i = 0; i < 3; ++i) {
            Segments.push_back(FrameRun(400, 300 + 100 * i, 7));
            const std::string name = "r.00" + std::to_string(i);
            WriteFileBytes(Dir / name, Segments.back());
            TPackJob job;
            job.SegmentPath = (Dir / name).string();
            job.EntryName = name;
            job.ArchivePath = Archive.string();
            ASSERT_TRUE(AppendSegment(job, chunk, error)) << error;
            if (i < 2) fs::remove(Dir / name);
        }
        uint64_t directoryAt = 0, directorySize = 0;
        const int fd = ::open(Archive.c_str(), O_RDONLY);
        ASSERT_TRUE(ReadCentralDirectoryPlace(fd, directoryAt, directorySize));
        ::close(fd);
        const std::string whole = ReadFileBytes(Archive);
        WriteFileBytes(Archive, TBytes(whole.begin(), whole.begin() + static_cast<long>(directoryAt) - 5));
        Damaged = ReadFileBytes(Archive);
    }

    TTempDir Dir;
    fs::path Archive = Dir / "r.Zip";
    std::vector<TBytes> Segments;
    std::string Damaged;
};

TEST_F(DamagedArchive, RepairIntoACopyAndInPlaceKeepsEveryCompleteEntry) {
    const auto copy = RunQmxtool({"repair", Archive.string(), "-o", (Dir / "fixed.zip").string()});
    ASSERT_EQ(copy.ExitCode, 0) << copy.Err;
    EXPECT_NE(copy.Out.find("kept     r.000\nkept     r.001\ndropped  r.002"), std::string::npos) << copy.Out;
    EXPECT_NE(copy.Out.find("2 complete entries kept"), std::string::npos) << copy.Out;
    EXPECT_EQ(ReadFileBytes(Archive), Damaged); // the copy leaves its source alone
    EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", (Dir / "fixed.zip").string()}).ExitCode, 0);
    const auto entries = ZipEntries(Dir / "fixed.zip");
    ASSERT_EQ(entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(entries[i].second == std::string(Segments[i].begin(), Segments[i].end())) << i;

    const auto again = RunQmxtool({"repair", Archive.string(), "-o", (Dir / "fixed.zip").string()});
    EXPECT_EQ(again.ExitCode, 1); // never over an existing file
    EXPECT_NE(again.Err.find("fixed.zip: cannot create"), std::string::npos) << again.Err;

    const auto inPlace = RunQmxtool({"repair", "--in-place", Archive.string()});
    ASSERT_EQ(inPlace.ExitCode, 0) << inPlace.Err;
    EXPECT_EQ(ReadFileBytes(Archive), ReadFileBytes(Dir / "fixed.zip"));
    const auto sound = RunQmxtool({"repair", "--in-place", Archive.string()});
    EXPECT_EQ(sound.ExitCode, 0);
    EXPECT_NE(sound.Out.find("sound: nothing to repair"), std::string::npos) << sound.Out;
}

TEST_F(DamagedArchive, RepairRefusesWhatItCannotMend) {
    struct TCase {
        std::vector<std::string> Args;
        int Exit;
        const char* Says;
    };
    WriteFileBytes(Dir / "cut.Zip", TBytes(Damaged.begin(), Damaged.begin() + 50)); // inside the first entry
    const std::vector<TCase> cases = {
        {{"repair", Archive.string()}, 2, "give either -o OUT or --in-place"},
        {{"repair", Archive.string(), "--in-place", "-o", (Dir / "x").string()}, 2, "give either"},
        {{"repair", Archive.string(), "-o", Archive.string()}, 2, "OUT is FILE"},
        {{"repair", (Dir / "cut.Zip").string(), "--in-place"}, 1, "no complete entry"},
        {{"repair", (Dir / "none.Zip").string(), "--in-place"}, 1, "none.Zip"},
    };
    for (const TCase& c : cases) {
        const auto r = RunQmxtool(c.Args);
        EXPECT_EQ(r.ExitCode, c.Exit) << c.Says;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    }
    EXPECT_EQ(ReadFileBytes(Archive), Damaged);
}

// Read-only, as the user "nobody": every record is decoded (the torn entry's from its loose
// segment), the damage is named, and the archive keeps every byte.
TEST_F(DamagedArchive, DecodeReadsItReadOnlyAsAnyUser) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    for (const char* name : {"r.Zip", "r.002"})
        ASSERT_EQ(::chmod((Dir / name).c_str(), 0444), 0);
    const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             QMXTOOL_PATH, "decode", "--records"};
    auto args = nobody;
    args.insert(args.end(), {Archive.string(), (Dir / "r.002").string()});
    const auto r = RunProcess(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1200) << r.Err;
    EXPECT_NE(r.Err.find("r.Zip: damaged"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("the data of entry r.002 is in the loose segment"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFileBytes(Archive), Damaged);

    // Without the loose segment the archive's two complete entries are still decoded, and the
    // loss is told and fails the command.
    args = nobody;
    args.push_back(Archive.string());
    const auto alone = RunProcess(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(alone.ExitCode, 1);
    EXPECT_EQ(std::count(alone.Out.begin(), alone.Out.end(), '\n'), 800) << alone.Err;
    EXPECT_NE(alone.Err.find("bytes of damaged archives could not be read"), std::string::npos) << alone.Err;
    EXPECT_EQ(ReadFileBytes(Archive), Damaged);
}

} // namespace
