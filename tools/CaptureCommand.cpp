// qmxtool capture: records a device's stream exactly as the record button does.

#include "CapturePublishing.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PortOption.h"
#include "ProgressLine.h"

#include "files/record/LogFile.h"
#include "files/record/RecordTarget.h"
#include "files/record/RecordingFiles.h"
#include "files/time/TimeIndex.h"
#include "vehicles/OverheightMonitor.h"
#include "files/record/RecordingClaim.h"
#include "files/record/RecordingResume.h"
#include "serial/ConnectionWatch.h"
#include "serial/PortChoice.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// The defaults and exit statuses told here are written out again in RunCaptureCommand (131072,
// 33554432 and 20 in its IntValue calls), so a change there needs the same change in this text.
const char* const kUsage =
    "usage: qmxtool capture --port COMn|PATH --baud N --out BASE [--seconds S] [--bytes N]\n"
    "                       [--segment-size N] [--buffer-size N] [--archives N] [--overwrite | --resume]\n"
    "                       [--no-reconnect] [-q] [--publish URL [--publish-auth FILE]\n"
    "                       [--publish-every N] [--publish-ca FILE]\n"
    "                       [--pair FIRST,SECOND --spacing CM [--footprint CM] [--classes LIST]]]\n"
    "                       [--height-limit CM [--height-laser N]]\n"
    "\n"
    "Records the raw stream of a device into BASE.Zip, BASE.001.Zip, ... (segments of\n"
    "--segment-size bytes, 100 to an archive, a ring of --archives archives) until S seconds or N\n"
    "bytes have been received, or until interrupted (Ctrl-C, SIGTERM, SIGHUP). Segments are packed\n"
    "in the background and the last one before it ends. Defaults: --buffer-size 131072,\n"
    "--segment-size 33554432, --archives 20.\n"
    "BASE names a file in an existing folder (its extension is replaced); before the device is\n"
    "opened capture checks that the folder takes new files and has room for one segment.\n"
    "An earlier recording is never replaced by mistake: when any piece of a recording under BASE\n"
    "exists (archives, loose or unpacked segments, their .time files), capture refuses to start\n"
    "unless --overwrite is given. Even then nothing is removed until the device is open and its\n"
    "first bytes have arrived; each removed file is then listed.\n"
    "--resume goes on with a recording under BASE that ended without its orderly stop (a crash,\n"
    "kill -9, a power cut): its loose segments stay as pieces of it, and recording continues in\n"
    "its newest archive with the next segment number, a break in the stream at the restart.\n"
    "While another recorder records under BASE, both refuse with that recorder's process id.\n"
    "While it runs, a status line on standard error shows the time, bytes, rate, archive,\n"
    "segments packed and the device's state (a line a minute when standard error is not a\n"
    "terminal; -q leaves it out). Losses, unpacked segments and the device going away and coming\n"
    "back are written at once, with the time. The summary goes to standard output.\n"
    "--height-limit CM raises the over-height alarm: a vehicle whose readings (of --height-laser;\n"
    "default every reading) stay more than CM above the road for 20 ms is told at once on standard error,\n"
    "with the time of its first reading over the limit and its height so far, whatever -q says\n"
    "(and published to PREFIX/alarms with --publish).\n"
    "PATH may be a serial device or tcp://HOST:PORT (a serial device server in raw TCP mode).\n"
    "When the device goes away (unplugged, connection closed) it is reopened by the same path\n"
    "about once a second and recording goes on into the same archives; --no-reconnect stops\n"
    "there instead. The summary lists when and for how long the device was away.\n"
    "A segment that cannot be packed is kept as BASE.NNN.unpacked and named in the summary.\n"
    "Exit status 1 when BASE's folder cannot take the recording, the device cannot be opened,\n"
    "earlier files are in the way, or any byte was lost or left unpacked; 2 for a wrong command\n"
    "line (BASE naming a folder); 3 when the capture ended early\n"
    "because the device went away (--no-reconnect).\n";

// Set from the signal handler and read by the capture loop, hence atomic. Nothing clears it, so a
// signal that comes before the loop begins still ends the capture in its first pass.
std::atomic<bool> Interrupted{false};

// Does no more than raise the flag, because very little may be called from a signal handler;
// closing the port, packing and the summary are left to the main flow.
void OnSignal(int) {
    Interrupted = true;
}

// Has its own value so that a script can tell a capture cut short by the device from one that lost
// bytes.
constexpr int kDeviceGoneStatus = 3;
constexpr int kUnpublishedStatus = kExitUnpublished;

void ReportOutages(const std::string& Device, const std::vector<TOutage>& Outages) {
    if (Outages.empty()) return;
    std::printf("%s was %s\n", Device.c_str(), OutageSummary(Outages).c_str());
    for (const TOutage& outage : Outages)
        std::printf("  away %s\n", OutageText(outage).c_str());
}

// Returns the exit status for a wrong command line, so a caller can write "return
// UsageError(...)". The message and usage go to standard error, while --help prints the same usage
// to standard output and ends with 0.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool capture: %s\n\n%s%s", Message.c_str(), kUsage, TCapturePublishing::Usage());
    return 2;
}

// The summary: what was received and packed, and every byte lost or left unpacked, with why.
// False when anything was.
bool ReportCapture(TLogFile& Log, int64_t Received, int64_t Dropped) {
    // The totals are final only once the log is closed, as closing packs the last segment; called
    // earlier, this would report too few recorded bytes.
    const TPackerStatus packed = Log.PackStatus();
    // The news is taken here just for repairs that ReportNews has not told yet. Losses and kept
    // files are printed below from the totals, so they appear in the summary even if they were
    // told during the capture.
    TLogFile::TNews news;
    Log.TakeNews(news);
    for (const std::string& repair : news.NewRepairs)
        std::fprintf(stderr, "qmxtool capture: %s\n", repair.c_str());
    std::printf("received %lld bytes, recorded %lld bytes into %s\n", static_cast<long long>(Received),
                static_cast<long long>(packed.PackedBytes), Log.GetArchivePath().c_str());
    if (Dropped > 0)
        std::fprintf(stderr, "qmxtool capture: %lld bytes arrived while the receive ring was full and were lost\n",
                     static_cast<long long>(Dropped));
    if (Log.LostBytes() > 0)
        std::fprintf(stderr, "qmxtool capture: %lld bytes could not be recorded: %s\n",
                     static_cast<long long>(Log.LostBytes()), Log.LastError().c_str());
    if (packed.UnpackedBytes > 0) {
        std::fprintf(stderr, "qmxtool capture: %lld bytes could not be packed: %s\n",
                     static_cast<long long>(packed.UnpackedBytes), packed.LastError.c_str());
        for (const std::string& kept : packed.KeptFiles)
            std::fprintf(stderr, "qmxtool capture: kept unpacked: %s\n", kept.c_str());
    }
    // Three separate places where bytes can go missing: the receive ring before the log, the log's
    // writing, and the packing. One byte in any of them makes the capture incomplete and its exit
    // status 1.
    return Dropped == 0 && Log.LostBytes() == 0 && packed.UnpackedBytes == 0;
}

// The rate over about the last second, not since the start: a device that went away shows 0.
class TRecentRate {
public:
    // Received: bytes so far at Now; returns bytes a second.
    double At(int64_t Received, std::chrono::steady_clock::time_point Now) {
        // The first call has nothing to compare with, so it just sets the start of the window and
        // the rate stays 0 until a second has passed.
        if (!Started) {
            Started = true;
            Since = Now;
            SinceBytes = Received;
        }
        const double seconds = std::chrono::duration<double>(Now - Since).count();
        // The window closes at the first call after a full second, so it is divided by its real
        // length: 11730 bytes in 1.02 s give 11500 a second. Between closings the previous rate is
        // returned, which keeps the display from jumping with each small block.
        if (seconds >= 1.0) {
            Rate = static_cast<double>(Received - SinceBytes) / seconds;
            Since = Now;
            SinceBytes = Received;
        }
        return Rate;
    }

private:
    bool Started = false;
    std::chrono::steady_clock::time_point Since;
    // The received total at Since; the window's bytes are the difference from it.
    int64_t SinceBytes = 0;
    double Rate = 0;
};

// Bytes a second as "11.5 kB/s".
std::string RateText(double Rate) {
    const double rate = Rate;
    char text[32];
    // Units are decimal: 999 gives "999 B/s", 11520 gives "11.5 kB/s" and 2500000 gives "2.50
    // MB/s".
    if (rate < 1000)
        std::snprintf(text, sizeof text, "%.0f B/s", rate);
    else if (rate < 1e6)
        std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f MB/s", rate / 1e6);
    return text;
}

const char* StateText(TLinkState State) {
    switch (State) {
    case TLinkState::Connected: return "connected";
    case TLinkState::Reconnecting: return "away, reopening";
    case TLinkState::Lost: return "lost";
    // Leaves the switch for the return at the end, which also gives an answer for a value outside
    // the enumeration. With no default label, a compiler can warn when a new state is not handled.
    case TLinkState::Closed: break;
    }
    return "closed";
}

// "0:12:03 1234567 bytes 11.5 kB/s cap.Zip 3 packed connected"
std::string StatusText(std::chrono::steady_clock::duration Elapsed, int64_t Received, double Rate, const TLogFile& Log,
                       TLinkState State) {
    // Whole seconds, split below: 723 becomes 0 hours, 723 / 60 % 60 = 12 minutes and 723 % 60 = 3
    // seconds, shown as 0:12:03. Hours are not wrapped at 24.
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(Elapsed).count();
    const std::string& archive = Log.GetArchivePath();
    const TPackerStatus packed = Log.PackStatus();
    // snprintf cuts a line that does not fit, so a very long archive name costs the end of the
    // status, not memory beyond the buffer.
    char text[256];
    // The measured rate lags by up to a second, so it is replaced by 0 as soon as the link is not
    // connected. For a path without a slash, find_last_of gives npos, and npos + 1 is 0, which
    // keeps the whole name.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld  %lld bytes  %s  %s  %d packed  %s",
                  static_cast<long long>(total / 3600), static_cast<long long>(total / 60 % 60),
                  static_cast<long long>(total % 60), static_cast<long long>(Received),
                  RateText(State == TLinkState::Connected ? Rate : 0).c_str(), archive.substr(archive.find_last_of('/') + 1).c_str(),
                  packed.PackedSegments, StateText(State));
    return text;
}

// What went wrong since the last look, written at once.
void ReportNews(TLogFile& Log, TProgressLine& Progress, int64_t& ToldLost) {
    TLogFile::TNews news;
    if (!Log.TakeNews(news)) return;
    for (const std::string& repair : news.NewRepairs)
        Progress.Event("qmxtool capture: " + repair);
    for (const std::string& kept : news.NewKeptFiles)
        Progress.Event("qmxtool capture: a segment could not be packed and is kept as " + kept);
    // LostBytes is compared with the total told last time, so a loss is told when it grows and not
    // again in each pass. With 500 told, 500 stays silent and 800 is written as 800 lost so far.
    if (news.LostBytes > ToldLost)
        Progress.Event("qmxtool capture: " + std::to_string(news.LostBytes) +
                       " bytes lost so far: " + news.LostReason);
    ToldLost = news.LostBytes;
}

// Removes the earlier recording under the name, listing each file; false after naming the
// first that could not be removed.
bool RemoveEarlierRecording(const std::vector<std::string>& Files, TProgressLine& Progress) {
    // One file per call, so that each removal can be listed as it happens. A failure stops at that
    // file; the ones listed before it are already gone.
    for (const std::string& file : Files) {
        std::string error;
        if (!TLogFile::RemoveFiles({file}, error)) {
            Progress.Event("qmxtool capture: " + error + "; nothing recorded");
            return false;
        }
        Progress.Event("qmxtool capture: removed " + file);
    }
    return true;
}

// Wall-clock time for stamping alarms. Durations in this command use the steady clock instead,
// which a change of the system time does not move.
int64_t UtcNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An over-height alarm is published and told at once, on a line of its own, even with -q.
void TellAlarms(TOverheightMonitor& Alarms, TCapturePublishing& Publishing) {
    // Empties the monitor's queue, since one block of bytes may raise more than one alarm.
    for (TOverheightAlarm a; Alarms.NextAlarm(a);) {
        Publishing.Alarm(a);
        // FormatUtcTime returns the end of what it wrote, and the terminating zero is put there by
        // the caller; without it the printing below would run on past the time.
        char time[32];
        *FormatUtcTime(a.FirstOverMs, time) = '\0';
        // A negative laser stands for an alarm not tied to one laser, so none is named.
        const std::string laser = a.Laser < 0 ? "" : ", laser " + std::to_string(a.Laser);
        std::fprintf(stderr, "qmxtool capture: OVER-HEIGHT %s: a vehicle %d cm above the road (limit %d cm)%s\n",
                     time, a.HeightCm, a.LimitCm, laser.c_str());
        std::fflush(stderr);
    }
}

} // namespace

// Works in stages, each of which can still refuse: the command line, the claim on the name, the
// device, then publishing. Only after these does the loop move bytes from the port to the log, the
// publisher and the alarm monitor. The earlier recording is left alone until the first bytes
// arrive, so a refusal before that costs nothing. The end closes the port, then the log, and then
// reports. Returns 0, 1, 2 for a wrong command line, kDeviceGoneStatus or kUnpublishedStatus.
int RunCaptureCommand(int Argc, char** Argv) {
    std::set<std::string> valueOptions = {"--port", "--baud", "--out", "--seconds", "--bytes", "--segment-size",
                                          "--buffer-size", "--archives", "--height-limit", "--height-laser"};
    // The begin and end come from two separate calls, so ValueOptions must return a reference to
    // one lasting container and not a copy.
    valueOptions.insert(TCapturePublishing::ValueOptions().begin(), TCapturePublishing::ValueOptions().end());
    TCommandLine args(valueOptions, {"--help", "-h", "--overwrite", "--resume", "--no-reconnect", "-q"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        std::fputs(TCapturePublishing::Usage(), stdout);
        return 0;
    }
    long long baud = 0, seconds = 0, bytes = 0, segmentSize = 0, bufferSize = 0, archives = 0, heightLimit = 0,
              heightLaser = kAnyLaser;
    // Checked before anything else is read, because --port and --out are dereferenced further down
    // without another test.
    if (!args.Value("--port") || !args.Value("--baud") || !args.Value("--out"))
        return UsageError("--port, --baud and --out are needed");
    // The numbers are the default, the lowest and the highest value. Zero for --seconds or --bytes
    // means no limit. The upper bounds on the rate, sizes and archives also keep the later casts
    // to int from overflowing.
    if (!args.IntValue("--baud", 0, 1, 4000000, baud) ||
        !args.IntValue("--seconds", 0, 0, 100000000, seconds) ||
        !args.IntValue("--bytes", 0, 0, INT64_MAX, bytes) ||
        !args.IntValue("--segment-size", 33554432, 1, 1 << 30, segmentSize) ||
        !args.IntValue("--buffer-size", 131072, 1, 1 << 30, bufferSize) ||
        !args.IntValue("--archives", 20, 1, 999, archives) ||
        !args.IntValue("--height-limit", 0, 1, 10000, heightLimit) || !args.IntValue("--height-laser", kAnyLaser, 0, 7, heightLaser))
        return UsageError(args.ErrorText());
    if (args.Has("--height-laser") && !args.Has("--height-limit")) return UsageError("--height-laser needs --height-limit");
    if (!IsKnownBaud(static_cast<int>(baud)))
        return UsageError("--baud " + std::to_string(baud) + " is not a rate the sensors use");
    if (!args.Positional().empty()) return UsageError("unexpected argument " + args.Positional()[0]);
    TCapturePublishing publishing;
    std::string publishError;
    if (!publishing.Configure(args, publishError)) return UsageError(publishError);

    const std::string base = *args.Value("--out");
    TRecordingClaim claim; // its lock is held until the recording is packed
    // Comes before the device is opened, so a folder or name that cannot be used is told without
    // touching the device. A bad name counts as a wrong command line (2); a lock held elsewhere or
    // an unusable folder gives 1.
    if (!ClaimRecording(base, segmentSize, claim)) {
        if (claim.Status == TRecordTargetStatus::BadName) return UsageError("--out " + claim.Reason);
        if (claim.LockRefused)
            std::fprintf(stderr, "qmxtool capture: %s\n", claim.Reason.c_str());
        else
            std::fprintf(stderr, "qmxtool capture: cannot record into %s: %s\n", base.c_str(), claim.Reason.c_str());
        return 1;
    }
    if (args.Has("--overwrite") && args.Has("--resume")) return UsageError("--overwrite and --resume exclude each other");
    // With nothing recorded under the name yet, --resume simply starts a new recording.
    const bool resume = args.Has("--resume") && !claim.Earlier.empty();
    // Left empty when resuming, which skips both the refusal below and the removal in the loop:
    // the pieces found are then part of the recording that goes on.
    const std::vector<std::string> earlier = resume ? std::vector<std::string>{} : claim.Earlier;
    if (!earlier.empty() && !args.Has("--overwrite")) {
        std::fprintf(stderr,
                     "qmxtool capture: %s; choose another --out, add --overwrite to replace the earlier "
                     "recording, or --resume to go on with it\n",
                     EarlierRecordingText(earlier).c_str());
        return 1;
    }

    // Objects declared here are destroyed in reverse: the port first, then the progress line, then
    // the owner. The owner's Say holds a reference to the progress line, so keep this order, or a
    // late message could reach an object that is gone.
    TToolPortOwner owner("qmxtool capture");
    TProgressLine progress = TProgressLine::ForStandardError(args.Has("-q"));
    owner.Say = [&progress](const std::string& Text) { progress.Event(Text); };
    TSerialPort port;
    if (!OpenToolPort("capture", *args.Value("--port"), static_cast<int>(baud), owner, port)) return 1;
    // Set after the first opening, so a device that cannot be opened at the start ends the command
    // instead of being retried.
    owner.Reconnecting = !args.Has("--no-reconnect");
    port.SetReconnect(owner.Reconnecting);
    // Until here a signal ends the process at once, which is harmless as nothing has been removed
    // or recorded. From here on it asks for the orderly stop that packs the last segment.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    // Started before the port's worker, so a publisher that cannot start ends the command with no
    // bytes taken in and the earlier recording still whole.
    if (publishing.Enabled() && !publishing.Start(owner.Device(), static_cast<int>(baud), publishError)) {
        std::fprintf(stderr, "qmxtool capture: %s\n", publishError.c_str());
        return 1;
    }
    port.StartWorker();
    std::fprintf(stderr, "qmxtool capture: recording %s at %lld baud into %s\n", owner.Device().c_str(), baud,
                 TLogFile::ArchiveName(base, 0).c_str());

    TOverheightSettings overheight;
    overheight.LimitCm = static_cast<int>(heightLimit);
    overheight.Laser = static_cast<int>(heightLaser);
    // Ten bits a byte and three bytes a frame make 30 bits a record: 115200 baud gives 3840
    // records a second. The lower bound of 1 keeps the value from becoming zero.
    overheight.RecordsPerSecond = std::max(static_cast<int>(baud / 30), 1); // 3-byte frames, 10 bits a byte
    TOverheightMonitor alarms(overheight, TVehicleSettings{});

    // Counts bytes after clipping to --bytes, so it can be less than the device sent.
    int64_t received = 0;
    bool deviceGone = false;
    {
        // The log lives in this inner block, so it is destroyed before the final message about a
        // lost device is written.
        TLogFile log(base, static_cast<int>(bufferSize), static_cast<int>(segmentSize),
                     static_cast<int>(archives));
        // Moves the lock from the claim into the log, so from here it is the log that keeps other
        // recorders away. The claim's lock must not be used after this.
        log.HoldLock(std::move(claim.Lock));
        if (resume) {
            const TResumePoint point = FindResumePoint(base, static_cast<int>(archives));
            // Must come before the first Write, so that the new bytes go under the next segment
            // number and not over the pieces being continued.
            log.ContinueAt(point.Archive, point.Segment);
            progress.Event("qmxtool capture: going on with " + base + " after " + std::to_string(point.EarlierPieces) +
                           " earlier segments, from " + TLogFile::SegmentName(base, point.Segment) + " into " +
                           TLogFile::ArchiveName(base, point.Archive));
        }
        publishing.TimeByRecording(log);
        const auto start = std::chrono::steady_clock::now();
        TRecentRate recentRate;
        std::vector<uint8_t> block(10000);
        // Measured on the steady clock from just before the loop, so the time spent opening the
        // device does not count towards --seconds.
        auto timeUp = [&] {
            return seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds);
        };
        // True from the start when there is nothing to remove, so the check in the loop falls
        // through at the first block.
        bool earlierRemoved = earlier.empty();
        int64_t toldLost = 0;
        TLinkState shownState = port.LinkState();
        bool done = false;
        bool away = false;
        while (!done) {
            done = Interrupted || timeUp() || port.DeviceLost();
            // Read before the drain. If it were read afterwards, a link lost in between would put
            // the break ahead of bytes that came before it and are still waiting.
            const bool awayNow = port.LinkState() == TLinkState::Reconnecting;
            // Drain what is waiting, also after the stop, so nothing received is left behind.
            for (int n; (n = port.FetchBytes(block.data(), static_cast<int>(block.size()))) > 0;) {
                // Has to happen before the first Write, since the new recording uses the same name
                // as the files being removed.
                if (!earlierRemoved) {
                    // Only now that the device delivers is the earlier recording given up.
                    if (!RemoveEarlierRecording(earlier, progress)) {
                        // The block just fetched is dropped and the command ends without a
                        // summary: recording on beside leftovers would mix two recordings under
                        // one name.
                        port.CloseComm();
                        return 1;
                    }
                    earlierRemoved = true;
                }
                // Cuts the last block to the limit before anyone sees it, so the log, the
                // publisher and the alarms agree. With --bytes 25000 and full blocks of 10000, the
                // third starts at 20000 and is cut to 5000.
                if (bytes > 0 && received + n > bytes) n = static_cast<int>(bytes - received);
                log.Write(block.data(), static_cast<uint32_t>(n));
                publishing.Received(block.data(), n);
                // The whole block is stamped with the time it was taken from the port, and alarms
                // are told straight after it rather than once the drain is over.
                alarms.Received(block.data(), n, UtcNowMs());
                TellAlarms(alarms, publishing);
                received += n;
                if (bytes > 0 && received >= bytes) done = true;
                if (done) break;
            }
            // What was drained while the device is away arrived before it went: the break in
            // the time index comes after those bytes, however short the outage.
            if (awayNow && !away) {
                log.MarkBreak();
                alarms.Break();
            }
            // Remembers the state so that one outage makes one break; without it, each pass during
            // the outage would mark another.
            away = awayNow;
            log.FlushIfDue();
            ReportNews(log, progress, toldLost);
            publishing.Tick(port, log);
            const auto now = std::chrono::steady_clock::now();
            const double rate = recentRate.At(received, now);
            const TLinkState state = port.LinkState();
            // A change of state is shown at once, without waiting for the next status line to fall
            // due.
            if (progress.Due(now) || state != shownState)
                progress.Status(StatusText(now - start, received, rate, log, state), now, state != shownState);
            shownState = state;
            // Gives up the processor between passes. At 115200 baud about 230 bytes arrive in 20
            // ms, far less than one block, and a signal or the time limit is noticed within about
            // one pass.
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Read before closing, so it tells how the capture ended and not what closing does to the
        // link. It is kept outside the block because the exit status is chosen after it.
        deviceGone = port.DeviceLost();
        // The port closes before the log, so no more bytes come in while the last segment is
        // packed.
        port.CloseComm();
        log.Close(); // packs the last segment
        progress.Finish();
        const bool complete = ReportCapture(log, received, port.GetDroppedTotal());
        ReportOutages(owner.Device(), port.Outages());
        const bool published = publishing.Finish(port, log);
        // The order decides which status wins: incomplete data (1) comes before a lost device (3),
        // and a lost device before failed publishing. A capture that lost bytes and then its
        // device therefore ends with 1, and the outage is still in the summary above.
        if (!complete) return 1;
        if (!published && !deviceGone) return kUnpublishedStatus;
    }
    if (deviceGone) {
        std::fprintf(stderr, "qmxtool capture: ended early: %s went away\n", owner.Device().c_str());
        return kDeviceGoneStatus;
    }
    return 0;
}
