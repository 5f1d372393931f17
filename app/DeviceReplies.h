#pragma once
// The sensor's replies on the set-up page: bytes assembled into lines for the memo, and the
// "#RS" configuration reports read out of them.

#include <QString>
#include <cstdint>

enum class TReportKey {
    None,
    Baud,
    Average,
    OutputType,
    PulseTime,
    Range,
    Distances,
    TriggerRange,
    OutputModes
};

struct TReplyReport {
    TReportKey Key = TReportKey::None;
    uint32_t A = 0;
    uint32_t B = 0;
};

// The report a line holds; Key None when it holds none or a number that does not fit in 32 bits.
TReplyReport ParseReplyLine(const char* Line, int Length);

// Where assembled lines go.
class TReplyDisplay {
public:
    virtual ~TReplyDisplay() = default;
    virtual int MemoLineCount() const = 0;
    virtual void ClearMemo() = 0;
    virtual void AppendMemoLine(const QString& Line) = 0;
    virtual uint8_t CurrentOutputType() const = 0;
    virtual void ApplyReport(const TReplyReport& Report) = 0;
};

class TReplyAssembler {
public:
    static constexpr int kMaxLine = 100;
    static constexpr int kMemoLimit = 200;

    // Feeds received bytes; a line that is only partly received continues with the next call.
    void ProcessReplyBytes(const uint8_t* Data, int Count, TReplyDisplay& Display);

private:
    char ReplyBuffer[kMaxLine + 2] = {};
    int ReplyLength = 0;
};

// "key=value" lines for a report, as the set-up page would take it; empty for none.
QString ReportAsSettings(const TReplyReport& Report);
