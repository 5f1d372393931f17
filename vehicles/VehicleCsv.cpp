#include "vehicles/VehicleCsv.h"

#include "files/time/TimeIndex.h"

#include <cstdio>

const char* const kVehicleCsvHeader =
    "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,speed_kmh,length_m,class,direction\n";
const char* const kVehicleCountsHeader = "interval_start,detected,device,both\n";

namespace {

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
        Out += ",,,";
        return;
    }
    if (m.HasSpeed) {
        AppendDecimal(m.SpeedKmh, 1, Out);
        Out += ',';
        AppendDecimal(m.LengthM, 2, Out);
    } else {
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
    if (e.HasFound() && e.Found.StartMs != kNoTime && e.Found.EndMs != kNoTime) AppendNumber(e.Found.DurationMs(), Out);
    Out += ',';
    Out += VehicleSourceName(e.Source);
    Out += ',';
    if (e.HasDevice()) {
        char code[8];
        std::snprintf(code, sizeof code, "%02X", e.Device.Code & 0xFF);
        Out += code;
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
    AppendBeams(e.Beams, Out);
    Out += '\n';
}

void AppendCountCsvLine(const TVehicleCount& c, std::string& Out, bool ByClass) {
    AppendTime(c.IntervalStartMs, Out);
    Out += ',' + std::to_string(c.Detected) + ',' + std::to_string(c.Device) + ',' + std::to_string(c.Both);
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

bool WriteVehicleCounts(TFileWriter& Out, const std::vector<TVehicleCount>& Counts, bool ByClass) {
    std::string header = kVehicleCountsHeader;
    if (ByClass) {
        header.pop_back();
        for (int i = 0; i < kVehicleClassCount; ++i)
            header += std::string(",") + VehicleClassName(static_cast<TVehicleClass>(i));
        header += '\n';
    }
    bool ok = Out.Write(header);
    std::string line;
    for (size_t i = 0; ok && i < Counts.size(); ++i) {
        line.clear();
        AppendCountCsvLine(Counts[i], line, ByClass);
        ok = Out.Write(line);
    }
    return ok;
}

bool ExportVehicleCsv(const std::string& Path, const std::vector<TVehicleEntry>& Entries, std::string& Error) {
    TFileWriter out;
    const bool ok = out.Create(Path) && WriteVehicleCsv(out, Entries);
    const bool closed = out.Close();
    if (ok && closed) return true;
    Error = out.ErrorText();
    return false;
}
