// qmxtool render over large inputs, as a whole command: a raw recording of 1 GiB and a morning of
// six hours recorded at 115,200 baud, each drawn whole (--all) into one picture. Prints the wall
// time and the peak resident memory of the render process (getrusage of the child).
//
// usage: RenderBench QMXTOOL FOLDER [SIX-HOURS.png]
//   FOLDER receives the recordings (about 1.3 GB); SIX-HOURS.png keeps the six-hour picture.

#include "BenchStreams.h"

#include "files/record/LogFile.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBaud = 115200;
constexpr int kBytesPerSecond = kBaud / 10;
constexpr int kFramesPerSecond = kBytesPerSecond / 3;

bool WriteRawGiB(const std::string& Path) {
    const std::vector<uint8_t> chunk = MakeSensorStream(size_t{16} << 20);
    FILE* out = std::fopen(Path.c_str(), "wb");
    if (!out) return false;
    for (int i = 0; i < 64; ++i)
        if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) return false;
    return std::fclose(out) == 0;
}

// Vehicles an hour at local hour H of the morning: a rush towards 8:00, calmer after.
double VehiclesAnHour(double H) {
    return 300 + 1300 * std::exp(-(H - 8.0) * (H - 8.0) / 0.8) + 250 * (H > 9.0);
}

// A road under the sensor (600 cm below it) from 06:00 to 12:00 local time: cars, vans and trucks
// pass at a rate that follows the morning, each as long as its length at its speed takes; the
// device is away from 09:30 to 09:50. Recorded as the line brings it, 150 ms a read.
bool RecordMorning(const std::string& Archive) {
    struct tm start {};
    start.tm_year = 126;
    start.tm_mon = 11;
    start.tm_mday = 15;
    start.tm_hour = 6;
    start.tm_isdst = -1;
    const int64_t startMs = static_cast<int64_t>(::mktime(&start)) * 1000;
    int64_t now = startMs;
    TLogFile log(Archive, 128 * 1024, 32 << 20, 20, {});
    log.SetWallClock([&] { return now; });
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    constexpr int kPerRead = kFramesPerSecond * 150 / 1000;
    std::vector<uint8_t> read(3 * kPerRead);
    int64_t vehicleLeft = 0; // frames of the vehicle under the sensor still to come
    int height = 0;
    bool away = false;
    const int64_t reads = 6LL * 3600 * 1000 / 150;
    for (int64_t r = 0; r < reads; ++r, now += 150) {
        const double hour = 6.0 + static_cast<double>(r) * 150 / 3'600'000;
        if (hour >= 9.5 && hour < 9.0 + 50.0 / 60) {
            if (!away) log.MarkBreak();
            away = true;
            continue; // the device is away
        }
        away = false;
        const double arrival = VehiclesAnHour(hour) / 3600 / kFramesPerSecond; // a frame
        for (int f = 0; f < kPerRead; ++f) {
            if (vehicleLeft == 0 && unit(random) < arrival) {
                const double kind = unit(random);
                const double length = kind < 0.75 ? 4.5 : kind < 0.9 ? 6.0 : 14.0; // metres
                height = kind < 0.75 ? 150 : kind < 0.9 ? 250 : 390;
                const double speed = 8 + 10 * unit(random); // metres a second
                vehicleLeft = static_cast<int64_t>(length / speed * kFramesPerSecond);
            }
            int distance = 600 - (vehicleLeft > 0 ? height : 0) + static_cast<int>(random() % 5) - 2;
            if (random() % 500 == 0) distance = 0; // no echo
            if (vehicleLeft > 0) --vehicleLeft;
            EncodeFrame3(read.data() + 3 * f, distance, 0);
        }
        if (!log.Write(read.data(), static_cast<uint32_t>(read.size()))) return false;
    }
    log.Close();
    return log.LostBytes() == 0;
}

// Runs qmxtool render --all on In; prints its wall time and peak resident memory.
bool Render(const std::string& Qmxtool, const std::string& What, const std::string& In, const std::string& Out) {
    std::fflush(stdout); // the child must not write what the parent has buffered
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        ::execl(Qmxtool.c_str(), Qmxtool.c_str(), "render", "--mode", "160", "--all", "-q", In.c_str(), "-o",
                Out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("render --all %-40s %6.1f s, peak resident %5.1f MB, exit %d\n", What.c_str(), seconds,
                static_cast<double>(usage.ru_maxrss) / 1024, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: RenderBench QMXTOOL FOLDER [SIX-HOURS.png]\n");
        return 2;
    }
    const std::string qmxtool = argv[1], folder = argv[2];
    const std::string raw = folder + "/gib.000", morning = folder + "/morning.Zip";
    const std::string picture = argc > 3 ? argv[3] : folder + "/morning.png";
    if (!WriteRawGiB(raw) || !RecordMorning(morning)) {
        std::fprintf(stderr, "RenderBench: cannot write the recordings into %s\n", folder.c_str());
        return 1;
    }
    const bool ok = Render(qmxtool, "1 GiB raw (358 million records)", raw, folder + "/gib.png") &&
                    Render(qmxtool, "6 h at 115200 baud (78 million records)", morning, picture);
    std::remove(raw.c_str());
    return ok ? 0 : 1;
}
