// An archive's directory read in one piece gives exactly what the zip library reads (names,
// sizes, checksums, times, extra fields, names written twice), and refuses whatever it cannot
// read soundly so the zip library's reading of damaged archives takes over.

#include "TestSupport.h"

#include "files/archive/ArchiveDirectory.h"
#include "files/archive/ArchiveReader.h"
#include "files/timeline/Recording.h"
#include "files/record/SegmentPacker.h"
#include "files/time/TimeIndex.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Packs Segments into Archive as the recorder does, each entry with a time index.
void Pack(const fs::path& Archive, const std::vector<std::pair<std::string, TBytes>>& Segments) {
    std::vector<uint8_t> chunk;
    std::string error;
    int64_t start = 1781512200000;
    for (const auto& [name, bytes] : Segments) {
        const fs::path loose = Archive.parent_path() / "segment";
        WriteFileBytes(loose, bytes);
        TTimeIndex index;
        index.Add(0, start);
        index.Add(bytes.size() - 1, start += 4000);
        TPackJob job;
        job.SegmentPath = loose.string();
        job.EntryName = name;
        job.ArchivePath = Archive.string();
        job.Bytes = bytes.size();
        job.ExtraField = TimeIndexExtraField(index);
        ASSERT_TRUE(AppendSegment(job, chunk, error)) << error;
    }
}

void ExpectAsTheZipLibraryReadsIt(const fs::path& Archive, bool Duplicates) {
    TArchiveDirectory directory;
    ASSERT_TRUE(directory.Read(Archive.string())) << Archive;
    TArchiveReader reader;
    ASSERT_TRUE(reader.Open(Archive.string())) << reader.ErrorText();
    EXPECT_EQ(directory.HasDuplicateNames(), Duplicates);
    EXPECT_EQ(reader.HasDuplicateNames(), Duplicates);
    ASSERT_EQ(directory.Entries().size(), static_cast<size_t>(reader.EntryCount()));
    for (int i = 0; i < reader.EntryCount(); ++i) {
        const TDirectoryEntry& entry = directory.Entries()[static_cast<size_t>(i)];
        uint64_t size = 0;
        uint32_t crc = 0;
        int64_t modified = 0;
        ASSERT_TRUE(reader.EntryFacts(i, size, crc, modified));
        EXPECT_EQ(entry.Name, reader.EntryName(i));
        EXPECT_EQ(entry.Size, size) << entry.Name;
        EXPECT_EQ(entry.Crc, crc) << entry.Name;
        EXPECT_EQ(entry.ModifiedMs, modified) << entry.Name;
        std::vector<uint8_t> expected;
        const uint8_t* data = nullptr;
        size_t length = 0;
        const bool has = reader.ExtraField(i, kTimeIndexExtraId, expected);
        ASSERT_EQ(directory.ExtraField(entry, kTimeIndexExtraId, data, length), has) << entry.Name;
        if (has) EXPECT_TRUE(std::vector<uint8_t>(data, data + length) == expected) << entry.Name;
    }
}

TEST(ArchiveDirectory, ReadsWhatTheZipLibraryReads) {
    TTempDir dir;
    Pack(dir / "r.Zip", {{"r.000", FrameRun(3000, 400, 9)}, {"r.001", FrameRun(10, 500)}, {"r.002", {}}});
    ExpectAsTheZipLibraryReadsIt(dir / "r.Zip", false);
    Pack(dir / "路段.Zip", {{"路段.000", FrameRun(30, 400)}, {"路段.001", FrameRun(10, 500)}});
    ExpectAsTheZipLibraryReadsIt(dir / "路段.Zip", false);
    // Two recorders on one name, as older versions let happen.
    Pack(dir / "d.Zip", {{"d.000", FrameRun(100, 400)}, {"d.000", FrameRun(200, 500)}, {"d.001", FrameRun(5, 9)}});
    ExpectAsTheZipLibraryReadsIt(dir / "d.Zip", true);
    // Written by another zip writer, without extra fields, names in UTF-8.
    WriteZip(dir / "o.zip", {{"o.000", RandomBytes(5000, 3)}, {"路段.001", RandomBytes(10, 4)}});
    ExpectAsTheZipLibraryReadsIt(dir / "o.zip", false);
}

TEST(ArchiveDirectory, RefusesWhatItCannotReadSoundly) {
    TTempDir dir;
    Pack(dir / "r.Zip", {{"r.000", FrameRun(3000, 400, 9)}, {"r.001", FrameRun(1000, 500)}});
    const std::string whole = ReadFileBytes(dir / "r.Zip");
    const size_t lastRecordAt = whole.rfind("PK\x01\x02");
    const size_t directoryAt = whole.rfind("PK\x01\x02", lastRecordAt - 1);
    struct TCase {
        const char* Name;
        TBytes Bytes;
    };
    const std::vector<TCase> cases = {
        {"empty", {}},
        {"not a zip archive", FrameRun(100, 300)},
        {"directory cut", TBytes(whole.begin(), whole.end() - 30)},
        {"directory gone", TBytes(whole.begin(), whole.begin() + static_cast<long>(directoryAt))},
        {"a directory record damaged", FlipBit(TBytes(whole.begin(), whole.end()), directoryAt + 1, 0)},
        {"extra fields longer than the directory", FlipBit(TBytes(whole.begin(), whole.end()), lastRecordAt + 31, 0)},
    };
    for (const TCase& c : cases) {
        WriteFileBytes(dir / "x.Zip", c.Bytes);
        TArchiveDirectory directory;
        EXPECT_FALSE(directory.Read((dir / "x.Zip").string())) << c.Name;
    }
    TArchiveDirectory missing;
    EXPECT_FALSE(missing.Read((dir / "none.Zip").string()));

    // Names marked as UTF-8 that are not are left to the zip library: a recording then does as
    // the library does.
    for (const std::string name : {"\xE9t\xE9.000", "\xC0\xAE.000", "\xED\xA0\x80.000", "\xE8\xB7.000"}) {
        fs::remove(dir / "e.Zip");
        Pack(dir / "e.Zip", {{name, FrameRun(10, 400)}});
        TArchiveDirectory encoded;
        EXPECT_FALSE(encoded.Read((dir / "e.Zip").string())) << name;
        TArchiveReader reader;
        TRecording recording;
        EXPECT_EQ(recording.OpenFiles({(dir / "e.Zip").string()}), reader.Open((dir / "e.Zip").string())) << name;
    }
}

} // namespace
