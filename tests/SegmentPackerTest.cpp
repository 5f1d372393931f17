// The packer: entries exactly as the archives have always held them, appends that leave earlier
// entries untouched on disk, repair of an append cut short, existing files a new recording
// refuses, and a failed pack followed by many more segments.

#include "TestSupport.h"

#include "files/archive/ArchiveReader.h"
#include "files/archive/ArchiveRepair.h"
#include "files/record/LogFile.h"
#include "files/record/SegmentPacker.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace {

namespace fs = std::filesystem;

// Sensor-like bytes: distance frames with runs of similar values, so Deflate has work to do.
TBytes SensorLike(size_t Count, unsigned Seed) {
    std::mt19937 random(Seed);
    TBytes out;
    int distance = 1000;
    while (out.size() < Count) {
        distance = std::clamp(distance + static_cast<int>(random() % 21) - 10, 30, 8000);
        const TBytes f = Frame3(distance);
        out.insert(out.end(), f.begin(), f.end());
    }
    out.resize(Count);
    return out;
}

struct TRawEntry {
    std::string Name;
    std::string Compressed;
    uint32_t Crc = 0;
    time_t Mtime = 0;
    uint16_t Method = 0;
};

std::vector<TRawEntry> RawEntries(const fs::path& Archive) {
    std::vector<TRawEntry> out;
    int err = 0;
    zip_t* z = zip_open(Archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        TRawEntry e{st.name, std::string(st.comp_size, '\0'), st.crc, st.mtime, st.comp_method};
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
        zip_fread(f, e.Compressed.data(), e.Compressed.size());
        zip_fclose(f);
        out.push_back(e);
    }
    zip_discard(z);
    return out;
}

// How segments were packed before the packer: a whole new archive through libzip, Deflate level 6.
void PackWithLibzip(const fs::path& Archive, const fs::path& Segment, const std::string& Name) {
    int err = 0;
    zip_t* z = zip_open(Archive.c_str(), ZIP_CREATE, &err);
    zip_source_t* source = zip_source_file(z, Segment.c_str(), 0, -1);
    const zip_int64_t i = zip_file_add(z, Name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 6);
    struct stat st {};
    ::stat(Segment.c_str(), &st);
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), st.st_mtime, 0);
    ASSERT_EQ(zip_close(z), 0);
}

TPackJob Job(const fs::path& Segment, const std::string& Name, const fs::path& Archive) {
    TPackJob job;
    job.SegmentPath = Segment.string();
    job.EntryName = Name;
    job.ArchivePath = Archive.string();
    job.Bytes = fs::file_size(Segment);
    return job;
}

bool UnzipTestPasses(const fs::path& Archive) {
    return RunProcess("/usr/bin/unzip", {"-tq", Archive.string()}).ExitCode == 0;
}

TEST(SegmentPacker, EntriesAreThoseLibzipWrote) {
    TTempDir dir;
    std::vector<uint8_t> chunk;
    const std::vector<std::string> names = {"run1.000", "run1.001", "运行.002"}; // non-ASCII too
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path segment = dir / ("seg" + std::to_string(i));
        WriteFileBytes(segment, SensorLike(200000 + i * 1000, static_cast<unsigned>(i)));
        std::string error;
        ASSERT_TRUE(AppendSegment(Job(segment, names[i], dir / "new.Zip"), chunk, error)) << error;
        PackWithLibzip(dir / "old.Zip", segment, names[i]);
    }
    const auto now = RawEntries(dir / "new.Zip"), before = RawEntries(dir / "old.Zip");
    ASSERT_EQ(now.size(), 3u);
    ASSERT_EQ(before.size(), 3u);
    for (size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].Name, before[i].Name);
        EXPECT_TRUE(now[i].Compressed == before[i].Compressed) << now[i].Name; // the same Deflate data
        EXPECT_EQ(now[i].Crc, before[i].Crc);
        EXPECT_EQ(now[i].Mtime, before[i].Mtime);
        EXPECT_EQ(now[i].Method, ZIP_CM_DEFLATE);
    }
    EXPECT_TRUE(UnzipTestPasses(dir / "new.Zip"));
}

// Offset and size of the archive's directory.
std::pair<uint64_t, uint64_t> DirectoryPlace(const fs::path& Archive) {
    const int fd = ::open(Archive.c_str(), O_RDONLY);
    uint64_t offset = 0, size = 0;
    EXPECT_TRUE(ReadCentralDirectoryPlace(fd, offset, size));
    ::close(fd);
    return {offset, size};
}

TEST(SegmentPacker, AppendWritesOnlyTheNewEntryAndDirectory) {
    TTempDir dir;
    std::vector<uint8_t> chunk;
    const fs::path archive = dir / "a.Zip";
    for (int i = 0; i < 4; ++i) {
        const std::string before = fs::exists(archive) ? ReadFileBytes(archive) : std::string();
        const uint64_t oldEntriesEnd = before.empty() ? 0 : DirectoryPlace(archive).first;
        const fs::path segment = dir / "seg";
        WriteFileBytes(segment, SensorLike(100000, static_cast<unsigned>(10 + i)));
        std::string error;
        ASSERT_TRUE(AppendSegment(Job(segment, "a.00" + std::to_string(i), archive), chunk, error)) << error;
        ASSERT_TRUE(UnzipTestPasses(archive)) << "after append " << i;
        const std::string now = ReadFileBytes(archive);
        // Everything before the old directory is byte for byte what it was,
        EXPECT_EQ(now.compare(0, oldEntriesEnd, before, 0, oldEntriesEnd), 0);
        // and after it come only the new entry (header, name, data) and the new directory and end.
        const auto [offset, size] = DirectoryPlace(archive);
        const auto entries = RawEntries(archive);
        EXPECT_EQ(offset - oldEntriesEnd, 30 + entries.back().Name.size() + entries.back().Compressed.size());
        EXPECT_EQ(now.size(), offset + size + 22);
    }
    EXPECT_EQ(ZipEntries(archive).size(), 4u);
}

// One archive of two entries, then a third appended: the states a crash can leave in between.
class ArchiveRepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> chunk;
        std::string error;
        for (int i = 0; i < 3; ++i) {
            const fs::path segment = Dir / ("s" + std::to_string(i));
            Segments.push_back(SensorLike(60000, static_cast<unsigned>(20 + i)));
            WriteFileBytes(segment, Segments.back());
            ASSERT_TRUE(AppendSegment(Job(segment, "r.00" + std::to_string(i), Archive), chunk, error)) << error;
            if (i == 1) {
                Before = ReadFileBytes(Archive);
                ThirdEntryAt = DirectoryPlace(Archive).first; // the new entry goes over the old directory
            }
        }
        After = ReadFileBytes(Archive);
        ThirdDirectoryAt = DirectoryPlace(Archive).first;
    }

    // The file as a crash leaves it: the new bytes up to Cut over the old file.
    void Crash(size_t Cut, bool HeaderSizesZero, bool DataDamaged = false) {
        std::string file = Before;
        if (file.size() < Cut) file.resize(Cut);
        std::copy(After.begin() + static_cast<long>(ThirdEntryAt), After.begin() + static_cast<long>(Cut),
                  file.begin() + static_cast<long>(ThirdEntryAt));
        if (HeaderSizesZero && Cut >= ThirdEntryAt + 26) std::fill_n(file.begin() + ThirdEntryAt + 14, 12, '\0');
        // A page of the data that never reached the disk, under a header that did.
        if (DataDamaged)
            std::fill_n(file.begin() + static_cast<long>((ThirdEntryAt + ThirdDirectoryAt) / 2),
                        std::min<size_t>(4096, (ThirdDirectoryAt - ThirdEntryAt) / 4), '\0');
        WriteFileBytes(Archive, TBytes(file.begin(), file.end()));
    }

    TTempDir Dir;
    fs::path Archive = Dir / "r.Zip";
    std::vector<TBytes> Segments;
    std::string Before, After;
    size_t ThirdEntryAt = 0, ThirdDirectoryAt = 0;
};

TEST_F(ArchiveRepairTest, CompleteEntriesAreKeptAndTheTornTailIsCut) {
    struct TCase {
        const char* What;
        size_t Cut;
        bool HeaderSizesZero;
        size_t Kept;
        bool DataDamaged = false;
    };
    const std::vector<TCase> cases = {
        {"inside the new local header", ThirdEntryAt + 10, false, 2},
        {"just after the header, sizes not filled in", ThirdEntryAt + 40, true, 2},
        {"half of the new data", (ThirdEntryAt + ThirdDirectoryAt) / 2, false, 2},
        {"all data, sizes not filled in", ThirdDirectoryAt, true, 2},
        {"all data but one byte", ThirdDirectoryAt - 1, false, 2},
        {"all data, directory not written", ThirdDirectoryAt, false, 3},
        {"whole header and length, damaged data", ThirdDirectoryAt, false, 2, true},
        {"half of the new directory", ThirdDirectoryAt + 60, false, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Crash(c.Cut, c.HeaderSizesZero, c.DataDamaged);
        TArchiveRepair repair;
        ASSERT_TRUE(RepairArchive(Archive.string(), repair)) << repair.Error;
        EXPECT_TRUE(repair.Repaired);
        EXPECT_EQ(repair.KeptEntries, static_cast<int>(c.Kept));
        EXPECT_TRUE(UnzipTestPasses(Archive));
        const auto entries = ZipEntries(Archive);
        ASSERT_EQ(entries.size(), c.Kept);
        for (size_t i = 0; i < c.Kept; ++i)
            EXPECT_TRUE(entries[i].second == std::string(Segments[i].begin(), Segments[i].end())) << i;
        // Earlier entries are the very bytes they were.
        EXPECT_EQ(ReadFileBytes(Archive).compare(0, ThirdEntryAt, Before, 0, ThirdEntryAt), 0);
        // and the next append goes on from there
        std::vector<uint8_t> chunk;
        std::string error;
        WriteFileBytes(Dir / "next", Segments[0]);
        ASSERT_TRUE(AppendSegment(Job(Dir / "next", "r.009", Archive), chunk, error)) << error;
        EXPECT_EQ(ZipEntries(Archive).size(), c.Kept + 1);
    }
}

// Reading never writes: every state a crash can leave opens read-only with its complete entries,
// names the damage and the loose segment that holds the rest, and the file keeps every byte.
TEST_F(ArchiveRepairTest, ReadingADamagedArchiveChangesNothing) {
    struct TCase {
        const char* What;
        size_t Cut;
        bool HeaderSizesZero;
        int Complete;
        bool NamesLooseSegment; // the torn entry's header is whole, so its name is known
    };
    const std::vector<TCase> cases = {
        {"inside the new local header", ThirdEntryAt + 10, false, 2, false},
        {"half of the new data", (ThirdEntryAt + ThirdDirectoryAt) / 2, false, 2, true},
        {"all data, sizes not filled in", ThirdDirectoryAt, true, 2, true},
        {"all data, directory not written", ThirdDirectoryAt, false, 3, false},
        {"half of the new directory", ThirdDirectoryAt + 60, false, 3, false},
    };
    WriteFileBytes(Dir / "r.002", Segments[2]); // the loose segment of the interrupted append
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Crash(c.Cut, c.HeaderSizesZero);
        ASSERT_EQ(::chmod(Archive.c_str(), 0444), 0);
        const std::string before = ReadFileBytes(Archive);
        TArchiveReader reader;
        ASSERT_TRUE(reader.Open(Archive.string())) << reader.ErrorText();
        ASSERT_EQ(reader.EntryCount(), c.Complete);
        for (int i = 0; i < c.Complete; ++i) {
            std::vector<uint8_t> contents;
            ASSERT_TRUE(reader.ReadEntry(i, contents)) << reader.ErrorText();
            EXPECT_TRUE(contents == Segments[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(reader.EntryName(i), "r.00" + std::to_string(i));
        }
        EXPECT_NE(reader.DamageText().find("r.Zip: damaged"), std::string::npos) << reader.DamageText();
        const bool namesLoose =
            reader.DamageText().find("entry r.002 is in the loose segment " + (Dir / "r.002").string()) !=
            std::string::npos;
        EXPECT_EQ(namesLoose, c.NamesLooseSegment) << reader.DamageText();
        reader.Close();
        EXPECT_EQ(ReadFileBytes(Archive), before);
        ASSERT_EQ(::chmod(Archive.c_str(), 0644), 0);
    }
}

TEST_F(ArchiveRepairTest, ArchiveCutInsideItsFirstEntryNamesWhereTheDataIs) {
    const std::string whole = ReadFileBytes(Archive);
    WriteFileBytes(Archive, TBytes(whole.begin(), whole.begin() + 2000));
    WriteFileBytes(Dir / "r.000", Segments[0]);
    TArchiveReader reader;
    EXPECT_FALSE(reader.Open(Archive.string()));
    EXPECT_NE(reader.ErrorText().find("the data of entry r.000 is in the loose segment " + (Dir / "r.000").string()),
              std::string::npos)
        << reader.ErrorText();
    EXPECT_EQ(ReadFileBytes(Archive).size(), 2000u);
}

TEST(ArchiveReading, EntriesOfARepeatedNameAreEachReadOnce) {
    TTempDir dir;
    std::vector<uint8_t> chunk;
    std::string error;
    const fs::path archive = dir / "d.Zip";
    std::vector<TBytes> segments;
    for (int i = 0; i < 3; ++i) { // two recorders on one name wrote "d.000" twice
        segments.push_back(SensorLike(5000, static_cast<unsigned>(40 + i)));
        WriteFileBytes(dir / "s", segments.back());
        ASSERT_TRUE(AppendSegment(Job(dir / "s", i < 2 ? "d.000" : "d.001", archive), chunk, error)) << error;
    }
    TArchiveReader reader;
    ASSERT_TRUE(reader.Open(archive.string())) << reader.ErrorText();
    EXPECT_TRUE(reader.HasDuplicateNames());
    ASSERT_EQ(reader.EntryCount(), 3);
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> contents;
        ASSERT_TRUE(reader.ReadEntry(i, contents)) << reader.ErrorText();
        EXPECT_TRUE(contents == segments[static_cast<size_t>(i)]) << i;
    }
}

TEST_F(ArchiveRepairTest, ArchiveARecordingIsAppendingToIsNotTouched) {
    Crash((ThirdEntryAt + ThirdDirectoryAt) / 2, false);
    const std::string torn = ReadFileBytes(Archive);
    const int appending = ::open(Archive.c_str(), O_RDONLY); // as the packer holds it while it appends
    ASSERT_EQ(::flock(appending, LOCK_EX), 0);
    TArchiveRepair repair;
    EXPECT_FALSE(RepairArchive(Archive.string(), repair));
    EXPECT_NE(repair.Error.find("being written"), std::string::npos) << repair.Error;
    EXPECT_EQ(ReadFileBytes(Archive), torn);
    ::close(appending);
}

TEST_F(ArchiveRepairTest, SoundArchiveIsLeftAlone) {
    TArchiveRepair repair;
    ASSERT_TRUE(RepairArchive(Archive.string(), repair));
    EXPECT_FALSE(repair.Repaired);
    EXPECT_EQ(ReadFileBytes(Archive), After);
}

TEST(LogFileRefusal, EveryFileARecordingCouldOverwriteIsFound) {
    struct TCase {
        const char* File;
        bool Found;
    };
    const std::vector<TCase> cases = {
        {"run1.Zip", true},  {"run1.001.Zip", true}, {"run1.019.Zip", true}, {"run1.000", true},
        {"run1.099", true},  {"run1.020.Zip", false}, {"run1.100", false},   {"run1.txt", false},
        {"run1.000.unpacked", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TTempDir dir;
        WriteFileBytes(dir / c.File, TBytes{1});
        const auto found = TLogFile::ExistingFiles((dir / "run1.Zip").string(), 20);
        EXPECT_EQ(found, c.Found ? std::vector<std::string>{(dir / c.File).string()} : std::vector<std::string>{});
        std::string error;
        ASSERT_TRUE(TLogFile::RemoveFiles(found, error)) << error;
        EXPECT_EQ(fs::exists(dir / c.File), !c.Found);
    }
}

TEST(LogFileRefusal, LooseSegmentOfTheSameNameIsNeverOverwritten) {
    TTempDir dir;
    WriteFileBytes(dir / "x.000", TBytes{9, 9, 9});
    {
        TLogFile log((dir / "x").string(), 16, 1000, 20);
        const TBytes bytes = RandomBytes(100, 1);
        log.Write(bytes.data(), 100);
    }
    EXPECT_EQ(ReadFileBytes(dir / "x.000"), std::string(3, '\x09'));
    EXPECT_EQ(ZipEntries(dir / "x.Zip").at(0).second.size(), 100u);
}

TEST(LogFile, FailedPacksFollowedByManySegmentsLoseNothing) {
    // 12-byte segments, 100 to an archive: archives 0 and 1 hold 100 each, archive 2 the last 50.
    // A folder in an archive's way makes every pack into it fail; when two archives are blocked,
    // the same segment names fail twice and both copies must be kept.
    const struct {
        const char* What;
        std::vector<int> Blocked;
        size_t Kept;
    } cases[] = {
        {"one archive blocked", {1}, 100},
        {"two archives blocked: names fail twice", {1, 2}, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const TBytes stream = RandomBytes(250 * 12, 7);
        TPackerStatus status;
        {
            TLogFile log((dir / "r").string(), 4, 10, 20, {0});
            for (const int archive : c.Blocked)
                fs::create_directory(TLogFile::ArchiveName((dir / "r").string(), archive));
            for (size_t at = 0; at < stream.size(); ++at)
                ASSERT_TRUE(log.Write(stream.data() + at, 1));
            log.Close();
            status = log.PackStatus();
            EXPECT_EQ(log.LostBytes(), 0);
        }
        ASSERT_EQ(status.KeptFiles.size(), c.Kept);
        EXPECT_EQ(status.UnpackedBytes, static_cast<int64_t>(c.Kept * 12));
        const std::string lastBlocked = TLogFile::ArchiveName((dir / "r").string(), c.Blocked.back());
        EXPECT_NE(status.LastError.find(lastBlocked), std::string::npos) << status.LastError;
        std::string all;
        for (const auto& [name, data] : ZipEntries(dir / "r.Zip"))
            all += data;
        for (const std::string& kept : status.KeptFiles)
            all += ReadFileBytes(kept);
        if (fs::is_regular_file(dir / "r.002.Zip")) {
            for (const auto& [name, data] : ZipEntries(dir / "r.002.Zip"))
                all += data;
            EXPECT_TRUE(UnzipTestPasses(dir / "r.002.Zip"));
        }
        EXPECT_TRUE(all == std::string(stream.begin(), stream.end()));
        EXPECT_EQ(status.KeptFiles.front(), (dir / "r.000.unpacked").string());
        EXPECT_TRUE(UnzipTestPasses(dir / "r.Zip"));
    }
}

// An append that fails part way (the file may not grow past a limit) leaves the archive as it
// was: a new archive is gone, an archive with entries gets its directory back at the old place.
TEST(SegmentPacker, FailedAppendLeavesTheArchiveAsItWas) {
    const struct {
        const char* What;
        int EarlierEntries;
    } cases[] = {
        {"the first append of a new archive", 0},
        {"an append to an archive that holds entries", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const fs::path archive = dir / "f.Zip";
        std::vector<uint8_t> chunk;
        std::string error;
        for (int i = 0; i < c.EarlierEntries; ++i) {
            WriteFileBytes(dir / "seg", SensorLike(20000, static_cast<unsigned>(40 + i)));
            ASSERT_TRUE(AppendSegment(Job(dir / "seg", "f.00" + std::to_string(i), archive), chunk, error)) << error;
        }
        const std::string before = fs::exists(archive) ? ReadFileBytes(archive) : std::string();
        WriteFileBytes(dir / "seg", RandomBytes(100000, 41)); // does not shrink: the limit is met in the data
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = before.size() + 5000;
        ::setrlimit(RLIMIT_FSIZE, &small);
        const bool appended = AppendSegment(Job(dir / "seg", "f.009", archive), chunk, error);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(appended);
        EXPECT_NE(error.find(archive.string() + ": f.009: "), std::string::npos) << error;
        if (c.EarlierEntries == 0) {
            EXPECT_FALSE(fs::exists(archive));
        } else {
            EXPECT_TRUE(ReadFileBytes(archive) == before);
            EXPECT_TRUE(UnzipTestPasses(archive));
            EXPECT_EQ(ZipEntries(archive).size(), static_cast<size_t>(c.EarlierEntries));
        }
    }
}

TEST(LogFile, BufferReachesTheDiskWithinASecond) {
    TTempDir dir;
    int64_t now = 0;
    TLogFile log((dir / "t").string(), 131072, 1 << 20, 20);
    log.SetClock([&] { return now; });
    const TBytes bytes = RandomBytes(30, 2);
    log.Write(bytes.data(), 10);
    now = 999;
    log.Write(bytes.data() + 10, 10);
    log.FlushIfDue();
    EXPECT_FALSE(fs::exists(dir / "t.000"));
    now = 1000; // the first byte has waited a second
    log.FlushIfDue();
    ASSERT_TRUE(fs::exists(dir / "t.000"));
    EXPECT_EQ(fs::file_size(dir / "t.000"), 20u);
    now = 1500;
    log.Write(bytes.data() + 20, 10); // a new buffer's clock starts with its first byte
    now = 2499;
    log.FlushIfDue();
    EXPECT_EQ(fs::file_size(dir / "t.000"), 20u);
    now = 2500;
    log.FlushIfDue();
    EXPECT_EQ(fs::file_size(dir / "t.000"), 30u);
}


// Packing yields to the rest of the program: the packer's thread runs at a lower priority than
// the thread that made it, which keeps its own.
TEST(SegmentPacker, PacksAtALowerPriorityThanTheProgram) {
    auto niceOf = [](const std::string& Task) { // field 19 of the thread's stat
        std::ifstream stat("/proc/self/task/" + Task + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
        }
        return std::stoi(field);
    };
    const std::string self = std::to_string(::gettid());
    const int before = niceOf(self);
    TSegmentPacker packer;
    int lowered = 0;
    for (int tries = 0; tries < 200 && lowered == 0; ++tries) { // the thread sets its own priority as it starts
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            lowered += niceOf(task.path().filename().string()) == before + TSegmentPacker::kPackerNice;
        if (lowered == 0) ::usleep(5000);
    }
    EXPECT_EQ(lowered, 1) << "one thread, the packer's";
    EXPECT_EQ(niceOf(self), before);
}

} // namespace
