#pragma once
// The overview of a whole recording, from its pieces' per-second summaries: when it starts and
// ends, the lowest and highest reading of every pixel column of a strip, where the stream
// breaks and where vehicle records are, and which piece holds a moment. Pieces recorded without
// a summary (older entries, loose segments) are summarised on a worker thread, writing nothing,
// and the overview fills in as they finish. Pieces without times cannot be placed in time and
// are left out of it.

#include "files/archive/EntrySummary.h"
#include "files/timeline/Recording.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One pixel column of the overview strip.
struct TOverviewColumn {
    uint32_t Readings = 0; // distance readings of the summary stretches that reach into the column
    uint32_t NoEcho = 0;   // of which without an echo
    uint32_t Vehicles = 0; // vehicle records of the summary stretches that begin in the column
    int32_t Min = 0, Max = 0; // lowest and highest reading with an echo; both 0 without one
    bool Echo() const { return Readings > NoEcho; }
};

// A break in the stream: nothing was recorded between FromMs and ToMs.
struct TOverviewGap {
    int64_t FromMs = 0, ToMs = 0;
    std::string Reason;
};

class TRecordingOverview {
public:
    TRecordingOverview() = default;
    ~TRecordingOverview();
    TRecordingOverview(const TRecordingOverview&) = delete;
    TRecordingOverview& operator=(const TRecordingOverview&) = delete;

    // Takes the pieces' times and summaries (the recording's pieces are copied: the overview
    // outlives nothing). A summarising under way for an earlier recording is stopped.
    void Build(const TRecording& Recording);
    // Summarises the pieces that have times but no summary on a worker thread.
    void StartSummaries(int MaxDistance);
    // Takes the summaries finished since the last call; true when the overview changed.
    bool TakeSummaries();
    // Pieces still being summarised, and how many had to be.
    int SummariesPending() const;
    int SummariesWanted() const { return Wanted; }
    // Why pieces could not be summarised, naming each.
    std::vector<std::string> SummaryErrors() const;

    // The first and last known time of the recording, kNoTime when no piece has times.
    int64_t StartMs() const { return Start; }
    int64_t EndMs() const { return End; }
    bool HasTimes() const { return Start != kNoTime; }

    // The envelope of [FromMs, ToMs) in Width columns (Out resized to Width).
    void Columns(int64_t FromMs, int64_t ToMs, int Width, std::vector<TOverviewColumn>& Out) const;
    const std::vector<TOverviewGap>& Gaps() const { return GapList; }

    int PieceCount() const { return static_cast<int>(Pieces.size()); }
    // The first and last time of piece Index (kNoTime without times).
    int64_t PieceFirstMs(int Index) const;
    int64_t PieceLastMs(int Index) const;
    // The piece recording at Ms: the last piece that starts at or before it (the next one when
    // Ms is before the first); -1 when no piece has times.
    int PieceAt(int64_t Ms) const;

private:
    struct TPlacedPiece {
        int64_t FirstMs = kNoTime, LastMs = kNoTime;
        TEntrySummary Summary;
    };
    void StopSummaries();
    void Summarise(std::vector<TRecordingPiece> Todo, std::vector<int> Indexes, int MaxDistance);

    std::vector<TPlacedPiece> Pieces;
    std::vector<TOverviewGap> GapList;
    TRecording Source;
    int64_t Start = kNoTime, End = kNoTime;
    int Wanted = 0;

    std::thread Worker;
    std::atomic<bool> StopWorker{false};
    std::atomic<int> Pending{0};
    mutable std::mutex Lock; // guards Finished and Errors
    std::vector<std::pair<int, TEntrySummary>> Finished;
    std::vector<std::string> Errors;
};
