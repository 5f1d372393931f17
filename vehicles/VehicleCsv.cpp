/*
 * Turns vehicles and interval counts into CSV text and hands it to a file writer. The append
 * functions add one field or one line to a string the caller owns, and the write functions send a
 * header, then build and send the lines one at a time, stopping at the first failed write.
 * ExportVehicleCsv wraps this with creating and closing the file. Headers and lines are matched
 * only by position, so a column added to one needs its field, or its bare comma, in every branch
 * of the other.
 */
#include "vehicles/VehicleCsv.h"

#include "files/time/TimeIndex.h"

#include <cstdio>

const char* const kVehicleCsvHeader =
    "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,first_record,last_record,speed_kmh,"
    "length_m,class,direction\n";
const char* const kVehicleCountsHeader = "interval_start,detected,device,both,data_s\n";

namespace {

// FormatUtcTime returns the end of what it wrote, so the two pointers form a range; when it writes
// nothing the field stays empty.
void AppendTime(int64_t UtcMs, std::string& Out) {
    char text[32];
    Out.append(text, FormatUtcTime(UtcMs, text));
}

void AppendNumber(long long Value, std::string& Out) {
    Out += std::to_string(Value);
}

void AppendDecimal(double Value, int Decimals, std::string& Out) {
    char text[32];
    Out.append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%.*f", Decimals, Value)));
}

// speed_kmh,length_m,class,direction: empty without a beam pair; the class "unknown" and no
// speed for a vehicle the pair could not measure.
void AppendBeams(const TBeamMeasure& m, std::string& Out) {
    if (!m.Asked) {
        // Three commas part four empty fields; the comma before the first is the caller's.
        Out += ",,,";
        return;
    }
    if (m.HasSpeed) {
        AppendDecimal(m.SpeedKmh, 1, Out);
        Out += ',';
        AppendDecimal(m.LengthM, 2, Out);
    } else {
        // Speed and length both stay empty here, while class and direction are still written.
        Out += ',';
    }
    Out += ',';
    Out += VehicleClassName(m.Class);
    Out += ',';
    Out += TravelName(m.Travel);
}

} // namespace

void AppendVehicleCsvLine(const TVehicleEntry& e, std::string& Out) {
    AppendTime(e.StartMs(), Out);
    Out += ',';
    if (e.HasFound()) AppendTime(e.Found.EndMs, Out);
    Out += ',';
    if (e.HasFound()) AppendNumber(e.Found.DurationMs(), Out);
    Out += ',';
    Out += VehicleSourceName(e.Source);
    Out += ',';
    if (e.HasDevice()) {
        // Only the low byte is printed, so 0xF0 gives 240 whatever the higher bits hold.
        AppendNumber(e.Device.Code & 0xFF, Out);
        Out += ',';
        AppendNumber(e.Device.Number, Out);
    } else {
        Out += ',';
    }
    Out += ',';
    if (e.HasFound()) {
        AppendNumber(e.Found.LowestCm, Out);
        Out += ',';
        AppendNumber(e.Found.HeightCm(), Out);
        Out += ',';
        AppendNumber(e.Found.RoadCm, Out);
    } else {
        Out += ",,";
    }
    Out += ',';
    // A vehicle known only from its device record gets that record as both first and last.
    AppendNumber(e.HasFound() ? e.Found.StartRecord : e.Device.Record, Out);
    Out += ',';
    AppendNumber(e.HasFound() ? e.Found.EndRecord : e.Device.Record, Out);
    Out += ',';
    AppendBeams(e.Beams, Out);
    Out += '\n';
}

void AppendClockTime(int64_t UtcMs, TCountClock Clock, std::string& Out) {
    if (Clock == TCountClock::Utc) {
        AppendTime(UtcMs, Out);
        return;
    }
    const int64_t offsetMs = LocalOffsetMs(UtcMs);
    char text[32];
    // Shifting the time by the offset makes the UTC formatter print local wall time; its Z would
    // then be wrong and is cut off below.
    const char* end = FormatUtcTime(UtcMs + offsetMs, text); // the local wall time, then its offset for the Z
    if (end == text) return;
    Out.append(text, static_cast<size_t>((end[-1] == 'Z' ? end - 1 : end) - text));
    // The sign is written apart, so hours and minutes come from the absolute value: -12600000 ms
    // is 210 minutes, giving -03:30.
    const int64_t minutes = (offsetMs < 0 ? -offsetMs : offsetMs) / 60000;
    std::snprintf(text, sizeof text, "%c%02d:%02d", offsetMs < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                  static_cast<int>(minutes % 60));
    Out += text;
}

void AppendCountCsvLine(const TVehicleCount& c, TCountClock Clock, std::string& Out, bool ByClass) {
    if (c.IntervalStartMs != kNoTime) AppendClockTime(c.IntervalStartMs, Clock, Out);
    if (c.HoldsNoData()) {
        Out += ",,,,0"; // no data: no count, rather than a count of none
        // One empty field per class keeps this line as wide as the header.
        for (int i = 0; ByClass && i < kVehicleClassCount; ++i)
            Out += ',';
        Out += '\n';
        return;
    }
    Out += ',' + std::to_string(c.Detected) + ',' + std::to_string(c.Device) + ',' + std::to_string(c.Both) + ',';
    if (c.DataMs >= 0) {
        char seconds[32];
        // Whole-number arithmetic with padded milliseconds: 59050 ms gives 59.050. A negative
        // DataMs, meaning unknown, leaves the field empty.
        std::snprintf(seconds, sizeof seconds, "%lld.%03lld", static_cast<long long>(c.DataMs / 1000),
                      static_cast<long long>(c.DataMs % 1000));
        Out += seconds;
    }
    for (int i = 0; ByClass && i < kVehicleClassCount; ++i)
        Out += ',' + std::to_string(c.Classes[i]);
    Out += '\n';
}

bool WriteVehicleCsv(TFileWriter& Out, const std::vector<TVehicleEntry>& Entries) {
    bool ok = Out.Write(kVehicleCsvHeader);
    std::string line;
    for (size_t i = 0; ok && i < Entries.size(); ++i) {
        line.clear();
        AppendVehicleCsvLine(Entries[i], line);
        ok = Out.Write(line);
    }
    return ok;
}

bool WriteVehicleCounts(TFileWriter& Out, const std::vector<TVehicleCount>& Counts, TCountClock Clock, bool ByClass) {
    std::string header = kVehicleCountsHeader;
    if (ByClass) {
        // The header's newline comes off so that the class names continue the same line, in the
        // index order AppendCountCsvLine uses for Classes.
        header.pop_back();
        for (int i = 0; i < kVehicleClassCount; ++i)
            header += std::string(",") + VehicleClassName(static_cast<TVehicleClass>(i));
        header += '\n';
    }
    bool ok = Out.Write(header);
    std::string line;
    for (size_t i = 0; ok && i < Counts.size(); ++i) {
        line.clear();
        AppendCountCsvLine(Counts[i], Clock, line, ByClass);
        ok = Out.Write(line);
    }
    return ok;
}

bool ExportVehicleCsv(const std::string& Path, const std::vector<TVehicleEntry>& Entries, std::string& Error) {
    TFileWriter out;
    const bool ok = out.Create(Path) && WriteVehicleCsv(out, Entries);
    // Close runs even after a failed create or write, and its own failure fails the export too.
    // Error is set only on failure.
    const bool closed = out.Close();
    if (ok && closed) return true;
    Error = out.ErrorText();
    return false;
}
