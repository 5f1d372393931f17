/*
 * Compares a port's link state and connection count with those of the last look to report each
 * change once, and words outages for messages. Reset has to come before the first Check, as it
 * sets what that look is compared with.
 */
#include "serial/ConnectionWatch.h"

#include <cstdio>
#include <ctime>

// The present count becomes the baseline, so the connection already made is not reported as a
// return.
void TConnectionWatch::Reset(const TSerialPort& Port) {
    Connections = Port.ConnectionCount();
    State = Port.LinkState();
}

TConnectionWatch::TChange TConnectionWatch::Check(const TSerialPort& Port) {
    // The state first: a return seen in the count then belongs to this look or the next, never lost.
    const TLinkState state = Port.LinkState();
    const uint32_t connections = Port.ConnectionCount();
    TChange change = TChange::None;
    // Goes by the count, not the state: after a loss and return between two looks the state is
    // Connected both times, and only the count differs.
    if (state == TLinkState::Connected && connections != Connections)
        change = TChange::Back;
    else if (state != State && state == TLinkState::Reconnecting)
        change = TChange::Lost;
    else if (state != State && state == TLinkState::Lost)
        change = TChange::GaveUp;
    // Kept back while not connected. If the count rises from 1 to 2 just after Reconnecting was
    // read, the 1 stays, and the next look reports Back.
    if (state == TLinkState::Connected) Connections = connections;
    State = state;
    return change;
}

std::string ClockText(std::chrono::system_clock::time_point When) {
    const std::time_t t = std::chrono::system_clock::to_time_t(When);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// From a minute on, fractions are cut off: 252.9 gives 4 min 12 s, and 7384 gives 2 h and 123 % 60
// = 03 min.
std::string DurationText(double Seconds) {
    char text[32];
    if (Seconds < 60)
        std::snprintf(text, sizeof text, "%.1f s", Seconds);
    else if (Seconds < 3600)
        std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(Seconds) / 60,
                      static_cast<int>(Seconds) % 60);
    else
        std::snprintf(text, sizeof text, "%d h %02d min", static_cast<int>(Seconds) / 3600,
                      static_cast<int>(Seconds) / 60 % 60);
    return text;
}

std::string OutageText(const TOutage& Outage) {
    std::string text = "from " + ClockText(Outage.Start) + " for " + DurationText(Outage.Seconds());
    if (!Outage.Reason.empty()) text += " (" + Outage.Reason + ")";
    if (!Outage.Returned) text += ", still away at the end";
    return text;
}

// A single outage needs no "in all", since its length is the sum.
std::string OutageSummary(const std::vector<TOutage>& Outages) {
    if (Outages.empty()) return {};
    double seconds = 0;
    for (const TOutage& outage : Outages)
        seconds += outage.Seconds();
    return "away " + std::to_string(Outages.size()) + (Outages.size() == 1 ? " time, " : " times, ") +
           DurationText(seconds) + (Outages.size() == 1 ? "" : " in all");
}
