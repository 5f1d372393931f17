#pragma once
// The JSON payload of PREFIX/alarms: one over-height alarm, sent as soon as it is raised.

#include <string>

struct TOverheightAlarm;

// The alarm raised on Device: when its first reading over the limit arrived, the height so far
// above the road, the limit, the road level and the laser.
std::string OverheightAlarmJson(const TOverheightAlarm& Alarm, const std::string& Device);
