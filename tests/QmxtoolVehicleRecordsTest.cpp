// The sensor's own vehicle records among long runs of road readings: every one is listed by
// qmxtool vehicles, wherever in the recording it comes, long after the first seconds too.

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

TBytes Road(int Count) {
    TBytes out;
    out.reserve(static_cast<size_t>(Count) * 3);
    for (int i = 0; i < Count; ++i) {
        const TBytes f = Frame3(600 + i % 3);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

TBytes Cart(int Number) {
    return Ascii("#CARTF0," + std::to_string(Number) + ",0x1011,250,300\r\n");
}

// A record the sensor alone reported: its code as a number, its number and its place in the stream.
std::string DeviceLine(int Number, long long Record) {
    const std::string record = std::to_string(Record);
    return ",,,device,240," + std::to_string(Number) + ",,,," + record + "," + record + ",,,,\n";
}

struct TRecordsCase {
    const char* Name;
    std::vector<int> RoadBefore; // road readings before each record (3,840 a second)
    int RoadAfter;
};

TEST(QmxtoolVehicleRecords, EveryRecordAmongTheRoadIsListed) {
    const TRecordsCase cases[] = {
        {"in the first seconds", {3000}, 80000},
        {"after the first ten seconds", {40000, 10000, 10000}, 20000},
        {"one long after the start", {200000}, 5000},
        {"at the very end", {80000}, 0},
        {"early and late", {100, 79000}, 3000},
    };
    const std::string header = "start,end,duration_ms,source,code,number,lowest_cm,height_cm,road_cm,first_record,"
                               "last_record,speed_kmh,length_m,class,direction\n";
    for (const TRecordsCase& c : cases) {
        TTempDir dir;
        TBytes bytes;
        std::string expected = header;
        int number = 17;
        long long records = 0;
        for (int before : c.RoadBefore) {
            const TBytes road = Road(before), record = Cart(number);
            bytes.insert(bytes.end(), road.begin(), road.end());
            bytes.insert(bytes.end(), record.begin(), record.end());
            records += before;
            expected += DeviceLine(number++, records++);
        }
        const TBytes after = Road(c.RoadAfter);
        bytes.insert(bytes.end(), after.begin(), after.end());
        WriteFileBytes(dir / "road.000", bytes);
        const TProcessResult r = RunQmxtool({"vehicles", (dir / "road.000").string()});
        EXPECT_EQ(r.ExitCode, 0) << c.Name << ": " << r.Err;
        EXPECT_EQ(r.Out, expected) << c.Name;
    }
}

} // namespace
