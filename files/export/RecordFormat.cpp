/*
 * Turns blocks of decoded records into text. FormatRuns reserves room in the writer for a run of
 * lines at their longest, a lambda formats them there, and Commit counts what was really used, so
 * the text needs no buffer of its own. Begin writes what precedes the first record, and Write then
 * takes the blocks in order. The CSV form passes both calls on to a TCsvExport built anew each
 * time.
 */
#include "files/export/RecordFormat.h"

#include "files/export/CsvExport.h"

#include <algorithm>
#include <cstring>

namespace {

// "00" .. "99": two digits per table look-up.
constexpr char kDigitPairs[201] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                  "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                  "8081828384858687888990919293949596979899";

// Value must be below 100; 42 copies the two characters at offset 84.
inline void Pair(char* P, uint32_t Value) {
    std::memcpy(P, kDigitPairs + Value * 2, 2);
}

// Distances have at most five digits: those take a branch each and no loop.
inline char* FormatUnsigned(char* P, uint32_t Value) {
    if (Value < 100) {
        if (Value < 10) {
            *P = static_cast<char>('0' + Value);
            return P + 1;
        }
        Pair(P, Value);
        return P + 2;
    }
    if (Value < 10000) {
        if (Value < 1000) {
            *P = static_cast<char>('0' + Value / 100);
            Pair(P + 1, Value % 100);
            return P + 3;
        }
        Pair(P, Value / 100);
        Pair(P + 2, Value % 100);
        return P + 4;
    }
    if (Value < 100000) {
        *P = static_cast<char>('0' + Value / 10000);
        // For 30715 the 3 is written first; the remaining 715 gives the pairs 07 and 15, which
        // keep the inner zero.
        Value %= 10000;
        Pair(P + 1, Value / 100);
        Pair(P + 3, Value % 100);
        return P + 5;
    }
    // Longer values are built from the right, in room for the ten digits of the largest uint32_t:
    // 1234567 gives 67, 45, 23 and then the single 1.
    char text[10];
    char* t = text + sizeof text;
    while (Value >= 100) {
        const uint32_t pair = (Value % 100) * 2;
        Value /= 100;
        t -= 2;
        t[0] = kDigitPairs[pair];
        t[1] = kDigitPairs[pair + 1];
    }
    if (Value >= 10) {
        t -= 2;
        t[0] = kDigitPairs[Value * 2];
        t[1] = kDigitPairs[Value * 2 + 1];
    } else {
        *--t = static_cast<char>('0' + Value);
    }
    const size_t n = static_cast<size_t>(text + sizeof text - t);
    std::memcpy(P, t, n);
    return P + n;
}

// Formats Count lines in runs that fit the writer's buffer at the longest line each; Line(P, I) writes
// the line of record I at P and returns its end.
template <typename F>
bool FormatRuns(TFileWriter& Out, int Count, size_t LongestLine, F&& Line) {
    // A run takes at most a quarter of the buffer: 64 KiB and 13 bytes a line give 1260 lines. At
    // least one line is taken, or the loop would not advance. LongestLine must be a true upper
    // bound, since nothing checks the lines as they are written.
    const int perRun = static_cast<int>(std::max<size_t>(1, Out.BufferSize() / 4 / LongestLine));
    for (int from = 0; from < Count; from += perRun) {
        const int n = std::min(perRun, Count - from);
        char* const start = Out.Space(static_cast<size_t>(n) * LongestLine);
        if (!start) return false;
        char* p = start;
        for (int i = from; i < from + n; ++i)
            p = Line(p, i);
        Out.Commit(static_cast<size_t>(p - start));
    }
    return !Out.Failed();
}

} // namespace

char* FormatDecimal(char* P, int32_t Value) {
    if (Value < 0) {
        *P++ = '-';
        // Negating as unsigned also works for the smallest value: -2147483648 becomes 2147483648,
        // where a signed negation would overflow.
        return FormatUnsigned(P, 0u - static_cast<uint32_t>(Value));
    }
    return FormatUnsigned(P, static_cast<uint32_t>(Value));
}

bool TExportFormat::Begin(TFileWriter& Out, int64_t Total) {
    return Out.Write(ExportHead(Total, Encoding));
}

bool TExportFormat::Write(TFileWriter& Out, const TLaserNode* Nodes, int Count, const int64_t*) {
    // The longest int32_t takes 11 characters, so a line needs 13 with CR LF and 12 with LF alone.
    if (Encoding == TTextEncoding::Cp936Crlf)
        return FormatRuns(Out, Count, 13, [Nodes](char* p, int i) {
            p = FormatDecimal(p, Nodes[i].Distance);
            std::memcpy(p, "\r\n", 2);
            return p + 2;
        });
    return FormatRuns(Out, Count, 12, [Nodes](char* p, int i) {
        p = FormatDecimal(p, Nodes[i].Distance);
        *p = '\n';
        return p + 1;
    });
}

bool TRecordLinesFormat::Begin(TFileWriter& Out, int64_t) {
    if (!Header) return true;
    return (!Time || Out.Write(kTimeHeader, std::strlen(kTimeHeader))) && Out.Write(kHeader, std::strlen(kHeader));
}

namespace {

// The six fields of a record, then the line end.
char* FormatRecordLine(char* p, const TLaserNode& n) {
    // The laser number is patched in as a single digit and FormatUnsigned writes no sign, so other
    // values take the general path below.
    if (n.Kind == 7 && n.LaserNo < 10 && n.Distance >= 0) { // every decoded sample
        std::memcpy(p, "7\t0\t", 4);
        p[2] = static_cast<char>('0' + n.LaserNo);
        p = FormatUnsigned(p + 4, static_cast<uint32_t>(n.Distance));
        std::memcpy(p, "\t0\t0\t0\n", 8); // one store; the terminating zero is overwritten
        // The line has at most 21 characters, so the eighth byte stored above stays within the
        // room reserved for it.
        return p + 7;
    }
    p = FormatRecordFields(n, '\t', p);
    *p++ = '\n';
    return p;
}

// Each of the six fields may take 11 characters and the tab or line end after it.
constexpr size_t kLongestRecordLine = 6 * 12;
constexpr size_t kLongestTime = 25; // the time and its tab

} // namespace

bool TRecordLinesFormat::Write(TFileWriter& Out, const TLaserNode* Nodes, int Count, const int64_t* Times) {
    if (!Time)
        return FormatRuns(Out, Count, kLongestRecordLine,
                          [Nodes](char* p, int i) { return FormatRecordLine(p, Nodes[i]); });
    return FormatRuns(Out, Count, kLongestTime + kLongestRecordLine, [this, Nodes, Times](char* p, int i) {
        // Without times the column stays, empty, so that the fields still line up with the header.
        if (Times) p = TimeText.Write(Times[i], p);
        *p++ = '\t';
        return FormatRecordLine(p, Nodes[i]);
    });
}

bool TCsvFormat::Begin(TFileWriter& Out, int64_t) {
    return TCsvExport(Out, VehiclesOnly).Begin();
}

bool TCsvFormat::Write(TFileWriter& Out, const TLaserNode* Nodes, int Count, const int64_t* Times) {
    return TCsvExport(Out, VehiclesOnly).Append(Nodes, Count, Times);
}
