// Block summaries of the record buffer against reading every record: the statistics, the fit and
// the time view's pixels must not change when they are read off the summaries, whatever the run's
// ends, the records dropped from the front or the records added since.

#include "graph/LaserGraph.h"
#include "graph/RecordSummaries.h"
#include "graph/ViewReadout.h"

#include <QImage>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// A road under the sensor: the bare road at 600 cm with noise, vehicles as plateaus at 150 to
// 450 cm, readings without an echo now and then, a vehicle record after each vehicle, and a few
// scan records and scanner readings (kinds 5760 and up, 256 to 5759) among them.
std::vector<TLaserNode> Road(int Count, unsigned Seed) {
    std::mt19937 random(Seed);
    std::uniform_int_distribution<int> noise(-3, 3), gap(200, 3000), length(50, 900), height(150, 450);
    std::vector<TLaserNode> out;
    out.reserve(static_cast<size_t>(Count));
    int vehicle = 0, nextVehicle = gap(random), vehicleEnd = 0, vehicleHeight = 0;
    for (int i = 0; i < Count; ++i) {
        TLaserNode n{};
        n.Kind = 7;
        if (i == nextVehicle) {
            vehicleEnd = i + length(random);
            vehicleHeight = height(random);
        }
        if (i == vehicleEnd && vehicleEnd > 0) { // the vehicle record follows the vehicle
            n.Kind = 240;
            n.Distance = ++vehicle;
            nextVehicle = i + gap(random);
        } else if (i % 997 == 13) {
            n.Kind = 5760 + i % 11;
            n.Distance = i;
        } else if (i % 1499 == 7) {
            n.Kind = 300;
            n.Distance = 900 + i % 50;
        } else if (random() % 53 == 0) {
            n.Distance = 0;
        } else {
            n.Distance = (i >= nextVehicle && i < vehicleEnd ? vehicleHeight : 600) + noise(random);
        }
        out.push_back(n);
    }
    return out;
}

void ExpectSameStatistics(const TRecordStatistics& Want, const TRecordStatistics& Got) {
    EXPECT_EQ(Got.Records, Want.Records);
    EXPECT_EQ(Got.Readings, Want.Readings);
    EXPECT_EQ(Got.NoEcho, Want.NoEcho);
    EXPECT_EQ(Got.Vehicles, Want.Vehicles);
    EXPECT_EQ(Got.Min, Want.Min);
    EXPECT_EQ(Got.Max, Want.Max);
    EXPECT_NEAR(Got.Mean, Want.Mean, 1e-6 * (1 + Want.Mean));
    EXPECT_NEAR(Got.StdDev, Want.StdDev, 1e-6 * (1 + Want.StdDev));
}

struct TRun {
    int First, Count;
};

// Runs inside blocks, across one boundary, over many blocks with ragged ends, the whole buffer.
const TRun kRuns[] = {{0, 1},     {5, 40},     {60, 10},     {64, 64},     {63, 66},     {1, 199999},
                      {777, 31},  {1000, 5000}, {0, 200000}, {199999, 1}, {12345, 99999}, {100, 0}};

TEST(RecordSummaries, StatisticsOfAnyRunAreThoseOfItsRecords) {
    const std::vector<TLaserNode> road = Road(200000, 1);
    TRecordSummaries summaries;
    summaries.Update(road.data(), static_cast<int>(road.size()), 0);
    for (const TRun& run : kRuns) {
        SCOPED_TRACE(testing::Message() << "records " << run.First << " +" << run.Count);
        ExpectSameStatistics(ComputeStatistics(road.data() + run.First, run.Count),
                             summaries.Statistics(run.First, run.Count));
    }
}

// A run asked past the records held (a view wider than the buffer) covers the records there are.
TEST(RecordSummaries, ARunPastTheEndCoversTheRecordsHeld) {
    const std::vector<TLaserNode> road = Road(1000, 3);
    TRecordSummaries summaries;
    summaries.Update(road.data(), static_cast<int>(road.size()), 0);
    ExpectSameStatistics(ComputeStatistics(road.data() + 990, 10), summaries.Statistics(990, 100));
    ExpectSameStatistics(ComputeStatistics(road.data() + 1, 999), summaries.Statistics(1, 5000));
    EXPECT_EQ(summaries.Statistics(1000, 10).Records, 0);
}

TEST(RecordSummaries, FollowsAppendsAndDropsOfALiveBuffer) {
    // A live buffer: blocks of records arrive; when it is full its newest half moves to the front.
    const std::vector<TLaserNode> stream = Road(300000, 2);
    const int capacity = 70000;
    std::vector<TLaserNode> buffer(static_cast<size_t>(capacity));
    TRecordSummaries summaries;
    int held = 0;
    int64_t dropped = 0;
    size_t next = 0;
    std::mt19937 random(3);
    while (next < stream.size()) {
        const int block = static_cast<int>(std::min<size_t>(1000 + random() % 9000, stream.size() - next));
        if (held + block > capacity) {
            const int keep = capacity / 2;
            std::memmove(buffer.data(), buffer.data() + (held - keep), sizeof(TLaserNode) * static_cast<size_t>(keep));
            dropped += held - keep;
            held = keep;
        }
        std::copy_n(stream.begin() + static_cast<long>(next), block, buffer.begin() + held);
        held += block;
        next += static_cast<size_t>(block);
        summaries.Update(buffer.data(), held, dropped);
        const int first = static_cast<int>(random() % static_cast<unsigned>(held));
        const int count = static_cast<int>(random() % static_cast<unsigned>(held - first + 1));
        SCOPED_TRACE(testing::Message() << "record " << dropped << ", view " << first << " +" << count);
        ExpectSameStatistics(ComputeStatistics(buffer.data() + first, count), summaries.Statistics(first, count));
        ExpectSameStatistics(ComputeStatistics(buffer.data(), held), summaries.Statistics(0, held));
        TDistanceRange want, got; // the fit walks the blocks left after the drops
        const bool wanted = FitDistanceRange(buffer.data() + first, count, want);
        ASSERT_EQ(FitDistanceRange(summaries, first, count, got), wanted);
        if (!wanted) continue;
        EXPECT_EQ(got.Lower, want.Lower);
        EXPECT_EQ(got.Upper, want.Upper);
    }
}

TEST(RecordSummaries, ABufferFilledAnewIsReadAgain) {
    const std::vector<TLaserNode> first = Road(50000, 4), second = Road(60000, 5);
    struct TCase {
        const char* Name;
        int64_t FirstBase, SecondBase;
        int SecondCount;
    };
    const TCase cases[] = {
        {"numbers restarted", 40000, 0, 60000},
        {"same numbers, more records", 0, 0, 60000},
        {"same numbers, as many records", 0, 0, 50000},
        {"fewer records", 0, 0, 20000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TLaserNode> buffer(first);
        buffer.resize(60000);
        TRecordSummaries summaries;
        summaries.Update(buffer.data(), 50000, c.FirstBase);
        std::copy(second.begin(), second.end(), buffer.begin());
        summaries.Update(buffer.data(), c.SecondCount, c.SecondBase);
        ExpectSameStatistics(ComputeStatistics(buffer.data(), c.SecondCount), summaries.Statistics(0, c.SecondCount));
        ExpectSameStatistics(ComputeStatistics(buffer.data() + 333, 9000), summaries.Statistics(333, 9000));
    }
}

TEST(RecordSummaries, FitIsTheFitOfTheRecords) {
    const std::vector<TLaserNode> road = Road(400000, 6);
    TRecordSummaries summaries;
    summaries.Update(road.data(), static_cast<int>(road.size()), 0);
    for (const TRun& run : kRuns) {
        SCOPED_TRACE(testing::Message() << "records " << run.First << " +" << run.Count);
        TDistanceRange want, got;
        const bool wanted = FitDistanceRange(road.data() + run.First, run.Count, want);
        ASSERT_EQ(FitDistanceRange(summaries, run.First, run.Count, got), wanted);
        if (!wanted) continue;
        EXPECT_EQ(got.Lower, want.Lower);
        EXPECT_EQ(got.Upper, want.Upper);
    }
    // A run with no reading with an echo has no fit.
    std::vector<TLaserNode> silent(5000);
    for (TLaserNode& n : silent)
        n.Kind = 7;
    summaries.Update(silent.data(), 5000, 0);
    TDistanceRange range;
    EXPECT_FALSE(FitDistanceRange(summaries, 0, 5000, range));
}

TEST(RecordSummaries, TimeViewPixelsAreThoseOfEveryRecord) {
    // The strip drawn from the summaries against the strip drawn from every record: the same
    // pixels and vehicle marks at every zoom, with and without the envelope, from ragged starts.
    const std::vector<TLaserNode> road = Road(1200000, 7);
    TRecordSummaries summaries;
    summaries.Update(road.data(), static_cast<int>(road.size()), 0);
    struct TCase {
        int Shift, First;
    };
    const TCase cases[] = {{1, 0}, {3, 17}, {6, 64}, {6, 100}, {7, 5}, {10, 999}, {10, 100000}, {9, 1190000}};
    for (const TCase& c : cases)
        for (const bool envelope : {false, true}) {
            SCOPED_TRACE(testing::Message() << "shift " << c.Shift << " first " << c.First << " envelope "
                                            << envelope);
            QImage plain(1100, 500, QImage::Format_RGB32), fast(1100, 500, QImage::Format_RGB32);
            TLaserGraph a(&plain, 2, gvTime), b(&fast, 2, gvTime);
            for (TLaserGraph* g : {&a, &b}) {
                g->Layout(gvTime, 1, 1100, 500);
                g->SetTimeShift(c.Shift);
                g->Envelope = envelope;
                g->SetDistanceRange(0, 100, 700);
            }
            b.Summaries = &summaries;
            const int count = static_cast<int>(road.size()) - c.First;
            a.Plot(road.data() + c.First, c.First, count);
            b.Plot(road.data() + c.First, c.First, count);
            ASSERT_EQ(a.VehicleMarkCount(), b.VehicleMarkCount());
            for (int i = 0; i < a.VehicleMarkCount(); ++i) {
                EXPECT_EQ(a.VehicleMark(i).Column, b.VehicleMark(i).Column);
                EXPECT_EQ(a.VehicleMark(i).Number, b.VehicleMark(i).Number);
            }
            int differing = 0, firstX = -1;
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x)
                    if (plain.pixel(x, y) != fast.pixel(x, y)) {
                        if (differing++ == 0) firstX = x;
                    }
            EXPECT_EQ(differing, 0) << "first at column " << firstX;
        }
}

} // namespace

namespace {

// The road under Lasers beams in turn: each reading gets its laser, and the beams stand at
// different heights (laser l reads l × 70 cm nearer), so a summary that mixed them would show.
std::vector<TLaserNode> BeamRoad(int Count, unsigned Seed, int Lasers) {
    std::vector<TLaserNode> road = Road(Count, Seed);
    for (size_t i = 0; i < road.size(); ++i) {
        TLaserNode& n = road[i];
        if (n.Kind >= 128) {
            n.LaserNo = static_cast<uint8_t>(i % 8); // the decoder leaves a vehicle record's slot as it was
            continue;
        }
        n.LaserNo = static_cast<uint8_t>(i % static_cast<size_t>(Lasers));
        if (n.Distance > 0) n.Distance -= 70 * n.LaserNo;
    }
    return road;
}

std::vector<TLaserNode> ReadingsOf(const TLaserNode* Records, int Count, int Laser) {
    std::vector<TLaserNode> out;
    for (int i = 0; i < Count; ++i)
        if (ReadingLaser(Records[i]) == Laser) out.push_back(Records[i]);
    return out;
}

TEST(RecordSummaries, EachLasersStatisticsAndFitAreThoseOfItsReadings) {
    for (const int lasers : {2, 3}) {
        const std::vector<TLaserNode> road = BeamRoad(300000, 11, lasers);
        TRecordSummaries summaries;
        summaries.Update(road.data(), static_cast<int>(road.size()), 0);
        EXPECT_EQ(summaries.LasersSeen(), (1u << lasers) - 1);
        for (const TRun& run : kRuns)
            for (int laser = 0; laser < lasers; ++laser) {
                SCOPED_TRACE(testing::Message() << lasers << " lasers, laser " << laser << ", records " << run.First
                                                << " +" << run.Count);
                const std::vector<TLaserNode> own = ReadingsOf(road.data() + run.First, run.Count, laser);
                ExpectSameStatistics(ComputeStatistics(own.data(), static_cast<int>(own.size())),
                                     summaries.Statistics(run.First, run.Count, laser));
                TDistanceRange want, got, direct;
                const bool wanted = FitDistanceRange(own.data(), static_cast<int>(own.size()), want);
                ASSERT_EQ(FitDistanceRange(summaries, run.First, run.Count, got, laser), wanted);
                ASSERT_EQ(FitDistanceRange(road.data() + run.First, run.Count, direct, laser), wanted);
                if (!wanted) continue;
                EXPECT_EQ(got.Lower, want.Lower);
                EXPECT_EQ(got.Upper, want.Upper);
                EXPECT_EQ(direct.Lower, want.Lower);
                EXPECT_EQ(direct.Upper, want.Upper);
            }
        // A laser the unit does not have has nothing.
        EXPECT_EQ(summaries.Statistics(0, 1000, lasers == 3 ? 5 : 2).Records, 0);
    }
}

TEST(RecordSummaries, LaserStripPixelsAreThoseOfEveryRecord) {
    // Strips of one laser each drawn from the summaries against the same strips drawn from every
    // record: the same pixels at every zoom, with and without the envelope, from ragged starts.
    for (const int lasers : {2, 3}) {
        const std::vector<TLaserNode> road = BeamRoad(1200000, 12, lasers);
        TRecordSummaries summaries;
        summaries.Update(road.data(), static_cast<int>(road.size()), 0);
        struct TCase {
            int Shift, First;
        };
        const TCase cases[] = {{1, 0}, {2, 3}, {6, 64}, {6, 101}, {10, 999}, {9, 1190000}};
        for (const TCase& c : cases)
            for (const bool envelope : {false, true}) {
                SCOPED_TRACE(testing::Message() << lasers << " lasers, shift " << c.Shift << " first " << c.First
                                                << " envelope " << envelope);
                QImage plain(1100, 700, QImage::Format_RGB32), fast(1100, 700, QImage::Format_RGB32);
                TLaserGraph a(&plain, kMaxLasers, gvTime), b(&fast, kMaxLasers, gvTime);
                for (TLaserGraph* g : {&a, &b}) {
                    g->Layout(gvTime, 1, 1100, 700);
                    g->ShowLasers(StripLasersOf(summaries.LasersSeen()));
                    g->SetTimeShift(c.Shift);
                    g->Envelope = envelope;
                    for (int s = 0; s < lasers; ++s)
                        g->SetDistanceRange(s, 100, 700 - 50 * s);
                }
                ASSERT_EQ(a.StripCount, lasers);
                b.Summaries = &summaries;
                const int count = static_cast<int>(road.size()) - c.First;
                a.Plot(road.data() + c.First, c.First, count);
                b.Plot(road.data() + c.First, c.First, count);
                ASSERT_EQ(a.VehicleMarkCount(), b.VehicleMarkCount());
                int differing = 0, firstX = -1, firstY = -1;
                for (int y = 0; y < plain.height(); ++y)
                    for (int x = 0; x < plain.width(); ++x)
                        if (plain.pixel(x, y) != fast.pixel(x, y) && differing++ == 0) {
                            firstX = x;
                            firstY = y;
                        }
                EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
            }
    }
}


// The reading of each rank is the one a count from the run's start reaches, whether the ranks
// are walked in order (as the fit walks them) or asked afresh, for every laser and for each.
TEST(RecordSummaries, ReadingOfEachRankIsTheOneCountedFromTheStart) {
    const std::vector<TLaserNode> road = BeamRoad(100000, 12, 2);
    TRecordSummaries summaries;
    summaries.Update(road.data(), static_cast<int>(road.size()), 0);
    const TRun runs[] = {{0, 100000}, {63, 70}, {1000, 5000}, {5, 40}, {777, 31}};
    for (const TRun& run : runs)
        for (const int laser : {kEveryLaser, 0, 1}) {
            SCOPED_TRACE(testing::Message() << "laser " << laser << ", records " << run.First << " +" << run.Count);
            std::vector<int> counted; // the readings of the run, in order
            for (int i = run.First; i < run.First + run.Count; ++i)
                if (IsEchoReading(road[static_cast<size_t>(i)]) &&
                    (laser < 0 || ReadingLaser(road[static_cast<size_t>(i)]) == laser))
                    counted.push_back(i);
            ASSERT_EQ(summaries.ReadingsIn(run.First, run.Count, laser), static_cast<int>(counted.size()));
            int hint = run.First, skipped = 0;
            for (int rank = 0; rank < static_cast<int>(counted.size()); ++rank)
                ASSERT_EQ(summaries.ReadingOfRank(run.First, run.First + run.Count, rank, hint, skipped, laser),
                          counted[static_cast<size_t>(rank)])
                    << "rank " << rank << " in order";
            for (int rank = 0; rank < static_cast<int>(counted.size()); rank += 37) {
                int freshHint = run.First, freshSkipped = 0;
                ASSERT_EQ(summaries.ReadingOfRank(run.First, run.First + run.Count, rank, freshHint, freshSkipped, laser),
                          counted[static_cast<size_t>(rank)])
                    << "rank " << rank << " afresh";
            }
            int endHint = run.First, endSkipped = 0;
            EXPECT_EQ(summaries.ReadingOfRank(run.First, run.First + run.Count, static_cast<int>(counted.size()), endHint,
                                              endSkipped, laser),
                      -1)
                << "no reading past the last";
        }
}

} // namespace
