// qmxtool decode with the records' times: the CSV and the time column of the record lines, taken
// from the time index of archive entries and of raw segments' side files, and empty without one.

#include "TestSupport.h"
#include "TimeSupport.h"

#include "decode/LaserNode.h"
#include "files/archive/ArchiveReader.h"
#include "files/timeline/RecordTimes.h"
#include "files/time/TimeIndex.h"
#include "files/time/TimeSideFile.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Runs the tool as a command and compares its output with literal text in the short tests, and
// with a decode done in the test itself in the long one. The fixture's archive has a time index on
// its first entry and none on its second, so a single run shows filled and empty time cells one
// after the other. Expected CSV text starts with this header once, however many entries or files
// the command reads.
const std::string kCsvHeader = "time,kind,laser,distance,param2,param3,param4\n";

// getline drops the LF and yields no empty string after a final one, so "a\nb\n" gives two lines
// and an empty text gives none. The size checks below rely on this when they expect the records
// plus one header.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Has to return void, because a failing ASSERT_TRUE returns from the function it stands in.
void WriteSideFile(const std::filesystem::path& Segment, const TTimeIndex& Index) {
    TTimeSideFile side;
    ASSERT_TRUE(side.Create(TTimeSideFile::PathFor(Segment.string()))) << side.ErrorText();
    for (const TTimePoint& p : Index.GetPoints())
        ASSERT_TRUE(side.Append(p));
}

class QmxtoolTimes : public testing::Test {
protected:
    void SetUp() override {
        // Records whose frames start at bytes 0, 3, 6 (a vehicle record) and 29.
        WriteZip(Archive, {{"run.000", Small}, {"run.001", Small}});
        // The index spans 1000 ms over 1000 bytes, so a record's time is T0 plus its start byte in
        // milliseconds: the frame at byte 29 turns .250 into .279. The last point lies well past
        // the 32 bytes of Small, so no record comes after it.
        SetZipExtraField(Archive, 0, kTimeIndexExtraId, MakeIndex({{0, T0}, {1000, T0 + 1000}}).Pack());
    }

    // Members are initialised in the order they are declared, so Dir must stay above Archive,
    // whose path is built from it.
    TTempDir Dir;
    // The text record fills bytes 6 to 28. Its fields do not come out in the order they are
    // written: F4 becomes kind 244, 12 the distance, the last field 4 param2, 3 param3, and 0x1A2B
    // param4 as decimal 6699.
    const TBytes Small = Concat({Frame3(1000), Frame3(250, 2), Ascii("#CARTF4,12,0x1A2B,3,4\r\n"), Frame3(5)});
    const std::filesystem::path Archive = Dir / "run.Zip";
    // The records of Small without times, as --records lists them.
    const std::string SmallRecords = "7\t0\t1000\t0\t0\t0\n7\t2\t250\t0\t0\t0\n244\t0\t12\t4\t3\t6699\n7\t0\t5\t0\t0\t0\n";
};

TEST_F(QmxtoolTimes, CsvHasTheIndexTimesAndEmptyOnesWithoutAnIndex) {
    const std::string timed = "2026-12-15T08:30:01.250Z,7,0,1000,0,0,0\n"
                              "2026-12-15T08:30:01.253Z,7,2,250,0,0,0\n"
                              "2026-12-15T08:30:01.256Z,244,0,12,4,3,6699\n"
                              "2026-12-15T08:30:01.279Z,7,0,5,0,0,0\n";
    const std::string untimed = ",7,0,1000,0,0,0\n,7,2,250,0,0,0\n,244,0,12,4,3,6699\n,7,0,5,0,0,0\n";
    const auto r = RunQmxtool({"decode", "--format", "csv", Archive.string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, kCsvHeader + timed + untimed) << "the second entry has no index";

    const std::string out = (Dir / "out.csv").string();
    EXPECT_EQ(RunQmxtool({"decode", "--format", "csv", "-o", out, Archive.string()}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(out), r.Out) << "the same bytes to a file: UTF-8, LF";

    // Filtering must not shift the times: the vehicle record keeps .256, from its own start at
    // byte 6, though the frames before it are not listed.
    const auto vehicles = RunQmxtool({"decode", "--format", "csv", "--vehicles", Archive.string()});
    EXPECT_EQ(vehicles.ExitCode, 0) << vehicles.Err;
    EXPECT_EQ(vehicles.Out, kCsvHeader + "2026-12-15T08:30:01.256Z,244,0,12,4,3,6699\n,244,0,12,4,3,6699\n");

    // A raw segment has the times of its side file; a bare one and standard input have none.
    WriteFileBytes(Dir / "raw.000", Small);
    // The second point sits exactly on the start of the last record, which must still get a time,
    // T0 + 5029, shown as 30:06.279.
    WriteSideFile(Dir / "raw.000", MakeIndex({{0, T0 + 5000}, {29, T0 + 5029}}));
    WriteFileBytes(Dir / "bare.000", Small);
    // Standard input is fed from raw.000, the very file that has a side file, yet its records are
    // expected without times.
    const auto raw = RunQmxtool({"decode", "--format", "csv", (Dir / "raw.000").string(), (Dir / "bare.000").string(),
                                 "-"},
                                (Dir / "raw.000").string());
    EXPECT_EQ(raw.ExitCode, 0) << raw.Err;
    EXPECT_EQ(raw.Out, kCsvHeader +
                           "2026-12-15T08:30:06.250Z,7,0,1000,0,0,0\n"
                           "2026-12-15T08:30:06.253Z,7,2,250,0,0,0\n"
                           "2026-12-15T08:30:06.256Z,244,0,12,4,3,6699\n"
                           "2026-12-15T08:30:06.279Z,7,0,5,0,0,0\n" +
                           untimed + untimed);
}

TEST_F(QmxtoolTimes, RecordLinesGainTheTimeColumnOnlyWhenAsked) {
    const auto plain = RunQmxtool({"decode", "--records", Archive.string()});
    EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
    EXPECT_EQ(plain.Out, SmallRecords + SmallRecords) << "an index changes nothing without --time";
    const auto header = RunQmxtool({"decode", "--records", "--header", Archive.string()});
    EXPECT_EQ(header.Out, "Kind\tLaserNo\tDistance\tParam2\tParam3\tParam4\n" + plain.Out);

    const auto timed = RunQmxtool({"decode", "--records", "--time", "--header", Archive.string()});
    EXPECT_EQ(timed.ExitCode, 0) << timed.Err;
    const std::vector<std::string> lines = Lines(timed.Out), records = Lines(plain.Out),
                                   csv = Lines(RunQmxtool({"decode", "--format", "csv", Archive.string()}).Out);
    // Both sizes are asserted before the loop, which indexes the three vectors in step.
    ASSERT_EQ(lines.size(), records.size() + 1);
    ASSERT_EQ(csv.size(), records.size() + 1);
    EXPECT_EQ(lines[0], "Time\tKind\tLaserNo\tDistance\tParam2\tParam3\tParam4");
    EXPECT_EQ(lines[1], "2026-12-15T08:30:01.250Z\t7\t0\t1000\t0\t0\t0");
    // For the second entry the CSV line begins with its comma, so find gives 0, the time is empty
    // and the expected line starts with a tab. The loop compares the tool's outputs with each
    // other; the literal checks before and after it pin the actual text.
    for (size_t i = 0; i < records.size(); ++i) // the CSV's time, then the record line as it was
        EXPECT_EQ(lines[i + 1], csv[i + 1].substr(0, csv[i + 1].find(',')) + "\t" + records[i]) << i;
    EXPECT_EQ(lines.back(), "\t7\t0\t5\t0\t0\t0");
}

TEST_F(QmxtoolTimes, BadCombinationsAreUsageErrors) {
    // Named is the text the error message must contain: the offending option, or for an unknown
    // format its value, "xml".
    const struct {
        std::vector<std::string> Args;
        const char* Named;
    } cases[] = {
        {{"--format", "csv", "--records"}, "--records"},
        {{"--format", "xml"}, "xml"},
        {{"--vehicles"}, "--vehicles"},
        {{"--records", "--vehicles"}, "--vehicles"},
        {{"--time"}, "--time"},
        {{"--format", "csv", "--time"}, "--time"},
        {{"--format", "csv", "--header"}, "--header"},
        {{"--format", "csv", "--encoding", "utf8"}, "--encoding"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        // The archive is a readable one that the other tests decode, so exit status 2 comes from
        // the options and not from the input.
        args.push_back(Archive.string());
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(r.Err.find(c.Named), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("usage:"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    const auto help = RunQmxtool({"decode", "--help"});
    for (const char* option : {"--format", "--vehicles", "--time", "time,kind,laser,distance,param2,param3,param4"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
}

// Entries longer than a read block: records whose frame began in an earlier block, text records
// among the frames, junk, and an index with a gap; every record gets the time TRecordTimes gives
// it when the whole entry is decoded at once.
TEST(QmxtoolTimesLong, TimesAcrossReadBlocksAreThoseOfTheWholeEntry) {
    TTempDir dir;
    TBytes bytes;
    // Pieces are 3-byte frames except for a text record at i = 4999, 9999 and so on, and 5 junk
    // bytes at each multiple of 777. As 0 is such a multiple, the entry opens with junk. The junk
    // is seeded with i.
    for (int i = 0; bytes.size() < 700000; ++i) {
        const TBytes piece = i % 5000 == 4999 ? Ascii("#CARTE1," + std::to_string(i) + ",2,3,4\r\n")
                             : i % 777 == 0   ? RandomBytes(5, static_cast<unsigned>(i))
                                              : Frame3(i % 30000, i % 3);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    // The slope differs from stretch to stretch: 200 bytes a millisecond up to 200000, about 5
    // across the gap. A record placed at a wrong byte offset would therefore show a wrong time.
    // The last point stops about 50,000 bytes short of the end.
    const TTimeIndex index = MakeIndex({{0, T0},
                                        {200000, T0 + 1000},
                                        {262145, T0 + 1500},
                                        {300000, T0 + 9000}, // a gap
                                        {650000, T0 + 11000}});
    WriteZip(dir / "long.zip", {{"long.000", bytes}});
    SetZipExtraField(dir / "long.zip", 0, kTimeIndexExtraId, index.Pack());

    TArchiveReader archive;
    ASSERT_TRUE(archive.Open((dir / "long.zip").string())) << archive.ErrorText();
    TRecordTimes times;
    ASSERT_TRUE(times.LoadForEntry(archive, 0));
    // Room for one record in every two bytes, while a frame takes three.
    std::vector<TLaserNode> nodes(bytes.size() / 2 + 1);
    TLaserDecode decoder(3);
    // One call over the whole entry, so no record is split between calls; this makes it the
    // reference for the tool's output. TimeOf(i) below then refers to record i of this decode.
    const int count = times.Decode(decoder, nodes.data(), static_cast<int>(nodes.size()), bytes.data(),
                                   static_cast<int>(bytes.size()), 30000);

    const auto r = RunQmxtool({"decode", "--format", "csv", (dir / "long.zip").string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<std::string> lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(count) + 1);
    int timed = 0;
    for (int i = 0; i < count; ++i) {
        const std::string& line = lines[static_cast<size_t>(i) + 1];
        // Untimed records are compared too, their empty cell against Utc of kNoTime. ASSERT stops
        // at the first mismatch instead of reporting hundreds of thousands.
        ASSERT_EQ(line.substr(0, line.find(',')), Utc(times.TimeOf(i))) << "record " << i << ": " << line;
        timed += times.TimeOf(i) != kNoTime;
    }
    // Keeps the loop from passing on empty times alone. About 50,000 of 700,000 bytes follow the
    // last point, some 7 percent, so more than nine tenths of the records should be timed, but not
    // all.
    EXPECT_GT(timed, count * 9 / 10) << "records after the last point have no time";
    EXPECT_LT(timed, count);
}

} // namespace
