// Exporting the vehicle list: what was written is checked to the end, so a full disk or a file
// that may not grow is reported with the file's name, never as success.

#include "TestSupport.h"

#include "vehicles/VehicleCsv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

std::vector<TVehicleEntry> Vehicles(int Count) {
    std::vector<TVehicleEntry> list;
    for (int i = 0; i < Count; ++i) {
        TVehicleEntry e;
        e.Source = TVehicleSource::Detected;
        e.Found.StartMs = 1765800000000 + 1000 * int64_t{i};
        e.Found.EndMs = e.Found.StartMs + 300;
        e.Found.StartMoment = e.Found.StartMs * 1000;
        e.Found.EndMoment = e.Found.EndMs * 1000;
        e.Found.LowestCm = 400;
        e.Found.RoadCm = 600;
        list.push_back(e);
    }
    return list;
}

// Files this process writes stop growing at Bytes while it lives.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) : Handler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &Old);
        rlimit small = Old;
        small.rlim_cur = Bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Old);
        std::signal(SIGXFSZ, Handler);
    }

private:
    rlimit Old{};
    void (*Handler)(int);
};

struct TExportCase {
    const char* Name;
    int Vehicles;
    bool FullDisk;    // to /dev/full
    rlim_t SizeLimit; // else to a file in a folder, limited to this many bytes (0: no limit)
    bool Ok;
};

TEST(VehicleCsv, ExportChecksEveryWriteToTheEnd) {
    const TExportCase cases[] = {
        {"a short list", 3, false, 0, true},
        {"a long list", 3000, false, 0, true},
        // All of it waits in the buffer until the file is closed: the last flush fails.
        {"a short list on a full disk", 3, true, 0, false},
        {"a long list on a full disk", 3000, true, 0, false},
        {"a short list over the file size limit", 3, false, 100, false},
        {"a long list over the file size limit", 3000, false, 100000, false},
    };
    for (const TExportCase& c : cases) {
        TTempDir dir;
        const std::string path = c.FullDisk ? "/dev/full" : (dir / "vehicles.csv").string();
        const std::vector<TVehicleEntry> list = Vehicles(c.Vehicles);
        std::string error;
        bool ok = false;
        if (c.SizeLimit > 0) {
            TFileSizeLimit limit(c.SizeLimit);
            ok = ExportVehicleCsv(path, list, error);
        } else {
            ok = ExportVehicleCsv(path, list, error);
        }
        EXPECT_EQ(ok, c.Ok) << c.Name;
        if (!c.Ok) {
            EXPECT_NE(error.find(path), std::string::npos) << c.Name << ": " << error;
            continue;
        }
        std::string expected = kVehicleCsvHeader;
        for (const TVehicleEntry& e : list)
            AppendVehicleCsvLine(e, expected);
        EXPECT_EQ(ReadFileBytes(path), expected) << c.Name;
    }
}

} // namespace
