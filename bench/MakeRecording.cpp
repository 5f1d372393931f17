// Writes a realistic recording of the given size for the decode benchmarks.
// usage: MakeRecording FILE MiB

#include "BenchStreams.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::vector<uint8_t> stream = MakeSensorStream(static_cast<size_t>(std::atoi(argv[2])) << 20);
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fclose(out) != 0)
        return 1;
    return 0;
}
