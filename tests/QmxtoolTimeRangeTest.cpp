// Clock-time ranges of the commands that read recordings (--from, --to, --for): the texts they
// take, and the records they keep from a recording with a break, exact to the record at both
// edges, without reading the pieces that lie outside.

#include "TestSupport.h"
#include "TimeSupport.h"

#include "files/time/TimeSideFile.h"
#include "files/timeline/TimeRange.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace {

// Sets the local time zone for this process and the qmxtool it starts, and puts the old one back.
class TZone {
public:
    explicit TZone(const char* Zone) {
        if (const char* old = std::getenv("TZ")) Old = old, HadOld = true;
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    ~TZone() {
        if (HadOld)
            ::setenv("TZ", Old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string Old;
    bool HadOld = false;
};

TEST(TimeRangeTexts, ClockTimesAndDurations) {
    TZone zone("CST-8"); // UTC+8 without daylight saving: T0 is 16:30:01.250 local
    const int64_t day = T0 - T0 % 86'400'000 - 8 * 3'600'000; // local midnight of T0's day
    ASSERT_EQ(FormatLocalTime(day), "2026-12-15 00:00:00.000");
    struct TCase {
        const char* Text;
        int64_t NotBefore;
        int64_t Expected; // kNoTime: rejected
    } cases[] = {
        {"16:30", T0, day + 16 * 3'600'000 + 30 * 60'000}, // the minute T0 lies in holds it
        {"16:30:01", T0, T0 - 250},
        {"16:30:01.250", T0, T0},
        {"16:30:01.25", T0, T0},
        {"16:30:01.249", T0, T0 - 1 + 86'400'000}, // a moment before: the next day's
        {"02:00", T0, day + 86'400'000 + 2 * 3'600'000}, // after midnight of a recording that crosses it
        {"2026-12-15 16:30:01.250", 0, T0},
        {"2026-12-15T16:30:01.250", 0, T0},
        {"2026-12-16", 0, day + 86'400'000},
        {"2026-12-15T08:30:01.250Z", 0, T0},
        {"2026-12-15T10:30:01.250+02:00", 0, T0},
        {"2026-12-15T03:00:01.250-0530", 0, T0},
        {"24:00", T0, kNoTime},
        {"16:60", T0, kNoTime},
        {"2026-02-29 10:00", 0, kNoTime},
        {"2026-13-01", 0, kNoTime},
        {"16:30Z", T0, kNoTime}, // a zone needs a date
        {"yesterday", T0, kNoTime},
        {"", T0, kNoTime},
        {"1630", T0, kNoTime},
    };
    for (const TCase& c : cases) {
        int64_t ms = 0;
        std::string error;
        const bool ok = ParseClockTime(c.Text, c.NotBefore, ms, error);
        if (c.Expected == kNoTime) {
            EXPECT_FALSE(ok) << c.Text << " read as " << FormatLocalTime(ms);
            EXPECT_NE(error.find(c.Text), std::string::npos) << "the message names the text: " << error;
        } else {
            EXPECT_TRUE(ok) << c.Text << ": " << error;
            EXPECT_EQ(ms, c.Expected) << c.Text << " read as " << FormatLocalTime(ms);
        }
    }

    struct TDuration {
        const char* Text;
        int64_t Ms; // 0: rejected
    } durations[] = {{"15m", 900'000},  {"1h30m", 5'400'000}, {"90s", 90'000}, {"250ms", 250},
                     {"1d", 86'400'000}, {"1m30s250ms", 90'250}, {"0m", 0},     {"15", 0},
                     {"15x", 0},         {"-5m", 0},           {"1.5h", 0},     {"", 0}};
    for (const TDuration& d : durations) {
        int64_t ms = 0;
        std::string error;
        EXPECT_EQ(ParseDuration(d.Text, ms, error), d.Ms > 0) << d.Text;
        if (d.Ms > 0) {
            EXPECT_EQ(ms, d.Ms) << d.Text;
        }
    }
}

TEST(TimeRangeTexts, RangesAgainstARecording) {
    const int64_t start = T0, end = T0 + 3'600'000;
    TTimeRange range;
    std::string error;
    ASSERT_TRUE(ParseTimeRange("", "", "", start, end, range, error));
    EXPECT_TRUE(range.Whole());
    EXPECT_TRUE(range.Holds(kNoTime)) << "the whole recording holds records without a time";

    ASSERT_TRUE(ParseTimeRange("2026-12-15T08:40:00Z", "", "15m", start, end, range, error)) << error;
    EXPECT_EQ(range.FromMs, T0 + 598'750); // 08:40:00.000
    EXPECT_EQ(range.ToMs, range.FromMs + 900'000);
    EXPECT_TRUE(range.Holds(range.FromMs));
    EXPECT_FALSE(range.Holds(range.ToMs)) << "the end is not in the range";
    EXPECT_FALSE(range.Holds(kNoTime));

    ASSERT_TRUE(ParseTimeRange("", "", "10s", start, end, range, error)) << error;
    EXPECT_EQ(range.FromMs, kNoTime);
    EXPECT_EQ(range.ToMs, T0 + 10'000) << "--for alone counts from the recording's start";

    EXPECT_FALSE(ParseTimeRange("2026-12-15T08:40:00Z", "2026-12-15T08:40:00Z", "", start, end, range, error));
    EXPECT_NE(error.find("not after"), std::string::npos) << error;
    EXPECT_FALSE(ParseTimeRange("", "2026-12-15T08:40:00Z", "5m", start, end, range, error));
    EXPECT_FALSE(ParseTimeRange("2026-12-15T08:40:00Z", "", "", kNoTime, kNoTime, range, error));
    EXPECT_NE(error.find("no times"), std::string::npos) << error;
}

// A recording of three segments, each of 100 records 10 ms apart (record i of a segment at its
// start plus 10 i ms): the first two join, the third begins after a minute's break. Distances
// tell the records apart: 1000 + i in the first segment, 2000 + i, 3000 + i in the others.
class QmxtoolTimeRange : public testing::Test {
protected:
    void SetUp() override {
        WriteZip(Archive, {{"run.000", FrameRun(100, 1000, 100)},
                           {"run.001", FrameRun(100, 2000, 100)},
                           {"run.002", FrameRun(100, 3000, 100)}},
                 true);
        for (int entry = 0; entry < 3; ++entry)
            SetZipExtraField(Archive, entry, kTimeIndexExtraId,
                             MakeIndex({{0, Start[entry]}, {300, Start[entry] + 1000}}).Pack());
    }

    // The CSV lines (header left out) that decode writes for the range given by Options.
    std::vector<std::string> Csv(std::vector<std::string> Options, int ExpectedExit = 0) {
        std::vector<std::string> args = {"decode", "--format", "csv"};
        args.insert(args.end(), Options.begin(), Options.end());
        args.push_back(Archive.string());
        const TProcessResult r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, ExpectedExit) << r.Err;
        LastErr = r.Err;
        std::vector<std::string> lines;
        std::istringstream in(r.Out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }

    // The CSV line of record I of a segment.
    std::string Line(int Segment, int I) const {
        return Utc(Start[Segment] + 10 * I) + ",7,0," + std::to_string(1000 * (Segment + 1) + I) + ",0,0,0";
    }

    TTempDir Dir;
    const std::filesystem::path Archive = Dir / "run.Zip";
    const int64_t Start[3] = {T0, T0 + 1000, T0 + 61'000};
    std::string LastErr;
};

TEST_F(QmxtoolTimeRange, KeepsTheRecordsOfTheRangeExactlyAtItsEdges) {
    struct TCase {
        std::vector<std::string> Options;
        int FirstSegment, FirstRecord, LastSegment, LastRecord, Count; // Count 0: none
    } cases[] = {
        // An edge on a record's time holds it at the start and leaves it out at the end.
        {{"--from", Utc(T0 + 500), "--to", Utc(T0 + 1500)}, 0, 50, 1, 49, 100},
        // An edge between two records.
        {{"--from", Utc(T0 + 505), "--to", Utc(T0 + 1495)}, 0, 51, 1, 49, 99},
        {{"--to", Utc(T0 + 30)}, 0, 0, 0, 2, 3},
        {{"--from", Utc(T0 + 990), "--for", "250ms"}, 0, 99, 1, 23, 25},
        {{"--for", "1s"}, 0, 0, 0, 99, 100},
        // Across the break, and wholly inside it.
        {{"--from", Utc(T0 + 1900), "--to", Utc(T0 + 61'100)}, 1, 90, 2, 9, 20},
        {{"--from", Utc(T0 + 5000), "--to", Utc(T0 + 30'000)}, 0, 0, 0, 0, 0},
        {{"--from", Utc(T0 + 61'990)}, 2, 99, 2, 99, 1},
    };
    for (const TCase& c : cases) {
        std::string shown;
        for (const std::string& o : c.Options)
            shown += o + " ";
        const std::vector<std::string> lines = Csv(c.Options);
        ASSERT_EQ(lines.size(), static_cast<size_t>(c.Count)) << shown;
        if (c.Count == 0) continue;
        EXPECT_EQ(lines.front(), Line(c.FirstSegment, c.FirstRecord)) << shown;
        EXPECT_EQ(lines.back(), Line(c.LastSegment, c.LastRecord)) << shown;
    }
}

TEST_F(QmxtoolTimeRange, LocalClockTimesAndTheExportCount) {
    TZone zone("CST-8");
    // 16:30:02.250 local is the start of the second segment; a second of it is its 100 records.
    const std::vector<std::string> lines = Csv({"--from", "16:30:02.250", "--for", "1s"});
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.front(), Line(1, 0));
    EXPECT_EQ(lines.back(), Line(1, 99));

    const TProcessResult text =
        RunQmxtool({"decode", "--encoding", "utf8", "--from", "16:30:02.250", "--to", "16:30:02.300", Archive.string()});
    EXPECT_EQ(text.ExitCode, 0) << text.Err;
    EXPECT_NE(text.Out.find("共 5 条数据"), std::string::npos) << "the count line counts the range:\n" << text.Out;
    EXPECT_NE(text.Out.find("2004"), std::string::npos);
    EXPECT_EQ(text.Out.find("2005"), std::string::npos);
}

TEST_F(QmxtoolTimeRange, PiecesOutsideTheRangeAreNotRead) {
    // A byte of the third segment's data flipped: reading it fails its check.
    std::string zip = ReadFileBytes(Archive);
    const TBytes third = FrameRun(4, 3010, 100);
    const size_t at = zip.find(std::string(third.begin(), third.end()));
    ASSERT_NE(at, std::string::npos);
    zip[at + 1] = static_cast<char>(zip[at + 1] ^ 0x01);
    WriteFileBytes(Archive, TBytes(zip.begin(), zip.end()));
    EXPECT_EQ(RunQmxtool({"decode", "--format", "csv", Archive.string()}).ExitCode, 1)
        << "the whole recording reads the damaged segment";
    const std::vector<std::string> lines = Csv({"--from", Utc(T0 + 1000), "--to", Utc(T0 + 2000)});
    ASSERT_EQ(lines.size(), 100u);
    EXPECT_EQ(lines.back(), Line(1, 99));
}

TEST_F(QmxtoolTimeRange, RangesThatCannotBeHad) {
    struct TCase {
        std::vector<std::string> Args;
        int Exit;
        const char* Says;
    } cases[] = {
        {{"decode", "--from", "25:00", Archive.string()}, 2, "25:00"},
        {{"decode", "--for", "15x", Archive.string()}, 2, "15x"},
        {{"decode", "--to", "16:00", "--for", "5m", Archive.string()}, 2, "--to and --for"},
        {{"decode", "--from", Utc(T0 + 500), "--to", Utc(T0 + 400), Archive.string()}, 2, "not after"},
        {{"decode", "--scanner", "--for", "5m", Archive.string()}, 2, "--scanner"},
        {{"decode", "--from", "16:00", "-"}, 1, "no times"},
    };
    // Standard input holds raw frames: a stream without times.
    TTempDir dir;
    const std::filesystem::path raw = dir / "raw.000";
    WriteFileBytes(raw, FrameRun(100, 1000, 100));
    for (const TCase& c : cases) {
        const TProcessResult r = RunQmxtool(c.Args, raw.string());
        EXPECT_EQ(r.ExitCode, c.Exit) << c.Says << ": " << r.Err;
        EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
        EXPECT_TRUE(r.Out.empty()) << c.Says;
    }
    // A range beyond the recording gives no records, and says so.
    EXPECT_TRUE(Csv({"--from", "2027-01-01T00:00:00Z"}).empty());
    EXPECT_NE(LastErr.find("holds no part of the recording"), std::string::npos) << LastErr;
}

TBytes Readings(int Count, int Distance) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const TBytes f = Frame3(Distance);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Vehicles of a range, to standard output or a file: a vehicle the sensor reported and one only
// the readings show, one each side of the middle of a raw segment whose bytes are a ms apart.
TEST(QmxtoolTimeRangeVehicles, OnlyTheVehiclesOfTheRange) {
    TTempDir dir;
    const TBytes traffic = Concat({Readings(4000, 600), Ascii("#CARTF0,17,0x1011,250,300\r\n"), Readings(1000, 350),
                                   Readings(4000, 600), Readings(800, 450), Readings(4000, 600)});
    const std::filesystem::path file = dir / "road.000";
    WriteFileBytes(file, traffic);
    TTimeSideFile side;
    ASSERT_TRUE(side.Create(TTimeSideFile::PathFor(file.string()))) << side.ErrorText();
    ASSERT_TRUE(side.Append({0, T0}));
    ASSERT_TRUE(side.Append({traffic.size(), T0 + static_cast<int64_t>(traffic.size())}));
    const std::string middle = Utc(T0 + 20'000);

    TProcessResult r = RunQmxtool({"vehicles", "--to", middle, file.string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find(",both,240,17,350,250,600,"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find(",detected,"), std::string::npos) << r.Out;

    const std::string out = (dir / "late.csv").string();
    r = RunQmxtool({"vehicles", "-q", "--from", middle, "-o", out, file.string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.empty()) << "the CSV goes to OUT";
    const std::string late = ReadFileBytes(out);
    EXPECT_NE(late.find(",detected,,,450,150,600,"), std::string::npos) << late;
    EXPECT_EQ(late.find(",both,"), std::string::npos) << late;

    r = RunQmxtool({"vehicles", "-o", file.string(), file.string()});
    EXPECT_EQ(r.ExitCode, 2) << "the output may not be an input";
    EXPECT_EQ(ReadFileBytes(file).size(), traffic.size());
}

TEST_F(QmxtoolTimeRange, InfoDescribesTheRangeOnly) {
    const std::string out = (Dir / "info.json").string();
    const TProcessResult r = RunQmxtool(
        {"info", "--format", "json", "--from", Utc(T0 + 500), "--to", Utc(T0 + 1500), "-o", out, Archive.string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.empty());
    const std::string json = ReadFileBytes(out);
    for (const std::string& field :
         std::vector<std::string>{"\"records\": 100,", "\"pieces\": 2,", "\"first\": \"" + Utc(T0 + 500) + "\"",
          "\"last\": \"" + Utc(T0 + 1499) + "\"", "\"gaps\": 0,"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in\n" << json;
    EXPECT_EQ(json.find("run.002"), std::string::npos) << "the segment after the break is outside";
}

TEST_F(QmxtoolTimeRange, InfoNamesAGapByItsStartAndEnd) {
    TZone zone("CST-8");
    const TProcessResult r = RunQmxtool({"info", Archive.string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("  -- gap from 2026-12-15 16:30:03.250 to 2026-12-15 16:31:02.250: 59.0 s without data\n"),
              std::string::npos)
        << r.Out;
}

} // namespace
