#pragma once
// The vehicle list as CSV (UTF-8, LF): the header
// "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm" and one line a vehicle;
// times ISO 8601 UTC with milliseconds as in the record CSV, and every field empty where the
// vehicle has no value for it (a time not known, a device record's measures, a detected vehicle's
// code). Counts per interval under "interval_start,detected,device,both".

#include "files/export/FileWriter.h"
#include "vehicles/VehicleMatcher.h"

#include <string>
#include <vector>

extern const char* const kVehicleCsvHeader;
extern const char* const kVehicleCountsHeader;

// One line, with its LF, appended to Out.
void AppendVehicleCsvLine(const TVehicleEntry& Entry, std::string& Out);
void AppendCountCsvLine(const TVehicleCount& Count, std::string& Out);

// The header and the lines; false when the writer failed (its ErrorText names the file).
bool WriteVehicleCsv(TFileWriter& Out, const std::vector<TVehicleEntry>& Entries);
bool WriteVehicleCounts(TFileWriter& Out, const std::vector<TVehicleCount>& Counts);

// Writes the vehicle list to Path; on failure Error names the file and the reason.
bool ExportVehicleCsv(const std::string& Path, const std::vector<TVehicleEntry>& Entries, std::string& Error);
