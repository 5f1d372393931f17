// The window's vehicle feed over a browsed span: a break in the stream ends the vehicle under the
// sensor at its last reading before it, however the span is fed (whole or in slices).

#include "files/timeline/NodeTimes.h"
#include "vehicles/VehicleFeed.h"

#include <gtest/gtest.h>

namespace {

// Road at 600 cm, a vehicle at 350 cm cut by a break at its middle, then road; no clock times,
// so the detector goes by the record pace (3,840 a second).
std::vector<TLaserNode> SpanWithABrokenVehicle(int& Break) {
    std::vector<TLaserNode> nodes;
    const auto add = [&](int Count, int Distance) {
        for (int i = 0; i < Count; ++i)
            nodes.push_back({0, 0, 7, Distance, 0, 0, 0});
    };
    add(40000, 600);
    add(1500, 350);
    Break = static_cast<int>(nodes.size());
    add(1500, 350);
    add(40000, 600);
    return nodes;
}

} // namespace

TEST(VehicleFeed, ABreakEndsTheVehicleUnderTheSensor) {
    int at = 0;
    const std::vector<TLaserNode> nodes = SpanWithABrokenVehicle(at);
    const int count = static_cast<int>(nodes.size());
    TNodeTimes times; // no clock times
    struct TCase {
        const char* What;
        bool WithBreak;
        int Slice; // records fed at a time, 0 for the whole span
        size_t Vehicles;
    };
    for (const TCase& c : std::vector<TCase>{{"no break known", false, 0, 1},
                                             {"whole span", true, 0, 2},
                                             {"slices ending at the break", true, at / 3, 2},
                                             {"odd slices", true, 4093, 2}}) {
        SCOPED_TRACE(c.What);
        TVehicleFeed feed;
        const std::vector<int> breaks = {at};
        for (int fed = 0; fed < count;) {
            fed = c.Slice > 0 ? std::min(count, fed + c.Slice) : count;
            feed.Follow(nodes.data(), fed, 0, times, c.WithBreak ? &breaks : nullptr);
        }
        feed.FinishFile();
        ASSERT_EQ(feed.Entries().size(), c.Vehicles);
        if (!c.WithBreak) continue;
        EXPECT_LT(feed.Entries()[0].Found.EndRecord, at);
        EXPECT_GE(feed.Entries()[1].Found.StartRecord, at);
    }
}
