#pragma once
// Text forms of decoded records, written as they are decoded: the distance export, the
// tab-separated record lines and CSV. A form can be swapped for another behind TRecordFormat.

#include "decode/LaserNode.h"
#include "files/export/FileWriter.h"
#include "files/export/TextExport.h"
#include "files/time/TimeIndex.h"

#include <cstdint>

class TRecordFormat {
public:
    virtual ~TRecordFormat() = default;
    // True when Begin needs the number of records that will follow (the input is read twice).
    virtual bool NeedsTotal() const { return false; }
    // Text before the first record.
    virtual bool Begin(TFileWriter& Out, int64_t Total) = 0;
    // True when Write wants the records' times.
    virtual bool NeedsTimes() const { return false; }
    // One line or more per record, in order; Times (kNoTime where unknown) is null when no
    // record's time is known.
    virtual bool Write(TFileWriter& Out, const TLaserNode* Nodes, int Count, const int64_t* Times) = 0;
};

// The distance export: header block, count line, one distance per line.
class TExportFormat : public TRecordFormat {
public:
    explicit TExportFormat(TTextEncoding Encoding) : Encoding(Encoding) {}
    bool NeedsTotal() const override { return true; }
    bool Begin(TFileWriter& Out, int64_t Total) override;
    bool Write(TFileWriter& Out, const TLaserNode* Nodes, int Count, const int64_t* Times) override;

private:
    TTextEncoding Encoding;
};

// One line per record: Kind, LaserNo, Distance, Param2, Param3, Param4, separated by tabs; the
// fields a record does not carry (a sample's Param2..Param4, a vehicle record's LaserNo) are 0.
// With Time, the record's time comes first, as in the CSV (empty when unknown).
class TRecordLinesFormat : public TRecordFormat {
public:
    static constexpr const char* kHeader = "Kind\tLaserNo\tDistance\tParam2\tParam3\tParam4\n";
    static constexpr const char* kTimeHeader = "Time\t";
    explicit TRecordLinesFormat(bool Header, bool Time = false) : Header(Header), Time(Time) {}
    bool NeedsTimes() const override { return Time; }
    bool Begin(TFileWriter& Out, int64_t Total) override;
    bool Write(TFileWriter& Out, const TLaserNode* Nodes, int Count, const int64_t* Times) override;

private:
    bool Header;
    bool Time;
    TUtcTimeWriter TimeText;
};

// The CSV of the window's export (TCsvExport), optionally of the vehicle records only.
class TCsvFormat : public TRecordFormat {
public:
    explicit TCsvFormat(bool VehiclesOnly) : VehiclesOnly(VehiclesOnly) {}
    bool NeedsTimes() const override { return true; }
    bool Begin(TFileWriter& Out, int64_t Total) override;
    bool Write(TFileWriter& Out, const TLaserNode* Nodes, int Count, const int64_t* Times) override;

private:
    bool VehiclesOnly;
};

// Decimal text of Value at P; returns the end. P needs room for 11 characters.
char* FormatDecimal(char* P, int32_t Value);
