// The summary's lowest and highest readings where a stretch starts without an echo, and where
// stretches are widened into one: a vehicle's dip stays in the overview.

#include "files/archive/EntrySummary.h"
#include "files/time/Varint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMinuteMs = 1781512200000; // a whole minute, so stretches of any width start here
// In a case's readings, records that are no distance readings: a sensor's vehicle record, one of
// the first vehicle code, and one of the kind just below the vehicle codes (no reading and no
// vehicle).
constexpr int kVehicleRecord = -1, kFirstVehicleCode = -2, kBelowVehicleCodes = -3;

TLaserNode Node(int Distance) {
    TLaserNode n{};
    n.Kind = Distance == kVehicleRecord       ? 240
             : Distance == kFirstVehicleCode  ? 224
             : Distance == kBelowVehicleCodes ? 223
                                              : 7;
    n.Distance = Distance < 0 ? 12 : Distance;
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
    {"the first vehicle code and the kind below it",
     {{kFirstVehicleCode, kBelowVehicleCodes, 600}},
     1,
     0,
     1,
     600,
     600},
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

// A summary that just fits keeps its stretches of a second; one byte less, and it is widened.
TEST(EntrySummaryEdges, WidenedOnlyWhenItDoesNotFit) {
    const TEntrySummary summary = Summarise({{600, 350}, {0, 610}, {580}});
    const std::vector<uint8_t> whole = summary.Pack(SIZE_MAX);
    TEntrySummary back;
    ASSERT_TRUE(back.Unpack(whole.data(), whole.size()));
    EXPECT_EQ(back.WidthMs(), 1000);
    EXPECT_EQ(summary.Pack(whole.size()), whole);
    const std::vector<uint8_t> smaller = summary.Pack(whole.size() - 1);
    EXPECT_LT(smaller.size(), whole.size());
    ASSERT_TRUE(back.Unpack(smaller.data(), smaller.size()));
    EXPECT_GT(back.WidthMs(), 1000);
    EXPECT_EQ(back.Readings(), 5u);
}

// A packed summary written field by field: damage of each kind is refused, not read as stretches.
struct TPackedStretch {
    int64_t Step; // in widths from the stretch before (from 0 for the first)
    uint64_t Readings, NoEcho, Vehicles;
    int64_t Min;
    uint64_t Span;
};

std::vector<uint8_t> Packed(uint64_t WidthMs, uint64_t Count, const std::vector<TPackedStretch>& Stretches) {
    std::vector<uint8_t> out = {'Q', 'M', 'S', 'U', 1};
    PutVarint(out, WidthMs);
    PutVarint(out, Count);
    for (const TPackedStretch& s : Stretches) {
        PutVarint(out, ZigZag(s.Step));
        PutVarint(out, s.Readings);
        PutVarint(out, s.NoEcho);
        PutVarint(out, s.Vehicles);
        PutVarint(out, ZigZag(s.Min));
        PutVarint(out, s.Span);
    }
    return out;
}

TEST(EntrySummaryEdges, DamagedSummariesAreRefused) {
    const int64_t first = kMinuteMs / 1000;
    const struct {
        const char* Name;
        std::vector<uint8_t> Data;
        bool Ok;
    } cases[] = {
        {"sound", Packed(1000, 2, {{first, 3, 1, 0, 350, 250}, {1, 2, 0, 1, 600, 10}}), true},
        {"a stretch at the same start as the one before",
         Packed(1000, 2, {{first, 3, 1, 0, 350, 250}, {0, 2, 0, 1, 600, 10}}), false},
        {"a stretch before the one before",
         Packed(1000, 2, {{first, 3, 1, 0, 350, 250}, {-1, 2, 0, 1, 600, 10}}), false},
        {"more readings without echo than readings", Packed(1000, 1, {{first, 3, 4, 0, 350, 250}}), false},
        {"more stretches than it holds", Packed(1000, 3, {{first, 3, 1, 0, 350, 250}, {1, 2, 0, 1, 600, 10}}),
         false},
        {"no width", Packed(0, 1, {{first, 3, 1, 0, 350, 250}}), false},
        {"wider than a day", Packed(86400001, 1, {{first / 86400, 3, 1, 0, 350, 250}}), false},
    };
    for (const auto& c : cases) {
        TEntrySummary summary;
        EXPECT_EQ(summary.Unpack(c.Data.data(), c.Data.size()), c.Ok) << c.Name;
        EXPECT_EQ(summary.Empty(), !c.Ok) << c.Name;
        if (!c.Ok) continue;
        ASSERT_EQ(summary.Stretches().size(), 2u);
        EXPECT_EQ(summary.Stretches()[1].StartMs, kMinuteMs + 1000);
        EXPECT_EQ(summary.Stretches()[1].Max, 610);
    }
}

} // namespace
