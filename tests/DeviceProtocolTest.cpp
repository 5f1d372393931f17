// The set-up page's command lines, the reply line assembly and report parsing, and the decode
// tool's explanations.

#include "QtPrint.h"
#include "TestSupport.h"

#include "app/DeviceCommands.h"
#include "app/DeviceReplies.h"
#include "common/Cp936.h"
#include "decode/FrameExplain.h"

#include <QRegularExpression>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// One call of a command function with what it must give. A row has either the line to send or the
// message for the user, and whether the command is expected to be accepted follows from the line.
struct TCommandCase {
    const char* Name;
    TDeviceCommand Command;
    const char* Line;    // empty: refused
    const char* Message; // why it was refused
};

// The two pairs of numbers are treated differently: distances are put in order, so 1500 and 30
// become 30,1500, while the trigger range keeps 300,100 as typed. The pulse time is tried on both
// sides of each limit, 9 and 10, 2000 and 2001.
TEST(DeviceCommands, LinesAndChecks) {
    const TCommandCase cases[] = {
        {"read", ReadSettingsCommand(), "#RS", ""},
        {"save", SaveSettingsCommand(), "#SU", ""},
        {"minmax swapped", DistanceRangeCommand("1500", "30"), "#D12 30,1500", ""},
        {"minmax", DistanceRangeCommand("30", "1500"), "#D12 30,1500", ""},
        {"minmax letters", DistanceRangeCommand("3a", "1500"), "", "输入必须为数字!"},
        {"pulse 10", PulseTimeCommand("10"), "#DT 10", ""},
        {"pulse 2000", PulseTimeCommand("2000"), "#DT 2000", ""},
        {"pulse 9", PulseTimeCommand("9"), "", "触发时长为10~2000MS!"},
        {"pulse 2001", PulseTimeCommand("2001"), "", "触发时长为10~2000MS!"},
        {"pulse letters", PulseTimeCommand("ab"), "", "输入必须为数字!"},
        {"baud not selected", BaudCommand(-1, "9600"), "", "必须选择正确的波特率!"},
        {"baud", BaudCommand(4, "115200"), "#BR 115200", ""},
        {"average negative", AverageCommand("-5"), "#PO -5", ""},
        {"average empty", AverageCommand(""), "", "输入必须为数字!"},
        {"trigger range unordered", TriggerRangeCommand("300", "100"), "#D34 300,100", ""},
        {"output modes", OutputModesCommand(1, 3), "#D56 1,3", ""},
        {"output mode missing", OutputModesCommand(0, -1), "", "必须选择触发方式!"},
    };
    for (const TCommandCase& c : cases) {
        EXPECT_EQ(c.Command.Ok, c.Line[0] != '\0') << c.Name;
        EXPECT_EQ(c.Command.Line, QString(c.Line)) << c.Name;
        EXPECT_EQ(c.Command.Message, QString(c.Message)) << c.Name;
        // Bytes() is asked only for an accepted command. The line end, CR LF, is added there and
        // is not part of Line.
        if (c.Command.Ok) {
            EXPECT_EQ(c.Command.Bytes(), QByteArray(c.Line) + "\r\n") << c.Name;
        }
    }
    // A pulse time out of range also asks for the focus to go to its input field, besides giving
    // the message.
    EXPECT_TRUE(PulseTimeCommand("1").FocusTrigTime);
}

// Letters are turned into capitals in the whole text, the values after the command included.
TEST(DeviceCommands, FreeText) {
    EXPECT_EQ(FreeTextCommand("#st"), QByteArray("#ST\r\n"));
    EXPECT_EQ(FreeTextCommand(""), QByteArray());
    EXPECT_EQ(FreeTextCommand("#dt 100,aZ"), QByteArray("#DT 100,AZ\r\n"));
    // Chinese characters are two bytes each, left as they are, and count towards the 100.
    const QString chinese = "#" + QString("测").repeated(60);
    const QByteArray sent = FreeTextCommand(chinese);
    // The text is 1 + 60 * 2 = 121 bytes long. It is cut to 100, and CR LF is added after the cut,
    // which makes 102.
    ASSERT_EQ(sent.size(), 102);
    EXPECT_EQ(sent.left(3), QByteArray("#\xB2\xE2"));
    EXPECT_TRUE(sent.endsWith("\r\n"));
}

// Takes the place of the set-up page and keeps what the assembler hands over. Memo lines and
// reports are stored apart, so a test can see a line that was shown but not interpreted.
class TRecordingDisplay : public TReplyDisplay {
public:
    int MemoLineCount() const override { return static_cast<int>(Memo.size()); }
    void ClearMemo() override {
        Memo.clear();
        ++Clears;
    }
    void AppendMemoLine(const QString& Line) override { Memo << Line; }
    uint8_t CurrentOutputType() const override { return OutputType; }
    void ApplyReport(const TReplyReport& Report) override { Reports.push_back(Report); }

    QStringList Memo;
    std::vector<TReplyReport> Reports;
    // The assembler asks for this type when it judges two-character lines. They are dropped with 3
    // and taken with 0, which a test sets in between.
    uint8_t OutputType = 3;
    int Clears = 0;
};

// Each call is one portion as it may arrive from the port, so a line can be spread over several
// calls. The assembler keeps the unfinished part between them.
void Feed(TReplyAssembler& Assembler, TRecordingDisplay& Display, const std::string& Bytes) {
    Assembler.ProcessReplyBytes(reinterpret_cast<const uint8_t*>(Bytes.data()),
                                static_cast<int>(Bytes.size()), Display);
}

TEST(DeviceReplies, ReportsAreParsed) {
    struct TCase {
        const char* Line;
        TReportKey Key;
        uint32_t A, B;
    };
    // Spaces between digits are skipped, so " 1 6" is 16, and a value that is not a number, "x" or
    // "-5", counts as 0. A missing second value is 0 too. 4294967295 is the largest that fits; one
    // more makes the whole line unknown.
    const TCase cases[] = {
        {"#RSDIS,30,1500", TReportKey::Distances, 30, 1500},
        {"#RSBA,115200", TReportKey::Baud, 115200, 0},
        {"#RSOT,261", TReportKey::OutputType, 261, 0},
        {"#RSAV, 1 6", TReportKey::Average, 16, 0},
        {"#RSAV,x", TReportKey::Average, 0, 0},
        {"#RSDO2,1,4", TReportKey::OutputModes, 1, 4},
        {"#RSDO1,100", TReportKey::TriggerRange, 100, 0},
        {"#RSDT,-5", TReportKey::PulseTime, 0, 0},
        {"#RSRG,9", TReportKey::Range, 9, 0},
        {"#RSDT,4294967295", TReportKey::PulseTime, 4294967295u, 0},
        {"#RSDT,4294967296", TReportKey::None, 0, 0}, // wider than 32 bits: not taken
        {"#RSDT,99999999999", TReportKey::None, 0, 0},
        {"#RSDIS,30,1 0000 0000 000", TReportKey::None, 0, 0},
        {"#RSXX,1", TReportKey::None, 0, 0},
        {"#RSBA", TReportKey::None, 0, 0},
        {"RSBA,1", TReportKey::None, 0, 0},
    };
    // A refused line must leave both values at 0, even when its first value was readable, as the
    // 30 in the row with the long second number.
    for (const TCase& c : cases) {
        const TReplyReport r = ParseReplyLine(c.Line, static_cast<int>(std::strlen(c.Line)));
        EXPECT_EQ(r.Key, c.Key) << c.Line;
        EXPECT_EQ(r.A, c.A) << c.Line;
        EXPECT_EQ(r.B, c.B) << c.Line;
    }
    EXPECT_EQ(ReportAsSettings(ParseReplyLine("#RSDIS,30,1500", 14)), "min=30\nmax=1500");
    // The report keeps 261, but the settings text takes only the low byte: 261 - 256 = 5.
    EXPECT_EQ(ReportAsSettings(ParseReplyLine("#RSOT,261", 9)), "output_type=5");
    EXPECT_EQ(ReportAsSettings(ParseReplyLine("#RSDO2,1,4", 10)), "");
}

// One assembler and one display serve all the steps, so the expected counts build on the steps
// before and their order matters.
TEST(DeviceReplies, LineAssembly) {
    TReplyAssembler assembler;
    TRecordingDisplay display;
    Feed(assembler, display, "#RSDIS,3");
    EXPECT_TRUE(display.Memo.isEmpty());
    Feed(assembler, display, "0,1500\r\n");
    EXPECT_EQ(display.Memo, QStringList{"#RSDIS,30,1500"}); // once, though CR LF are two ends
    ASSERT_EQ(display.Reports.size(), 1u);
    EXPECT_EQ(display.Reports[0].B, 1500u);

    Feed(assembler, display, "abc\r\nab\r\n");
    EXPECT_EQ(display.Memo.size(), 1); // 3 characters never, 2 only with output type 0
    display.OutputType = 0;
    Feed(assembler, display, "ab\r\nabc\n");
    EXPECT_EQ(display.Memo.last(), "ab");
    EXPECT_EQ(display.Memo.size(), 2);

    // The byte B0 throws away what was collected and starts the line anew. In the literal the
    // escape ends there only because k is no hexadecimal digit.
    Feed(assembler, display, "lost part\xB0kept\r\n");
    EXPECT_EQ(display.Memo.last(), "kept");

    // A line without an end is handed on as soon as 101 characters have come. The other 49 of the
    // 150 wait in the assembler until the line end below.
    Feed(assembler, display, std::string(150, 'x'));
    EXPECT_EQ(display.Memo.last(), QString(101, 'x'));
    Feed(assembler, display, "\r\n");
    EXPECT_EQ(display.Memo.last(), QString(49, 'x'));

    // The replacement keeps the length at 150, so the first 101 characters begin like a report and
    // are still cut off. The one report counted is that of the first step.
    Feed(assembler, display, std::string(150, 'y').replace(0, 5, "#RSAV"));
    EXPECT_EQ(display.Reports.size(), 1u); // a cut line is not interpreted
}

// The memo is filled directly, past the assembler. It has to be cleared before the new line is
// appended, or that line would be lost with the old ones.
TEST(DeviceReplies, MemoIsClearedAfterTwoHundredLines) {
    TReplyAssembler assembler;
    TRecordingDisplay display;
    for (int i = 0; i < 201; ++i)
        display.Memo << "line";
    Feed(assembler, display, "next\r\n");
    EXPECT_EQ(display.Clears, 1);
    EXPECT_EQ(display.Memo, QStringList{"next"});
}

struct TExplainCase {
    bool FourBytes;
    const char* Text;
    TExplainOutcome Outcome;
    const char* LastLine;
};

// The check is the number of set bits after the first byte, modulo 8. In 70 01 9F these are 1 + 6
// = 7, equal to the 111 in the first byte, and the distance is 1 * 128 + 31 = 159. In 6F 7F 7F FF
// they are 7 + 7 + 8 = 22, and 22 modulo 8 is 6.
TEST(FrameExplain, WorkedExamples) {
    const TExplainCase cases[] = {
        {false, "70 01 9F", TExplainOutcome::Valid, "解析距离:159"},
        {false, "70 07 E8", TExplainOutcome::Valid, "解析距离:1000"},
        {false, "70 01 1F", TExplainOutcome::Invalid, "A7,B7必须为0，C7必须为1"},
        {false, "60 01 9F", TExplainOutcome::Invalid, "计算校验:7 与原始校验不一致"},
        {true, "30 09 00 80", TExplainOutcome::Valid, "解析距离:18 角度 0"},
        {true, "30 09 40 80", TExplainOutcome::Invalid, "计算校验:4 与原始校验不一致"},
        {true, "40 09 40 80", TExplainOutcome::Valid, "解析距离:19 角度 0"},
        {true, "6F 7F 7F FF", TExplainOutcome::Valid, "解析距离:4095 角度 8191"},
    };
    for (const TExplainCase& c : cases) {
        const TExplanation e = c.FourBytes ? Explain4Bytes(c.Text) : Explain3Bytes(c.Text);
        EXPECT_EQ(e.Outcome, c.Outcome) << c.Text;
        // Stops the test when there are no lines, because last() must not be called on an empty
        // list.
        ASSERT_FALSE(e.Lines.isEmpty()) << c.Text;
        EXPECT_EQ(e.Lines.last(), QString(c.LastLine)) << c.Text;
    }
    const TExplanation first = Explain3Bytes("70 01 9F");
    EXPECT_EQ(first.Lines.size(), 13);
    EXPECT_EQ(first.Lines[5], "A B C分别为:70,01,9F");
    EXPECT_EQ(first.Lines[6], "A7...A0:01110000");
    EXPECT_EQ(first.Lines[9], "原始校验 A6A5A4:111 = 7");
    EXPECT_EQ(first.Lines[11], "距离A0B6..B0C6..C0:000000010011111");
    // The written check is 6 while the bits give 7, which is why the same frame is invalid in the
    // table above.
    EXPECT_EQ(Explain3Bytes("60 01 9F").Lines[9], "原始校验 A6A5A4:110 = 6");
    EXPECT_EQ(Explain4Bytes("6F 7F 7F FF").Lines[9], "原始校验 A6A5A4:110 = 6");
}

// The length is looked at first: three bytes need 8 characters and "7001 9F" has 7, four need 11
// and "30 09 00 8" has 10. After that the digits are read at fixed places, so a G or a space in
// one of them is unreadable.
TEST(FrameExplain, ShortAndUnreadableInput) {
    EXPECT_EQ(Explain3Bytes("7001 9F").Outcome, TExplainOutcome::TooShort);
    EXPECT_EQ(Explain3Bytes("7001 9F").Message, "三个字节用空格隔开");
    EXPECT_EQ(Explain4Bytes("30 09 00 8").Message, "四个字节用空格隔开");
    EXPECT_EQ(Explain3Bytes("70 0G 9F").Outcome, TExplainOutcome::Unreadable);
    EXPECT_EQ(Explain3Bytes("70  7 9F").Outcome, TExplainOutcome::Unreadable);
    EXPECT_EQ(Explain3Bytes("70-07-E8").Outcome, TExplainOutcome::Valid); // separators are not looked at
}

TEST(FrameExplain, SampleListing) {
    const QString& listing = DecodeSampleListing();
    EXPECT_TRUE(listing.startsWith("//校验函数\r\nconst unsigned char cbit[256] = {\r\n\t0,1,1,2,"));
    EXPECT_TRUE(listing.contains("(cbit[buf[1]]+cbit[buf[2]])&0x07"));
    EXPECT_TRUE(listing.contains("(cbit[buf[1]]+cbit[buf[2]]+cbit[buf[3]])&0x07"));
    EXPECT_TRUE(listing.contains("QMJNode"));
    // Finds a line feed with anything but a carriage return before it, so the listing must have CR
    // LF throughout.
    EXPECT_FALSE(listing.contains(QRegularExpression("[^\r]\n")));
}

} // namespace
