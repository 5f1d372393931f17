// A recording read as one stream: its pieces found from any of its files, ordered by time,
// decoded without losing the frame at a segment boundary, broken where the stream broke, a piece
// found twice read once, and a damaged archive read without a byte of it changing.

#include "TestSupport.h"

#include "files/archive/ArchiveReader.h"
#include "files/archive/ArchiveRepair.h"
#include "files/record/LogFile.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"
#include "files/record/SegmentPacker.h"
#include "files/time/TimeSideFile.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStartMs = 1781512200000; // 2026-06-15 08:30 UTC

struct TRecord {
    int Kind, LaserNo, Distance, P2, P3, P4;
    int64_t Time;
    bool operator==(const TRecord&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TRecord& R) {
    return Out << "{" << R.Kind << "," << R.Distance << "," << R.P2 << " @" << R.Time << "}";
}

TRecord Make(const TLaserNode& N, int64_t Time) {
    const bool sample = N.Kind < 128;
    return {N.Kind, sample ? N.LaserNo : 0, N.Distance, sample ? 0 : N.Param2, sample ? 0 : N.Param3,
            sample ? 0 : N.Param4, Time};
}

// Sensor frames of two lasers with a vehicle text record now and then.
TBytes SensorStream(int Units) {
    TBytes out;
    for (int i = 0; i < Units; ++i) {
        const TBytes frame = i % 9 == 4 ? Ascii("#CARTF0," + std::to_string(100 + i) + ",2,3,4\r\n")
                                        : Frame3(300 + i % 50, i % 2);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

std::vector<TRecord> DecodeRecording(const TRecording& Recording, int* Gaps = nullptr) {
    std::vector<TRecord> records;
    TRecordingStream stream;
    stream.WithTimes();
    const bool ok = stream.Decode(
        Recording, 30000,
        [&](const TLaserNode* Nodes, int Count, const int64_t* Times) {
            for (int i = 0; i < Count; ++i)
                records.push_back(Make(Nodes[i], Times ? Times[i] : kNoTime));
            return true;
        },
        [&](const TRecordingPiece&) {
            if (Gaps) ++*Gaps;
        });
    EXPECT_TRUE(ok) << stream.ErrorText();
    return records;
}

// The stream decoded in one piece; byte k arrived at kStartMs + TimeBase + k ms.
std::vector<TRecord> DecodeWhole(const TBytes& Bytes, int64_t TimeBase = 0) {
    TTempDir dir;
    WriteFileBytes(dir / "whole", Bytes);
    TTimeSideFile side;
    EXPECT_TRUE(side.Create(TTimeSideFile::PathFor((dir / "whole").string())));
    side.Append({0, kStartMs + TimeBase});
    side.Append({Bytes.size() - 1, kStartMs + TimeBase + static_cast<int64_t>(Bytes.size()) - 1});
    side.Close();
    TRecording recording;
    EXPECT_TRUE(recording.OpenFiles({(dir / "whole").string()}));
    return DecodeRecording(recording);
}

// Loose segment Name holding Bytes[From, To), its bytes timed as DecodeWhole times them (plus
// Shift ms), as the recorder leaves a segment it has not packed yet.
void WriteSegment(const fs::path& Path, const TBytes& Bytes, size_t From, size_t To, int64_t Shift = 0) {
    WriteFileBytes(Path, TBytes(Bytes.begin() + static_cast<long>(From), Bytes.begin() + static_cast<long>(To)));
    TTimeSideFile side;
    ASSERT_TRUE(side.Create(TTimeSideFile::PathFor(Path.string())));
    side.Append({0, kStartMs + static_cast<int64_t>(From) + Shift});
    side.Append({To - From - 1, kStartMs + static_cast<int64_t>(To) - 1 + Shift});
}

std::string SegmentFile(int Number) {
    char name[16];
    std::snprintf(name, sizeof name, "r.%03d", Number);
    return name;
}

} // namespace

// Every unit of the stream (a 3-byte frame, a text record) is cut at every one of its positions
// by some segment boundary: the recording decodes exactly as the unbroken stream, times included.
TEST(RecordingStream, EqualsTheUnbrokenStreamForEveryCutPosition) {
    const TBytes stream = SensorStream(90);
    const std::vector<TRecord> whole = DecodeWhole(stream);
    ASSERT_GT(whole.size(), 80u);
    for (size_t first = 1; first <= 24; ++first) { // the text record is 21..22 bytes long
        SCOPED_TRACE("first segment of " + std::to_string(first) + " bytes");
        TTempDir dir;
        int segment = 0;
        for (size_t from = 0, to = first; from < stream.size(); from = to, to = std::min(stream.size(), to + 25))
            WriteSegment(dir / SegmentFile(segment++), stream, from, to);
        TRecording recording;
        ASSERT_TRUE(recording.OpenRecording((dir / "r.003").string())) << recording.ErrorText();
        ASSERT_EQ(recording.Pieces().size(), static_cast<size_t>(segment));
        int gaps = 0;
        EXPECT_EQ(DecodeRecording(recording, &gaps), whole);
        EXPECT_EQ(gaps, 0);
    }
}

// Recorded through the recorder, one write a segment, across archives of the ring: the frame at
// each boundary, the one between two archives too, is decoded whole, and the pieces are ordered
// by time, not by archive name.
TEST(RecordingStream, AcrossTheArchivesOfTheRing) {
    const TBytes stream = SensorStream(400);
    const std::vector<TRecord> whole = DecodeWhole(stream);
    for (size_t step : {7, 8}) { // both cut every residue of a 3-byte frame
        SCOPED_TRACE(step);
        TTempDir dir;
        {
            TLogFile log((dir / "r.Zip").string(), 1, 1, 3, {});
            size_t at = 0;
            log.SetWallClock([&] { return kStartMs + static_cast<int64_t>(at) - 1; }); // time of the block's last byte
            for (; at < stream.size();) {
                const size_t n = std::min(step, stream.size() - at);
                at += n;
                ASSERT_TRUE(log.Write(stream.data() + at - n, static_cast<uint32_t>(n)));
            }
            log.Close();
            EXPECT_EQ(log.LostBytes(), 0);
        }
        ASSERT_TRUE(fs::exists(dir / "r.002.Zip"));
        TRecording recording;
        ASSERT_TRUE(recording.OpenRecording((dir / "r.001.Zip").string())) << recording.ErrorText();
        EXPECT_GT(recording.Pieces().size(), 100u);
        const std::vector<TRecord> records = DecodeRecording(recording);
        ASSERT_EQ(records.size(), whole.size());
        for (size_t i = 0; i < records.size(); ++i) { // the recorder's index times a block by its last byte
            EXPECT_EQ(records[i].Kind, whole[i].Kind) << i;
            EXPECT_EQ(records[i].Distance, whole[i].Distance) << i;
            EXPECT_NE(records[i].Time, kNoTime) << i;
        }
        TRecording given; // the archives named in the wrong order are still read in time order
        ASSERT_TRUE(given.OpenFiles(
            {(dir / "r.002.Zip").string(), (dir / "r.001.Zip").string(), (dir / "r.Zip").string()}));
        EXPECT_EQ(DecodeRecording(given), records);
    }
}

// A pause longer than a second, a missing segment, a clock set back: the stream breaks there,
// the gap is told once, and the frame the break cut is not made of bytes from both sides.
TEST(RecordingStream, BreaksAreGapsNeverJoinedFrames) {
    const TBytes stream = SensorStream(60);
    const size_t cut = 32; // inside the frame after the first text record
    struct TCase {
        const char* What;
        int SecondSegment;
        int64_t Pause;
        const char* Reason;
    };
    const std::vector<TCase> cases = {
        {"a pause of 5 s", 1, 5000, "without data"},
        {"a missing segment", 2, 0, "the segment after r.000 is missing"},
        {"the clock set back within the first segment's time", 1, -20, "the clock went back"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        WriteSegment(dir / "r.000", stream, 0, cut);
        WriteSegment(dir / SegmentFile(c.SecondSegment), stream, cut, stream.size(), c.Pause);
        TRecording recording;
        ASSERT_TRUE(recording.OpenRecording((dir / "r.000").string()));
        ASSERT_EQ(recording.Pieces().size(), 2u);
        EXPECT_TRUE(recording.Pieces()[1].GapBefore);
        EXPECT_NE(recording.Pieces()[1].GapReason.find(c.Reason), std::string::npos) << recording.Pieces()[1].GapReason;
        int gaps = 0;
        const std::vector<TRecord> records = DecodeRecording(recording, &gaps);
        EXPECT_EQ(gaps, 1);
        std::vector<TRecord> apart = DecodeWhole(TBytes(stream.begin(), stream.begin() + cut));
        const std::vector<TRecord> after = DecodeWhole(TBytes(stream.begin() + cut, stream.end()), cut + c.Pause);
        apart.insert(apart.end(), after.begin(), after.end());
        EXPECT_EQ(records, apart);
        EXPECT_LT(records.size(), DecodeWhole(stream).size());
    }
}

// A reconnect or a pause inside one segment, as the recorder marks it in the time index (a
// point at the last byte before and one at the first byte after): the stream breaks there too,
// whether the segment is still loose or packed, however short the break.
TEST(RecordingStream, BreaksInsideASegmentAreGapsToo) {
    const TBytes stream = SensorStream(60);
    for (size_t cut : {31, 32, 33}) { // inside and at the edges of the frame after the text record
        for (int64_t pause : {0, 40, 5000}) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + ", " + std::to_string(pause) + " ms");
            TTempDir dir;
            {
                TLogFile log((dir / "r.Zip").string(), 1 << 20, 1 << 20, 3, {});
                int64_t now = kStartMs;
                log.SetWallClock([&] { return now; });
                ASSERT_TRUE(log.Write(stream.data(), static_cast<uint32_t>(cut)));
                log.MarkBreak();
                now += pause;
                ASSERT_TRUE(log.Write(stream.data() + cut, static_cast<uint32_t>(stream.size() - cut)));
                log.Close();
                ASSERT_EQ(log.LostBytes(), 0);
            }
            TRecording recording;
            ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string())) << recording.ErrorText();
            ASSERT_EQ(recording.Pieces().size(), 1u);
            int gaps = 0;
            const std::vector<TRecord> records = DecodeRecording(recording, &gaps);
            EXPECT_EQ(gaps, 1);
            std::vector<TRecord> apart = DecodeWhole(TBytes(stream.begin(), stream.begin() + cut));
            const std::vector<TRecord> after = DecodeWhole(TBytes(stream.begin() + cut, stream.end()));
            apart.insert(apart.end(), after.begin(), after.end());
            ASSERT_EQ(records.size(), apart.size());
            for (size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i].Kind, apart[i].Kind) << i;
                EXPECT_EQ(records[i].Distance, apart[i].Distance) << i;
                EXPECT_EQ(records[i].Time, i < records.size() - after.size() ? kStartMs : kStartMs + pause) << i;
            }
        }
    }
}

// A disk that fills up for a while: what could not be written is a hole, and the hole is a gap
// like a reconnect. The bytes after it are not joined to those before, their times are those of
// their arrival, and at no moment does the side file hold a point past the bytes on the disk.
TEST(RecordingStream, BytesThatCouldNotBeWrittenAreAGap) {
    const TBytes stream = SensorStream(3000);
    constexpr size_t kBlock = 100, kHoleFrom = 3000, kHoleTo = 5000;
    TTempDir dir;
    const std::string segment = (dir / "r.000").string();
    const std::string side = TTimeSideFile::PathFor(segment);
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    int64_t now = kStartMs;
    {
        TLogFile log((dir / "r.Zip").string(), 1000, 1 << 20, 3, {});
        log.SetWallClock([&] { return now; });
        for (size_t at = 0; at < stream.size(); at += kBlock) {
            if (at == kHoleFrom || at == kHoleTo) {
                rlimit limit = unlimited;
                if (at == kHoleFrom) limit.rlim_cur = kHoleFrom; // the segment cannot grow
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ASSERT_TRUE(log.Write(stream.data() + at, static_cast<uint32_t>(std::min(kBlock, stream.size() - at))));
            now += 10;
            TTimeIndex written;
            std::string error;
            if (!fs::exists(side) || !TTimeSideFile::Read(side, written, error) || written.Empty()) continue;
            EXPECT_LT(written.GetPoints().back().Offset, fs::file_size(segment)) << "after byte " << at;
        }
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        log.Close();
        EXPECT_EQ(log.LostBytes(), static_cast<int64_t>(kHoleTo - kHoleFrom));
        EXPECT_EQ(log.Holes(), 1);
    }
    std::signal(SIGXFSZ, oldHandler);
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string())) << recording.ErrorText();
    ASSERT_EQ(recording.Pieces().size(), 1u);
    const std::vector<TTimeIndex::TBreak> breaks = recording.Pieces()[0].Times.Breaks();
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_EQ(recording.Pieces()[0].Holes, (std::vector<THole>{{kHoleFrom, kHoleTo - kHoleFrom}}));
    EXPECT_EQ(breaks[0].Before.Offset, kHoleFrom - 1);
    EXPECT_EQ(breaks[0].After.Offset, kHoleFrom);
    const int64_t resumedMs = kStartMs + static_cast<int64_t>(kHoleTo / kBlock) * 10;
    EXPECT_EQ(breaks[0].After.UtcMs, resumedMs);
    int gaps = 0;
    const std::vector<TRecord> records = DecodeRecording(recording, &gaps);
    EXPECT_EQ(gaps, 1);
    std::vector<TRecord> apart = DecodeWhole(TBytes(stream.begin(), stream.begin() + kHoleFrom));
    const std::vector<TRecord> after = DecodeWhole(TBytes(stream.begin() + kHoleTo, stream.end()));
    apart.insert(apart.end(), after.begin(), after.end());
    ASSERT_EQ(records.size(), apart.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].Kind, apart[i].Kind) << i;
        EXPECT_EQ(records[i].Distance, apart[i].Distance) << i;
        if (i >= records.size() - after.size()) EXPECT_GE(records[i].Time, resumedMs) << i;
    }
}

// A kill between an append and the deletion of its loose file leaves the segment twice; two
// recorders on one name wrote a name twice with different data. The first is read once, the
// second twice.
TEST(RecordingStream, APieceFoundTwiceCountsOnce) {
    const TBytes stream = SensorStream(80);
    TTempDir dir;
    WriteSegment(dir / "r.000", stream, 0, 100);
    WriteSegment(dir / "r.001", stream, 100, stream.size());
    std::vector<uint8_t> chunk;
    std::string error;
    for (const char* name : {"r.000", "r.001"}) {
        TRecording piece;
        ASSERT_TRUE(piece.OpenFiles({(dir / name).string()}));
        TPackJob job;
        fs::copy_file(dir / name, dir / "copy", fs::copy_options::overwrite_existing);
        job.SegmentPath = (dir / "copy").string();
        job.EntryName = name;
        job.ArchivePath = (dir / "r.Zip").string();
        job.ExtraField = TimeIndexExtraField(piece.Pieces()[0].Times);
        ASSERT_TRUE(AppendSegment(job, chunk, error)) << error;
    }
    fs::remove(dir / "copy");
    fs::remove(dir / "r.000");
    fs::remove(dir / "r.000.time"); // r.001 stays loose beside its entry, as a kill leaves it
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string()));
    ASSERT_EQ(recording.Pieces().size(), 2u);
    ASSERT_EQ(recording.Notes().size(), 1u);
    EXPECT_NE(recording.Notes()[0].find("the same segment as"), std::string::npos) << recording.Notes()[0];
    EXPECT_EQ(DecodeRecording(recording), DecodeWhole(stream));

    // The loose file differs from the entry by one byte: both are pieces of the recording.
    TBytes changed(stream.begin() + 100, stream.end());
    changed[7] ^= 1;
    WriteFileBytes(dir / "r.001", changed);
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string()));
    EXPECT_EQ(recording.Pieces().size(), 3u);
}

TEST(Recording, BaseOfEveryFileARecorderWrites) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/d/run1.Zip", "/d/run1"},
        {"/d/run1.ZIP", "/d/run1"},
        {"/d/run1.019.Zip", "/d/run1"},
        {"/d/run1.007", "/d/run1"},
        {"/d/run1.007.3", "/d/run1"},
        {"/d/run1.007.time", "/d/run1"},
        {"/d/run1.007.unpacked", "/d/run1"},
        {"/d/run1.007.unpacked.2.time", "/d/run1"},
        {"/d/road.south.007", "/d/road.south"},
        {"run1.000", "run1"},
        {"/d/run1.txt", ""},
        {"/d/run1.1234", ""},
    };
    for (const auto& [path, base] : cases)
        EXPECT_EQ(TRecording::BaseOf(path), base) << path;
}

// A recording whose last append a crash cut: its archive read-only, the torn entry's data still
// in the loose segment. Reading it returns every byte once and changes nothing.
TEST(Recording, DamagedReadOnlyArchiveIsReadWithItsLooseSegment) {
    const TBytes stream = SensorStream(300);
    TTempDir dir;
    std::vector<uint8_t> chunk;
    std::string error;
    const std::vector<size_t> cuts = {0, 200, 400, stream.size()};
    for (int i = 0; i < 3; ++i) {
        WriteSegment(dir / SegmentFile(i), stream, cuts[static_cast<size_t>(i)], cuts[static_cast<size_t>(i) + 1]);
        TRecording piece;
        ASSERT_TRUE(piece.OpenFiles({(dir / SegmentFile(i)).string()}));
        TPackJob job;
        job.SegmentPath = (dir / SegmentFile(i)).string();
        job.EntryName = SegmentFile(i);
        job.ArchivePath = (dir / "r.Zip").string();
        job.ExtraField = TimeIndexExtraField(piece.Pieces()[0].Times);
        if (i == 2) fs::copy_file(job.SegmentPath, dir / "keep");
        ASSERT_TRUE(AppendSegment(job, chunk, error)) << error;
        if (i < 2) {
            fs::remove(job.SegmentPath);
            fs::remove(job.SegmentPath + ".time");
        }
    }
    // The last append is cut in its data: the directory is gone, the segment still loose.
    uint64_t directoryAt = 0, directorySize = 0;
    const int fd = ::open((dir / "r.Zip").c_str(), O_RDONLY);
    ASSERT_TRUE(ReadCentralDirectoryPlace(fd, directoryAt, directorySize));
    ::close(fd);
    const std::string archive = ReadFileBytes(dir / "r.Zip");
    WriteFileBytes(dir / "r.Zip", TBytes(archive.begin(), archive.begin() + static_cast<long>(directoryAt) - 10));
    fs::rename(dir / "keep", dir / "r.002");
    ASSERT_EQ(::chmod((dir / "r.Zip").c_str(), 0444), 0);
    const std::string before = ReadFileBytes(dir / "r.Zip");

    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.002.time").string())) << recording.ErrorText();
    ASSERT_EQ(recording.Pieces().size(), 3u);
    EXPECT_EQ(recording.Pieces()[2].Entry, -1);
    ASSERT_FALSE(recording.Notes().empty());
    EXPECT_NE(recording.Notes()[0].find("the data of entry r.002 is in the loose segment"), std::string::npos)
        << recording.Notes()[0];
    EXPECT_EQ(recording.UnreadableBytes(), 0u);
    EXPECT_EQ(DecodeRecording(recording), DecodeWhole(stream));
    EXPECT_EQ(ReadFileBytes(dir / "r.Zip"), before);

    // Without the loose segment the lost bytes are counted.
    fs::remove(dir / "r.002");
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string()));
    EXPECT_GT(recording.UnreadableBytes(), 0u);
    EXPECT_EQ(ReadFileBytes(dir / "r.Zip"), before);
}
