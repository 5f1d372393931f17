// A segment's time index as its entry's extra field carries it: recordings travel between people,
// so the packed bytes are outside input.

#include "TimeIndexChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TTimeIndex index;
    if (!index.Unpack(Data, Size)) {
        if (!index.Empty()) __builtin_trap(); // a refused field leaves no points behind
        return 0;
    }
    CheckTimeIndex(index);
    return 0;
}
