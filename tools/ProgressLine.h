#pragma once
// Progress of long work on standard error. On a terminal one status line is redrawn in place, at
// most a few times a second; elsewhere (a file, a pipe, a journal) a plain line is written once a
// minute. Events (a loss, a device that went away) are written at once on lines of their own,
// with the clock time, also from other threads. Quiet prints neither status nor progress, only
// events.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

class TProgressLine {
public:
    using TClock = std::chrono::steady_clock;

    // Terminal: whether To is a terminal (redrawn status) or not (a line a minute).
    TProgressLine(std::FILE* To, bool Terminal, bool Quiet);
    // Standard error, terminal or not as it is.
    static TProgressLine ForStandardError(bool Quiet);
    // Standard error when it is a terminal; nothing but events elsewhere.
    static TProgressLine ForTerminal(bool Quiet);

    // True when Status would be shown now; saves building the text otherwise.
    bool Due(TClock::time_point Now) const;
    // Shows Text as the status when due; Force shows it now (an event changed it).
    void Status(const std::string& Text, TClock::time_point Now, bool Force = false);
    // A line of its own with the clock time in front; the status line is redrawn after it.
    void Event(const std::string& Text);
    // Clears the status line from the terminal before the summary.
    void Finish();

    bool OnTerminal() const { return Terminal; }
    // How often a status line is written when not on a terminal.
    void SetPlainInterval(std::chrono::milliseconds Every) { PlainEvery = Every; }

private:
    void ClearLocked();

    std::FILE* To;
    bool Terminal;
    bool Quiet;
    std::chrono::milliseconds PlainEvery{60000};
    std::mutex Lock;
    std::string Shown; // the status line on the terminal now, empty when none
    TClock::time_point Last{};
    bool Started = false;
};
