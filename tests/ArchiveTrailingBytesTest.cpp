// A sound archive followed by bytes that belong to no entry (a copy padded to a block, bytes
// left by a crash after the directory was written): every entry still opens and reads whole, and
// the file is not changed by reading it.

#include "TestSupport.h"

#include "files/archive/ArchiveReader.h"

#include <gtest/gtest.h>

namespace {

struct TTrailCase {
    const char* Name;
    TBytes Trail;
    bool Stored;
};

TEST(ArchiveTrailingBytes, EveryEntryIsReadPastTheTrail) {
    const std::vector<std::pair<std::string, TBytes>> entries = {
        {"r.000", FrameRun(2000, 600, 7)}, {"r.001", RandomBytes(5000, 3)}, {"r.002", FrameRun(10, 350)}};
    const TTrailCase cases[] = {
        {"100 zero bytes", TBytes(100, 0), false},
        {"one zero byte", TBytes(1, 0), false},
        {"a block of zeros after stored entries", TBytes(4096, 0), true},
        {"random bytes", RandomBytes(300, 11), false},
    };
    for (const TTrailCase& c : cases) {
        TTempDir dir;
        const auto path = dir / "r.zip";
        WriteZip(path, entries, c.Stored);
        const std::string sound = ReadFileBytes(path);
        TBytes padded(sound.begin(), sound.end());
        padded.insert(padded.end(), c.Trail.begin(), c.Trail.end());
        WriteFileBytes(path, padded);

        TArchiveReader reader;
        ASSERT_TRUE(reader.Open(path.string())) << c.Name << ": " << reader.ErrorText();
        ASSERT_EQ(reader.EntryCount(), 3) << c.Name;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(reader.EntryName(i), entries[i].first) << c.Name;
            std::vector<uint8_t> contents;
            ASSERT_TRUE(reader.ReadEntry(i, contents)) << c.Name << ": " << reader.ErrorText();
            EXPECT_EQ(contents, entries[i].second) << c.Name << ", entry " << i;
        }
        reader.Close();
        EXPECT_EQ(ReadFileBytes(path), std::string(padded.begin(), padded.end()))
            << c.Name << ": the file changed";
    }
}

} // namespace
