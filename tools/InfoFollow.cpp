/*
 * Follows a recording from outside the process that writes it: the lock tells whether a recorder
 * is still at work, and the summed pieces tell how much has arrived. A first look at both either
 * ends at once or starts a loop that, once a second, inspects the lock, measures again, prints a
 * line on any change and then acts on the lock. The previous measurement and the last announced
 * lock carry over from round to round.
 */
#include "InfoFollow.h"

#include "Commands.h"

#include "files/record/RecordingLock.h"
#include "files/timeline/Recording.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

struct TGrowth {
    uint64_t Bytes = 0;
    size_t Pieces = 0;
    int64_t LastMs = kNoTime;
};

// What the recording holds now; nothing yet when none of its files can be read.
TGrowth Measure(const std::string& File) {
    TGrowth growth;
    TRecording recording;
    if (!recording.OpenRecording(File)) return growth;
    for (const TRecordingPiece& piece : recording.Pieces()) {
        growth.Bytes += piece.Bytes;
        // kNoTime must be tested apart from the comparison, on both sides: pieces without a time
        // are skipped, and the first known time is taken as it is. Last times of kNoTime, 500 and
        // 300 give 500.
        if (piece.LastMs() != kNoTime && (growth.LastMs == kNoTime || piece.LastMs() > growth.LastMs))
            growth.LastMs = piece.LastMs();
    }
    growth.Pieces = recording.Pieces().size();
    return growth;
}

// "09:30:05  1234567 bytes (+11520), 3 pieces, last byte 09:30:04.998"
void PrintGrowth(const TGrowth& Now, const TGrowth& Before) {
    // The sizes are unsigned, so a recording that shrank shows +0 instead of a huge wrapped
    // number: 1000 to 1500 bytes prints (+500), 1500 to 1000 prints (+0).
    std::printf("%s  %llu bytes (+%llu), %zu %s, last byte %s\n", FormatLocalTime(WallClockMs(), false).substr(0, 8).c_str(),
                static_cast<unsigned long long>(Now.Bytes),
                static_cast<unsigned long long>(Now.Bytes >= Before.Bytes ? Now.Bytes - Before.Bytes : 0), Now.Pieces,
                Now.Pieces == 1 ? "piece" : "pieces",
                Now.LastMs == kNoTime ? "unknown" : FormatLocalTime(Now.LastMs, false).c_str());
}

std::string Process(const TLockStatus& Lock) {
    return Lock.Pid > 0 ? "process " + std::to_string(Lock.Pid) : "a process";
}

} // namespace

int FollowRecording(const std::string& File) {
    const std::string base = TRecording::BaseOf(File);
    TLockStatus lock = TRecordingLock::Inspect(File);
    TGrowth before = Measure(File);
    if (lock.State == TLockStatus::NoLock) {
        std::printf("%s: not being recorded; %llu bytes, %zu pieces\n", base.c_str(),
                    static_cast<unsigned long long>(before.Bytes), before.Pieces);
        return kExitOk;
    }
    if (lock.State == TLockStatus::Stale) {
        std::printf("%s: stale lock %s: the recorder (%s) ended without closing the recording\n", base.c_str(),
                    lock.Path.c_str(), Process(lock).c_str());
        return kExitFailure;
    }
    std::printf("%s: being recorded by %s since %s\n", base.c_str(), Process(lock).c_str(),
                FormatLocalTime(lock.SinceMs).c_str());
    PrintGrowth(before, before);
    for (;;) {
        // Flushing each round also makes the lines appear at once when standard output is a pipe
        // or a file, where it would otherwise be buffered in blocks.
        if (std::fflush(stdout) != 0) return kExitFailure; // the reader has gone or the disk is full
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The lock first: whatever the recorder wrote before it let go is then counted below.
        const TLockStatus now = TRecordingLock::Inspect(File);
        const TGrowth growth = Measure(File);
        // Printed before the lock is acted on, so the last growth still gets its line ahead of the
        // closing message.
        if (growth.Bytes != before.Bytes || growth.Pieces != before.Pieces) PrintGrowth(growth, before);
        before = growth;
        if (now.State == TLockStatus::NoLock) {
            std::printf("%s: the recorder (%s) ended and closed the recording\n", base.c_str(), Process(lock).c_str());
            return kExitOk;
        }
        if (now.State == TLockStatus::Stale) {
            std::printf("%s: the recorder (%s) ended without closing the recording: stale lock %s\n", base.c_str(),
                        Process(now).c_str(), now.Path.c_str());
            return kExitFailure;
        }
        // A different process has taken over between two looks. Keeping its lock lets the closing
        // message name the new recorder and stops this line from repeating every second.
        if (now.Pid != lock.Pid) {
            std::printf("%s: now recorded by %s since %s\n", base.c_str(), Process(now).c_str(),
                        FormatLocalTime(now.SinceMs).c_str());
            lock = now;
        }
    }
}
