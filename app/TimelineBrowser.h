#pragma once
// Browsing a recording as one timeline in the node buffer: the span of pieces around the one in
// view is decoded in the background and swapped into the buffer when it is ready, the view kept
// on the same record; as the view moves into a neighbouring piece the span around that one is
// prepared, so scrolling passes entry and archive boundaries without a wait. Going to a moment
// or to a piece loads its span when the buffer does not hold it. No widgets: the window polls
// and redraws.
//
// The buffer holds a window of the span's records around the view, not whole pieces: memory
// follows the screen, not the size of the entries. As the view nears a side of the window where
// the span goes on, the window around the view is prepared the same way.

#include "app/AcquisitionCycle.h"
#include "files/timeline/Recording.h"
#include "files/timeline/RecordingOverview.h"
#include "files/timeline/TimelineLoader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class TTimelineBrowser {
public:
    // Records held around the view at least (never fewer than three views' worth): four
    // million records are 128 MB with their times, held twice while the next window decodes.
    static constexpr int kWindowRecords = 4000000;
    // Records held around the view at most, however wide the view (160 MB with their times, twice
    // while the next window decodes). A view of more than half of it is paged a window at a time;
    // one of more than all of it shows the records held from its left edge on.
    static constexpr int kMaxWindowRecords = 5000000;

    explicit TTimelineBrowser(TAcquisitionCycle& Cycle);
    ~TTimelineBrowser();

    // The records held around the view, for loads started from now on.
    void SetWindowRecords(int Records) { WindowRecords = Records; }
    // The most records held around the view, for loads started from now on.
    void SetMaxWindowRecords(int Records) { MaxWindowRecords = Records; }

    // Opens the recording File belongs to (File alone when its name is none a recorder writes)
    // and starts loading the span of the piece File names (an archive: its first entry). Until
    // that span is ready the recording shown before stays the one shown (its overview, times,
    // span and go-to); a cancel keeps it. False with Error naming the file, or with Error empty
    // for a recording of no pieces and no damage (then nothing changes).
    bool Open(const std::string& File, std::string& Error);
    // A recording opened waits for its first span (it replaces the one shown when that arrives).
    bool OpeningNext() const { return Opening; }
    // The recording opened last: the one waiting for its first span, else the one shown.
    const TRecording& RecordingOpened() const { return Opening ? NextRec : Rec; }
    // Stops loading and forgets the recording (the window leaves the file).
    void Close();
    bool IsOpen() const { return Opened; }
    // A span of this recording is in the buffer (none yet after Open, or its first load failed).
    bool HasSpan() const { return Current.First >= 0; }

    const TRecording& Recording() const { return Rec; }
    const TRecordingOverview& Overview() const { return *Ov; }
    // The span in the buffer (its records are the cycle's; this holds their times and pieces).
    const TTimelineBlock& Span() const { return Current; }

    // What Poll found.
    // RecordingShown: the recording opened replaced the one shown (its overview and times).
    enum TChange : unsigned { NoChange = 0, SummariesAdded = 1, SpanAdopted = 2, SpanFailed = 4, RecordingShown = 8 };
    // The timer's work: takes finished summaries, and a finished span into the buffer.
    unsigned Poll();
    // After the view moved: prepares the span around the piece now in view.
    void ViewMoved();
    // Moves the view to the record at Ms (the first record not before it) in the middle of the
    // view; false when it has to be loaded first (or no piece holds the time).
    bool GoToTime(int64_t Ms);
    // Moves the view to the first record of Piece; false when it has to be loaded first.
    bool GoToPiece(int Piece);
    // Moves the view to the recording's first records, or its last; false when they have to be
    // loaded first.
    bool GoToStart() { return GoToPiece(0); }
    bool GoToEnd();

    // The piece at the middle of the view, -1 before the first span arrived.
    int PieceInView() const;
    // Times of the first and last record in view, kNoTime when unknown.
    int64_t ViewFirstMs() const;
    int64_t ViewLastMs() const;

    bool Loading() const { return Loader.Busy(); }
    // A jump (open, go to, step) waits for its span: the operator is waiting, not scrolling.
    bool Waiting() const { return Loader.Busy() && Jump != TJump::None; }
    int LoadProgress() const { return Loader.Progress(); }
    // Stops the load under way; the buffer keeps what it shows, and a recording opened but not
    // yet shown is forgotten (the one shown before stays, with its overview and times).
    void CancelLoad();
    // Why the last span stopped early or could not be read at all (then it was not taken and the
    // buffer keeps what it showed), once.
    std::string TakeLoadError();

private:
    enum class TJump { None, Time, Piece, End };
    // Loads the span around Piece, its window aimed at Aim.
    void Load(int Piece, const TWindowAim& Aim);
    int WindowSize() const;
    // Where the next window centres: the view's middle, moved ahead in the direction the view
    // heads so that more of the window lies where the operator goes (the view stays whole in it).
    TWindowAim ViewAim() const;
    int AimShift() const;
    // The view is near a side of the window beyond which the span holds more records (with
    // BeyondSpan, or the recording beyond the span): nearer than a margin that is wide on the
    // side the view heads to, so the next window loads while the operator pages on.
    bool NearSide(bool BeyondSpan) const;
    int64_t Margin(int Side) const;
    // Notes which way the view moved since it was last looked at.
    void NoteHeading();
    void Adopt();
    void StepTo(int Piece);
    void ShowOpened();
    void ForgetOpening();
    // The summaries of a finished span are built on a worker before it is adopted, not on the
    // window's thread; true once they are ready. The loader's block is read meanwhile, so
    // nothing may cancel or start a load before StopSummarising.
    bool SpanSummarised();
    void StopSummarising();
    void CancelLoader();

    TAcquisitionCycle& Cycle;
    TRecording Rec;
    std::unique_ptr<TRecordingOverview> Ov; // never null
    // A recording opened whose first span is loading: shown only once that span is adopted.
    bool Opening = false;
    TRecording NextRec;
    std::unique_ptr<TRecordingOverview> NextOv;
    TTimelineLoader Loader;
    TTimelineBlock Current;
    int WindowRecords = kWindowRecords;
    int MaxWindowRecords = kMaxWindowRecords;
    bool Opened = false;
    TJump Jump = TJump::None; // what the load under way is for, when not a neighbour
    int64_t JumpMs = kNoTime;
    int JumpPiece = -1;
    int StepPiece = -1; // the piece the operator stepped to, while the view stays at StepFirst
    int StepFirst = -1;
    int Heading = 0;    // 1: the view last moved on through the records, -1: back, 0: not since a jump
    int LastFirst = -1; // the view's first record when last looked at, in the buffer's numbering
    std::string LoadError;
    TRecordSummaries NextSummaries; // of the finished span, built by SummaryWorker
    std::thread SummaryWorker;
    std::atomic<bool> SummaryDone{false};
    bool Summarising = false;
};
