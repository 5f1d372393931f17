// The raw log: byte-exact round trips through segments and archives, names, the ring, the
// buffer's flush rule, and data that cannot be written.

#include "TestSupport.h"

#include "files/record/LogFile.h"

#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// Writes Bytes in blocks of 1..MaxBlock bytes.
void WriteInBlocks(TLogFile& Log, const TBytes& Bytes, size_t MaxBlock, unsigned Seed) {
    std::mt19937 random(Seed);
    for (size_t at = 0; at < Bytes.size();) {
        const size_t n = std::min<size_t>(1 + random() % MaxBlock, Bytes.size() - at);
        ASSERT_TRUE(Log.Write(Bytes.data() + at, static_cast<uint32_t>(n)));
        at += n;
    }
}

std::string Concatenated(const std::vector<fs::path>& Archives) {
    std::string all;
    for (const fs::path& a : Archives)
        for (const auto& [name, data] : ZipEntries(a))
            all += data;
    return all;
}

std::vector<std::string> EntryNames(const fs::path& Archive) {
    std::vector<std::string> names;
    for (const auto& [name, data] : ZipEntries(Archive))
        names.push_back(name);
    return names;
}

std::vector<std::string> FilesIn(const fs::path& Dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LogFileNames, SegmentsAndArchivesOfTheRing) {
    EXPECT_EQ(TLogFile::SegmentName("/d/run1.Zip", 0), "/d/run1.000");
    EXPECT_EQ(TLogFile::SegmentName("/d/run1", 99), "/d/run1.099");
    EXPECT_EQ(TLogFile::ArchiveName("/d/run1.Zip", 0), "/d/run1.Zip");
    EXPECT_EQ(TLogFile::ArchiveName("/d/run1", 1), "/d/run1.001.Zip");
    EXPECT_EQ(TLogFile::ArchiveName("/d/run1.zip", 19), "/d/run1.019.Zip");
    EXPECT_EQ(TLogFile::ArchiveName("/d.x/run1", 0), "/d.x/run1.Zip");
}

TEST(LogFile, StreamRoundTripsAcrossSegmentsAndArchives) {
    TTempDir dir;
    const TBytes stream = RandomBytes(150 * 1000 + 777, 1); // 150 segments: an archive change after 100
    {
        TLogFile log((dir / "run1.Zip").string(), 300, 1000, 20);
        WriteInBlocks(log, stream, 700, 2);
        EXPECT_EQ(log.LostBytes(), 0);
    }
    EXPECT_EQ(FilesIn(dir.Path()),
              (std::vector<std::string>{"run1.001.Zip", "run1.Zip"})); // no loose segments
    const auto first = EntryNames(dir / "run1.Zip");
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(first.front(), "run1.000");
    EXPECT_EQ(first.back(), "run1.099");
    EXPECT_EQ(EntryNames(dir / "run1.001.Zip").front(), "run1.000");
    EXPECT_TRUE(Concatenated({dir / "run1.Zip", dir / "run1.001.Zip"}) ==
                std::string(stream.begin(), stream.end()));
    for (const auto& [name, data] : ZipEntries(dir / "run1.Zip"))
        EXPECT_GE(data.size(), 1000u) << name;
}

TEST(LogFile, ArchivesPassTheZipToolsTest) {
    TTempDir dir;
    const TBytes stream = RandomBytes(25000, 3);
    {
        TLogFile log((dir / "cap").string(), 1000, 10000, 20);
        WriteInBlocks(log, stream, 3000, 4);
    }
    const auto test = RunProcess("/usr/bin/unzip", {"-t", (dir / "cap.Zip").string()});
    EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
    std::string all;
    for (const char* entry : {"cap.000", "cap.001", "cap.002"}) {
        const auto r = RunProcess("/usr/bin/unzip", {"-p", (dir / "cap.Zip").string(), entry});
        EXPECT_EQ(r.ExitCode, 0) << entry;
        all += r.Out;
    }
    EXPECT_TRUE(all == std::string(stream.begin(), stream.end()));
}

TEST(LogFile, TheRingReplacesItsOldestArchive) {
    TTempDir dir;
    // Byte by byte with a 4-byte buffer, every segment closes at 12 bytes: 250 segments in a ring of 2.
    const TBytes stream = RandomBytes(250 * 12, 5);
    {
        TLogFile log((dir / "r").string(), 4, 10, 2);
        WriteInBlocks(log, stream, 1, 6);
    }
    EXPECT_EQ(FilesIn(dir.Path()), (std::vector<std::string>{"r.001.Zip", "r.Zip"}));
    // r.Zip was deleted when the third archive began, and holds segments 200.. of the stream.
    EXPECT_TRUE(Concatenated({dir / "r.001.Zip", dir / "r.Zip"}) ==
                std::string(stream.begin() + 1200, stream.end()));
    EXPECT_EQ(EntryNames(dir / "r.Zip").size(), 50u);
    EXPECT_EQ(EntryNames(dir / "r.001.Zip").size(), 100u);
}

// A segment closes at the first flush that brings it to its size or past it: with a buffer of 4
// bytes filled byte by byte, every flush writes 4 bytes.
TEST(LogFile, SegmentClosesAtTheFlushThatReachesItsSize) {
    const struct {
        int SegmentSize;
        size_t EntrySize;
    } cases[] = {{10, 12}, {12, 12}, {13, 16}, {4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SegmentSize);
        TTempDir dir;
        const TBytes stream = RandomBytes(48, 8);
        {
            TLogFile log((dir / "s").string(), 4, c.SegmentSize, 20);
            WriteInBlocks(log, stream, 1, 9);
        }
        const auto entries = ZipEntries(dir / "s.Zip");
        ASSERT_EQ(entries.size(), 48 / c.EntrySize);
        for (const auto& [name, data] : entries)
            EXPECT_EQ(data.size(), c.EntrySize) << name;
        EXPECT_TRUE(Concatenated({dir / "s.Zip"}) == std::string(stream.begin(), stream.end()));
    }
}

TEST(LogFile, BlockThatFillsTheBufferExactlyIsFlushed) {
    TTempDir dir;
    TLogFile log((dir / "b").string(), 100, 1 << 20, 20);
    const TBytes block(60, 1), rest(40, 2);
    log.Write(block.data(), 60);
    EXPECT_FALSE(fs::exists(dir / "b.000"));
    log.Write(rest.data(), 39 + 1); // 60 + 40 = the buffer's size: not buffered
    ASSERT_TRUE(fs::exists(dir / "b.000"));
    EXPECT_EQ(fs::file_size(dir / "b.000"), 100u);
}

TEST(LogFile, NoDataLeavesNoFiles) {
    TTempDir dir;
    { TLogFile log((dir / "empty.Zip").string(), 131072, 33554432, 20); }
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST(LogFile, OneByteBecomesOneEntry) {
    TTempDir dir;
    {
        TLogFile log((dir / "run1.Zip").string(), 131072, 33554432, 20);
        const uint8_t byte = 0x42;
        log.Write(&byte, 1);
    }
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"run1.Zip"});
    EXPECT_EQ(ZipEntries(dir / "run1.Zip"),
              (std::vector<std::pair<std::string, std::string>>{{"run1.000", "B"}}));
}

TEST(LogFile, WriteAfterCloseStoresNothing) {
    TTempDir dir;
    TLogFile log((dir / "c").string(), 16, 1000, 20);
    const TBytes bytes(5, 7);
    EXPECT_TRUE(log.Write(bytes.data(), 5));
    log.Close();
    EXPECT_FALSE(log.Write(bytes.data(), 5));
    EXPECT_EQ(ZipEntries(dir / "c.Zip").at(0).second.size(), 5u);
}

TEST(LogFile, SegmentThatCannotBeCreatedIsCountedAsLost) {
    TTempDir dir;
    const std::string base = (dir / "gone" / "run").string();
    TLogFile log(base, 10, 1000, 20);
    const TBytes bytes(25, 1);
    EXPECT_TRUE(log.Write(bytes.data(), 25)); // recording goes on
    EXPECT_EQ(log.LostBytes(), 25);
    EXPECT_NE(log.LastError().find(base + ".000"), std::string::npos) << log.LastError();

    fs::create_directory(dir / "gone"); // the folder is back: the next flush creates the segment
    EXPECT_TRUE(log.Write(bytes.data(), 25));
    EXPECT_EQ(log.LostBytes(), 25);
    log.Close();
    EXPECT_EQ(ZipEntries(dir / "gone" / "run.Zip").at(0).second.size(), 25u);
}

TEST(LogFile, FullDiskIsCountedAsLostAndWhatWasWrittenStaysReadable) {
    TTempDir dir;
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096; // files of this process stop growing at 4 KiB
    ::setrlimit(RLIMIT_FSIZE, &small);
    int64_t lost = 0;
    std::string error;
    TPackerStatus packed;
    {
        TLogFile log((dir / "full").string(), 1000, 1 << 20, 20, {0});
        const TBytes bytes = RandomBytes(10000, 9);
        WriteInBlocks(log, bytes, 900, 10);
        log.Close();
        lost = log.LostBytes();
        error = log.LastError();
        packed = log.PackStatus();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(lost, 10000 - 4096);
    EXPECT_NE(error.find((dir / "full.").string()), std::string::npos) << error;
    // The archive could not be written within the limit either: the segment is kept under a name
    // no later segment uses, counted and named, and no broken archive is left behind.
    EXPECT_EQ(fs::file_size(dir / "full.000.unpacked"), 4096u);
    EXPECT_EQ(packed.UnpackedBytes, 4096);
    EXPECT_EQ(packed.KeptFiles, std::vector<std::string>{(dir / "full.000.unpacked").string()});
    EXPECT_EQ(packed.Failures, 2);
    EXPECT_NE(packed.LastError.find("full.Zip"), std::string::npos) << packed.LastError;
    EXPECT_FALSE(fs::exists(dir / "full.Zip"));
}

} // namespace
