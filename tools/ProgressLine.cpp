/*
 * Writes a throttled status and immediate events to one stream, with a lock keeping their output
 * from mixing. Shown holds the text now on the terminal, so an event can erase it, print its own
 * line and put it back. Off a terminal Shown stays empty, which turns erasing and redrawing into
 * no-ops.
 */
#include "ProgressLine.h"

#include "serial/ConnectionWatch.h"

#include <unistd.h>

namespace {
constexpr std::chrono::milliseconds kRedrawEvery{250};
}

TProgressLine::TProgressLine(std::FILE* NewTo, bool NewTerminal, bool NewQuiet)
    : To(NewTo), Terminal(NewTerminal), Quiet(NewQuiet) {}

TProgressLine TProgressLine::ForStandardError(bool Quiet) {
    return TProgressLine(stderr, ::isatty(STDERR_FILENO) == 1, Quiet);
}

TProgressLine TProgressLine::ForTerminal(bool Quiet) {
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    return TProgressLine(stderr, terminal, Quiet || !terminal);
}

bool TProgressLine::Due(TClock::time_point Now) const {
    if (Quiet) return false;
    // The first status is due at once; later ones wait for the interval since the last one shown,
    // forced ones included.
    return !Started || Now - Last >= (Terminal ? kRedrawEvery : PlainEvery);
}

void TProgressLine::Status(const std::string& Text, TClock::time_point Now, bool Force) {
    if (Quiet || (!Force && !Due(Now))) return;
    std::lock_guard<std::mutex> guard(Lock);
    Started = true;
    Last = Now;
    if (Terminal) {
        // The line is cut to the width a terminal surely has, so it never wraps and stays in place.
        Shown = Text.substr(0, 79);
        std::fprintf(To, "\r\033[K%s", Shown.c_str());
    } else {
        std::fprintf(To, "%s %s\n", ClockText(std::chrono::system_clock::now()).c_str(), Text.c_str());
    }
    std::fflush(To);
}

void TProgressLine::Event(const std::string& Text) {
    std::lock_guard<std::mutex> guard(Lock);
    ClearLocked();
    std::fprintf(To, "%s %s\n", ClockText(std::chrono::system_clock::now()).c_str(), Text.c_str());
    if (!Shown.empty()) std::fputs(Shown.c_str(), To);
    std::fflush(To);
}

void TProgressLine::Finish() {
    std::lock_guard<std::mutex> guard(Lock);
    ClearLocked();
    // Forgetting the text keeps a later event from redrawing a finished status.
    Shown.clear();
    std::fflush(To);
}

// The caller must already hold Lock, which is not recursive.
void TProgressLine::ClearLocked() {
    if (Terminal && !Shown.empty()) std::fputs("\r\033[K", To);
}
