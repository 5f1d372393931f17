// The set-up page's reply line assembly and report parser over arbitrary bytes, split anywhere.

#include "app/DeviceReplies.h"
#include <cstddef>
#include <cstdint>

namespace {
class TCountingDisplay : public TReplyDisplay {
public:
    int MemoLineCount() const override { return Lines; }
    void ClearMemo() override { Lines = 0; }
    void AppendMemoLine(const QString& Line) override {
        if (Line.size() > 101) __builtin_trap();
        ++Lines;
    }
    uint8_t CurrentOutputType() const override { return Type; }
    // The conversion runs only to be exercised; its result is dropped.
    void ApplyReport(const TReplyReport& Report) override { ReportAsSettings(Report); }
    int Lines = 0;
    uint8_t Type = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    TCountingDisplay display;
    display.Type = Data[0] & 7;
    TReplyAssembler assembler;
    // The remainder stays below Size, so the second call gets at least one byte while the first
    // may get none: 10 bytes with Data[1] = 23 split into 3 and 7. One assembler takes both parts,
    // so a line may straddle the cut.
    const size_t split = Size > 2 ? Data[1] % Size : 0;
    assembler.ProcessReplyBytes(Data, static_cast<int>(split), display);
    assembler.ProcessReplyBytes(Data + split, static_cast<int>(Size - split), display);
    // The parser also gets the whole input directly, not divided into lines first.
    ParseReplyLine(reinterpret_cast<const char*>(Data), static_cast<int>(Size));
    return 0;
}
