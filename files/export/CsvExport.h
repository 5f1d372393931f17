#pragma once
// Records as CSV for spreadsheets and scripts: UTF-8, LF line ends, the header
// "time,kind,laser,distance,param2,param3,param4" and one line per record; time is ISO 8601 UTC
// with milliseconds, empty when the record's time is unknown. Only numbers, so nothing is quoted.

#include "files/export/FileWriter.h"
#include "files/time/TimeIndex.h"

#include <cstdint>
#include <string>

struct TLaserNode;
class TNodeTimes;
class TRecordTimes;

// Vehicle text records carry the codes 0xE0..0xFF.
bool IsVehicleRecord(const TLaserNode& Node);

class TCsvExport {
public:
    TCsvExport(TFileWriter& Out, bool VehiclesOnly) : Out(Out), VehiclesOnly(VehiclesOnly) {}

    bool Begin();
    // One line for the record (none when only vehicles are kept and it is no vehicle record).
    bool Append(const TLaserNode& Node, int64_t UtcMs);
    // Count records with their times (Times null: none known).
    bool Append(const TLaserNode* Nodes, int Count, const int64_t* Times);
    // Records First..First+Count-1 of a decode, with their times when Times has them.
    bool Append(const TLaserNode* Nodes, int First, int Count, const TRecordTimes* Times);

private:
    TFileWriter& Out;
    bool VehiclesOnly;
    TUtcTimeWriter TimeText;
};

// Writes the CSV of the first Count records of the node buffer, with their times, to Path; on
// failure Error names the file and the reason.
bool ExportCsv(const std::string& Path, const TLaserNode* Nodes, int Count, const TNodeTimes& Times,
               std::string& Error);

// The CSV file's name: the chosen name, with ".csv" added when it has no extension.
std::string CsvFileName(const std::string& Chosen);

// Fields of a record after its time: kind, laser, distance, param2, param3, param4, joined by
// Separator; the fields a record does not carry (a sample's param2..param4, a vehicle record's
// laser) are 0. Returns the end of what was written (at most 72 characters).
char* FormatRecordFields(const TLaserNode& Node, char Separator, char* Out);

// One CSV line of a record with its time (kNoTime: empty), LF included, at most kCsvLineMax
// characters; returns the end of what was written.
inline constexpr int kCsvLineMax = 128;
char* FormatCsvLine(const TLaserNode& Node, int64_t UtcMs, TUtcTimeWriter& TimeText, char* Out);
