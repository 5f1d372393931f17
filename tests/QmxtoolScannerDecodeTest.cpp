// decode --scanner end to end: the simulated scanner sends its frames, capture records them, and
// decode lists every valid frame sent with its angle and distance; the listing draws as the
// recording does.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct TFrame {
    int Angle, Distance;
    bool operator==(const TFrame&) const = default;
};

// The valid frames of a stream, read here by the frame layout alone: three bytes below 0x80, a
// fourth with the top bit; the check is the bit count of bytes 2..4 modulo 8 in bits 6..4.
std::vector<TFrame> FramesSent(const std::string& Bytes) {
    std::vector<TFrame> frames;
    for (size_t i = 3; i < Bytes.size(); ++i) {
        const auto b = [&](size_t k) { return static_cast<uint8_t>(Bytes[i - 3 + k]); };
        if (!(b(3) & 0x80) || (b(0) & 0x80) || (b(1) & 0x80) || (b(2) & 0x80)) continue;
        const int check = (__builtin_popcount(b(1)) + __builtin_popcount(b(2)) + __builtin_popcount(b(3))) & 7;
        const int angle = ((b(2) & 0x3F) << 7) | (b(3) & 0x7F);
        if (check != ((b(0) >> 4) & 7) || angle >= 5760) continue;
        frames.push_back({angle, ((b(0) & 0x0F) << 8) | (b(1) << 1) | ((b(2) >> 6) & 1)});
    }
    return frames;
}

TEST(QmxtoolDecodeScanner, EveryFrameOfTheSimulatedScannerComesBack) {
    TTempDir dir;
    const std::string link = (dir / "scanner").string();
    TBackgroundProcess sensor(QMXTOOL_PATH, {"simulate", "--scanner", "--baud", "921600", "--bytes", "60000",
                                             "--link", link, "--record", (dir / "sent.raw").string()});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); })) << sensor.Err();
    const auto capture = RunQmxtool({"capture", "--port", link, "--baud", "921600", "--out",
                                     (dir / "scan").string(), "--bytes", "60000", "-q"});
    ASSERT_EQ(capture.ExitCode, 0) << capture.Err;
    sensor.Signal(SIGTERM);
    sensor.Wait();
    const std::vector<TFrame> sent = FramesSent(ReadFileBytes(dir / "sent.raw"));
    ASSERT_GT(sent.size(), 14000u);

    const std::string archive = (dir / "scan.Zip").string();
    const auto listing = RunQmxtool({"decode", "--scanner", "--records", "-o", (dir / "scan.txt").string(), archive});
    ASSERT_EQ(listing.ExitCode, 0) << listing.Err;
    std::vector<TFrame> back;
    int rotations = 0;
    std::istringstream lines(ReadFileBytes(dir / "scan.txt"));
    for (std::string line; std::getline(lines, line);) {
        int kind = 0, laser = 0, distance = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d\t%d\t%d", &kind, &laser, &distance), 3) << line;
        if (kind == 5768)
            ++rotations;
        else
            back.push_back({kind, distance});
    }
    EXPECT_TRUE(back == sent) << back.size() << " of " << sent.size();
    EXPECT_GE(rotations, 40); // 360 frames a turn

    // The CSV has the same records with the time of each from the recording's index.
    const auto csv = RunQmxtool({"decode", "--scanner", "--format", "csv", archive});
    ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
    EXPECT_TRUE(csv.Out.starts_with("time,kind,laser,distance")) << csv.Out.substr(0, 100);
    EXPECT_EQ(std::count(csv.Out.begin(), csv.Out.end(), '\n'), static_cast<long>(back.size() + rotations + 1));
    EXPECT_EQ(csv.Out.find("\n,"), std::string::npos) << "a record without its time";

    // The distance export: every frame's distance.
    const auto distances = RunQmxtool({"decode", "--scanner", "--encoding", "utf8", archive});
    EXPECT_NE(distances.Out.find("共 " + std::to_string(sent.size()) + " 条数据"), std::string::npos);

    // Without --scanner the stream is pointed out; the listing draws like the recording.
    const auto plain = RunQmxtool({"decode", "--records", archive});
    EXPECT_NE(plain.Err.find("looks like a stream of scanner frames: decode it with --scanner"), std::string::npos)
        << plain.Err;
    const auto fromListing =
        RunQmxtool({"render", "--mode", "161", (dir / "scan.txt").string(), "-o", (dir / "a.png").string()});
    const auto fromRecording = RunQmxtool(
        {"render", "--mode", "161", "--scanner", archive, "-o", (dir / "b.png").string()});
    ASSERT_EQ(fromListing.ExitCode, 0) << fromListing.Err;
    ASSERT_EQ(fromRecording.ExitCode, 0) << fromRecording.Err;
    EXPECT_EQ(ReadFileBytes(dir / "a.png"), ReadFileBytes(dir / "b.png"));
    const auto scannerListing = RunQmxtool(
        {"render", "--mode", "161", "--scanner", (dir / "scan.txt").string(), "-o", (dir / "c.png").string()});
    ASSERT_EQ(scannerListing.ExitCode, 0) << scannerListing.Err;
    EXPECT_EQ(ReadFileBytes(dir / "c.png"), ReadFileBytes(dir / "b.png"));
}

} // namespace
