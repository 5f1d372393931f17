#pragma once
// The moment an operator types to go to in a recording: "HH:MM:SS" on the recording's day (for
// a recording that crosses midnight, the first such moment from its start), or a date and time
// "YYYY-MM-DD HH:MM:SS", both in local time as the time axes show it.

#include <cstdint>
#include <string>

// UTC ms of a local date and time; kNoTime when the date does not exist (Strict) or cannot be
// had. Without Strict a day past the month's end runs on into the next month.
int64_t LocalToUtcMs(int Year, int Month, int Day, int Hour, int Minute, int Second, bool Strict);

// Ms: the UTC milliseconds of the moment; false with Error saying why (malformed, or outside
// StartMs..EndMs, which the text names in local time).
bool ParseGoToTime(const std::string& Text, int64_t StartMs, int64_t EndMs, int64_t& Ms, std::string& Error);
