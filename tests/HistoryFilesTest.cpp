// Reading recorded files back: archives read-only and to their end, damaged and odd archives,
// raw files, and the node buffer's enlargement.

#include "TestSupport.h"

#include "files/archive/ArchiveReader.h"
#include "files/timeline/HistoryLoader.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <tuple>

namespace {

namespace fs = std::filesystem;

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
    WriteZip(path, {{"run1.000", FrameRun(100, 500, 7)}, {"run1.001", FrameRun(50, 700, 7)}});
    ::chmod(path.c_str(), 0444);
    TArchiveReader archive;
    ASSERT_TRUE(archive.Open(path.string())) << archive.ErrorText();
    EXPECT_EQ(archive.EntryCount(), 2);
    EXPECT_EQ(archive.EntryName(1), "run1.001");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(archive.ReadEntry(1, bytes));
    EXPECT_EQ(bytes, FrameRun(50, 700, 7));

    std::string temporary;
    ASSERT_TRUE(archive.ExtractToTemporaryFile(0, temporary));
    EXPECT_EQ(temporary.find("run1"), std::string::npos); // never named after the entry
    const TBytes first = FrameRun(100, 500, 7);
    EXPECT_TRUE(ReadFileBytes(temporary) == std::string(first.begin(), first.end()));
    fs::remove(temporary);
}

TEST(ArchiveReader, DamagedEntryFailsItsChecksumAndLeavesNoFile) {
    TTempDir dir;
    const fs::path path = dir / "bad.Zip";
    WriteZip(path, {{"bad.000", FrameRun(1000, 300, 7)}}, /*Stored=*/true);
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
    WriteFileBytes(dir / "noise.zip", FrameRun(300, 10, 7));
    WriteZip(dir / "whole.zip", {{"a.000", FrameRun(3000, 10, 7)}});
    const std::string whole = ReadFileBytes(dir / "whole.zip");
    WriteFileBytes(dir / "cut.zip",
                   TBytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    WriteEmptyZip(dir / "empty.zip");

    for (const char* name : {"noise.zip", "cut.zip", "missing.zip"}) {
        TArchiveReader archive;
        EXPECT_FALSE(archive.Open((dir / name).string())) << name;
        EXPECT_NE(archive.ErrorText().find(name), std::string::npos) << archive.ErrorText();
    }
    WriteFileBytes(dir / "unpacked.zip", {}); // a recorder killed before its first pack ended
    for (const char* name : {"empty.zip", "unpacked.zip"}) {
        TArchiveReader empty;
        ASSERT_TRUE(empty.Open((dir / name).string())) << empty.ErrorText();
        EXPECT_EQ(empty.EntryCount(), 0);
    }
}

TEST(LoadRecordingFile, RawFilesAndTheirFailures) {
    TTempDir dir;
    WriteFileBytes(dir / "empty.000", {});
    WriteFileBytes(dir / "run.000", FrameRun(10, 100, 7));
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


// Entries whose size fields lie: the central directory and the local header both say Declared
// bytes (deflated entries, so the data itself does not show its length).
void WriteLyingZip(const fs::path& Path, const TBytes& Contents, uint32_t Declared) {
    WriteZip(Path, {{"lie.000", Contents}});
    std::string bytes = ReadFileBytes(Path);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    put32(22, Declared); // local header: uncompressed size
    const size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    put32(central + 24, Declared); // central directory: uncompressed size
    WriteFileBytes(Path, TBytes(bytes.begin(), bytes.end()));
}

// Runs Extract with TMPDIR set to a fresh folder; true when that folder stays empty.
template <typename F> bool LeavesTemporaryFolderEmpty(F&& Extract) {
    TTempDir temporaries;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", temporaries.Path().c_str(), 1);
    Extract();
    if (oldTmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    return fs::is_empty(temporaries.Path());
}

TEST(ArchiveReader, DeclaredSizesAreCheckedBeforeUnpacking) {
    TTempDir dir;
    const TBytes contents = FrameRun(40000, 300, 7); // 120,000 bytes
    struct TCase {
        const char* Name;
        uint32_t Declared;
        const char* Reason;
    };
    for (const TCase& c : {TCase{"huge.zip", 0x80000000u, "2 GiB or more"},
                           TCase{"larger.zip", 0xA0000000u, "2 GiB or more"},
                           TCase{"smaller.zip", 1000, "more than the 1000 bytes it declares"},
                           TCase{"toolong.zip", 200000, "bytes it declares"}}) {
        WriteLyingZip(dir / c.Name, contents, c.Declared);
        TArchiveReader archive;
        ASSERT_TRUE(archive.Open((dir / c.Name).string())) << archive.ErrorText();
        std::string temporary;
        bool extracted = true;
        EXPECT_TRUE(LeavesTemporaryFolderEmpty([&] { extracted = archive.ExtractToTemporaryFile(0, temporary); }))
            << c.Name;
        EXPECT_FALSE(extracted) << c.Name;
        EXPECT_NE(archive.ErrorText().find(c.Reason), std::string::npos) << archive.ErrorText();
        EXPECT_NE(archive.ErrorText().find(c.Name), std::string::npos) << archive.ErrorText();
        std::vector<uint8_t> read;
        EXPECT_FALSE(archive.ReadEntry(0, read)) << c.Name;
        EXPECT_LE(read.size(), std::min<size_t>(c.Declared, contents.size())) << c.Name;

        // Refused the same way by qmxtool decode, which names the entry, writes no record beyond
        // the bytes the entry may hold (a damaged entry never hides the others, so the output is
        // written) and exits with 1.
        const std::string out = (dir / "out.txt").string();
        const auto r = RunQmxtool({"decode", "-o", out, (dir / c.Name).string()});
        EXPECT_EQ(r.ExitCode, 1) << c.Name;
        EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << r.Err;
        const auto records = RunQmxtool({"decode", "--records", "-o", out, (dir / c.Name).string()});
        EXPECT_EQ(records.ExitCode, 1) << c.Name;
        const std::string written = ReadFileBytes(out);
        const size_t lines = static_cast<size_t>(std::count(written.begin(), written.end(), '\n'));
        EXPECT_LE(lines, std::min<size_t>(c.Declared, contents.size()) / 2) << c.Name; // frames of 2 bytes at least
    }
}

// Progress of a long unpacking: one report per 256 KiB, before the end.
TEST(ArchiveReader, UnpackingReportsProgress) {
    struct TRecorder : TProgressListener {
        void ShowProgress(const char* Text, int Position, int Max) override {
            Reports.push_back({Text, Position, Max});
        }
        std::vector<std::tuple<std::string, int, int>> Reports;
    } recorder;
    TTempDir dir;
    WriteZip(dir / "big.zip", {{"big.000", FrameRun(5 * 262144 / 3 + 100, 300, 7)}});
    TArchiveReader archive;
    ASSERT_TRUE(archive.Open((dir / "big.zip").string()));
    archive.SetProgressListener(&recorder);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(archive.ReadEntry(0, bytes));
    ASSERT_FALSE(recorder.Reports.empty());
    EXPECT_EQ(recorder.Reports.back(), std::make_tuple(std::string(kUnpackProgressText), 5, 5));
}

// Files that a buffer of 1,000,000 records cut short before: all their records are loaded.
TEST(LoadRecordingFile, DenseFilesLoadCompletely) {
    TTempDir dir;
    TBytes dense; // 2-byte frames, the densest stream: 1.3 million records in 2.6 MB
    for (int i = 0; i < 1300000; ++i) {
        const TBytes f = Frame2(i % 4096);
        dense.insert(dense.end(), f.begin(), f.end());
    }
    dense.push_back(0x00); // the last frame needs a byte behind it
    WriteFileBytes(dir / "dense.000", dense);
    WriteFileBytes(dir / "four.000", FrameRun(4000000 / 3, 100, 7)); // 4 MB of 3-byte frames
    struct TRecorder : TProgressListener {
        void ShowProgress(const char*, int Position, int Max) override { Reports.push_back({Position, Max}); }
        std::vector<std::pair<int, int>> Reports;
    } recorder;
    TLaserDecode decoder(3);
    decoder.SetProgressListener(&recorder);
    TNodeBuffer nodes;
    std::vector<uint8_t> contents;
    const TLoadResult denseResult =
        LoadRecordingFile((dir / "dense.000").string(), nodes, decoder, 30000, contents, [] {});
    EXPECT_EQ(denseResult.Outcome, TLoadOutcome::Loaded);
    ASSERT_EQ(denseResult.Count, 1300000);
    EXPECT_EQ(nodes.Nodes()[1299999].Distance, 1299999 % 4096);
    // One report per 256 KiB step, as the decode of the whole file in one piece gives.
    std::vector<std::pair<int, int>> expected;
    for (int step = 1; step <= static_cast<int>(dense.size() >> 18); ++step)
        expected.push_back({step, static_cast<int>(dense.size() >> 18)});
    EXPECT_EQ(recorder.Reports, expected);

    const TLoadResult four = LoadRecordingFile((dir / "four.000").string(), nodes, decoder, 30000, contents, [] {});
    ASSERT_EQ(four.Count, 4000000 / 3);
    EXPECT_EQ(nodes.Nodes()[four.Count - 1].Distance, 100 + (four.Count - 1) % 7);

    // The same records as one decode of the whole file into a buffer large enough.
    const TBytes mixed = Concat({RandomBytes(700000, 3), dense, Ascii("#CARTF0,1,2,3,4\r\n"), RandomBytes(9, 4)});
    WriteFileBytes(dir / "mixed.000", mixed);
    std::vector<TLaserNode> whole(mixed.size() / 2 + 1, TLaserNode{});
    const int wholeCount = decoder.DecodeBuffer(whole.data(), static_cast<int>(whole.size()), mixed.data(),
                                                static_cast<int>(mixed.size()), 30000);
    const TLoadResult loaded = LoadRecordingFile((dir / "mixed.000").string(), nodes, decoder, 30000, contents, [] {});
    ASSERT_EQ(loaded.Count, wholeCount);
    for (int i = 0; i < wholeCount; ++i)
        ASSERT_TRUE(nodes.Nodes()[i].Distance == whole[i].Distance && nodes.Nodes()[i].Kind == whole[i].Kind) << i;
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
