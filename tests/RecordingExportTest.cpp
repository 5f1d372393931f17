// Exports of a recording decoded again from its files: the whole recording equals what
// `qmxtool decode` writes for it, a stretch is exactly the records the window held there (across
// an entry boundary), and a cancelled or failed export leaves no file behind.

#include "TestSupport.h"

#include "files/export/RecordingExport.h"
#include "files/record/LogFile.h"
#include "files/timeline/Recording.h"
#include "files/timeline/TimelineLoader.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStartMs = 1781512200000; // 2026-06-15 08:30 UTC

// Frames whose distance climbs through each entry, with a vehicle record now and then.
TBytes SensorStream(size_t Bytes) {
    TBytes out;
    for (int i = 0; out.size() < Bytes; ++i) {
        const TBytes frame = i % 997 == 500 ? Ascii("#CARTF0," + std::to_string(i) + ",2,3,4\r\n")
                                            : Frame3(300 + i % 1500, i % 2);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    out.resize(Bytes);
    return out;
}

// A recording of Entries entries of Segment bytes, one byte a millisecond, in 60-byte writes.
void Record(const fs::path& Base, int Entries, size_t Segment) {
    const TBytes stream = SensorStream(static_cast<size_t>(Entries) * Segment);
    TLogFile log(Base.string(), 1, Segment, 5, {});
    size_t at = 0;
    log.SetWallClock([&] { return kStartMs + static_cast<int64_t>(at); });
    for (; at < stream.size(); at += 60)
        ASSERT_TRUE(log.Write(stream.data() + at, std::min<size_t>(60, stream.size() - at)));
    log.Close();
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RecordingExportTest : public testing::Test {
protected:
    static constexpr int kEntries = 10; // more than the three the window holds
    static constexpr size_t kSegment = 6000;

    void SetUp() override {
        Record(Dir / "road.Zip", kEntries, kSegment);
        ASSERT_TRUE(Rec.OpenRecording((Dir / "road.Zip").string()));
        ASSERT_EQ(Rec.Pieces().size(), static_cast<size_t>(kEntries));
    }

    TExportJob Job(const std::string& Name, TExportJob::TForm Form) const {
        TExportJob job;
        job.Recording = Rec;
        job.Path = (Dir / Name).string();
        job.Form = Form;
        return job;
    }

    static TExportResult Run(const TExportJob& Job) {
        std::atomic<bool> stop{false};
        std::atomic<int> progress{0};
        return ExportRecording(Job, stop, progress);
    }

    // The records pieces First..Last decode to, as the window loads them (Window records at most
    // around Aim when Window is not 0).
    TTimelineBlock Load(int First, int Last, const TWindowAim& Aim = {}, int Window = 0) const {
        TTimelineLoader loader;
        loader.Start(Rec, First, Last, 30000, Aim, Window);
        EXPECT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
        TTimelineBlock block;
        loader.Take(block);
        return block;
    }

    TTempDir Dir;
    TRecording Rec;
};

TEST_F(RecordingExportTest, TheWholeRecordingEqualsQmxtoolDecode) {
    struct TCase {
        const char* Name;
        TExportJob::TForm Form;
        std::vector<std::string> Options;
    };
    const TCase cases[] = {
        {"whole.txt", TExportJob::TForm::Text, {}},
        {"whole.csv", TExportJob::TForm::Csv, {"--format", "csv"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TExportResult result = Run(Job(c.Name, c.Form));
        ASSERT_TRUE(result.Ok) << result.Error;
        const fs::path expected = Dir / (std::string("tool-") + c.Name);
        std::vector<std::string> args{"decode", "-q"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.insert(args.end(), {"-o", expected.string(), (Dir / "road.Zip").string()});
        const TProcessResult tool = RunQmxtool(args);
        ASSERT_EQ(tool.ExitCode, 0) << tool.Err;
        const std::string written = ReadFileBytes(Dir / c.Name);
        EXPECT_EQ(written, ReadFileBytes(expected));
        EXPECT_GT(written.size(), kEntries * kSegment); // every entry, not the three held
        EXPECT_FALSE(fs::exists(PartialExportName((Dir / c.Name).string())));
    }
}

// A stretch of the span the window holds around entry 5, crossing the boundary into entry 6:
// exactly the records held there, in both forms, whether the window holds the span's whole
// pieces or only the records around the boundary (entry 5's start is then before the window).
TEST_F(RecordingExportTest, AStretchIsTheRecordsTheWindowHeld) {
    const TTimelineBlock all = Load(0, kEntries - 1);
    ASSERT_TRUE(Run(Job("all.csv", TExportJob::TForm::Csv)).Ok);
    const std::vector<std::string> whole = Lines(ReadFileBytes(Dir / "all.csv"));
    struct TCase {
        const char* Name;
        int Window;
    };
    for (const TCase& c : {TCase{"whole pieces", 0}, TCase{"a window around the boundary", 1600}}) {
        SCOPED_TRACE(c.Name);
        const TTimelineBlock span = Load(4, 6, {TWindowAim::PieceStart, 5 + (c.Window > 0)}, c.Window);
        ASSERT_EQ(span.Skipped > 0, c.Window > 0);
        const int boundary = span.StartOf(6);
        const int first = boundary - 700, last = boundary + 450;
        ASSERT_GE(first, 0);
        TExportJob job = Job("stretch.csv", TExportJob::TForm::Csv);
        job.DecodeFrom = span.First;
        job.From = {span.PieceOf(first), first - span.StartOf(span.PieceOf(first))};
        job.To = {span.PieceOf(last), last - span.StartOf(span.PieceOf(last))};
        ASSERT_EQ(job.From.Piece, 5);
        ASSERT_EQ(job.To.Piece, 6);
        const TExportResult csv = Run(job);
        ASSERT_TRUE(csv.Ok) << csv.Error;
        EXPECT_EQ(csv.Records, last - first + 1);

        const std::vector<std::string> stretch = Lines(ReadFileBytes(Dir / "stretch.csv"));
        ASSERT_EQ(stretch.size(), static_cast<size_t>(last - first + 2));
        EXPECT_EQ(stretch[0], whole[0]); // the header
        const int wholeFirst = all.StartOf(5) + static_cast<int>(job.From.Offset);
        for (int i = 0; i <= last - first; ++i)
            ASSERT_EQ(stretch[static_cast<size_t>(i + 1)], whole[static_cast<size_t>(wholeFirst + i + 1)]) << i;

        job.Form = TExportJob::TForm::Text;
        job.Path = (Dir / "stretch.txt").string();
        const TExportResult text = Run(job);
        ASSERT_TRUE(text.Ok) << text.Error;
        const std::string distances = ReadFileBytes(Dir / "stretch.txt");
        std::string expected;
        for (int i = first; i <= last; ++i)
            expected += std::to_string(span.Nodes.Nodes()[i].Distance) + "\r\n";
        EXPECT_TRUE(distances.ends_with(expected));
        EXPECT_NE(distances.find("1151"), std::string::npos); // the count line: 1,151 records
    }
}

// Cancelled half-way, a failed export, a stretch not in the recording: no file of it is left
// and a file that was there before is as it was.
TEST_F(RecordingExportTest, NothingIsLeftOfAnExportThatDidNotFinish) {
    Record(Dir / "big.Zip", 10, 512 * 1024);
    TRecording big;
    ASSERT_TRUE(big.OpenRecording((Dir / "big.Zip").string()));
    TExportJob job = Job("big.csv", TExportJob::TForm::Csv);
    job.Recording = big;
    const std::string before = "an older export\n";
    {
        std::ofstream(job.Path) << before;
    }
    const std::string partial = PartialExportName(job.Path);
    std::atomic<bool> stop{false};
    std::atomic<int> progress{0};
    std::thread watcher([&] { // stops the export once its file holds data
        WaitUntil([&] {
            std::error_code ec;
            return fs::file_size(partial, ec) > 0 && !ec;
        }, 60000);
        stop = true;
    });
    const TExportResult cancelled = ExportRecording(job, stop, progress);
    watcher.join();
    EXPECT_FALSE(cancelled.Ok);
    EXPECT_TRUE(cancelled.Error.empty()) << cancelled.Error;
    EXPECT_GT(progress.load(), 0);
    EXPECT_LT(progress.load(), 1000);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(ReadFileBytes(job.Path), before);

    // The worker's form: cancelled at once, nothing written.
    TRecordingExport exporter;
    exporter.Start(job);
    exporter.Cancel();
    EXPECT_FALSE(exporter.Running());
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(ReadFileBytes(job.Path), before);
    // And to the end: the older file replaced.
    exporter.Start(Job("small.csv", TExportJob::TForm::Csv));
    ASSERT_TRUE(WaitUntil([&] { return exporter.Finished(); }, 60000));
    EXPECT_EQ(exporter.Progress(), 1000);
    const TExportResult done = exporter.Take();
    EXPECT_TRUE(done.Ok) << done.Error;
    EXPECT_GT(done.Records, 0);

    struct TCase {
        const char* Name;
        std::function<void(TExportJob&)> Spoil;
        const char* Reason;
    };
    const TCase failures[] = {
        {"a folder that is not there", [&](TExportJob& J) { J.Path = (Dir / "missing" / "x.csv").string(); }, "missing"},
        {"one of the recording's own files", [&](TExportJob& J) { J.Path = (Dir / "road.Zip").string(); }, "road.Zip"},
        {"a stretch past the recording's end",
         [&](TExportJob& J) {
             J.DecodeFrom = 8;
             J.From = {9, 0};
             J.To = {9, 1000000};
         },
         "not found"},
    };
    for (const TCase& c : failures) {
        SCOPED_TRACE(c.Name);
        TExportJob failing = Job("failing.csv", TExportJob::TForm::Csv);
        c.Spoil(failing);
        const TExportResult result = Run(failing);
        EXPECT_FALSE(result.Ok);
        EXPECT_NE(result.Error.find(c.Reason), std::string::npos) << result.Error;
        EXPECT_FALSE(fs::exists(PartialExportName(failing.Path)));
        EXPECT_FALSE(fs::exists(Dir / "failing.csv"));
    }
    EXPECT_GT(fs::file_size(Dir / "road.Zip"), 0u);
}

} // namespace
