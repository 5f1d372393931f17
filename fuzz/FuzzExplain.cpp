// The decode tool's byte reading and explanations over arbitrary text.

#include "decode/FrameExplain.h"
#include <cstddef>
#include <cstdint>

// Both parsers get the same text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    for (const TExplanation& e : {Explain3Bytes(text), Explain4Bytes(text)}) {
        // A verdict, whether valid or invalid, must come with at least nine lines of explanation;
        // other outcomes may carry fewer and pass unchecked.
        if ((e.Outcome == TExplainOutcome::Valid || e.Outcome == TExplainOutcome::Invalid) &&
            e.Lines.size() < 9)
            __builtin_trap();
    }
    return 0;
}
