#pragma once
// What the operator reads off the graph: the readout of the record under the mouse (with its
// difference to a reference record) and the statistics of a run of records.

#include "decode/LaserNode.h"

#include <QString>
#include <cstdint>

struct TRecordStatistics {
    int Records = 0;  // all records looked at
    int Readings = 0; // distance readings with an echo
    int NoEcho = 0;   // distance readings without an echo (distance 0)
    int Vehicles = 0; // vehicle records
    int Min = 0, Max = 0; // of the readings with an echo, cm
    double Mean = 0, StdDev = 0;
};

TRecordStatistics ComputeStatistics(const TLaserNode* Records, int Count);
// Several lines for the statistics panel; First is the number of the first record.
QString StatisticsText(const TRecordStatistics& Statistics, int64_t First, bool Selection);
// Its first two lines: the records looked at and their counts.
QString StatisticsHeader(const TRecordStatistics& Statistics, int64_t First, bool Selection);
// The line of one laser's readings: their count, nearest, farthest, mean and spread.
QString LaserStatisticsText(int Laser, const TRecordStatistics& Statistics);

// The readout of record Index of Records: its index, distance and kind, or the fields of a vehicle
// record; with a reference record (Reference ≥ 0) also the difference in records, distance and,
// when the record rate (records per millisecond) is known, time.
// With the record's clock time (UTC ms, kNoTime when unknown) it follows the index, in local time;
// with the reference's time too, the time difference is the true one instead of the estimate.
// Records are named by their numbers: the index plus NumberBase, the records dropped before index 0.
QString ReadoutText(const TLaserNode* Records, int Index, int Reference, double RecordsPerMs,
                    int64_t IndexMs = INT64_MIN, int64_t ReferenceMs = INT64_MIN, int64_t NumberBase = 0);

// Status panel 2: the first and end record shown, and the clock time of the last one shown when
// it is known (while live, the newest record's receive time).
QString RangeStatusText(int64_t First, int64_t End, int64_t LastMs);
