// qmxtool repair of an archive whose entries rotted (a flipped byte, a smashed stretch, a broken
// local header): the result holds every whole entry byte for byte and of a damaged one at most
// an exact prefix, marked so that readers break the stream after it; it passes unzip -t and
// info --check; the source keeps every byte; a full disk leaves no partial output.

#include "FileSystemSupport.h"
#include "TestSupport.h"
#include "ZipDamage.h"

#include "files/archive/ArchiveRebuild.h"
#include "files/record/SegmentPacker.h"
#include "files/time/TimeIndex.h"
#include "files/timeline/Recording.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 7;
constexpr int kFrames = 40000; // 120,000 bytes a segment: many deflate blocks
constexpr int64_t kStartMs = 1'797'000'000'000;

// Distances of frames, pseudo-random so the deflated data is long and every record is its own.
std::vector<int> Distances(int K) {
    std::vector<int> out;
    uint32_t state = 12345u + static_cast<uint32_t>(K) * 7919u;
    for (int i = 0; i < kFrames; ++i) {
        state = state * 1103515245u + 12345u;
        out.push_back(100 + static_cast<int>((state >> 8) % 8000));
    }
    return out;
}

TBytes Segment(const std::vector<int>& Distances) {
    TBytes out;
    for (const int distance : Distances) {
        const TBytes frame = Frame3(distance);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// "decode --records" lines of the first Frames distances.
std::string Records(const std::vector<int>& Distances, size_t Frames) {
    std::string out;
    for (size_t i = 0; i < Frames; ++i)
        out += "7\t0\t" + std::to_string(Distances[i]) + "\t0\t0\t0\n";
    return out;
}

// Where the data of entry Name begins in the archive's bytes, from its local header.
size_t EntryDataOffset(const std::string& Zip, const std::string& Name) {
    const size_t at = Zip.find(Name) - 30;
    const auto u16 = [&](size_t A) { return static_cast<size_t>(static_cast<uint8_t>(Zip[A])) |
                                            static_cast<size_t>(static_cast<uint8_t>(Zip[A + 1])) << 8; };
    return at + 30 + u16(at + 26) + u16(at + 28);
}

size_t CompressedSize(const std::string& Zip, const std::string& Name) {
    const size_t at = Zip.find(Name) - 30;
    size_t size = 0;
    for (int i = 3; i >= 0; --i)
        size = size << 8 | static_cast<uint8_t>(Zip[at + 18 + static_cast<size_t>(i)]);
    return size;
}

// Seven segments packed by the recorder's packer, each with a time index (11.52 bytes a ms).
class RottedArchive : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> chunk;
        std::string error;
        for (int k = 0; k < kEntries; ++k) {
            Frames.push_back(Distances(k));
            Segments.push_back(Segment(Frames.back()));
            const std::string name = "r.00" + std::to_string(k);
            WriteFileBytes(Dir / name, Segments.back());
            TTimeIndex index;
            const int64_t start = kStartMs + k * 10'500;
            for (uint64_t offset = 0; offset < Segments.back().size(); offset += 12'000)
                index.Add(offset, start + static_cast<int64_t>(offset * 1000 / 11'520));
            index.Add(Segments.back().size() - 1, start + static_cast<int64_t>((Segments.back().size() - 1) * 1000 / 11'520));
            TPackJob job;
            job.SegmentPath = (Dir / name).string();
            job.EntryName = name;
            job.ArchivePath = Archive.string();
            job.ExtraField = TimeIndexExtraField(index);
            ASSERT_TRUE(AppendSegment(job, chunk, error)) << error;
        }
        Sound = ReadFileBytes(Archive);
    }

    // The archive with Damage applied to its bytes.
    void Damage(const std::function<void(std::string&)>& Change) {
        std::string bytes = Sound;
        Change(bytes);
        WriteFileBytes(Archive, TBytes(bytes.begin(), bytes.end()));
        Damaged = bytes;
    }

    // Checks a repaired archive: every entry but r.003 whole and in order; r.003 absent or an
    // exact, shorter prefix of its segment. Returns the bytes kept of r.003.
    size_t CheckRepaired(const fs::path& Repaired) {
        EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", Repaired.string()}).ExitCode, 0);
        const auto check = RunQmxtool({"info", "--check", Repaired.string()});
        EXPECT_EQ(check.ExitCode, 0) << check.Out << check.Err;
        const auto entries = ZipEntries(Repaired);
        size_t kept = 0;
        int segment = 0;
        for (const auto& [name, data] : entries) {
            if (name == "r.003") {
                kept = data.size();
                const std::string whole(Segments[3].begin(), Segments[3].end());
                EXPECT_LT(data.size(), whole.size());
                EXPECT_TRUE(whole.starts_with(data)) << "not a prefix";
                segment = 4;
                continue;
            }
            if (segment == 3) segment = 4;
            EXPECT_EQ(name, "r.00" + std::to_string(segment));
            EXPECT_TRUE(data == std::string(Segments[segment].begin(), Segments[segment].end())) << name;
            ++segment;
        }
        EXPECT_EQ(segment, kEntries);
        return kept;
    }

    TTempDir Dir;
    fs::path Archive = Dir / "r.Zip";
    std::vector<std::vector<int>> Frames;
    std::vector<TBytes> Segments;
    std::string Sound, Damaged;
};

TEST_F(RottedArchive, RepairKeepsEveryWholeEntryAndTheBytesBeforeTheDamage) {
    // A byte flipped three quarters into r.003's data, where inflating notices it: the blocks
    // before it inflate whole.
    Damage([](std::string& Bytes) {
        const size_t size = CompressedSize(Bytes, "r.003");
        ASSERT_NE(FlipANoticedByte(Bytes, EntryDataOffset(Bytes, "r.003"), size, size * 3 / 4), std::string::npos);
    });
    const fs::path out = Dir / "mended.Zip";
    const auto r = RunQmxtool({"repair", Archive.string(), "-o", out.string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    EXPECT_EQ(ReadFileBytes(Archive), Damaged); // the source keeps every byte
    EXPECT_NE(r.Out.find("cut      r.003: data "), std::string::npos) << r.Out; // not inflating, or cut short
    EXPECT_NE(r.Out.find("kept     r.006"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("6 complete entries kept, 1 damaged cut"), std::string::npos) << r.Out;
    const size_t kept = CheckRepaired(out);
    EXPECT_GT(kept, 0u); // the blocks before the damage, less the last of them

    // The kept bytes end in a marked loss: a break before r.004, and no time point past them.
    TRecording recording;
    ASSERT_TRUE(recording.OpenFiles({out.string()})) << recording.ErrorText();
    ASSERT_EQ(recording.Pieces().size(), 7u);
    const TRecordingPiece& cut = recording.Pieces()[3];
    EXPECT_EQ(cut.Name, "r.003");
    ASSERT_FALSE(cut.Holes.empty());
    EXPECT_EQ(cut.Holes.back(), (THole{kept, Segments[3].size() - kept}));
    ASSERT_FALSE(cut.Times.Empty());
    EXPECT_LT(cut.Times.GetPoints().back().Offset, kept);
    EXPECT_TRUE(cut.Summary.Empty()); // it counted records that are gone
    EXPECT_TRUE(recording.Pieces()[4].GapBefore) << recording.Pieces()[4].GapReason;
    for (int i : {1, 2, 3, 5, 6})
        EXPECT_FALSE(recording.Pieces()[static_cast<size_t>(i)].GapBefore) << i;

    // Decoding gives every record of the whole entries and those of the kept bytes, nothing else.
    const auto decoded = RunQmxtool({"decode", "--records", out.string()});
    EXPECT_EQ(decoded.ExitCode, 0) << decoded.Err;
    std::string wanted;
    for (int k = 0; k < kEntries; ++k)
        wanted += Records(Frames[static_cast<size_t>(k)], k == 3 ? kept / 3 : kFrames);
    EXPECT_TRUE(decoded.Out == wanted) << decoded.Out.size() << " vs " << wanted.size();

    // In place gives the same archive; a sound one is then left alone, or copied with -o.
    const auto inPlace = RunQmxtool({"repair", "--in-place", Archive.string()});
    ASSERT_EQ(inPlace.ExitCode, 0) << inPlace.Err;
    EXPECT_EQ(ReadFileBytes(Archive), ReadFileBytes(out));
    const auto again = RunQmxtool({"repair", "--in-place", Archive.string()});
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_NE(again.Out.find("sound: nothing to repair"), std::string::npos) << again.Out;
    const auto copy = RunQmxtool({"repair", Archive.string(), "-o", (Dir / "copy.Zip").string()});
    EXPECT_EQ(copy.ExitCode, 0) << copy.Err;
    EXPECT_NE(copy.Out.find("copied to"), std::string::npos) << copy.Out;
    EXPECT_EQ(ReadFileBytes(Dir / "copy.Zip"), ReadFileBytes(out));
}

struct TRotCase {
    const char* Name;
    std::function<void(std::string&)> Change;
    const char* Says; // in the line of r.003
};

// Damage whose place cannot be told, or a header that no longer names its entry: the entry is
// dropped whole, the stream breaks where it was, and every other entry is kept.
TEST_F(RottedArchive, RepairDropsAnEntryWhoseDamageCannotBePlaced) {
    const std::vector<TRotCase> cases = {
        {"a broken local header",
         [](std::string& Bytes) { Bytes[Bytes.find("r.003") - 30 + 1] ^= 0x20; /* "PK" -> "Pk" */ }, "bad local header"},
        {"a flipped byte in the data's first block",
         [](std::string& Bytes) { Bytes[EntryDataOffset(Bytes, "r.003") + 40] ^= 0x5A; }, "r.003: "},
    };
    for (const TRotCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Damage(c.Change);
        const fs::path out = Dir / "mended.Zip";
        fs::remove(out);
        const auto r = RunQmxtool({"repair", Archive.string(), "-o", out.string()});
        ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
        EXPECT_NE(r.Out.find(c.Says), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("r.003"), std::string::npos) << r.Out;
        const size_t kept = CheckRepaired(out);
        TRecording recording;
        ASSERT_TRUE(recording.OpenFiles({out.string()})) << recording.ErrorText();
        if (kept == 0) {
            EXPECT_NE(r.Out.find("dropped  r.003"), std::string::npos) << r.Out;
            ASSERT_EQ(recording.Pieces().size(), 6u);
            EXPECT_TRUE(recording.Pieces()[3].GapBefore); // r.004, after the missing r.003
        }
        EXPECT_EQ(ReadFileBytes(Archive), Damaged);
    }
}

// Standard input is read once into a file of its own; its name is shown as "standard input".
TEST_F(RottedArchive, RepairReadsStandardInput) {
    Damage([](std::string& Bytes) { Bytes[Bytes.find("r.003") - 30 + 1] ^= 0x20; /* "PK" -> "Pk" */ });
    const auto fromFile = RunQmxtool({"repair", Archive.string(), "-o", (Dir / "a.Zip").string()});
    ASSERT_EQ(fromFile.ExitCode, 0) << fromFile.Err;
    const auto fromInput = RunQmxtool({"repair", "-", "-o", (Dir / "b.Zip").string()}, Archive.string());
    ASSERT_EQ(fromInput.ExitCode, 0) << fromInput.Err;
    EXPECT_NE(fromInput.Out.find("standard input: repaired into"), std::string::npos) << fromInput.Out;
    EXPECT_EQ(fromInput.Out.find("qmxtool-input"), std::string::npos) << fromInput.Out;
    EXPECT_EQ(ReadFileBytes(Dir / "a.Zip"), ReadFileBytes(Dir / "b.Zip"));

    const auto inPlace = RunQmxtool({"repair", "-", "--in-place"}, Archive.string());
    EXPECT_EQ(inPlace.ExitCode, 2);
    WriteFileBytes(Dir / "text", Ascii("this is no archive\n"));
    const auto notZip = RunQmxtool({"repair", "-", "-o", (Dir / "c.Zip").string()}, (Dir / "text").string());
    EXPECT_EQ(notZip.ExitCode, 1);
    EXPECT_NE(notZip.Err.find("standard input"), std::string::npos) << notZip.Err;
    EXPECT_FALSE(fs::exists(Dir / "c.Zip"));
}

// A full disk under OUT (a sound archive's copy and a rebuild alike): the error names OUT and
// the reason, no partial OUT is left, the exit status is 1.
TEST_F(RottedArchive, AFullDiskIsAnErrorAndLeavesNoPartialOutput) {
    TSmallFileSystem small(Dir / "small", 256 * 1024);
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.Failure();
    for (const bool rotted : {false, true}) {
        SCOPED_TRACE(rotted ? "rotted" : "sound");
        if (rotted) Damage([](std::string& Bytes) { Bytes[Bytes.find("r.003") - 30 + 1] ^= 0x20; /* "PK" -> "Pk" */ });
        const fs::path out = Dir / "small" / "mended.Zip";
        const auto r = RunQmxtool({"repair", Archive.string(), "-o", out.string()});
        EXPECT_EQ(r.ExitCode, 1) << r.Out;
        EXPECT_NE(r.Err.find(out.string() + ": cannot write: No space left on device"), std::string::npos) << r.Err;
        EXPECT_FALSE(fs::exists(out));
    }
    // In place, beside the archive, on a full disk: the archive stays as it was.
    TSmallFileSystem roomy(Dir / "roomy", 4 * 1024 * 1024);
    ASSERT_TRUE(roomy.Mounted()) << roomy.Failure();
    fs::copy_file(Archive, Dir / "roomy" / "r.Zip");
    roomy.Fill();
    const auto r = RunQmxtool({"repair", "--in-place", (Dir / "roomy" / "r.Zip").string()});
    EXPECT_EQ(r.ExitCode, 1) << r.Out;
    EXPECT_NE(r.Err.find("No space left on device"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("r.Zip is unchanged"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFileBytes(Dir / "roomy" / "r.Zip"), Damaged);
    for (const auto& entry : fs::directory_iterator(Dir / "roomy"))
        EXPECT_TRUE(entry.path().filename() == "r.Zip" || entry.path().filename() == "filler") << entry.path();
}

// The core's check reads only and tells the same fates the repair acts on.
TEST_F(RottedArchive, CheckingChangesNothingAndTellsEachEntry) {
    Damage([](std::string& Bytes) { Bytes[Bytes.find("r.005") - 30 + 1] ^= 0x20; /* "PK" -> "Pk" */ });
    ASSERT_EQ(::chmod(Archive.c_str(), 0444), 0);
    TArchiveRebuild check;
    ASSERT_TRUE(CheckArchive(Archive.string(), check)) << check.Error;
    ASSERT_EQ(check.Entries.size(), 7u);
    for (int k = 0; k < kEntries; ++k) {
        EXPECT_EQ(check.Entries[static_cast<size_t>(k)].Name, "r.00" + std::to_string(k));
        EXPECT_EQ(check.Entries[static_cast<size_t>(k)].What, k == 5 ? TEntryFate::Dropped : TEntryFate::Kept) << k;
    }
    EXPECT_EQ(check.LostBytes(), Segments[5].size());
    EXPECT_FALSE(check.Sound());
    EXPECT_EQ(ReadFileBytes(Archive), Damaged);
}

} // namespace

namespace {

// A piece whose end is a marked hole (what a repair keeps of a damaged entry) breaks the stream
// before the next piece, even when their times join.
TEST(RepairedPieces, AHoleAtAPiecesEndIsABreak) {
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked" : "not marked");
        TTempDir dir;
        const TBytes first = FrameRun(1000, 300), second = FrameRun(1000, 400);
        WriteZip(dir / "r.Zip", {{"r.000", first}, {"r.001", second}});
        for (int entry = 0; entry < 2; ++entry) {
            TTimeIndex index;
            const int64_t start = kStartMs + entry * 260; // 3000 bytes at 11.52 a ms: no pause between them
            index.Add(0, start);
            index.Add(2999, start + 260);
            SetZipExtraField(dir / "r.Zip", entry, kTimeIndexExtraId, index.Pack());
        }
        if (marked) {
            const std::vector<uint8_t> field = HolesExtraField({{first.size(), 5000}});
            SetZipExtraField(dir / "r.Zip", 0, kHolesExtraId, TBytes(field.begin() + 4, field.end()));
        }
        TRecording recording;
        ASSERT_TRUE(recording.OpenFiles({(dir / "r.Zip").string()})) << recording.ErrorText();
        ASSERT_EQ(recording.Pieces().size(), 2u);
        EXPECT_EQ(recording.Pieces()[1].GapBefore, marked) << recording.Pieces()[1].GapReason;
        if (marked) EXPECT_EQ(recording.Pieces()[1].GapReason, "5000 bytes at the end of r.000 could not be read");
    }
}

// An archive whose directory reads sound while a damaged entry lies beyond it (found by the fuzz
// target): the rebuild writes the archive it says it wrote, whole and sound, and so does the
// rebuild in place.
TEST(RepairBeyondTheDirectory, AnEntryPastASoundDirectoryIsRebuiltIntoASoundArchive) {
    const std::string source = ReadFileBytes(fs::path(QMX_SOURCE_DIR) / "fuzz/corpus/FuzzArchiveRepair/entry-beyond-a-sound-directory");
    ASSERT_FALSE(source.empty());
    TTempDir dir;
    WriteFileBytes(dir / "x.Zip", TBytes(source.begin(), source.end()));
    const auto copy = RunQmxtool({"repair", (dir / "x.Zip").string(), "-o", (dir / "y.Zip").string()});
    ASSERT_EQ(copy.ExitCode, 0) << copy.Out << copy.Err;
    ASSERT_TRUE(fs::exists(dir / "y.Zip")) << copy.Out;
    EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", (dir / "y.Zip").string()}).ExitCode, 0);
    const auto checked = RunQmxtool({"info", "--check", (dir / "y.Zip").string()});
    EXPECT_EQ(checked.ExitCode, 0) << checked.Out << checked.Err;
    EXPECT_TRUE(ReadFileBytes(dir / "x.Zip") == source); // reading never changes what it reads

    const auto inPlace = RunQmxtool({"repair", "--in-place", (dir / "x.Zip").string()});
    ASSERT_EQ(inPlace.ExitCode, 0) << inPlace.Out << inPlace.Err;
    const auto again = RunQmxtool({"info", "--check", (dir / "x.Zip").string()});
    EXPECT_EQ(again.ExitCode, 0) << again.Out << again.Err;
}

} // namespace
