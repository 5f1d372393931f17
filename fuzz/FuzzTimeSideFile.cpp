// The time side file of a loose segment, read from arbitrary bytes (cut short, damaged, foreign).

#include "TimeIndexChecks.h"
#include "files/time/TimeSideFile.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::string path = "/tmp/qmx-fuzz-" + std::to_string(::getpid()) + ".000.time";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(Data, 1, Size, f);
    std::fclose(f);
    TTimeIndex index;
    std::string error;
    if (TTimeSideFile::Read(path, index, error)) CheckTimeIndex(index);
    else if (error.empty() || !index.Empty()) __builtin_trap();
    return 0;
}
