// A strip per laser: the readings of a multi-beam unit (its lasers in turn) drawn one laser to a
// strip, each strip holding its own laser's readings only; a single-beam unit keeps its one strip.

#include "GraphFixture.h"

#include "graph/StripLasers.h"

#include <gtest/gtest.h>
#include <random>

namespace {

TEST(StripLasers, AStripPerLaserSeenElseOneForEveryReading) {
    constexpr int E = kEveryLaser;
    struct TCase {
        uint32_t Seen;
        int Count;
        std::array<int, 4> Lasers;
    };
    const TCase cases[] = {
        {0b0, 1, {E, E, E, E}},      // nothing seen yet
        {0b1, 1, {E, E, E, E}},      // a single-beam unit
        {0b10, 1, {E, E, E, E}},     // one laser, whatever its number
        {0b11, 2, {0, 1, E, E}},     // two beams
        {0b101, 2, {0, 2, E, E}},    // two beams of a three-laser unit
        {0b111, 3, {0, 1, 2, E}},    // three beams
        {0b1011, 1, {E, E, E, E}},   // a number no unit sends: nothing hidden
        {0x80000001, 1, {E, E, E, E}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "lasers seen 0x" << std::hex << c.Seen);
        const TStripLasers strips = StripLasersOf(c.Seen);
        EXPECT_EQ(strips.Count, c.Count);
        EXPECT_EQ(strips.Laser, c.Lasers);
    }
    EXPECT_EQ(LasersOf(nullptr, 0), 0u);
    TLaserNode vehicle{};
    vehicle.Kind = 240;
    vehicle.LaserNo = 5; // a vehicle record keeps whatever the slot held: no laser
    const TLaserNode records[] = {Reading(600, 0), vehicle, Reading(500, 2), Invisible()};
    EXPECT_EQ(LasersOf(records, 4), 0b101u);
}

// Readings of a unit: Count readings of Lasers lasers in turn at the distances given (one each),
// and Flipped of them (spread out) with their laser number changed to 5, as a bit flipped in a
// 3-byte frame's first byte makes it; or 2-byte frames, whose LaserNo are bits of the distance.
std::vector<TLaserNode> UnitReadings(int Count, std::vector<int> Distances, int Flipped = 0, bool TwoByte = false) {
    std::vector<TLaserNode> out;
    const int lasers = static_cast<int>(Distances.size());
    for (int i = 0; i < Count; ++i) {
        const int laser = i % lasers;
        const int distance = Distances[static_cast<size_t>(laser)] + i % 7;
        out.push_back(Reading(distance, TwoByte ? (distance >> 8) & 7 : laser));
        if (Flipped > 0 && i % (Count / Flipped) == 1) out.back().LaserNo = 5;
    }
    return out;
}

TEST(StripLasers, TheUnitsLasersAreToldFromTheReadings) {
    struct TCase {
        const char* Name;
        std::vector<TLaserNode> Records;
        uint32_t Lasers;
    };
    const TCase cases[] = {
        {"nothing yet", {}, 0},
        {"a single beam", UnitReadings(1000, {600}), 0b1},
        {"two beams", UnitReadings(1000, {650, 500}), 0b11},
        {"three beams", UnitReadings(999, {650, 500, 180}), 0b111},
        // A 2-byte unit over a road at 600 cm with vehicles at 250 and 400 cm: its LaserNo are
        // 2, 0 and 1 by the distance, yet it has one beam.
        {"2-byte frames", UnitReadings(3000, {600, 250, 400}, 0, true), 0b1},
        // Bit flips on a noisy line: a few readings of a laser the unit does not have.
        {"a single beam with flipped bits", UnitReadings(1000, {600}, 20), 0b1},
        {"two beams with flipped bits", UnitReadings(1000, {650, 500}, 20), 0b11},
        // One beam's distances match its number's bits (laser 0 below 256 cm): the other's tell.
        {"two beams, one near the sensor", UnitReadings(1000, {200, 600}), 0b11},
        // Both match (laser 0 below 256 cm, laser 1 from 256 to 511 cm): no reading tells this
        // unit from a 2-byte one, and one strip shows every reading; nothing is hidden.
        {"two beams that look like 2-byte frames", UnitReadings(1000, {200, 300}), 0b1},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LasersOf(c.Records.data(), static_cast<int>(c.Records.size())), c.Lasers) << c.Name;
}

// A road under Lasers beams that see vehicles at different moments: laser l reads the road
// (600 cm) or a roof; readings without an echo, vehicle records and scan records among them.
std::vector<TLaserNode> BeamRoad(int Lasers, int Count, unsigned Seed) {
    std::mt19937 random(Seed);
    std::vector<TLaserNode> out;
    for (int i = 0; i < Count; ++i) {
        const int laser = i % Lasers;
        const int phase = (i / 40 + 3 * laser) % 10; // each beam under a vehicle at its own time
        TLaserNode n = Reading(phase < 4 ? 250 + 60 * laser + static_cast<int>(random() % 5) : 600 - 100 * laser,
                               laser);
        if (random() % 41 == 0) n.Distance = 0;
        if (i % 97 == 50) {
            n = TLaserNode{};
            n.Kind = 240;
            n.LaserNo = static_cast<uint8_t>(random() % 8);
            n.Distance = i;
        }
        if (i % 211 == 7) n = Invisible();
        out.push_back(n);
    }
    return out;
}

// The records with every reading of other lasers, and every vehicle record, replaced by a record
// the time view never draws: what a strip of Laser alone must show, column for column.
std::vector<TLaserNode> OnlyLaser(std::vector<TLaserNode> Records, int Laser) {
    for (TLaserNode& n : Records)
        if (ReadingLaser(n) != Laser && n.Kind < 5760) n = Invisible();
    return Records;
}

// Rows 32 and below of strip S (under its caption and laser label) of Multi against the only
// strip of Single; the count of differing pixels.
int DifferingPixels(const TGraphFixture& Multi, int S, const TGraphFixture& Single) {
    int differing = 0;
    for (int y = 32; y < Multi.Graph.StripHeight; ++y)
        for (int x = 0; x < Multi.Graph.PlotWidth; ++x)
            differing += Multi.StripPixel(x, y, S) != Single.StripPixel(x, y, 0);
    return differing;
}

TEST(StripPerLaser, EachStripHoldsItsOwnLasersReadingsOnly) {
    struct TCase {
        int Lasers, Shift;
        bool Envelope;
    };
    const TCase cases[] = {{2, 0, false}, {2, -2, false}, {2, 3, false}, {2, 4, true},
                           {3, 0, false}, {3, 2, true},   {3, 6, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Lasers << " lasers, shift " << c.Shift << ", envelope " << c.Envelope);
        const std::vector<TLaserNode> road = BeamRoad(c.Lasers, 60000, 5);
        TGraphFixture multi(1100, 700, 1, gvTime, kMaxLasers);
        EXPECT_TRUE(multi.Graph.ShowLasers(StripLasersOf(LasersOf(road.data(), static_cast<int>(road.size())))));
        ASSERT_EQ(multi.Graph.StripCount, c.Lasers);
        multi.Graph.SetTimeShift(c.Shift);
        multi.Graph.Envelope = c.Envelope;
        for (int s = 0; s < c.Lasers; ++s)
            multi.Graph.SetDistanceRange(s, 100 * s, 700);
        multi.Graph.Plot(road.data(), 0, static_cast<int>(road.size()));
        for (int s = 0; s < c.Lasers; ++s) {
            SCOPED_TRACE(testing::Message() << "strip " << s);
            EXPECT_EQ(multi.Graph.LaserOfStrip(s), s);
            // One strip of the same size, fed only this laser's readings at their places.
            TGraphFixture single(1100, multi.Graph.StripHeight + 83);
            ASSERT_EQ(single.Graph.StripHeight, multi.Graph.StripHeight);
            single.Graph.SetTimeShift(c.Shift);
            single.Graph.Envelope = c.Envelope;
            single.Graph.SetDistanceRange(0, 100 * s, 700);
            const std::vector<TLaserNode> own = OnlyLaser(road, s);
            single.Graph.Plot(own.data(), 0, static_cast<int>(own.size()));
            EXPECT_EQ(DifferingPixels(multi, s, single), 0);
        }
    }
}

TEST(StripPerLaser, TwoBeamsAreNoLongerAComb) {
    // Lasers 0 and 1 in turn at 650 and 450 cm: strip 0 holds the 650s in the even columns,
    // strip 1 the 450s in the odd ones, and neither holds the other's.
    std::vector<TLaserNode> records;
    for (int i = 0; i < 200; ++i)
        records.push_back(Reading(i % 2 ? 450 : 650, i % 2));
    TGraphFixture f(1100, 600, 1, gvTime, kMaxLasers);
    f.Graph.ShowLasers(StripLasersOf(0b11));
    ASSERT_EQ(f.Graph.StripCount, 2);
    for (int s = 0; s < 2; ++s)
        f.Graph.SetDistanceRange(s, 0, 1000);
    f.Graph.Plot(records.data(), 0, static_cast<int>(records.size()));
    const int H = f.Graph.StripHeight; // 248: 1000 cm in 247 rows
    const int top650 = H - static_cast<int>(650 * f.Graph.DistanceScale[0]);
    const int top450 = H - static_cast<int>(450 * f.Graph.DistanceScale[1]);
    for (int x = 100; x < 104; ++x) {
        SCOPED_TRACE(x);
        const bool even = x % 2 == 0;
        EXPECT_EQ(f.StripPixel(x, top650, 0), even ? kBlack : kFace);
        EXPECT_EQ(f.StripPixel(x, top650 - 1, 0), kFace);
        EXPECT_EQ(f.StripPixel(x, H - 3, 0), even ? kBlack : kFace);
        EXPECT_EQ(f.StripPixel(x, top450, 1), even ? kFace : kBlack);
        EXPECT_EQ(f.StripPixel(x, top450 - 1, 1), kFace);
        EXPECT_EQ(f.StripPixel(x, H - 3, 1), even ? kFace : kBlack);
    }
    // The second strip's top, under the first, and each strip says which laser it shows.
    EXPECT_EQ(f.Graph.StripTop[1], 20 + H + 20);
    EXPECT_GT(f.BlackPixelsIn(f.Graph.GetPlotLeft() + 74, f.Graph.StripTop[1] + 10, 48, 20), 10);
}

TEST(StripPerLaser, ASingleBeamLooksAsBefore) {
    // A single-beam unit (laser 0 only, or one other number) keeps one strip of every reading:
    // the very same picture as a graph never told about lasers.
    for (const int laser : {0, 1}) {
        std::vector<TLaserNode> road = BeamRoad(1, 30000, 9);
        for (TLaserNode& n : road)
            if (n.Kind < 128) n.LaserNo = static_cast<uint8_t>(laser);
        TGraphFixture before(1100, 600), after(1100, 600, 1, gvTime, kMaxLasers);
        EXPECT_FALSE(after.Graph.ShowLasers(StripLasersOf(LasersOf(road.data(), static_cast<int>(road.size())))));
        for (TGraphFixture* f : {&before, &after}) {
            f->Graph.SetTimeShift(5);
            f->Graph.Plot(road.data(), 0, static_cast<int>(road.size()));
        }
        EXPECT_EQ(after.Graph.StripCount, 1);
        EXPECT_TRUE(before.Target == after.Target) << "laser " << laser;
    }
}

TEST(StripPerLaser, StripsFollowTheLasersBackAndForth) {
    // Two lasers, then a single-beam recording in the same window: two strips, then one again.
    TGraphFixture f(1100, 600, 1, gvTime, kMaxLasers);
    EXPECT_TRUE(f.Graph.ShowLasers(StripLasersOf(0b11)));
    EXPECT_EQ(f.Graph.StripCount, 2);
    EXPECT_FALSE(f.Graph.ShowLasers(StripLasersOf(0b11)));
    EXPECT_TRUE(f.Graph.ShowLasers(StripLasersOf(0b101)));
    EXPECT_EQ(f.Graph.LaserOfStrip(1), 2);
    EXPECT_TRUE(f.Graph.ShowLasers(StripLasersOf(0b1)));
    EXPECT_EQ(f.Graph.StripCount, 1);
    EXPECT_EQ(f.Graph.LaserOfStrip(0), kEveryLaser);
    EXPECT_EQ(f.Graph.StripHeight, 600 - 83);
}

} // namespace
