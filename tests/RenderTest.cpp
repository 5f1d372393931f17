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

#include "decode/ScannerFrames.h"

namespace {

struct TListingCase {
    std::string Text;
    std::string Message; // after "NAME:"
};

TEST(Render, AListingWithABadLineIsAnErrorNamingTheLine) {
    TTempDir dir;
    const std::string good = "7\t0\t600\t0\t0\t0\n";
    const std::vector<TListingCase> cases = {
        {good + good + "7\t0\t600\t0\t0\n", "3: not a record: 5 fields"},
        {good + "7\t0\tfar\t0\t0\t0\n", "2: Distance \"far\" is not a whole number"},
        {good + good + good + "71304\t0\t1\t0\t0\t0\n", "4: Kind 71304 is outside -32768..32767"},
        {good + "7\t256\t1\t0\t0\t0\n", "2: LaserNo 256 is outside 0..255"},
        {good + "7\t0\t1\t0\t0\t2147483648\n", "2: Param4 2147483648 is outside"},
        {good + "7\t0\t1\t0\t99999999999999999999\t0\n", "2: Param3 99999999999999999999 is outside"},
        {"71304\t0\t1\t0\t0\t0\n" + good, "1: Kind 71304 is outside"}, // still a listing
        {"Kind\tLaserNo\tDistance\tParam2\tParam3\tParam4\n" + good + "x\n", "3: not a record"},
    };
    for (const TListingCase& c : cases) {
        WriteFileBytes(dir / "list.txt", Ascii(c.Text));
        const auto r = RunQmxtool(
            {"render", "--mode", "160", (dir / "list.txt").string(), "-o", (dir / "x.png").string()});
        EXPECT_EQ(r.ExitCode, 1) << c.Message;
        EXPECT_NE(r.Err.find((dir / "list.txt").string() + ":" + c.Message), std::string::npos) << r.Err;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.png")) << c.Message;
    }
    // A header line, blank lines and CR LF line ends are fine.
    WriteFileBytes(dir / "list.txt",
                   Ascii("Kind\tLaserNo\tDistance\tParam2\tParam3\tParam4\r\n" + good + "\r\n" + good));
    const auto r =
        RunQmxtool({"render", "--mode", "160", (dir / "list.txt").string(), "-o", (dir / "x.png").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("(2 of 2)"), std::string::npos) << r.Out;
}

TEST(Render, TheExtensionChoosesThePictureFormat) {
    TTempDir dir;
    WriteListing(dir / "vehicles.txt", VehicleRun());
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"v.png", "\x89PNG"}, {"v.jpg", "\xFF\xD8\xFF"}, {"v.JPEG", "\xFF\xD8\xFF"}, {"v.bmp", "BM"}};
    for (const auto& [name, magic] : formats) {
        const auto r = RunQmxtool(
            {"render", "--mode", "160", (dir / "vehicles.txt").string(), "-o", (dir / name).string()});
        EXPECT_EQ(r.ExitCode, 0) << name << r.Err;
        EXPECT_TRUE(ReadFileBytes(dir / name).starts_with(magic)) << name;
        EXPECT_EQ(QImage(QString::fromStdString((dir / name).string())).size(), QSize(1100, 600)) << name;
    }
    for (const std::string name : {"v.txt", "v", "v.pdf"}) {
        const auto r = RunQmxtool(
            {"render", "--mode", "160", (dir / "vehicles.txt").string(), "-o", (dir / name).string()});
        EXPECT_EQ(r.ExitCode, 2) << name;
        EXPECT_NE(r.Err.find("the picture format comes from the extension"), std::string::npos) << r.Err;
        EXPECT_FALSE(std::filesystem::exists(dir / name));
    }
    // The picture never replaces its own input.
    const TBytes recording = Frame3(600);
    WriteFileBytes(dir / "run.png", recording);
    const auto same =
        RunQmxtool({"render", "--mode", "160", (dir / "run.png").string(), "-o", (dir / "run.png").string()});
    EXPECT_EQ(same.ExitCode, 2);
    EXPECT_NE(same.Err.find("is the input FILE"), std::string::npos) << same.Err;
    EXPECT_EQ(ReadFileBytes(dir / "run.png"), std::string(recording.begin(), recording.end()));
}

TEST(Render, OnlyTheDocumentedModes) {
    TTempDir dir;
    WriteListing(dir / "vehicles.txt", VehicleRun());
    for (const std::string mode : {"127", "133", "140", "150", "159", "163", "165"}) {
        const auto r = RunQmxtool(
            {"render", "--mode", mode, (dir / "vehicles.txt").string(), "-o", (dir / "x.png").string()});
        EXPECT_EQ(r.ExitCode, 2) << mode;
        EXPECT_NE(r.Err.find("--mode takes 128, 129, 130, 131, 132, 160, 161, 162 or 164"), std::string::npos)
            << r.Err;
    }
}

TEST(Render, TheSummarySaysWhatThePictureHolds) {
    TTempDir dir;
    std::vector<TRecord> run;
    for (int i = 0; i < 3074; ++i)
        run.push_back({7, 0, 600 + i % 40, 0, 0, 0});
    WriteListing(dir / "run.txt", run);
    const std::string in = (dir / "run.txt").string(), out = (dir / "x.png").string();
    // 1100 pixels wide: 1050 columns of one record each.
    auto r = RunQmxtool({"render", "--mode", "160", in, "-o", out});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.starts_with("records 0..1049 (1050 of 3074) in 1050 of 1050 columns")) << r.Out;
    r = RunQmxtool({"render", "--mode", "160", "--time-shift", "2", "--first", "74", in, "-o", out});
    EXPECT_TRUE(r.Out.starts_with("records 74..3073 (3000 of 3074) in 750 of 1050 columns")) << r.Out;
    r = RunQmxtool({"render", "--mode", "160", "--time-shift", "-2", "--count", "100", in, "-o", out});
    EXPECT_TRUE(r.Out.starts_with("records 0..99 (100 of 3074) in 400 of 1050 columns")) << r.Out;
    r = RunQmxtool({"render", "--mode", "160", "--first", "3074", in, "-o", out});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("none to draw"), std::string::npos) << r.Err;
    // A polar view needs a complete rotation.
    r = RunQmxtool({"render", "--mode", "161", in, "-o", out});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("no complete rotation"), std::string::npos) << r.Err;
}

TEST(Render, NoQtNoiseOnStandardError) {
    TTempDir dir;
    WriteListing(dir / "vehicles.txt", VehicleRun());
    const auto r = RunProcess("/usr/bin/env", {"-u", "XDG_RUNTIME_DIR", "-u", "QT_QPA_PLATFORM", QMXTOOL_PATH,
                                               "render", "--mode", "130", (dir / "vehicles.txt").string(),
                                               "-o", (dir / "x.png").string()});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
}

// A scanner 400 cm above the floor turning three times and a bit, as 4-byte frames.
TBytes ScannerStream() {
    TBytes stream;
    uint8_t frame[4];
    for (int turn = 0; turn < 4; ++turn) {
        for (int angle = turn == 0 ? 3000 : 0; angle < kFullTurn; angle += 8) {
            const double down = std::cos(angle * 3.1415926 / 2880);
            const int distance = down > 0.1 ? std::min(4000, static_cast<int>(400 / down)) : 3000;
            EncodeScannerFrame(frame, distance, angle);
            stream.insert(stream.end(), frame, frame + 4);
        }
    }
    return stream;
}

TEST(Render, ScannerFramesInThePolarAndInstallationViews) {
    TTempDir dir;
    WriteFileBytes(dir / "scan.000", ScannerStream());
    const std::string in = (dir / "scan.000").string();
    auto r = RunQmxtool({"render", "--scanner", "--mode", "161", in, "-o", "render-scan-161.png"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    // The first turn starts half way and is not drawn; of the three whole ones the last is.
    // The rotation drawn runs from its rotation record to the next one, as the graph counts it.
    EXPECT_TRUE(r.Out.starts_with("rotation 2: records 1066..1786 (721 of 2508)")) << r.Out;
    const QImage polar("render-scan-161.png");
    int red = 0;
    for (int y = 0; y < polar.height(); ++y)
        for (int x = 0; x < polar.width(); ++x)
            red += polar.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(red, 300);
    r = RunQmxtool({"render", "--scanner", "--mode", "164", in, "-o", "render-scan-164.png"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The floor, 400 cm below the scanner, at the floor line of the sketch (row 560).
    const QImage install("render-scan-164.png");
    int floor = 0;
    for (int y = 545; y < 562; ++y)
        for (int x = 20; x < 1080; ++x)
            floor += install.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(floor, 300);

    // Debris between the frames is counted and said.
    TBytes damaged = ScannerStream();
    damaged.insert(damaged.begin() + 401, {0x11, 0x22});
    WriteFileBytes(dir / "damaged.000", damaged);
    r = RunQmxtool({"render", "--scanner", "--mode", "161", (dir / "damaged.000").string(), "-o",
                    (dir / "d.png").string()});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_NE(r.Err.find("6 bytes belong to no valid scanner frame"), std::string::npos) << r.Err;
}

} // namespace

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Rows of the bar in each column of a one-strip time view: 0 for none, the strip's height for a
// bar that fills it.
std::vector<int> BarHeights(const QImage& Picture) {
    const int top = 21, bottom = 600 - 63 - 1; // inside the strip's frame
    std::vector<int> heights;
    for (int x = 31; x < 30 + 1050 - 1; ++x) {
        int y = top;
        while (y < bottom && Picture.pixel(x, y) != qRgb(0, 0, 0))
            ++y;
        heights.push_back(bottom - y);
    }
    return heights;
}

TEST(Render, SimulatorRoadWithTheDefaultFit) {
    TTempDir dir;
    const std::string link = (dir / "sensor").string(), recording = (dir / "road.000").string();
    TBackgroundProcess simulator(QMXTOOL_PATH, {"simulate", "--link", link, "--bytes", "9000", "--record",
                                                recording, "--seed", "3", "--baud", "1382400"});
    ASSERT_TRUE(WaitUntil([&] { return ::access(link.c_str(), F_OK) == 0; })) << simulator.Err();
    const int port = ::open(link.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(port, 0);
    size_t received = 0;
    char buffer[4096];
    pollfd ready{port, POLLIN, 0};
    while (received < 9000 && ::poll(&ready, 1, 30000) > 0) {
        const ssize_t n = ::read(port, buffer, sizeof buffer);
        if (n <= 0) break;
        received += static_cast<size_t>(n);
    }
    ::close(port);
    simulator.Signal(SIGTERM);
    simulator.Wait();
    ASSERT_EQ(received, 9000u);
    ASSERT_EQ(ReadFileBytes(recording).size(), 9000u);

    const auto fitted = RunQmxtool({"render", "--mode", "160", recording, "-o", (dir / "fit.png").string()});
    EXPECT_EQ(fitted.ExitCode, 0) << fitted.Err;
    EXPECT_NE(fitted.Out.find(" cm (fitted)"), std::string::npos) << fitted.Out;
    const auto full = RunQmxtool(
        {"render", "--mode", "160", "--distance", "0:30000", recording, "-o", (dir / "full.png").string()});
    EXPECT_NE(full.Out.find("distance 0..30000 cm, mode 160"), std::string::npos) << full.Out;

    // Fitted, the road is a line inside the strip: most bars end well inside it, at heights that
    // differ; not a solid block and not a sliver at the bottom.
    std::vector<int> heights = BarHeights(QImage(QString::fromStdString((dir / "fit.png").string())));
    const int strip = 600 - 63 - 1 - 21;
    int inside = 0;
    for (int h : heights)
        inside += h > strip / 20 && h < strip - strip / 20;
    EXPECT_GT(inside, static_cast<int>(heights.size()) * 3 / 4);
    std::sort(heights.begin(), heights.end());
    EXPECT_GT(heights[heights.size() * 9 / 10] - heights[heights.size() / 10], 5);
    // Over 0..30000 cm the same road is a sliver.
    std::vector<int> flat = BarHeights(QImage(QString::fromStdString((dir / "full.png").string())));
    std::sort(flat.begin(), flat.end());
    EXPECT_LT(flat[flat.size() / 2], strip / 20);
}

TEST(Render, DistanceRangeArguments) {
    TTempDir dir;
    WriteListing(dir / "vehicles.txt", VehicleRun());
    for (const std::string range : {"5", "10:5", "5:5", "-1:5", "a:b", "0:30000x", "0:2000000"}) {
        const auto r = RunQmxtool({"render", "--mode", "160", "--distance", range,
                                   (dir / "vehicles.txt").string(), "-o", (dir / "x.png").string()});
        EXPECT_EQ(r.ExitCode, 2) << range;
        EXPECT_NE(r.Err.find("--distance takes MIN:MAX"), std::string::npos) << r.Err;
    }
    // 400..800 cm: the road at 700..704 cm stands at about three quarters of the strip (one
    // strip of both lasers' readings: the run's readings alternate lasers 0 and 1).
    const auto r = RunQmxtool({"render", "--mode", "160", "--strips", "1", "--distance", "400:800",
                               (dir / "vehicles.txt").string(), "-o", (dir / "x.png").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<int> heights = BarHeights(QImage(QString::fromStdString((dir / "x.png").string())));
    const int strip = 600 - 63 - 1 - 21;
    EXPECT_NEAR(heights[350], strip * (702 - 400) / 400, 6); // between two vehicles
}

} // namespace

#include "FileSystemSupport.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Frames whose distances all differ from their neighbours', so a frame lost or made up moves every
// bar after it.
TBytes VaryingFrames(int Count) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const TBytes frame = Frame3(300 + i * 37 % 400);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TBytes Slice(const TBytes& Bytes, size_t From, size_t To) {
    return TBytes(Bytes.begin() + static_cast<long>(From), Bytes.begin() + static_cast<long>(To));
}

// The recording's entries are cut inside frames: drawn whole, exactly as the unbroken stream;
// the last segment given again as its loose file left by a crash is drawn once.
TEST(Render, ARecordingIsOneStreamAcrossItsEntries) {
    TTempDir dir;
    const TBytes stream = VaryingFrames(900);
    const std::vector<size_t> cuts = {0, 1000, 1501, 2000, stream.size()};
    std::vector<std::pair<std::string, TBytes>> entries;
    for (size_t i = 0; i + 1 < cuts.size(); ++i)
        entries.push_back({"run.00" + std::to_string(i), Slice(stream, cuts[i], cuts[i + 1])});
    WriteZip(dir / "run.Zip", entries);
    WriteFileBytes(dir / "whole.raw", stream);
    WriteFileBytes(dir / "run.003", entries.back().second);

    auto render = [&](std::vector<std::string> Files, const std::string& Out) {
        std::vector<std::string> args = {"render", "--mode", "160", "--distance", "0:1000"};
        args.insert(args.end(), Files.begin(), Files.end());
        args.insert(args.end(), {"-o", (dir / Out).string()});
        return RunQmxtool(args);
    };
    const auto whole = render({(dir / "whole.raw").string()}, "whole.png");
    ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
    ASSERT_NE(whole.Out.find("records 0..899 (900 of 900)"), std::string::npos) << whole.Out;
    const QImage expected(QString::fromStdString((dir / "whole.png").string()));

    const auto pieces = render({(dir / "run.Zip").string()}, "pieces.png");
    EXPECT_EQ(pieces.ExitCode, 0) << pieces.Err;
    EXPECT_NE(pieces.Out.find("records 0..899 (900 of 900)"), std::string::npos) << pieces.Out;
    EXPECT_TRUE(QImage(QString::fromStdString((dir / "pieces.png").string())) == expected);

    const auto twice = render({(dir / "run.Zip").string(), (dir / "run.003").string()}, "twice.png");
    EXPECT_EQ(twice.ExitCode, 0) << twice.Err;
    EXPECT_NE(twice.Out.find("records 0..899 (900 of 900)"), std::string::npos) << twice.Out;
    EXPECT_NE(twice.Err.find("run.003: the same segment as"), std::string::npos) << twice.Err;
    EXPECT_TRUE(QImage(QString::fromStdString((dir / "twice.png").string())) == expected);
}

// An archive whose directory was cut, read-only, drawn by a user who may not write it: every
// complete entry is drawn, the damage is named (and what could not be read fails the command
// once the picture is written), and not a byte of the archive changes.
TEST(Render, ADamagedReadOnlyArchiveIsReadAndLeftAlone) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    TTempDir dir;
    const TBytes stream = VaryingFrames(600);
    WriteZip(dir / "run.Zip", {{"run.000", Slice(stream, 0, 700)}, {"run.001", Slice(stream, 700, stream.size())}});
    WriteFileBytes(dir / "whole.raw", stream);
    const std::string archive = ReadFileBytes(dir / "run.Zip");
    const size_t directory = archive.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    const std::string cut = archive.substr(0, directory + 20);
    WriteFileBytes(dir / "cut.Zip", TBytes(cut.begin(), cut.end()));
    ASSERT_EQ(::chmod((dir / "cut.Zip").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    fs::create_directory(dir / "out");
    ASSERT_EQ(::chmod((dir / "out").c_str(), 0777), 0);

    const auto whole = RunQmxtool({"render", "--mode", "160", "--distance", "0:1000", (dir / "whole.raw").string(),
                                   "-o", (dir / "whole.png").string()});
    ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
    const auto r = RunProcess("/usr/bin/setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", QMXTOOL_PATH, "render", "--mode",
                               "160", "--distance", "0:1000", (dir / "cut.Zip").string(), "-o",
                               (dir / "out" / "cut.png").string()});
    // Only the directory was cut: every record was read, which the exit status says.
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("records 0..599 (600 of 600)"), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("cut.Zip: damaged"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err.find("could not be read"), std::string::npos) << r.Err;
    EXPECT_TRUE(QImage(QString::fromStdString((dir / "out" / "cut.png").string())) ==
                QImage(QString::fromStdString((dir / "whole.png").string())));
    EXPECT_EQ(ReadFileBytes(dir / "cut.Zip"), cut);
}

} // namespace

namespace {

TEST(Render, AStripPerLaserOfATwoBeamUnit) {
    // Lasers 0 and 1 in turn: laser 0 over the road at 650 cm with a car (300 cm) under it for a
    // while, laser 1 at 500 cm. Each strip holds its own laser's readings: strip 0 the even
    // columns, strip 1 the odd ones, each fitted to its own readings.
    TTempDir dir;
    std::vector<TRecord> run;
    for (int i = 0; i < 1000; ++i)
        run.push_back({7, i % 2, i % 2 ? 500 : (i >= 400 && i < 600 ? 300 : 650), 0, 0, 0});
    WriteListing(dir / "beams.txt", run);
    const std::string in = (dir / "beams.txt").string(), out = (dir / "beams.png").string();
    const auto r = RunQmxtool({"render", "--mode", "160", in, "-o", out});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // Two fits: laser 0's spans the car and the road, laser 1's only its 500 cm.
    EXPECT_NE(r.Out.find(" cm and "), std::string::npos) << r.Out;
    const QImage picture(QString::fromStdString(out));
    const int H = (600 - (2 * 20 + 63)) / 2, top0 = 20, top1 = 20 + H + 20;
    const QRgb black = qRgb(0, 0, 0);
    for (int x = 100; x < 110; ++x) {
        SCOPED_TRACE(x);
        const bool even = x % 2 == 0;
        EXPECT_EQ(picture.pixel(30 + x, top0 + H - 3) == black, even);
        EXPECT_EQ(picture.pixel(30 + x, top1 + H - 3) == black, !even);
    }
    // Under the car (record 500) laser 0's bar is shorter than over the road (record 100); laser
    // 1's bars are alike all along.
    auto barTop = [&](int X, int Top) {
        for (int y = Top + 32; y < Top + H - 1; ++y)
            if (picture.pixel(30 + X, y) == black) return y;
        return -1;
    };
    EXPECT_GT(barTop(500, top0), barTop(100, top0) + 20);
    EXPECT_EQ(barTop(501, top1), barTop(101, top1));

    // --strips keeps its word: one strip draws every reading, the comb.
    const auto one = RunQmxtool({"render", "--mode", "160", "--strips", "1", in, "-o", out});
    ASSERT_EQ(one.ExitCode, 0) << one.Err;
    EXPECT_EQ(one.Out.find(" cm and "), std::string::npos) << one.Out;
    const QImage comb(QString::fromStdString(out));
    const int H1 = 600 - (20 + 63);
    for (int x = 100; x < 104; ++x)
        EXPECT_EQ(comb.pixel(30 + x, 20 + H1 - 3), black) << x;
    EXPECT_EQ(RunQmxtool({"render", "--mode", "160", "--strips", "4", in, "-o", out}).ExitCode, 2);
}

} // namespace
