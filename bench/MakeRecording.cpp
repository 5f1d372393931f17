// Writes a realistic recording of the given size for the benchmarks: a raw segment file, or with
// --recorded a recording made by the recorder (32 MiB entries of a ring archive, with their time
// indexes and summaries) as the sensor at 1,382,400 baud would fill it.
// usage: MakeRecording FILE MiB
//        MakeRecording --recorded FOLDER/NAME.Zip MiB

#include "BenchStreams.h"

#include "files/record/LogFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool WriteRaw(const char* Path, const std::vector<uint8_t>& Stream) {
    FILE* out = std::fopen(Path, "wb");
    return out && std::fwrite(Stream.data(), 1, Stream.size(), out) == Stream.size() && std::fclose(out) == 0;
}

bool Record(const char* Archive, const std::vector<uint8_t>& Stream) {
    TLogFile log(Archive, 128 * 1024, 32 << 20, 20, {});
    int64_t now = 1781512200000;
    log.SetWallClock([&] { return now; });
    constexpr size_t kRead = 20736; // 150 ms of the line
    for (size_t at = 0; at < Stream.size(); at += kRead, now += 150)
        if (!log.Write(Stream.data() + at, static_cast<uint32_t>(std::min(kRead, Stream.size() - at)))) return false;
    log.Close();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool recorded = argc == 4 && std::strcmp(argv[1], "--recorded") == 0;
    if (argc != 3 && !recorded) return 2;
    const char* path = argv[recorded ? 2 : 1];
    const std::vector<uint8_t> stream = MakeSensorStream(static_cast<size_t>(std::atoi(argv[recorded ? 3 : 2])) << 20);
    return (recorded ? Record(path, stream) : WriteRaw(path, stream)) ? 0 : 1;
}
