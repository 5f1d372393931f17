// The summary's lowest and highest readings where a stretch starts without an echo, and where
// stretches are widened into one: a vehicle's dip stays in the overview.

#include "files/archive/EntrySummary.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMinuteMs = 1781512200000; // a whole minute, so stretches of any width start here
constexpr int kVehicleRecord = -1;           // in a case's readings: a sensor's vehicle record

TLaserNode Node(int Distance) {
    TLaserNode n{};
    n.Kind = Distance == kVehicleRecord ? 240 : 7;
    n.Distance = Distance == kVehicleRecord ? 12 : Distance;
    return n;
}

// Readings per second, one second after the other from kMinuteMs.
TEntrySummary Summarise(const std::vector<std::vector<int>>& Seconds) {
    std::vector<TLaserNode> nodes;
    std::vector<int64_t> times;
    for (size_t s = 0; s < Seconds.size(); ++s)
        for (size_t i = 0; i < Seconds[s].size(); ++i) {
            nodes.push_back(Node(Seconds[s][i]));
            times.push_back(kMinuteMs + 1000 * static_cast<int64_t>(s) + static_cast<int64_t>(i));
        }
    TEntrySummary summary;
    summary.Add(nodes.data(), static_cast<int>(nodes.size()), times.data());
    return summary;
}

struct TStretchCase {
    const char* Name;
    std::vector<std::vector<int>> Seconds;
    uint32_t Readings, NoEcho, Vehicles;
    int32_t Min, Max;
};

const TStretchCase kCases[] = {
    {"echoes only", {{600, 350, 610}}, 3, 0, 0, 350, 610},
    {"no echo first", {{0, 600, 350}}, 3, 1, 0, 350, 600},
    {"no echoes first", {{0, 0, 0, 480}}, 4, 3, 0, 480, 480},
    {"no echo between", {{600, 0, 350}}, 3, 1, 0, 350, 600},
    {"no echo at all", {{0, 0}}, 2, 2, 0, 0, 0},
    {"vehicle record first", {{kVehicleRecord, 600, 350}}, 2, 0, 1, 350, 600},
    // Widened: the lowest and highest of all, whichever second they came in.
    {"dip in the first second", {{600, 350}, {600, 610}}, 4, 0, 0, 350, 610},
    {"dip in the last second", {{600, 610}, {600, 350}}, 4, 0, 0, 350, 610},
    {"dip in a middle second", {{600}, {350}, {620}}, 3, 0, 0, 350, 620},
    {"a second without echo first", {{0, 0}, {600, 350}}, 4, 2, 0, 350, 600},
    {"a second without echo last", {{600, 350}, {0}}, 3, 1, 0, 350, 600},
    {"no echo starts the second with the dip", {{600, 610}, {0, 350}}, 4, 1, 0, 350, 610},
};

TSummaryStretch Whole(const TEntrySummary& Summary) {
    TSummaryStretch all;
    bool echo = false;
    for (const TSummaryStretch& s : Summary.Stretches()) {
        all.Readings += s.Readings;
        all.NoEcho += s.NoEcho;
        all.Vehicles += s.Vehicles;
        if (s.Readings == s.NoEcho) continue;
        all.Min = echo ? std::min(all.Min, s.Min) : s.Min;
        all.Max = echo ? std::max(all.Max, s.Max) : s.Max;
        echo = true;
    }
    return all;
}

TEST(EntrySummaryEdges, LowestAndHighestPerSecond) {
    for (const TStretchCase& c : kCases) {
        const TEntrySummary summary = Summarise(c.Seconds);
        ASSERT_EQ(summary.Stretches().size(), c.Seconds.size()) << c.Name;
        const TSummaryStretch all = Whole(summary);
        EXPECT_EQ(all.Readings, c.Readings) << c.Name;
        EXPECT_EQ(all.NoEcho, c.NoEcho) << c.Name;
        EXPECT_EQ(all.Vehicles, c.Vehicles) << c.Name;
        EXPECT_EQ(all.Min, c.Min) << c.Name;
        EXPECT_EQ(all.Max, c.Max) << c.Name;
    }
}

// Packed into too little room for a stretch a second, the seconds become one wider stretch that
// holds the lowest and highest of them all.
TEST(EntrySummaryEdges, WideningKeepsTheLowestAndHighest) {
    for (const TStretchCase& c : kCases) {
        const TEntrySummary summary = Summarise(c.Seconds);
        const std::vector<uint8_t> oneStretch = Summarise({{600}}).Pack();
        const std::vector<uint8_t> packed = summary.Pack(oneStretch.size() + 2);
        TEntrySummary back;
        ASSERT_TRUE(back.Unpack(packed.data(), packed.size())) << c.Name;
        ASSERT_EQ(back.Stretches().size(), 1u) << c.Name << ": width " << back.WidthMs();
        const TSummaryStretch& s = back.Stretches()[0];
        EXPECT_EQ(s.StartMs, kMinuteMs) << c.Name;
        EXPECT_EQ(s.Readings, c.Readings) << c.Name;
        EXPECT_EQ(s.NoEcho, c.NoEcho) << c.Name;
        EXPECT_EQ(s.Vehicles, c.Vehicles) << c.Name;
        EXPECT_EQ(s.Min, c.Min) << c.Name;
        EXPECT_EQ(s.Max, c.Max) << c.Name;
    }
}

} // namespace
