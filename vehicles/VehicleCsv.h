#pragma once
// The vehicle list as CSV (UTF-8, LF): the header
// "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,speed_kmh,length_m,class,direction"
// and one line a vehicle; times ISO 8601 UTC with milliseconds as in the record CSV, and every
// field empty where the vehicle has no value for it (a time not known, a device record's
// measures, a detected vehicle's code, the speed of a vehicle one beam missed, everything of a
// beam pair when no pair is set). Counts per interval under "interval_start,detected,device,both",
// with the counts by class after them when a beam pair is set.

#include "files/export/FileWriter.h"
#include "vehicles/VehicleMatcher.h"

#include <string>
#include <vector>

extern const char* const kVehicleCsvHeader;
extern const char* const kVehicleCountsHeader;

// One line, with its LF, appended to Out.
void AppendVehicleCsvLine(const TVehicleEntry& Entry, std::string& Out);
void AppendCountCsvLine(const TVehicleCount& Count, std::string& Out, bool ByClass = false);

// The header and the lines; false when the writer failed (its ErrorText names the file).
bool WriteVehicleCsv(TFileWriter& Out, const std::vector<TVehicleEntry>& Entries);
bool WriteVehicleCounts(TFileWriter& Out, const std::vector<TVehicleCount>& Counts, bool ByClass = false);

// Writes the vehicle list to Path; on failure Error names the file and the reason.
bool ExportVehicleCsv(const std::string& Path, const std::vector<TVehicleEntry>& Entries, std::string& Error);
