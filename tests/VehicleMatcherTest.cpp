// Pairing the vehicles found with the sensor's vehicle records, and the counts per interval.

#include "files/time/TimeIndex.h"
#include "vehicles/VehicleMatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

constexpr int64_t kT0 = 1'765'800'000'000; // 2025-12-15T12:00:00Z, a whole quarter hour

TVehicle Found(int64_t StartMs, int64_t EndMs) {
    TVehicle v;
    v.StartMs = kT0 + StartMs;
    v.EndMs = kT0 + EndMs;
    v.StartMoment = v.StartMs * 1000;
    v.EndMoment = v.EndMs * 1000;
    return v;
}

TDeviceVehicle Record(int64_t Ms, int Number) {
    TDeviceVehicle d;
    d.Code = 0xF0;
    d.Number = Number;
    d.TimeMs = kT0 + Ms;
    d.Moment = d.TimeMs * 1000;
    return d;
}

using TArrival = std::variant<TVehicle, TDeviceVehicle>;

// Each entry as "source:number" (number 0 for a vehicle found alone), in list order.
std::vector<std::string> Pair(const std::vector<TArrival>& Arrivals, int WindowMs = 1000) {
    TVehicleMatcher matcher(WindowMs);
    for (const TArrival& a : Arrivals) {
        if (const auto* v = std::get_if<TVehicle>(&a))
            matcher.AddFound(*v);
        else
            matcher.AddDevice(std::get<TDeviceVehicle>(a));
    }
    std::vector<std::string> out;
    for (const TVehicleEntry& e : matcher.Entries())
        out.push_back(std::string(VehicleSourceName(e.Source)) + ":" + std::to_string(e.HasDevice() ? e.Device.Number : 0));
    return out;
}

struct TCase {
    const char* Name;
    std::vector<TArrival> Arrivals; // in the order a run sees them
    std::vector<std::string> Expected;
    int WindowMs = 1000;
};

class VehicleMatchTest : public testing::TestWithParam<TCase> {};

TEST_P(VehicleMatchTest, Pairs) {
    EXPECT_EQ(Pair(GetParam().Arrivals, GetParam().WindowMs), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VehicleMatchTest,
    testing::Values(
        TCase{"RecordAtEachStart",
              {Record(0, 1), Found(5, 300), Record(5000, 2), Found(5003, 5400)},
              {"both:1", "both:2"}},
        // The second record arrives inside the first vehicle's window, before the second vehicle
        // is found: it must wait for the nearer one.
        TCase{"Tailgating",
              {Record(0, 1), Found(2, 300), Record(600, 2), Found(602, 900)},
              {"both:1", "both:2"}},
        TCase{"RecordAfterItsVehicle", {Found(0, 300), Record(350, 1)}, {"both:1"}},
        TCase{"AloneOnEachSide",
              {Found(0, 300), Record(5000, 1), Found(10000, 10200)},
              {"detected:0", "device:1", "detected:0"}},
        TCase{"TwoRecordsForOneVehicle",
              {Record(0, 1), Record(200, 2), Found(180, 400)},
              {"device:1", "both:2"}},
        TCase{"OutsideANarrowWindow", {Record(0, 1), Found(50, 300)}, {"device:1", "detected:0"}, 10},
        TCase{"ListStaysInTimeOrder",
              {Found(0, 300), Found(2000, 2300), Record(1000, 7)},
              {"detected:0", "device:7", "detected:0"}, 500},
        // A truck's record comes after its end, long after its start: it is still the truck's.
        TCase{"RecordAfterALongVehicle", {Found(0, 12000), Record(12600, 1)}, {"both:1"}},
        TCase{"RecordAfterALongVehicleAndAShortOne",
              {Found(0, 12000), Found(12500, 12800), Record(12700, 1), Record(12900, 2)},
              {"both:2", "both:1"}},
        // The window's edges belong to it.
        TCase{"RecordExactlyOneWindowAfterTheEnd", {Found(0, 300), Record(1300, 1)}, {"both:1"}},
        TCase{"RecordJustPastTheWindowAfterTheEnd", {Found(0, 300), Record(1301, 1)}, {"detected:0", "device:1"}},
        TCase{"RecordExactlyOneWindowBeforeTheStart", {Record(0, 1), Found(1000, 1300)}, {"both:1"}},
        TCase{"RecordJustBeforeTheWindowBeforeTheStart", {Record(0, 1), Found(1001, 1300)}, {"device:1", "detected:0"}}),
    [](const auto& info) { return info.param.Name; });

TEST(VehicleCountTest, CountsPerIntervalWithEmptyOnesAndUnknownTimes) {
    TVehicleMatcher matcher;
    const int64_t quarter = 15 * 60 * 1000;
    matcher.AddDevice(Record(0, 1));
    matcher.AddFound(Found(10, 300));     // both, first quarter
    matcher.AddFound(Found(60000, 60300)); // detected, first quarter
    matcher.AddDevice(Record(2 * quarter + 5, 2)); // device, third quarter
    TVehicle untimed = Found(0, 0);
    untimed.StartMs = untimed.EndMs = kNoTime;
    untimed.StartMoment = untimed.EndMoment = 4 * quarter * 1000;
    matcher.AddFound(untimed);
    const std::vector<TVehicleCount> counts = CountVehicles(matcher.Entries(), quarter);
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0].IntervalStartMs, kT0);
    EXPECT_EQ((std::vector<int>{counts[0].Detected, counts[0].Device, counts[0].Both}), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(counts[1].IntervalStartMs, kT0 + quarter);
    EXPECT_EQ(counts[1].Total(), 0);
    EXPECT_EQ(counts[2].Device, 1);
    EXPECT_EQ(counts[3].IntervalStartMs, kNoTime);
    EXPECT_EQ(counts[3].Detected, 1);
    EXPECT_DOUBLE_EQ(VehicleAgreement(counts[0]), 0.5);
    EXPECT_DOUBLE_EQ(VehicleAgreement(counts[1]), 1.0);
}

} // namespace
