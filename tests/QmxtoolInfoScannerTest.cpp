// info and vehicles on a recording of scanner frames: a warning instead of nonsense counts, and
// with --scanner info counts the frames.

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// One 4-byte scanner frame: three bytes below 0x80 and a fourth with the top bit; the check (the
// bit count of bytes 2..4 modulo 8) in bits 6..4 of the first.
TBytes ScannerFrame(int Angle, int Distance) {
    TBytes f(4);
    f[1] = static_cast<uint8_t>((Distance >> 1) & 0x7F);
    f[2] = static_cast<uint8_t>(((Distance & 1) << 6) | ((Angle >> 7) & 0x3F));
    f[3] = static_cast<uint8_t>(0x80 | (Angle & 0x7F));
    const int check = (__builtin_popcount(f[1]) + __builtin_popcount(f[2]) + __builtin_popcount(f[3])) & 7;
    f[0] = static_cast<uint8_t>((check << 4) | ((Distance >> 8) & 0x0F));
    return f;
}

TEST(QmxtoolInfoScanner, ScannerFramesAreToldAndCountedWithScanner) {
    TTempDir dir;
    TBytes stream;
    for (int i = 0; i < 2000; ++i) { // a little less than two rotations
        const TBytes f = ScannerFrame((i * 5) % 5760, 600 + i % 300);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const std::string file = (dir / "scan.000").string();
    WriteFileBytes(file, stream);

    const TProcessResult plain = RunQmxtool({"info", file});
    EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
    EXPECT_NE(plain.Err.find("scan.000 looks like a stream of scanner frames"), std::string::npos)
        << plain.Err;
    const TProcessResult counted = RunQmxtool({"info", "--scanner", "--format", "json", file});
    EXPECT_EQ(counted.ExitCode, 0) << counted.Err;
    EXPECT_TRUE(counted.Err.empty()) << counted.Err;
    EXPECT_NE(counted.Out.find("\"records\": 2000,"), std::string::npos) << counted.Out;
    EXPECT_NE(counted.Out.find("\"vehicles\": 0"), std::string::npos) << counted.Out;

    const TProcessResult vehicles = RunQmxtool({"vehicles", file});
    EXPECT_NE(vehicles.Err.find("scan.000 looks like a stream of scanner frames"), std::string::npos)
        << vehicles.Err;

    // Distance frames give no warning.
    WriteFileBytes(dir / "road.000", FrameRun(2000, 600, 50));
    const TProcessResult road = RunQmxtool({"info", (dir / "road.000").string()});
    EXPECT_EQ(road.Err.find("warning"), std::string::npos) << road.Err;
}

} // namespace
