// The pieces of a recording under one name, and the files beside them that are not its pieces.

#include "TestSupport.h"

#include "files/record/RecordingFiles.h"

#include <gtest/gtest.h>

namespace {

// Files that belong to the name "cap" are mixed with near misses in one folder, and the search
// must return exactly the first group.
TEST(RecordingFiles, EveryPieceAndNothingElse) {
    TTempDir dir;
    const std::vector<std::string> pieces = {
        "cap.000",          "cap.000.time",     "cap.001.Zip",          "cap.007.1",
        "cap.007.1.time",   "cap.099",          "cap.250.Zip",          "cap.005.unpacked",
        "cap.005.unpacked.2", "cap.005.unpacked.time", "cap.Zip",
    };
    // Each name misses by little: two or four digits instead of three, a longer or prefixed base
    // name, an extra suffix, a doubled dot.
    const std::vector<std::string> others = {
        "cap",       "cap.txt",  "capture.Zip", "cap.Zip.bak", "cap.12",  "cap.0000",
        "other.000", "cap.zip2", "cap.time",    "xcap.000",    "cap..000", "cap.005.unpacked.x",
    };
    for (const auto& name : pieces)
        WriteFileBytes(dir / name, Ascii("p"));
    for (const auto& name : others)
        WriteFileBytes(dir / name, Ascii("o"));
    std::vector<std::string> expected;
    for (const auto& name : pieces)
        expected.push_back((dir / name).string());
    // The result is compared in order, so the search must return full paths sorted by plain string
    // comparison.
    std::sort(expected.begin(), expected.end());
    // The extension is dropped, so "cap.raw" and "cap" find the same files.
    EXPECT_EQ(RecordingFiles((dir / "cap.raw").string()), expected);
    EXPECT_EQ(RecordingFiles((dir / "cap").string()), expected);
    EXPECT_TRUE(RecordingFiles((dir / "none").string()).empty());
    EXPECT_TRUE(RecordingFiles((dir / "missing/cap").string()).empty());
}

} // namespace
