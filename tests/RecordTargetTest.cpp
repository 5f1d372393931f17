// The check before a recording starts: names that cannot work, folders that are missing, refuse
// new files or are too full, and that a good folder is left as it was.

#include "FileSystemSupport.h"
#include "TestSupport.h"

#include "files/record/RecordTarget.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using S = TRecordTargetStatus;

// 1 << 20 is 1048576 bytes; RoomForOneSegment looks for that number in the reason text and needs
// it larger than its 256 KiB file system.
constexpr int64_t kSegment = 1 << 20;

struct TCase {
    const char* What;
    std::string Name; // under the test's folder unless it starts with '='
    TRecordTargetStatus Expected;
    // A part of the expected reason. The empty string is found in any text, so for usable names
    // the comparison of Usable() with an empty reason does the checking.
    const char* ReasonHas;
};

TEST(RecordTarget, NamesAndFolders) {
    TTempDir dir;
    // A regular file where "afile/cap" needs a folder; it is also the one entry the listing at the
    // end may find.
    WriteFileBytes(dir / "afile", Ascii("x"));
    const TCase cases[] = {
        {"plain name", "cap", S::Usable, ""},
        {"name with an extension", "cap.raw", S::Usable, ""},
        {"nothing", "=", S::BadName, "no file name"},
        {"a folder", "out/", S::BadName, "names a folder"},
        {"the folder itself", "=.", S::BadName, "no name before"},
        {"the folder above", "=..", S::BadName, "no name before"},
        {"only an extension", ".raw", S::BadName, "no name before"},
        {"missing folder", "missing/cap", S::Unusable, "No such file or directory"},
        {"a file as folder", "afile/cap", S::Unusable, "afile"},
        {"a name too long for the folder", std::string(250, 'n'), S::Unusable, "File name too long"},
    };
    for (const TCase& c : cases) {
        // rfind from position 0 matches only a leading '='. So "=.." is passed as "..", and "=" as
        // an empty name, which joining to the folder could not give: that leaves the folder with a
        // trailing slash.
        const std::string name = c.Name.rfind('=', 0) == 0 ? c.Name.substr(1) : (dir / c.Name).string();
        const TRecordTargetCheck check = CheckRecordTarget(name, kSegment);
        EXPECT_EQ(check.Status, c.Expected) << c.What << ": " << check.Reason;
        EXPECT_NE(check.Reason.find(c.ReasonHas), std::string::npos) << c.What << ": " << check.Reason;
        EXPECT_EQ(check.Usable(), check.Reason.empty()) << c.What;
    }
    // The probe leaves nothing behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"afile"});
}

// Root writes into read-only folders, so the check runs as a user who owns nothing.
TEST(RecordTarget, ReadOnlyFolderForAnUnprivilegedUser) {
    TTempDir dir;
    // The other user has to pass through the parent folder; otherwise both checks would be refused
    // here, whatever the rights of "ro" and "open".
    fs::permissions(dir.Path(), fs::perms(0755));
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms(0555));
    fs::create_directory(dir / "open");
    // Set explicitly because the umask can take write rights away from a newly created folder.
    fs::permissions(dir / "open", fs::perms(0777));
    // Boils the check down to a number: 0 for usable, 1 for refused with "Permission denied", 2
    // for any other refusal, so that a wrong cause cannot pass as the expected one.
    auto checkAsNobody = [&](const std::string& Name) {
        return RunAsNobody([&] {
            const TRecordTargetCheck check = CheckRecordTarget(Name, kSegment);
            if (check.Usable()) return 0;
            std::fprintf(stderr, "%s\n", check.Reason.c_str());
            return check.Status == S::Unusable && check.Reason.find("Permission denied") != std::string::npos ? 1 : 2;
        });
    };
    EXPECT_EQ(checkAsNobody(dir / "ro/cap"), 1) << "1: refused for the rights; 0: accepted";
    EXPECT_EQ(checkAsNobody(dir / "open/cap"), 0);
}

TEST(RecordTarget, RoomForOneSegment) {
    TTempDir dir;
    TSmallFileSystem small(dir / "small", 256 * 1024);
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Failure();
    const std::string base = (dir / "small/cap").string();
    // 65536 bytes fit into the 262144 of the empty file system, while a segment of 1048576 does
    // not.
    EXPECT_TRUE(CheckRecordTarget(base, 64 * 1024).Usable());
    const TRecordTargetCheck tooBig = CheckRecordTarget(base, kSegment);
    EXPECT_EQ(tooBig.Status, S::Unusable);
    EXPECT_NE(tooBig.Reason.find("less than one segment (1048576 bytes)"), std::string::npos) << tooBig.Reason;
    small.Fill();
    const TRecordTargetCheck full = CheckRecordTarget(base, 1);
    EXPECT_EQ(full.Status, S::Unusable) << "a full file system still takes empty files";
    // The leading space keeps a count such as "10 bytes free" from matching.
    EXPECT_NE(full.Reason.find(" 0 bytes free"), std::string::npos) << full.Reason;
}

} // namespace
