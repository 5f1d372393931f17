// qmxtool render over a whole span (--all) or a clock-time range: a day of readings in one
// picture, a break labelled on each side, ranges exact to the record. The recordings are made
// here with their time indexes, so the picture's every column has a known answer.

#include "TestSupport.h"
#include "TimeSupport.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 1797292800000; // 2026-12-15T00:00:00Z
constexpr int kStrip = 600 - 63 - 1 - 21; // rows inside the strip's frame of a 1100x600 picture

// Local time is UTC for this process and the qmxtool it starts.
class TUtcZone {
public:
    TUtcZone() {
        if (const char* old = std::getenv("TZ")) Old = old, HadOld = true;
        ::setenv("TZ", "UTC", 1);
    }
    ~TUtcZone() {
        if (HadOld)
            ::setenv("TZ", Old.c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::string Old;
    bool HadOld = false;
};

// An archive of runs, each an entry of Count frames of one distance, a frame every StepMs from Start.
struct TRun {
    int64_t Start;
    int Count;
    int StepMs;
    int Distance;
};

void WriteTimedRecording(const fs::path& Archive, const std::vector<TRun>& Runs) {
    std::vector<std::pair<std::string, TBytes>> entries;
    for (size_t i = 0; i < Runs.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "run.%03zu", i);
        entries.push_back({name, FrameRun(Runs[i].Count, Runs[i].Distance)});
    }
    WriteZip(Archive, entries, true);
    for (size_t i = 0; i < Runs.size(); ++i) {
        const TRun& r = Runs[i];
        const uint64_t bytes = 3 * static_cast<uint64_t>(r.Count);
        SetZipExtraField(Archive, static_cast<int>(i), kTimeIndexExtraId,
                         MakeIndex({{0, r.Start}, {bytes, r.Start + static_cast<int64_t>(r.Count) * r.StepMs}}).Pack());
    }
}

// A day of readings, one a second: hour H reads 300 + 20 H cm, a staircase the picture must show.
void WriteDay(const fs::path& Archive) {
    std::vector<TRun> hours;
    for (int h = 0; h < 24; ++h)
        hours.push_back({kDay + h * 3'600'000LL, 3600, 1000, 300 + 20 * h});
    WriteTimedRecording(Archive, hours);
}

// Rows of the black bar (the nearest reading) of each column of a one-strip time view.
std::vector<int> NearestBars(const QImage& Picture) {
    const int top = 21, bottom = 600 - 63 - 1;
    std::vector<int> heights;
    for (int x = 30; x < 30 + 1050; ++x) {
        int y = top;
        while (y < bottom && Picture.pixel(x, y) != qRgb(0, 0, 0))
            ++y;
        heights.push_back(bottom - y);
    }
    return heights;
}

int HeightOf(int Distance) {
    return Distance * kStrip / 1000; // with --distance 0:1000
}

// Ink (anything darker than the face) in the row of time labels between two columns.
bool LabelsBetween(const QImage& Picture, int FromColumn, int ToColumn) {
    for (int y = 552; y < 570; ++y)
        for (int x = 30 + FromColumn; x < 30 + ToColumn; ++x)
            if (qGray(Picture.pixel(x, y)) < 80) return true;
    return false;
}

TProcessResult Render(const std::vector<std::string>& Options, const fs::path& In, const fs::path& Out) {
    std::vector<std::string> args = {"render", "--mode", "160", "--distance", "0:1000"};
    args.insert(args.end(), Options.begin(), Options.end());
    args.insert(args.end(), {In.string(), "-o", Out.string()});
    return RunQmxtool(args);
}

TEST(RenderSpan, ADayInThePictureWidth) {
    TUtcZone utc;
    TTempDir dir;
    WriteDay(dir / "day.Zip");
    const auto r = Render({"--all"}, dir / "day.Zip", "render-day.png");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.starts_with("86400 records from 2026-12-15 00:00:00.000 to 2026-12-15 23:59:59.000 in 1050 "
                                  "of 1050 columns"))
        << r.Out;
    const std::vector<int> bars = NearestBars(QImage("render-day.png"));
    // 86400 records fold into 10800 columns of 8, spread over 1050: column x begins with fine
    // column x * 10800 / 1050, whose first record's hour is the column's nearest reading.
    for (int x = 80; x < 1049; ++x) {
        const int64_t first = static_cast<int64_t>(x) * 10800 / 1050 * 8;
        EXPECT_NEAR(bars[static_cast<size_t>(x)], HeightOf(300 + 20 * static_cast<int>(first / 3600)), 2) << x;
    }
    // The clock labels run to the right end: the last hours are labelled.
    EXPECT_TRUE(LabelsBetween(QImage("render-day.png"), 900, 1050));
}

TEST(RenderSpan, TimeRangesAreExactToTheRecord) {
    TUtcZone utc;
    TTempDir dir;
    WriteDay(dir / "day.Zip");
    for (const std::vector<std::string>& range :
         {std::vector<std::string>{"--from", "06:00", "--to", "12:00"}, {"--from", "06:00", "--for", "6h"},
          {"--from", "2026-12-15T06:00:00Z", "--to", "2026-12-15T12:00:00Z"}}) {
        const auto r = Render(range, dir / "day.Zip", dir / "morning.png");
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_TRUE(r.Out.starts_with(
            "21600 records from 2026-12-15 06:00:00.000 to 2026-12-15 11:59:59.000 in 1050 of 1050 columns"))
            << range[1] << range[3] << ": " << r.Out;
        const std::vector<int> bars = NearestBars(QImage(QString::fromStdString((dir / "morning.png").string())));
        EXPECT_NEAR(bars[100], HeightOf(300 + 20 * 6), 2);
        EXPECT_NEAR(bars[1048], HeightOf(300 + 20 * 11), 2);
    }
    // A range outside the recording draws nothing and says so.
    const auto none = Render({"--from", "2026-12-16T06:00:00Z"}, dir / "day.Zip", dir / "none.png");
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_NE(none.Err.find("holds no records"), std::string::npos) << none.Err;
    EXPECT_FALSE(fs::exists(dir / "none.png"));
}

TEST(RenderSpan, ABreakIsLabelledOnEachSide) {
    TUtcZone utc;
    TTempDir dir;
    // Ten minutes at 500 cm, half an hour away, ten minutes at 800 cm: as many records each side.
    WriteTimedRecording(dir / "break.Zip", {{kDay + 14 * 3'600'000LL, 6000, 100, 500},
                                             {kDay + 14 * 3'600'000LL + 1'800'000, 6000, 100, 800}});
    const auto r = Render({"--all"}, dir / "break.Zip", "render-break.png");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.starts_with("12000 records from 2026-12-15 14:00:00.000 to 2026-12-15 14:39:59.900"))
        << r.Out;
    const QImage picture("render-break.png");
    const std::vector<int> bars = NearestBars(picture);
    for (int x = 80; x < 525; ++x)
        ASSERT_NEAR(bars[static_cast<size_t>(x)], HeightOf(500), 2) << x;
    for (int x = 525; x < 1049; ++x)
        ASSERT_NEAR(bars[static_cast<size_t>(x)], HeightOf(800), 2) << x;
    EXPECT_TRUE(LabelsBetween(picture, 100, 500)) << "the side before the break is labelled";
    EXPECT_TRUE(LabelsBetween(picture, 530, 1000)) << "the side after the break is labelled";
}

// A recording without times (a listing) is drawn whole with record numbers; where its records
// fit the columns one to one the picture is the record view's, pixel for pixel.
TEST(RenderSpan, WithoutTimesRecordNumbersAndEvenColumns) {
    TTempDir dir;
    std::string listing;
    for (int i = 0; i < 3074; ++i)
        listing += "7\t0\t" + std::to_string(400 + (i / 1000) * 200) + "\t0\t0\t0\n";
    WriteFileBytes(dir / "run.txt", Ascii(listing));
    auto r = Render({"--all"}, dir / "run.txt", dir / "all.png");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.starts_with("records 0..3073 (3074 of 3074) in 769 of 1050 columns")) << r.Out;
    const std::vector<int> bars = NearestBars(QImage(QString::fromStdString((dir / "all.png").string())));
    EXPECT_NEAR(bars[200], HeightOf(400), 2);  // records 800..803
    EXPECT_NEAR(bars[251], HeightOf(600), 2);  // records 1004..1007
    EXPECT_NEAR(bars[768], HeightOf(1000), 2); // the last two records, 3072 and 3073
    EXPECT_EQ(bars[769], 0) << "no column beyond the records";

    std::string small;
    for (int i = 0; i < 1000; ++i)
        small += (i % 330 == 60 ? "244\t0\t" + std::to_string(i) + "\t0\t14680544\t0\n" : "") + "7\t" +
                 std::to_string(i % 2) + "\t" + std::to_string(600 - (i % 330 > 60 && i % 330 < 260) * 300) +
                 "\t0\t0\t0\n";
    WriteFileBytes(dir / "small.txt", Ascii(small));
    for (const std::string strips : {"1", "2"}) {
        const auto whole = RunQmxtool({"render", "--mode", "130", "--strips", strips, (dir / "small.txt").string(),
                                       "-o", (dir / "records.png").string()});
        const auto all = RunQmxtool({"render", "--mode", "130", "--strips", strips, "--all",
                                     (dir / "small.txt").string(), "-o", (dir / "all.png").string()});
        ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
        ASSERT_EQ(all.ExitCode, 0) << all.Err;
        EXPECT_TRUE(QImage(QString::fromStdString((dir / "records.png").string())) ==
                    QImage(QString::fromStdString((dir / "all.png").string())))
            << strips;
    }
}

TEST(RenderSpan, SpanOptionsAndWhatTheyDoNotGoWith) {
    TTempDir dir;
    WriteDay(dir / "day.Zip");
    const std::string in = (dir / "day.Zip").string(), out = (dir / "x.png").string();
    struct TCase {
        std::vector<std::string> Args;
        const char* Message;
    } cases[] = {
        {{"160", "--all", "--first", "10"}, "--first and --all do not go together"},
        {{"130", "--from", "06:00", "--time-shift", "3"}, "--time-shift and a time range do not go together"},
        {{"160", "--all", "--from", "06:00"}, "--all and --from, --to or --for do not go together"},
        {{"161", "--all"}, "--all goes with the time views"},
        {{"160", "--from", "25:00"}, "--from:"},
        {{"160", "--to", "07:00", "--for", "1h"}, "--to and --for do not go together"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"render", "--mode"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        args.insert(args.end(), {in, "-o", out});
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 2) << c.Message;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    }
    // A listing has no times to take a range of.
    WriteFileBytes(dir / "list.txt", Ascii("7\t0\t600\t0\t0\t0\n"));
    const auto listing = RunQmxtool({"render", "--mode", "160", "--from", "06:00", (dir / "list.txt").string(), "-o", out});
    EXPECT_EQ(listing.ExitCode, 1);
    EXPECT_NE(listing.Err.find("list.txt is a listing, which has no times"), std::string::npos) << listing.Err;
    EXPECT_FALSE(fs::exists(out));
}

std::string Drain(TPty& Terminal) {
    std::string got;
    pollfd p{Terminal.Master(), POLLIN, 0};
    char block[4096];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(Terminal.Master(), block, sizeof block);
        if (n <= 0) break;
        got.append(block, static_cast<size_t>(n));
    }
    return got;
}

// A long render shows its progress on a terminal, cleared before the summary; -q and a standard
// error that is no terminal leave it out.
TEST(RenderSpan, ProgressOnATerminalOnly) {
    TTempDir dir;
    WriteDay(dir / "day.Zip");
    auto render = [&](const std::string& Options, bool Terminal) {
        TPty terminal;
        const std::string err = Terminal ? terminal.SlavePath() : (dir / "err").string();
        TBackgroundProcess run("/bin/sh", {"-c", "exec " + std::string(QMXTOOL_PATH) + " render --mode 160 --all " +
                                                     Options + " -o " + (dir / "day.png").string() + " " +
                                                     (dir / "day.Zip").string() + " 2>" + err});
        EXPECT_EQ(run.Wait(), 0);
        return Terminal ? Drain(terminal) : ReadFileBytes(dir / "err");
    };
    const std::string shown = render("", true);
    EXPECT_NE(shown.find("\r\033[Kdrawing 24 pieces as one stream, "), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the line is cleared at the end";
    EXPECT_EQ(render("-q", true), "");
    EXPECT_EQ(render("", false), "");
}

} // namespace
