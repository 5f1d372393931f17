#include "RoadTrafficGenerator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int64_t kT0 = 1'765'800'000'000;

// A stretch of a vehicle's side profile: its length in metres and its height in cm above the
// road (0: glass that gives no echo).
struct TPart {
    double Length;
    int Height;
};

std::vector<TPart> Car(std::mt19937& Random) {
    const int roof = 140 + static_cast<int>(Random() % 20);
    std::vector<TPart> p{{0.25, 55}, {1.0, 95}, {0.7, 0}, {1.5, roof}, {0.4, 0}, {0.6, 100}, {0.2, 60}};
    if (Random() % 4 == 0) p[3] = {1.5, roof + 40}; // a roof box
    return p;
}

std::vector<TPart> Van(std::mt19937& Random) {
    const int roof = 230 + static_cast<int>(Random() % 40);
    return {{0.3, 60}, {0.6, 110}, {0.5, 0}, {3.6, roof}, {0.2, 70}};
}

std::vector<TPart> TruckWithTrailer(std::mt19937& Random) {
    const int box = 360 + static_cast<int>(Random() % 40);
    return {{0.3, 70}, {2.2, 300}, {0.6, box - 40}, {6.5, box}, {0.8, -1}, {7.5, box}, {0.3, 110}};
}

int Clamp16(int v) {
    return std::clamp(v, 1, 32000);
}

} // namespace

TTraffic MakeRoadTraffic(const TTrafficOptions& o) {
    std::mt19937 random(o.Seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> noise(0, 1.0);
    TTraffic t;
    const int64_t total = static_cast<int64_t>(o.Seconds * o.RecordsPerSecond);
    t.Nodes.reserve(static_cast<size_t>(total));
    t.Times.reserve(static_cast<size_t>(total));
    int road = o.RoadCm;
    size_t nextStep = 0;
    const auto push = [&](int Distance) {
        const int64_t record = static_cast<int64_t>(t.Nodes.size());
        TLaserNode n{};
        n.Kind = 7;
        n.Distance = static_cast<int16_t>(Distance);
        t.Nodes.push_back(n);
        t.Times.push_back(kT0 + record * 1000 / o.RecordsPerSecond);
    };
    // A reading of the given level as the weather lets it through.
    const auto reading = [&](int Level) {
        const double u = unit(random);
        if (u < o.RainNoEcho) return 0;
        if (u < o.RainNoEcho + o.RainStray) return Clamp16(Level - 50 - static_cast<int>(random() % 351));
        return Clamp16(Level + static_cast<int>(std::lround(noise(random))));
    };
    const auto seconds = [&] { return static_cast<double>(t.Nodes.size()) / o.RecordsPerSecond; };
    const auto roadFor = [&](double Seconds) {
        const int64_t until = std::min<int64_t>(total, static_cast<int64_t>(t.Nodes.size()) +
                                                           static_cast<int64_t>(Seconds * o.RecordsPerSecond));
        const double birdChance = o.BirdsPerMinute / 60.0 / o.RecordsPerSecond;
        while (static_cast<int64_t>(t.Nodes.size()) < until) {
            if (nextStep < o.StepAtS.size() && seconds() >= o.StepAtS[nextStep]) {
                road += o.StepCm;
                ++nextStep;
            }
            if (unit(random) < birdChance) { // a bird of 3 to 8 ms, 1 to 4 m below the sensor
                const int bird = 100 + static_cast<int>(random() % 300);
                for (int k = 0; k < o.RecordsPerSecond * (3 + static_cast<int>(random() % 6)) / 1000; ++k)
                    push(reading(bird));
                continue;
            }
            push(reading(road));
        }
    };
    roadFor(3);
    while (seconds() < o.Seconds - 30) {
        const int kind = static_cast<int>(random() % 10);
        std::vector<TPart> parts = kind < 6 ? Car(random) : kind < 8 ? Van(random) : TruckWithTrailer(random);
        // Trucks keep above 40 km/h, so that the road the coupling shows lasts less than the minimum gap.
        const double kmh = kind >= 8 ? 40 + unit(random) * 50 : 10 + unit(random) * 120;
        const double metresPerRecord = kmh / 3.6 / o.RecordsPerSecond;
        const bool standing = unit(random) < o.StandingShare;
        TTrueVehicle truth;
        truth.FirstRecord = static_cast<int64_t>(t.Nodes.size());
        truth.RoadCm = road;
        for (const TPart& p : parts)
            truth.HeightCm = std::max(truth.HeightCm, p.Height);
        int64_t lastEcho = truth.FirstRecord;
        for (size_t k = 0; k < parts.size(); ++k) {
            const TPart& p = parts[k];
            const int64_t records = std::max<int64_t>(1, std::lround(p.Length / metresPerRecord));
            // Standing still: the vehicle stops with its roof (its third part) under the sensor for 20 s.
            const int64_t stand = standing && k == 3 ? 20 * o.RecordsPerSecond : 0;
            for (int64_t r = 0; r < records + stand; ++r) {
                if (p.Height == 0) push(0);
                else if (p.Height < 0) push(reading(road)); // the coupling gap shows the road
                else {
                    push(reading(road - p.Height));
                    lastEcho = static_cast<int64_t>(t.Nodes.size()) - 1;
                }
            }
        }
        truth.LastRecord = lastEcho;
        t.Vehicles.push_back(truth);
        // Dense traffic: 0.3 to 3 s of road to the next vehicle.
        roadFor(0.3 + unit(random) * 2.7);
        // A road step is made on an empty road: a few seconds without vehicles after it.
        if (nextStep < o.StepAtS.size() && seconds() + 4 >= o.StepAtS[nextStep]) roadFor(o.StepAtS[nextStep] - seconds() + 4);
    }
    roadFor(o.Seconds);
    return t;
}
