// Where the time index says the stream broke inside a segment, for indexes made as the recorder
// makes them: neighbouring points mark a break except where they are only a segment's short
// first or last read.

#include "files/time/TimeIndexBuilder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

constexpr int64_t kT0 = 1781512200000;

struct TArrival {
    uint64_t Count;
    int64_t At; // ms after kT0; kBreak: a reconnect or pause
};
constexpr int64_t kBreak = INT64_MIN;

struct TBreakCase {
    const char* Name;
    std::vector<TArrival> Arrivals;
    std::vector<std::pair<uint64_t, uint64_t>> Breaks; // the bytes before and after each
};

TEST(TimeIndexBreaks, OnlyRealBreaksAtTheSegmentsEdges) {
    const TBreakCase cases[] = {
        {"steady reads", {{150, 0}, {150, 150}, {150, 300}}, {}},
        {"a segment of two bytes", {{2, 0}}, {}},
        {"a segment of two bytes read a pause apart", {{1, 0}, {1, 1500}}, {{0, 1}}},
        {"a first read of two bytes, then a gap", {{2, 0}, {100, 1500}, {100, 1600}}, {{1, 2}}},
        {"a first read of two bytes, then a reconnect", {{2, 0}, {0, kBreak}, {100, 300}}, {{1, 2}}},
        {"a first read of one byte, then a gap", {{1, 0}, {100, 1500}, {100, 1600}}, {{0, 1}}},
        {"a last read of one byte", {{100, 0}, {1, 50}}, {}},
        {"a last read of one byte after a gap", {{100, 0}, {1, 1500}}, {{99, 100}}},
        {"a reconnect inside", {{100, 0}, {0, kBreak}, {100, 300}, {100, 450}}, {{99, 100}}},
        {"a reconnect without a pause", {{100, 0}, {0, kBreak}, {100, 0}, {100, 10}}, {{99, 100}}},
        {"the clock set back", {{100, 0}, {100, 150}, {100, -50000}}, {{199, 200}}},
        {"two gaps", {{100, 0}, {100, 2000}, {100, 2100}, {100, 5000}, {50, 5050}}, {{99, 100}, {299, 300}}},
    };
    for (const TBreakCase& c : cases) {
        TTimeIndexBuilder builder;
        builder.Begin();
        uint64_t offset = 0;
        for (const TArrival& a : c.Arrivals) {
            if (a.At == kBreak) {
                builder.Break();
                continue;
            }
            builder.Arrive(offset, a.Count, kT0 + a.At);
            offset += a.Count;
        }
        builder.Finish();
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (const TTimeIndex::TBreak& b : builder.Index().Breaks())
            got.emplace_back(b.Before.Offset, b.After.Offset);
        EXPECT_EQ(got, c.Breaks) << c.Name;
    }
}

} // namespace
