#pragma once
// The distance text or the CSV of a recording's records, decoded as they are written: the whole
// recording, or a stretch of it the window shows, on a worker thread with progress and cancel.
// Memory does not grow with the recording. The file is written under a temporary name beside
// the one chosen and renamed when complete, so a cancelled or failed export leaves no partial
// file, and a file of that name that was there before stays as it was until the new one is whole.

#include "files/export/TextExport.h"
#include "files/timeline/Recording.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Where a record stands in a recording: the piece in which its frame starts, and its place
// among the records of that piece.
struct TRecordMark {
    int Piece = -1;
    int64_t Offset = 0;
};

struct TExportJob {
    enum class TForm { Text, Csv };
    TRecording Recording;
    std::string Path;
    TForm Form = TForm::Text;
    TTextEncoding Encoding = TTextEncoding::Cp936Crlf; // of the distance text
    int MaxDistance = 30000;
    // A stretch: the records From..To, both included. They are counted in the stream decoded from
    // piece DecodeFrom on (the first piece of the span the window holds), so that the records
    // are those the window shows. From.Piece < 0: the whole recording.
    int DecodeFrom = 0;
    TRecordMark From, To;
    bool Whole() const { return From.Piece < 0; }
};

struct TExportResult {
    bool Ok = false;
    std::string Error;              // names the file and the reason; empty when cancelled
    std::vector<std::string> Notes; // damaged pieces passed over, each with what could not be read
    int64_t Records = 0;            // records written
};

// The temporary name the export is written under: Path with ".partial" added.
std::string PartialExportName(const std::string& Path);

// Runs Job on the calling thread. Stop is looked at between blocks; Progress goes 0..1000.
TExportResult ExportRecording(const TExportJob& Job, const std::atomic<bool>& Stop, std::atomic<int>& Progress);

class TRecordingExport {
public:
    TRecordingExport() = default;
    ~TRecordingExport();
    TRecordingExport(const TRecordingExport&) = delete;
    TRecordingExport& operator=(const TRecordingExport&) = delete;

    // Starts Job on the worker thread; an export under way is cancelled first.
    void Start(TExportJob Job);
    // Stops the export under way and waits for it: no file of it is left.
    void Cancel();
    bool Running() const { return Started && !Done; }
    // Finished (or failed) and not taken yet.
    bool Finished() const { return Started && Done; }
    // 0..1000 of the export under way.
    int Progress() const { return ProgressValue; }
    const std::string& Path() const { return CurrentPath; }
    // The outcome of a finished export; the exporter is idle afterwards.
    TExportResult Take();

private:
    void Join();

    std::thread Worker;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Done{false};
    std::atomic<int> ProgressValue{0};
    bool Started = false;
    std::string CurrentPath;
    TExportResult Result; // written by the worker until Done
};
