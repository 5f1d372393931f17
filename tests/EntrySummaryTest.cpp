// The per-second summary packed with each entry: it round-trips, widens its stretches to fit,
// is written by the recorder beside the time index, and archives without it still open.

#include "TestSupport.h"

#include "files/archive/EntrySummary.h"
#include "files/record/LogFile.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingStream.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kStartMs = 1781512200000;

TLaserNode Reading(int Distance) {
    TLaserNode n{};
    n.Kind = 7;
    n.Distance = Distance;
    return n;
}

TLaserNode Vehicle() {
    TLaserNode n{};
    n.Kind = 240;
    n.Distance = 12;
    return n;
}

} // namespace

TEST(EntrySummary, CountsPerSecondAndRoundTrips) {
    const std::vector<TLaserNode> nodes = {Reading(500), Reading(0), Reading(320), Vehicle(), Reading(700),
                                           Reading(0), Reading(410)};
    const std::vector<int64_t> times = {kStartMs + 10, kStartMs + 20, kStartMs + 999, kStartMs + 1000,
                                        kStartMs + 1500, kStartMs + 3000, kNoTime};
    TEntrySummary summary;
    summary.Add(nodes.data(), static_cast<int>(nodes.size()), times.data());
    const std::vector<TSummaryStretch> expected = {
        {kStartMs, 3, 1, 0, 320, 500},
        {kStartMs + 1000, 1, 0, 1, 700, 700},
        {kStartMs + 3000, 1, 1, 0, 0, 0}, // only a reading without echo: no range
    };
    EXPECT_EQ(summary.Stretches(), expected);
    const std::vector<uint8_t> packed = summary.Pack();
    TEntrySummary back;
    ASSERT_TRUE(back.Unpack(packed.data(), packed.size()));
    EXPECT_EQ(back.Stretches(), expected);
    EXPECT_EQ(back.WidthMs(), 1000);

    // Cut or changed data is no summary.
    for (size_t cut = 0; cut + 1 < packed.size(); ++cut)
        EXPECT_FALSE(back.Unpack(packed.data(), cut)) << cut;
    std::vector<uint8_t> wrong = packed;
    wrong[0] = 'X';
    EXPECT_FALSE(back.Unpack(wrong.data(), wrong.size()));
}

// A segment that spans hours of a slow line: its seconds do not fit, so wider stretches carry the
// same totals, lowest and highest reading.
TEST(EntrySummary, WidensToFitAndKeepsTheTotals) {
    TEntrySummary summary;
    std::vector<TLaserNode> nodes;
    std::vector<int64_t> times;
    for (int s = 0; s < 20000; ++s) {
        nodes.push_back(Reading(100 + s % 977));
        times.push_back(kStartMs + 1000 * static_cast<int64_t>(s));
    }
    summary.Add(nodes.data(), static_cast<int>(nodes.size()), times.data());
    const std::vector<uint8_t> packed = summary.Pack(4096);
    ASSERT_LE(packed.size(), 4096u);
    TEntrySummary back;
    ASSERT_TRUE(back.Unpack(packed.data(), packed.size()));
    EXPECT_GT(back.WidthMs(), 1000);
    EXPECT_EQ(back.Readings(), 20000u);
    int32_t low = INT32_MAX, high = 0;
    for (const TSummaryStretch& s : back.Stretches()) {
        low = std::min(low, s.Min);
        high = std::max(high, s.Max);
        EXPECT_EQ(s.StartMs % back.WidthMs(), 0);
    }
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 1076);
}

// The recorder stores the summary with each entry; it agrees with decoding the entry. An archive
// written without summaries (older versions) opens, its pieces simply without one.
TEST(EntrySummary, WrittenByTheRecorderAndOptionalWhenReading) {
    TTempDir dir;
    const TBytes stream = Concat({FrameRun(3000, 400, 90), Ascii("#CARTF0,1,2,3,4\r\n"), FrameRun(2000, 800, 3)});
    {
        TLogFile log((dir / "s.Zip").string(), 1, 6000, 2, {});
        int64_t now = kStartMs;
        log.SetWallClock([&] { return now; });
        for (size_t at = 0; at < stream.size(); at += 500, now += 300)
            ASSERT_TRUE(log.Write(stream.data() + at, static_cast<uint32_t>(std::min<size_t>(500, stream.size() - at))));
        log.Close();
    }
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "s.Zip").string())) << recording.ErrorText();
    ASSERT_GE(recording.Pieces().size(), 2u);
    uint64_t vehicles = 0;
    TPieceStream decoder;
    for (const TRecordingPiece& piece : recording.Pieces()) {
        ASSERT_FALSE(piece.Summary.Empty()) << piece.Label();
        vehicles += piece.Summary.Vehicles();
        // An entry's summary counts what the entry holds whole: the entry decoded on its own.
        uint64_t records = 0;
        ASSERT_TRUE(decoder.Decode(piece.AsPiece(), 30000, [&](const TLaserNode*, int Count, const int64_t*) {
            records += static_cast<uint64_t>(Count);
            return true;
        }));
        EXPECT_EQ(piece.Summary.Readings() + piece.Summary.Vehicles(), records) << piece.Label();
    }
    EXPECT_EQ(vehicles, 1u);

    WriteZip(dir / "old.Zip", {{"old.000", FrameRun(10, 300)}, {"old.001", FrameRun(5, 300)}});
    ASSERT_TRUE(recording.OpenRecording((dir / "old.Zip").string())) << recording.ErrorText();
    ASSERT_EQ(recording.Pieces().size(), 2u);
    EXPECT_TRUE(recording.Pieces()[0].Summary.Empty());
    const auto info = RunQmxtool({"info", (dir / "old.Zip").string()});
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_NE(info.Out.find("15 records"), std::string::npos) << info.Out;
}
