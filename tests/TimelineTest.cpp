// A recording browsed as one timeline: spans of pieces decoded in the background exactly as the
// whole recording decodes, records found again across spans, the overview from the recorder's
// summaries and from summaries made afresh, and the moment typed to go to.

#include "TestSupport.h"

#include "files/timeline/GoToTime.h"
#include "files/record/LogFile.h"
#include "files/timeline/Recording.h"
#include "files/timeline/PieceReader.h"
#include "files/timeline/RecordingOverview.h"
#include "files/time/TimeSideFile.h"
#include "files/timeline/TimelineLoader.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStartMs = 1781512200000; // 2026-06-15 08:30 UTC

// Sensor frames whose distance wanders, with a vehicle text record now and then.
TBytes SensorStream(int Units) {
    TBytes out;
    for (int i = 0; i < Units; ++i) {
        const TBytes frame = i % 97 == 50 ? Ascii("#CARTF0," + std::to_string(100 + i) + ",2,3,4\r\n")
                                          : Frame3(300 + (i * 7) % 400, i % 2);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Records Stream with the recorder in segments of SegmentBytes written 8 bytes at a time (so
// frames are cut at every position), BytesPerMs bytes a millisecond; after PauseAt bytes (a
// multiple of the segment size: the segment ends there) a pause of PauseMs.
fs::path Record(const TTempDir& Dir, const TBytes& Stream, int SegmentBytes, size_t PauseAt = 0, int64_t PauseMs = 0,
                int BytesPerMs = 1) {
    const fs::path archive = Dir / "r.Zip";
    TLogFile log(archive.string(), 1, SegmentBytes, 5, {});
    size_t at = 0;
    log.SetWallClock([&] {
        return kStartMs + static_cast<int64_t>(at) / BytesPerMs + (PauseAt && at > PauseAt ? PauseMs : 0);
    });
    while (at < Stream.size()) {
        const size_t n = std::min<size_t>(8, Stream.size() - at);
        if (PauseAt && at == PauseAt) log.MarkBreak();
        at += n;
        EXPECT_TRUE(log.Write(Stream.data() + at - n, static_cast<uint32_t>(n)));
    }
    log.Close();
    return archive;
}

TTimelineBlock Load(const TRecording& Recording, int First, int Last) {
    TTimelineLoader loader;
    loader.Start(Recording, First, Last, 30000);
    EXPECT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
    TTimelineBlock block;
    EXPECT_TRUE(loader.Take(block));
    EXPECT_EQ(block.Error, "");
    return block;
}

bool SameRecord(const TLaserNode& A, const TLaserNode& B) {
    return A.Kind == B.Kind && A.Distance == B.Distance && (A.Kind >= 128 || A.LaserNo == B.LaserNo);
}

// Window, loaded around the record Centre of the whole recording (held at CentreAt; -1: its last
// record) from span First..Last, holds the whole recording's records there exactly: the same
// records, times, pieces and breaks, and records found again by their place in both.
void ExpectWindowOfWhole(const TTimelineBlock& window, const TTimelineBlock& whole, int first, int last, int Window,
                         int Centre, int CentreAt, bool AtEnd) {
    // At the end, what was decoded since the last records were dropped: half a window or more.
    if (CentreAt >= 0) {
        ASSERT_EQ(window.Count, Window);
    }
    ASSERT_LE(window.Count, Window);
    ASSERT_GE(window.Count, Window / 2);
    const int centreAt = CentreAt >= 0 ? CentreAt : window.Count - 1;
    EXPECT_LE(window.Nodes.Capacity(), Window);
    EXPECT_TRUE(std::is_sorted(window.PieceStarts.begin(), window.PieceStarts.end()));
    EXPECT_EQ(window.Skipped > 0, centreAt > 0);
    EXPECT_EQ(window.CutEnd, !AtEnd);
    // Records map onto the whole recording through a piece whose start both count alike:
    // not the span's first unless it is the recording's (it may begin with a cut frame).
    int anchor = window.PieceOf(window.Count / 2);
    if (anchor == first && first > 0) ++anchor;
    const int shift = whole.StartOf(anchor) - window.StartOf(anchor);
    EXPECT_EQ(centreAt + shift, Centre);
    for (int i = 0; i < window.Count; ++i) {
        ASSERT_TRUE(SameRecord(window.Nodes.Nodes()[i], whole.Nodes.Nodes()[i + shift])) << i;
        ASSERT_EQ(window.TimeOf(i), whole.TimeOf(i + shift)) << i;
        ASSERT_EQ(window.PieceOf(i), whole.PieceOf(i + shift)) << i;
    }
    std::vector<int> breaks;
    for (const int b : whole.Breaks)
        if (b - shift > 0 && b - shift < window.Count) breaks.push_back(b - shift);
    EXPECT_EQ(window.Breaks, breaks);
    for (int piece = first; piece <= last; ++piece) {
        const int start = whole.StartOf(piece) - shift;
        const bool inside = start >= 0 && start < window.Count;
        EXPECT_EQ(window.HoldsStartOf(piece), inside) << piece;
        if (inside) {
            EXPECT_EQ(window.StartOf(piece), start) << piece;
        }
    }
    int secondMs = 1; // the first record of the window's second millisecond
    while (secondMs < window.Count && window.TimeOf(secondMs) == window.TimeOf(0))
        ++secondMs;
    for (int k : {secondMs, secondMs + 1, centreAt, window.Count - 1}) // many records share a millisecond
        EXPECT_EQ(FindPlace(whole, PlaceOf(window, k)), k + shift) << k;
    // A millisecond cut by the window's start cannot be counted: not found, never misplaced.
    const int firstFound = FindPlace(whole, PlaceOf(window, 0));
    EXPECT_TRUE(firstFound == shift || (firstFound == -1 && window.Skipped > 0)) << firstFound;
    for (int k = 0; k < secondMs; ++k) {
        const int found = FindPlace(window, PlaceOf(whole, shift + k));
        EXPECT_TRUE(found == k || (found == -1 && window.Skipped > 0)) << k << " found at " << found;
    }
    EXPECT_EQ(FindPlace(window, PlaceOf(whole, shift + centreAt)), centreAt);
}

} // namespace

// A span of three pieces around any piece holds the middle piece's records exactly as the whole
// recording does, with the same times, and a record is found again by its place in both.
TEST(TimelineLoader, SpansDecodeAsTheWholeRecording) {
    TTempDir dir;
    const TBytes stream = SensorStream(9000);
    Record(dir, stream, 240);
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string())) << recording.ErrorText();
    const int pieces = static_cast<int>(recording.Pieces().size());
    ASSERT_GT(pieces, 100); // two archives of the ring
    const TTimelineBlock whole = Load(recording, 0, pieces - 1);
    ASSERT_EQ(whole.PieceStarts.size(), static_cast<size_t>(pieces));
    EXPECT_EQ(whole.PieceStarts.front(), 0);
    EXPECT_TRUE(std::is_sorted(whole.PieceStarts.begin(), whole.PieceStarts.end()));
    EXPECT_TRUE(whole.Breaks.empty());
    for (int piece : {1, 57, 99, 100, 101, pieces - 2}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        int first = 0, last = 0;
        TTimelineLoader::SpanAround(piece, pieces, first, last);
        EXPECT_EQ(first, piece - 1);
        EXPECT_EQ(last, piece + 1);
        const TTimelineBlock span = Load(recording, first, last);
        EXPECT_EQ(span.First, first);
        const int from = span.StartOf(piece), to = span.StartOf(piece + 1);
        const int wholeFrom = whole.StartOf(piece);
        ASSERT_EQ(to - from, whole.StartOf(piece + 1) - wholeFrom);
        ASSERT_GT(to - from, 50);
        for (int i = 0; i < to - from; ++i) {
            ASSERT_TRUE(SameRecord(span.Nodes.Nodes()[from + i], whole.Nodes.Nodes()[wholeFrom + i])) << i;
            ASSERT_EQ(span.TimeOf(from + i), whole.TimeOf(wholeFrom + i)) << i;
        }
        EXPECT_EQ(span.PieceOf(from), piece);
        EXPECT_EQ(span.PieceOf(from - 1), piece - 1);
        EXPECT_EQ(span.PieceOf(to), piece + 1);
        for (int k : {from, from + 1, (from + to) / 2, to - 1}) // many records share a millisecond
            EXPECT_EQ(FindPlace(whole, PlaceOf(span, k)), wholeFrom + k - from) << k;
        EXPECT_EQ(span.IndexAtTime(whole.TimeOf(wholeFrom)), span.IndexAtTime(span.TimeOf(from)));
    }
    EXPECT_EQ(FindPlace(whole, TRecordPlace{kStartMs - 5000, 0}), -1);
}

// A window of a span keeps only the records around its aim (a piece's start, a record inside a
// piece, a moment, the end), exactly as the whole recording decodes them: the same records, the
// same times, pieces and breaks where the whole recording has them, never more records than asked.
TEST(TimelineLoader, AWindowKeepsTheRecordsAroundItsAim) {
    TTempDir dir;
    // Entries of about 1,000 records, ten records a millisecond; a 4 s pause after entry 14.
    Record(dir, SensorStream(31000), 3000, 15 * 3000, 4000, 30);
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string())) << recording.ErrorText();
    const int pieces = static_cast<int>(recording.Pieces().size());
    ASSERT_GT(pieces, 25);
    const TTimelineBlock whole = Load(recording, 0, pieces - 1);
    ASSERT_EQ(whole.Breaks.size(), 1u);
    ASSERT_GT(whole.StartOf(11) - whole.StartOf(10), 900);
    constexpr int kWindow = 600;

    struct TCase {
        const char* Name;
        TWindowAim Aim;
        int Centre;   // the record aimed at, in the whole recording
        int CentreAt; // where the window holds it; -1: its last record
    };
    const int64_t midEntry20 = whole.TimeOf(whole.StartOf(20) + 500);
    const int afterPause = whole.Breaks[0];
    const int pausePiece = whole.PieceOf(afterPause);
    const TCase cases[] = {
        {"a piece's start", {TWindowAim::PieceStart, 10}, whole.StartOf(10), kWindow / 2},
        {"a record deep in a piece", {TWindowAim::PieceRecord, 10, 700}, whole.StartOf(10) + 700, kWindow / 2},
        {"a record near a piece's start", {TWindowAim::PieceRecord, 10, 40}, whole.StartOf(10) + 40, kWindow / 2},
        {"a moment", {TWindowAim::Time, 20, 0, midEntry20}, whole.IndexAtTime(midEntry20), kWindow / 2},
        {"the first record after a pause", {TWindowAim::Time, 15, 0, whole.TimeOf(afterPause) - 1}, afterPause, kWindow / 2},
        {"a window that begins with the first record after a pause",
         {TWindowAim::PieceRecord, pausePiece, afterPause - whole.StartOf(pausePiece) + kWindow / 2},
         afterPause + kWindow / 2, kWindow / 2},
        {"the recording's start", {TWindowAim::PieceStart, 0}, 0, 0},
        {"the recording's end", {TWindowAim::End, pieces - 1}, whole.Count - 1, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int first = 0, last = 0;
        TTimelineLoader::SpanAround(c.Aim.Piece, pieces, first, last);
        TTimelineLoader loader;
        loader.Start(recording, first, last, 30000, c.Aim, kWindow);
        ASSERT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
        TTimelineBlock window;
        ASSERT_TRUE(loader.Take(window));
        ASSERT_EQ(window.Error, "");
        ExpectWindowOfWhole(window, whole, first, last, kWindow, c.Centre, c.CentreAt, c.Aim.Kind == TWindowAim::End);
    }
}

// A window that begins inside the entry aimed at is decoded from the end of the entry before
// it, read but not decoded before its last blocks, and holds exactly what the whole recording
// decodes there: with a frame and a vehicle line cut by the entry boundary, a break inside the
// bytes passed over, a break inside the end decoded, and a pause where the entry begins.
TEST(TimelineLoader, AWindowInsideAnEntryIsInStepWithTheWholeRecording) {
    TTempDir dir;
    constexpr size_t kEntry = 600000; // bytes an entry: 2.3 read blocks, about 190,000 records
    TBytes stream;
    for (int i = 0; stream.size() < 5 * kEntry + 100000; ++i) {
        // A vehicle line across the boundary of entries 1 and 2, others now and then.
        const bool across = stream.size() < 2 * kEntry && stream.size() + 12 > 2 * kEntry;
        TBytes frame = across || i % 997 == 500 ? Ascii("#CARTF0," + std::to_string(100 + i) + ",2,3,4\r\n")
                                                : Frame3(300 + (i * 7) % 400, i % 2);
        // Where a boundary leaves an entry beginning with a frame's last two bytes, they read as a
        // two-byte frame to a decoder that is not in step.
        for (int d = 300; stream.size() + 1 == kEntry || stream.size() + 1 == 3 * kEntry; ++d) {
            frame = Frame3(d, 0);
            TLaserNode node{};
            if (TLaserDecode::DecodeFrame2(&node, frame.data() + 1, 30000)) break;
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const size_t breaks[] = {kEntry + 100000, 3 * kEntry - 40000, 4 * kEntry}; // passed over, decoded, at a start
    {
        TLogFile log((dir / "r.Zip").string(), 1, static_cast<int>(kEntry), 20, {});
        size_t at = 0;
        int64_t pause = 0;
        log.SetWallClock([&] { return kStartMs + static_cast<int64_t>(at) / 30 + pause; });
        while (at < stream.size()) {
            if (std::find(std::begin(breaks), std::end(breaks), at) != std::end(breaks)) {
                log.MarkBreak();
                pause += 3000;
            }
            const size_t n = std::min<size_t>(8, stream.size() - at);
            at += n;
            ASSERT_TRUE(log.Write(stream.data() + at - n, static_cast<uint32_t>(n)));
        }
        log.Close();
    }
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string())) << recording.ErrorText();
    const int pieces = static_cast<int>(recording.Pieces().size());
    ASSERT_EQ(pieces, 6);
    ASSERT_TRUE(recording.Pieces()[4].GapBefore);
    const TTimelineBlock whole = Load(recording, 0, pieces - 1);
    ASSERT_EQ(whole.Breaks.size(), 3u);
    constexpr int kWindow = 100000;

    struct TCase {
        const char* Name;
        int Piece;
        int Record; // records after the piece's first, more than half a window
    };
    const TCase cases[] = {
        {"past a cut vehicle line and a break passed over", 2, kWindow / 2 + 1},
        {"deep in an entry", 2, 150000},
        {"past a break in the end decoded", 3, 70000},
        {"past a pause where the entry begins", 4, 60000},
        {"reaching into the next entry", 1, 170000},
        {"inside the recording's first entry", 0, 60000},
        {"deeper inside the recording's first entry", 0, 150000},
    };
    // Each load with a loader of its own, then all with one loader, which begins a later load of
    // the same entry where an earlier one found the records before a place counted.
    TTimelineLoader shared;
    int resumed = 0;
    for (const bool reused : {false, true})
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (reused ? ", one loader" : ""));
        int first = 0, last = 0;
        TTimelineLoader::SpanAround(c.Piece, pieces, first, last);
        TTimelineLoader own;
        TTimelineLoader& loader = reused ? shared : own;
        loader.Start(recording, first, last, 30000, TWindowAim{TWindowAim::PieceRecord, c.Piece, c.Record}, kWindow);
        resumed += loader.ResumedAt() > 0;
        EXPECT_TRUE(reused || loader.ResumedAt() == 0);
        ASSERT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
        TTimelineBlock window;
        ASSERT_TRUE(loader.Take(window));
        ASSERT_EQ(window.Error, "");
        ExpectWindowOfWhole(window, whole, first, last, kWindow, whole.StartOf(c.Piece) + c.Record, kWindow / 2, false);
        // Nothing of the entry before is held, nor its start claimed.
        EXPECT_EQ(window.PieceOf(0), c.Piece + (c.Record - kWindow / 2 >= whole.StartOf(c.Piece + 1) - whole.StartOf(c.Piece)));
        if (c.Piece > 0) {
            EXPECT_LT(window.StartOf(c.Piece - 1), 0);
        }
    }
    EXPECT_GE(resumed, 2); // in an entry after the first, and in the recording's first
}

// A pause the recorder marked breaks the stream: the block says where, and nothing is joined.
TEST(TimelineLoader, BreaksAreMarked) {
    TTempDir dir;
    const TBytes stream = SensorStream(1000);
    Record(dir, stream, 400, 1600, 4000);
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string()));
    const TTimelineBlock block = Load(recording, 0, static_cast<int>(recording.Pieces().size()) - 1);
    ASSERT_EQ(block.Breaks.size(), 1u);
    const int after = block.Breaks[0];
    EXPECT_GE(block.TimeOf(after) - block.TimeOf(after - 1), 4000);
}

// A load can be stopped and replaced at once; a new one replaces the one under way.
TEST(TimelineLoader, CancelAndReplace) {
    TTempDir dir;
    Record(dir, SensorStream(3000), 200);
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string()));
    TTimelineLoader loader;
    loader.Start(recording, 0, 10, 30000);
    loader.Cancel();
    EXPECT_FALSE(loader.Busy());
    TTimelineBlock block;
    EXPECT_FALSE(loader.Take(block));
    loader.Start(recording, 0, 10, 30000);
    loader.Start(recording, 20, 22, 30000);
    EXPECT_EQ(loader.LoadingFirst(), 20);
    ASSERT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
    EXPECT_EQ(loader.Progress(), 1000);
    ASSERT_TRUE(loader.Take(block));
    EXPECT_EQ(block.First, 20);
    EXPECT_EQ(block.Last, 22);
    EXPECT_FALSE(loader.Busy());
    loader.Start(recording, 30, 31, 30000); // the loader frees the buffers handed back
    ASSERT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
    ASSERT_TRUE(loader.Take(block));
    EXPECT_EQ(block.First, 30);
}

// The overview of a recording: its span, the envelope per column from the recorder's summaries,
// the piece recording at a moment; loose segments without summaries are summarised in the
// background to the same overview.
TEST(RecordingOverview, EnvelopeGapsAndPieces) {
    TTempDir dir;
    const TBytes stream = SensorStream(4000);
    Record(dir, stream, 1000, 6000, 3000);
    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((dir / "r.Zip").string()));
    TRecordingOverview overview;
    overview.Build(recording);
    EXPECT_EQ(overview.StartMs(), recording.Pieces().front().FirstMs());
    EXPECT_EQ(overview.EndMs(), recording.Pieces().back().LastMs());
    ASSERT_EQ(overview.Gaps().size(), 1u);
    EXPECT_GE(overview.Gaps()[0].ToMs - overview.Gaps()[0].FromMs, 3000);

    const TTimelineBlock whole = Load(recording, 0, static_cast<int>(recording.Pieces().size()) - 1);
    const int width = 20;
    std::vector<TOverviewColumn> columns;
    overview.Columns(overview.StartMs(), overview.EndMs() + 1, width, columns);
    ASSERT_EQ(columns.size(), static_cast<size_t>(width));
    // Every column's envelope holds the readings timed in it (a summary's second may reach into
    // the next column, so the envelope may be wider, never narrower).
    const int64_t span = overview.EndMs() + 1 - overview.StartMs();
    int vehicles = 0, gapColumns = 0;
    for (int i = 0; i < whole.Count; ++i) {
        const TLaserNode& n = whole.Nodes.Nodes()[i];
        const int c = static_cast<int>((whole.TimeOf(i) - overview.StartMs()) * width / span);
        ASSERT_GE(c, 0);
        ASSERT_LT(c, width);
        if (n.Kind >= 224) ++vehicles;
        if (n.Kind >= 128 || n.Distance == 0) continue;
        EXPECT_LE(columns[static_cast<size_t>(c)].Min, n.Distance) << c;
        EXPECT_GE(columns[static_cast<size_t>(c)].Max, n.Distance) << c;
    }
    uint32_t vehicleTotal = 0;
    for (const TOverviewColumn& c : columns) {
        vehicleTotal += c.Vehicles;
        gapColumns += c.Readings == 0;
    }
    // The recorder summarises each segment on its own: a vehicle record cut by a segment's end is
    // not in its summary.
    EXPECT_LE(static_cast<int>(vehicleTotal), vehicles);
    EXPECT_GE(static_cast<int>(vehicleTotal), vehicles - static_cast<int>(recording.Pieces().size()));
    EXPECT_GE(gapColumns, 2); // the 3 s pause of some 15 s
    EXPECT_LT(gapColumns, 8);

    EXPECT_EQ(overview.PieceAt(overview.StartMs() - 100000), 0);
    EXPECT_EQ(overview.PieceAt(overview.EndMs() + 100000), overview.PieceCount() - 1);
    for (int p = 0; p < overview.PieceCount(); ++p)
        EXPECT_EQ(overview.PieceAt(overview.PieceFirstMs(p)), p);

    // The same segments loose, with their side files, as a recorder leaves them unpacked.
    TTempDir loose;
    for (size_t p = 0; p < recording.Pieces().size(); ++p) {
        const TRecordingPiece& piece = recording.Pieces()[p];
        char name[32];
        std::snprintf(name, sizeof name, "r.%03d", static_cast<int>(p));
        ASSERT_EQ(piece.Entry >= 0, true);
        WriteFileBytes(loose / name, {});
        TPieceReader reader;
        ASSERT_TRUE(reader.Open(piece.AsPiece()));
        TBytes bytes(piece.Bytes);
        ASSERT_EQ(reader.Read(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
        WriteFileBytes(loose / name, bytes);
        TTimeSideFile side;
        ASSERT_TRUE(side.Create(TTimeSideFile::PathFor((loose / name).string())));
        for (const TTimePoint& point : piece.Times.GetPoints())
            side.Append(point);
    }
    TRecording unpacked;
    ASSERT_TRUE(unpacked.OpenRecording((loose / "r.000").string())) << unpacked.ErrorText();
    const std::string before = ReadFileBytes(loose / "r.003");
    TRecordingOverview later;
    later.Build(unpacked);
    std::vector<TOverviewColumn> empty;
    later.Columns(overview.StartMs(), overview.EndMs() + 1, width, empty);
    EXPECT_EQ(empty[0].Readings, 0u);
    later.StartSummaries(30000);
    EXPECT_EQ(later.SummariesWanted(), overview.PieceCount());
    ASSERT_TRUE(WaitUntil([&] {
        later.TakeSummaries();
        return later.SummariesPending() == 0;
    }, 60000));
    later.TakeSummaries();
    EXPECT_TRUE(later.SummaryErrors().empty());
    std::vector<TOverviewColumn> filled;
    later.Columns(overview.StartMs(), overview.EndMs() + 1, width, filled);
    for (int c = 0; c < width; ++c) {
        EXPECT_EQ(filled[static_cast<size_t>(c)].Readings, columns[static_cast<size_t>(c)].Readings) << c;
        EXPECT_EQ(filled[static_cast<size_t>(c)].Min, columns[static_cast<size_t>(c)].Min) << c;
        EXPECT_EQ(filled[static_cast<size_t>(c)].Max, columns[static_cast<size_t>(c)].Max) << c;
    }
    EXPECT_EQ(ReadFileBytes(loose / "r.003"), before); // summarising writes nothing
}

// The moment typed: a time of day on the recording's day (the first one from its start when it
// crosses midnight) or a date and time, local as the axes show it; clear errors otherwise.
TEST(GoToTime, ParsesTimesOfTheRecording) {
    ::setenv("TZ", "CST-8", 1); // UTC+8 without daylight saving
    ::tzset();
    // 2026-06-15 22:30:00.250 to 2026-06-16 01:15:00 local time.
    const int64_t start = 1781533800250, end = start + (2 * 3600 + 45 * 60) * 1000 - 250;
    struct TCase {
        const char* Text;
        int64_t Ms;          // kNoTime: refused
        const char* Error;   // part of the error text
    };
    const std::vector<TCase> cases = {
        {"22:30:00", start, ""}, // the second the recording starts in
        {"23:00:00", start - 250 + 1800 * 1000, ""},
        {" 00:30:05 ", start - 250 + (2 * 3600 + 5) * 1000, ""}, // after midnight: the next day
        {"2026-06-16 01:00:00", start - 250 + (2 * 3600 + 30 * 60) * 1000, ""},
        {"2026-06-15T23:00:00", start - 250 + 1800 * 1000, ""},
        {"22:29:59", kNoTime, "outside the recording (2026-06-15 22:30:00 to 2026-06-16 01:15:00)"},
        {"02:00:00", kNoTime, "outside the recording"},
        {"2026-06-17 23:00:00", kNoTime, "outside the recording"},
        {"24:00:00", kNoTime, "no time of day"},
        {"2026-02-30 10:00:00", kNoTime, "no date"},
        {"half past ten", kNoTime, "HH:MM:SS or YYYY-MM-DD HH:MM:SS"},
        {"", kNoTime, "is no time"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        int64_t ms = 0;
        std::string error;
        EXPECT_EQ(ParseGoToTime(c.Text, start, end, ms, error), c.Ms != kNoTime);
        EXPECT_EQ(ms, c.Ms);
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
    int64_t ms = 0;
    std::string error;
    EXPECT_FALSE(ParseGoToTime("10:00:00", kNoTime, kNoTime, ms, error));
    EXPECT_NE(error.find("记录无时间 the recording has no times"), std::string::npos) << error;
    ::unsetenv("TZ");
    ::tzset();
}
