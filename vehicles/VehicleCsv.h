#pragma once
// The vehicle list as CSV (UTF-8, LF): the header
// "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,first_record,last_record,
// speed_kmh,length_m,class,direction" and one line a vehicle; times ISO 8601 UTC with milliseconds as
// in the record CSV, the device record's code as its number (240), the duration from the clock times
// or else the record pace, and every field empty where the vehicle has no value for it (a time not
// known, a device record's measures, a detected vehicle's code, the speed of a vehicle one beam
// missed, everything of a beam pair when no pair is set). Counts per interval under
// "interval_start,detected,device,both,data_s": the interval's start on the clock counted by (with
// its offset from UTC), and the seconds of data it holds; an interval without data has its
// counts empty. With a beam pair set, the counts by class follow.

#include "files/export/FileWriter.h"
#include "vehicles/VehicleCounts.h"
#include "vehicles/VehicleMatcher.h"

#include <string>
#include <vector>

extern const char* const kVehicleCsvHeader;
extern const char* const kVehicleCountsHeader;

// One line, with its LF, appended to Out.
void AppendVehicleCsvLine(const TVehicleEntry& Entry, std::string& Out);
void AppendCountCsvLine(const TVehicleCount& Count, TCountClock Clock, std::string& Out, bool ByClass = false);
// A clock time as ISO 8601 with milliseconds on the given clock: "...Z" in UTC, "...+05:30" local.
void AppendClockTime(int64_t UtcMs, TCountClock Clock, std::string& Out);

// The header and the lines; false when the writer failed (its ErrorText names the file).
bool WriteVehicleCsv(TFileWriter& Out, const std::vector<TVehicleEntry>& Entries);
bool WriteVehicleCounts(TFileWriter& Out, const std::vector<TVehicleCount>& Counts,
                        TCountClock Clock = TCountClock::Utc, bool ByClass = false);

// Writes the vehicle list to Path; on failure Error names the file and the reason.
bool ExportVehicleCsv(const std::string& Path, const std::vector<TVehicleEntry>& Entries, std::string& Error);
