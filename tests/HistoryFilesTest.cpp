// Reading recorded files back: archives read-only and to their end, damaged and odd archives,
// raw files, and the node buffer's enlargement.

#include "TestSupport.h"

#include "files/ArchiveReader.h"
#include "files/HistoryLoader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

TBytes Frames(int Count, int Distance) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const TBytes f = Frame3(Distance + i % 7);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// An archive of no entries: only the end-of-directory record.
void WriteEmptyZip(const fs::path& Path) {
    TBytes eocd = {'P', 'K', 5, 6};
    eocd.resize(22, 0);
    WriteFileBytes(Path, eocd);
}

TEST(ArchiveName, ZipInAnyLetterCase) {
    for (const char* name : {"run1.zip", "run1.Zip", "/d/run1.ZIP", "a.b/c.zIp"})
        EXPECT_TRUE(IsArchiveName(name)) << name;
    for (const char* name : {"run1.000", "run1.001", "run1", "zip", "/d.zip/run", "run1.zip.000"})
        EXPECT_FALSE(IsArchiveName(name)) << name;
}

TEST(ArchiveReader, ReadsEntriesOfAReadOnlyArchive) {
    TTempDir dir;
    const fs::path path = dir / "run1.Zip";
    WriteZip(path, {{"run1.000", Frames(100, 500)}, {"run1.001", Frames(50, 700)}});
    ::chmod(path.c_str(), 0444);
    TArchiveReader archive;
    ASSERT_TRUE(archive.Open(path.string())) << archive.ErrorText();
    EXPECT_EQ(archive.EntryCount(), 2);
    EXPECT_EQ(archive.EntryName(1), "run1.001");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(archive.ReadEntry(1, bytes));
    EXPECT_EQ(bytes, Frames(50, 700));

    std::string temporary;
    ASSERT_TRUE(archive.ExtractToTemporaryFile(0, temporary));
    EXPECT_EQ(temporary.find("run1"), std::string::npos); // never named after the entry
    const TBytes first = Frames(100, 500);
    EXPECT_TRUE(ReadFileBytes(temporary) == std::string(first.begin(), first.end()));
    fs::remove(temporary);
}

TEST(ArchiveReader, DamagedEntryFailsItsChecksumAndLeavesNoFile) {
    TTempDir dir;
    const fs::path path = dir / "bad.Zip";
    WriteZip(path, {{"bad.000", Frames(1000, 300)}}, /*Stored=*/true);
    std::string bytes = ReadFileBytes(path);
    bytes[30 + 7 + 1500] ^= 0x01; // a byte in the middle of the stored data
    WriteFileBytes(path, TBytes(bytes.begin(), bytes.end()));

    TArchiveReader archive;
    ASSERT_TRUE(archive.Open(path.string()));
    std::vector<uint8_t> contents;
    EXPECT_FALSE(archive.ReadEntry(0, contents));
    EXPECT_NE(archive.ErrorText().find("CRC"), std::string::npos) << archive.ErrorText();
    TTempDir temporaries; // extracted entries go to TMPDIR: a folder of this test's own
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", temporaries.Path().c_str(), 1);
    std::string temporary;
    const bool extracted = archive.ExtractToTemporaryFile(0, temporary);
    if (oldTmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_FALSE(extracted);
    EXPECT_TRUE(fs::is_empty(temporaries.Path()));
}

TEST(ArchiveReader, CorruptTruncatedAndEmptyArchives) {
    TTempDir dir;
    WriteFileBytes(dir / "noise.zip", Frames(300, 10));
    WriteZip(dir / "whole.zip", {{"a.000", Frames(3000, 10)}});
    const std::string whole = ReadFileBytes(dir / "whole.zip");
    WriteFileBytes(dir / "cut.zip",
                   TBytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    WriteEmptyZip(dir / "empty.zip");

    for (const char* name : {"noise.zip", "cut.zip", "missing.zip"}) {
        TArchiveReader archive;
        EXPECT_FALSE(archive.Open((dir / name).string())) << name;
        EXPECT_NE(archive.ErrorText().find(name), std::string::npos) << archive.ErrorText();
    }
    TArchiveReader empty;
    ASSERT_TRUE(empty.Open((dir / "empty.zip").string())) << empty.ErrorText();
    EXPECT_EQ(empty.EntryCount(), 0);
}

TEST(LoadRecordingFile, RawFilesAndTheirFailures) {
    TTempDir dir;
    WriteFileBytes(dir / "empty.000", {});
    WriteFileBytes(dir / "run.000", Frames(10, 100));
    TLaserDecode decoder(3);
    TNodeBuffer nodes;
    int decodeStarts = 0;
    std::vector<uint8_t> contents;
    auto load = [&](const std::string& name) {
        return LoadRecordingFile((dir / name).string(), nodes, decoder, 30000, contents,
                                 [&] { ++decodeStarts; });
    };
    EXPECT_EQ(load("missing.000").Outcome, TLoadOutcome::Missing);
    EXPECT_EQ(load(".").Outcome, TLoadOutcome::CannotOpen);
    EXPECT_EQ(decodeStarts, 0);
    const TLoadResult empty = load("empty.000");
    EXPECT_EQ(empty.Outcome, TLoadOutcome::Loaded);
    EXPECT_EQ(empty.Count, 0);
    const TLoadResult run = load("run.000");
    EXPECT_EQ(run.Count, 10);
    EXPECT_EQ(nodes.Nodes()[9].Distance, 102);
    EXPECT_EQ(nodes.Capacity(), 1000000);
}

TEST(NodeBuffer, EnlargedForA32MiBSegment) {
    TNodeBuffer nodes;
    EXPECT_TRUE(nodes.EnlargeForFile(5000000)); // five times the records: kept
    EXPECT_EQ(nodes.Capacity(), 1000000);
    EXPECT_TRUE(nodes.EnlargeForFile(33554432));
    EXPECT_EQ(nodes.Capacity(), 11184811);
    EXPECT_TRUE(nodes.EnlargeForFile(1000)); // never smaller again
    EXPECT_EQ(nodes.Capacity(), 11184811);
}

} // namespace
