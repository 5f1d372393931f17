// Breaks in a browsed recording: a pause or reconnect between segments or inside one, and a
// piece that cannot be read, each end the stream in the loaded block and show in the overview.

#include "TestSupport.h"

#include "files/record/LogFile.h"
#include "files/time/TimeSideFile.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingOverview.h"
#include "files/timeline/TimelineLoader.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStartMs = 1781512200000;

TBytes Readings(int Count) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const TBytes f = Frame3(300 + (i * 7) % 400);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

TTimelineBlock LoadAll(const TRecording& Recording) {
    TTimelineLoader loader;
    loader.Start(Recording, 0, static_cast<int>(Recording.Pieces().size()) - 1, 30000);
    EXPECT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
    TTimelineBlock block;
    EXPECT_TRUE(loader.Take(block));
    return block;
}

struct TPauseCase {
    const char* Name;
    size_t BreakAt; // bytes recorded before the recorder marks the break (segments of 1000 bytes)
    int64_t PauseMs;
    const char* Reason;
};

TEST(TimelineBreaks, APauseOrReconnectBetweenOrInsideSegments) {
    const TPauseCase cases[] = {
        {"a pause where a segment ends", 4000, 3000, "3.0 s without data"},
        {"a pause inside a segment", 4400, 3000, "3.0 s without data"},
        {"a reconnect inside a segment", 4400, 0, "the recorder marked a reconnect or a pause"},
    };
    const TBytes stream = Readings(3000);
    for (const TPauseCase& c : cases) {
        TTempDir dir;
        {
            TLogFile log((dir / "r.Zip").string(), 1, 1000, 5, {});
            size_t at = 0;
            // One byte a millisecond, 8 at a time, each write timed by its last byte; the pause
            // after the break.
            log.SetWallClock(
                [&] { return kStartMs + static_cast<int64_t>(at) + (at > c.BreakAt ? c.PauseMs : 0); });
            while (at < stream.size()) {
                if (at == c.BreakAt) log.MarkBreak();
                const size_t n = std::min<size_t>(8, stream.size() - at);
                at += n;
                ASSERT_TRUE(log.Write(stream.data() + at - n, static_cast<uint32_t>(n)));
            }
            log.Close();
        }
        TRecording recording;
        ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string())) << recording.ErrorText();

        const TTimelineBlock block = LoadAll(recording);
        EXPECT_EQ(block.Error, "") << c.Name;
        ASSERT_EQ(block.Breaks.size(), 1u) << c.Name;
        const int after = block.Breaks[0];
        // The first record after the break is the first whose frame starts past its byte.
        EXPECT_GE(block.TimeOf(after) - block.TimeOf(after - 1), c.PauseMs) << c.Name;
        EXPECT_LE(block.TimeOf(after - 1), kStartMs + static_cast<int64_t>(c.BreakAt)) << c.Name;
        EXPECT_GT(block.TimeOf(after), kStartMs + static_cast<int64_t>(c.BreakAt) + c.PauseMs) << c.Name;

        TRecordingOverview overview;
        overview.Build(recording);
        ASSERT_EQ(overview.Gaps().size(), 1u) << c.Name;
        const TOverviewGap& gap = overview.Gaps()[0];
        // From the time of the last write before the break to that of the first after it.
        EXPECT_EQ(gap.FromMs, kStartMs + static_cast<int64_t>(c.BreakAt)) << c.Name;
        EXPECT_EQ(gap.ToMs, kStartMs + static_cast<int64_t>(c.BreakAt) + 8 + c.PauseMs) << c.Name;
        EXPECT_EQ(gap.Reason, c.Reason) << c.Name;
    }
}

// A segment that went away after the recording was opened (a disk pulled, a file moved): its
// records are left out, the error names it, and the stream breaks where it was.
TEST(TimelineBreaks, AnUnreadablePieceBreaksTheStream) {
    TTempDir dir;
    const TBytes stream = Readings(2000); // 6000 bytes: six segments of 1000
    for (int s = 0; s < 6; ++s) {
        char name[16];
        std::snprintf(name, sizeof name, "r.%03d", s);
        const size_t from = static_cast<size_t>(s) * 1000, to = from + 1000;
        WriteFileBytes(dir / name, TBytes(stream.begin() + static_cast<long>(from),
                                          stream.begin() + static_cast<long>(to)));
        TTimeSideFile side;
        ASSERT_TRUE(side.Create(TTimeSideFile::PathFor((dir / name).string())));
        side.Append({0, kStartMs + static_cast<int64_t>(from)});
        side.Append({999, kStartMs + static_cast<int64_t>(to) - 1});
    }
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.000").string())) << recording.ErrorText();
    ASSERT_EQ(recording.Pieces().size(), 6u);
    for (const TRecordingPiece& p : recording.Pieces())
        ASSERT_FALSE(p.GapBefore) << p.GapReason;
    fs::remove(dir / "r.002");

    const TTimelineBlock block = LoadAll(recording);
    EXPECT_NE(block.Error.find("r.002"), std::string::npos) << block.Error;
    ASSERT_EQ(block.Breaks.size(), 1u);
    const int after = block.Breaks[0];
    EXPECT_LT(block.TimeOf(after - 1), kStartMs + 2000);
    EXPECT_GE(block.TimeOf(after), kStartMs + 3000);
    // Nothing of the missing piece, everything of the others but the frames cut at its edges.
    for (int i = 0; i < block.Count; ++i) {
        const int64_t t = block.TimeOf(i);
        ASSERT_TRUE(t < kStartMs + 2000 || t >= kStartMs + 3000) << i;
    }
    EXPECT_GE(block.Count, 2000 - 334 - 2);
}

} // namespace
