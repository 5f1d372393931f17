// qmxtool render over generated vehicle runs and scanner rotations; the pictures are kept
// beside the test for a look.

#include "TestSupport.h"

#include <QImage>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

namespace {

struct TRecord {
    int Kind, LaserNo, Distance, Param2, Param3, Param4;
};

void WriteListing(const std::filesystem::path& Path, const std::vector<TRecord>& Records) {
    std::ofstream out(Path);
    for (const TRecord& r : Records)
        out << r.Kind << '\t' << r.LaserNo << '\t' << r.Distance << '\t' << r.Param2 << '\t' << r.Param3
            << '\t' << r.Param4 << '\n';
}

// A sensor 700 cm above the road (the strips' baseline), vehicles passing with their records.
std::vector<TRecord> VehicleRun() {
    std::vector<TRecord> run;
    run.push_back({254, 0, 0, 100000, 0, 0});
    int number = 0;
    for (int i = 0; i < 1000; ++i) {
        const int phase = i % 330;
        const bool vehicle = phase >= 60 && phase < 260;
        if (phase == 60) {
            ++number;
            run.push_back({244, 0, number, 0, ((220 + 40 * number) << 16) | 480, 0});
            run.push_back({231, 0, number, 0, (300 << 16) | (2 << 8) | 3, (number + 1) << 8});
        }
        if (phase == 260) run.push_back({243, 0, 0, 7, 30 + number, 0});
        if (i == 700) run.push_back({241, 0, number, 100000 + 3600 * 9, 1000, 5});
        if (i == 800) run.push_back({252, 0, 7, 100000 + 3661, 0, 0});
        const int height = vehicle ? 220 + 40 * number : 0;
        run.push_back({7, i % 2, 700 - height + (i * 7) % 5, 0, 0, 0});
    }
    return run;
}

// Scanner rotations: a floor 400 cm below and a box 150 cm high standing on it.
std::vector<TRecord> ScannerRotations() {
    std::vector<TRecord> run;
    for (int rotation = 1; rotation <= 3; ++rotation) {
        run.push_back({5768, 0, rotation, 0, 0, 0});
        for (int kind = 0; kind < 5760; kind += 8) {
            const double a = kind * 3.1415926 / 2880;
            const double down = std::cos(a);
            int distance = down > 0.05 ? static_cast<int>(400 / down) : 0;
            const double across = std::tan(a) * 400;
            if (down > 0.05 && std::abs(across) < 100) distance = static_cast<int>(250 / down); // the box top
            if (distance > 3000) distance = 0;
            run.push_back({kind, 0, distance > 0 ? distance : 300 + kind % 200, 0, 0, 0});
        }
        if (rotation == 3) run.push_back({5770, 0, 0x805, 0, 0, 0}); // in the rotation drawn
    }
    run.push_back({5768, 0, 4, 0, 0, 0});
    return run;
}

QImage Render(const std::filesystem::path& Listing, const std::string& Mode, const std::string& Out,
              std::vector<std::string> More = {}) {
    std::vector<std::string> args = {"render", "--mode", Mode, Listing.string(), "-o", Out};
    args.insert(args.end(), More.begin(), More.end());
    const auto r = RunQmxtool(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return QImage(QString::fromStdString(Out));
}

TEST(Render, VehicleRunsInModes129And130) {
    TTempDir dir;
    WriteListing(dir / "vehicles.txt", VehicleRun());
    const QImage m129 = Render(dir / "vehicles.txt", "129", "render-129.png", {"--strips", "2"});
    const QImage m130 = Render(dir / "vehicles.txt", "130", "render-130.png");
    ASSERT_EQ(m129.size(), QSize(1100, 600));
    ASSERT_EQ(m130.size(), QSize(1100, 600));
    // Mode 130, one strip: the first 244 record's green line at its column (record 62 of the run).
    EXPECT_EQ(m130.pixel(30 + 62, 20 + 300), qRgb(0, 128, 0));
}

TEST(Render, ScannerRotationsInModes161And164) {
    TTempDir dir;
    WriteListing(dir / "scan.txt", ScannerRotations());
    const QImage polar = Render(dir / "scan.txt", "161", "render-161.png", {"--size", "1100x600"});
    const QImage install = Render(dir / "scan.txt", "164", "render-164.png", {"--size", "1100x600"});
    int red = 0;
    for (int y = 0; y < polar.height(); ++y)
        for (int x = 0; x < polar.width(); ++x)
            red += polar.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(red, 200);
    EXPECT_EQ(install.pixel(100, 150), qRgb(255, 0, 0)); // the input/output lamp: bit 11 set
}

TEST(Render, BadArguments) {
    EXPECT_EQ(RunQmxtool({"render", "--mode", "170", "x", "-o", "y.png"}).ExitCode, 2);
    EXPECT_EQ(RunQmxtool({"render", "--mode", "160", "x"}).ExitCode, 2);
    const auto missing = RunQmxtool({"render", "--mode", "160", "/no/such/file", "-o", "y.png"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("/no/such/file"), std::string::npos);
}

} // namespace
