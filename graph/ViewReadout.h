#pragma once
// What the operator reads off the graph: the readout of the record under the mouse (with its
// difference to a reference record) and the statistics of a run of records.

#include "decode/LaserNode.h"

#include <QString>

struct TRecordStatistics {
    int Records = 0;  // all records looked at
    int Readings = 0; // distance readings with an echo
    int NoEcho = 0;   // distance readings without an echo (distance 0)
    int Vehicles = 0; // vehicle records
    int Min = 0, Max = 0; // of the readings with an echo, cm
    double Mean = 0, StdDev = 0;
};

TRecordStatistics ComputeStatistics(const TLaserNode* Records, int Count);
// Several lines for the statistics panel; First is the index of the first record.
QString StatisticsText(const TRecordStatistics& Statistics, int First, bool Selection);

// The readout of record Index of Records: its index, distance and kind, or the fields of a vehicle
// record; with a reference record (Reference ≥ 0) also the difference in records, distance and,
// when the record rate (records per millisecond) is known, time.
QString ReadoutText(const TLaserNode* Records, int Index, int Reference, double RecordsPerMs);
