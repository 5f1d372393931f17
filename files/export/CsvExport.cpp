/*
 * Turns laser records into CSV text, one line per record, and writes it through Out. The array
 * forms of Append hand down to the single-record one, which applies the vehicle filter and formats
 * into a stack buffer; the first failed write ends the run. ExportCsv does the whole job for one
 * array and one path.
 */
#include "files/export/CsvExport.h"

#include "decode/LaserNode.h"
#include "files/timeline/NodeTimes.h"
#include "files/timeline/RecordTimes.h"
#include "files/export/TextExport.h"
#include "files/time/TimeIndex.h"

#include <algorithm>

#include <charconv>
#include <vector>

namespace {
constexpr const char* kHeader = "time,kind,laser,distance,param2,param3,param4\n";
constexpr int kTimesAtOnce = 4096;
} // namespace

bool IsVehicleRecord(const TLaserNode& Node) {
    return Node.Kind >= 0xE0 && Node.Kind <= 0xFF;
}

// Adds no terminating zero. A record with Kind 5, LaserNo 2 and Distance 1200 gives
// 5,2,1200,0,0,0.
char* FormatRecordFields(const TLaserNode& Node, char Separator, char* Out) {
    // The decoder leaves the fields a record does not carry as the node's slot held them.
    const bool sample = Node.Kind < 128;
    const long long fields[] = {Node.Kind,
                                sample ? Node.LaserNo : 0,
                                Node.Distance,
                                sample ? 0 : Node.Param2,
                                sample ? 0 : Node.Param3,
                                sample ? 0 : Node.Param4};
    char* p = Out;
    for (long long v : fields) {
        p = std::to_chars(p, p + 24, v).ptr;
        *p++ = Separator;
    }
    // A separator follows each field, so the last one is left out of the result; FormatCsvLine
    // overwrites it with the newline.
    return p - 1;
}

char* FormatCsvLine(const TLaserNode& Node, int64_t UtcMs, TUtcTimeWriter& TimeText, char* Out) {
    char* p = TimeText.Write(UtcMs, Out);
    *p++ = ',';
    p = FormatRecordFields(Node, ',', p);
    *p++ = '\n';
    return p;
}

bool TCsvExport::Begin() {
    return Out.Write(kHeader, std::char_traits<char>::length(kHeader));
}

bool TCsvExport::Append(const TLaserNode& Node, int64_t UtcMs) {
    if (VehiclesOnly && !IsVehicleRecord(Node)) return true;
    char line[kCsvLineMax];
    const char* end = FormatCsvLine(Node, UtcMs, TimeText, line);
    return Out.Write(line, static_cast<size_t>(end - line));
}

bool TCsvExport::Append(const TLaserNode* Nodes, int Count, const int64_t* Times) {
    for (int i = 0; i < Count; ++i)
        if (!Append(Nodes[i], Times ? Times[i] : kNoTime)) return false;
    return true;
}

// First shifts nodes and times alike. Times are fetched in batches into a stack buffer: 10000
// records go out as 4096, 4096 and 1808. Without Times the records get kNoTime.
bool TCsvExport::Append(const TLaserNode* Nodes, int First, int Count, const TRecordTimes* Times) {
    int64_t times[kTimesAtOnce];
    for (int done = 0; done < Count;) {
        const int n = std::min(Count - done, kTimesAtOnce);
        if (Times) Times->TimesOf(First + done, n, times);
        if (!Append(Nodes + First + done, n, Times ? times : nullptr)) return false;
        done += n;
    }
    return true;
}

bool ExportCsv(const std::string& Path, const TLaserNode* Nodes, int Count, const TNodeTimes& Times,
               std::string& Error) {
    TFileWriter out;
    TCsvExport csv(out, false);
    bool ok = out.Create(Path) && csv.Begin();
    for (int i = 0; ok && i < Count; ++i)
        ok = csv.Append(Nodes[i], Times.TimeOf(i));
    // Close stands first so that it runs even after a failed write, and its own failure counts
    // too.
    ok = out.Close() && ok;
    if (!ok) Error = out.ErrorText();
    return ok;
}

std::string CsvFileName(const std::string& Chosen) {
    return WithExtension(Chosen, ".csv", TExtensionRule::AddWhenMissing);
}
