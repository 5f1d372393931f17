// Record times in the main window: a loaded archive entry or segment file exports its records with
// their times through "导出CSV...", and records without an index export an empty time.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/QMXDlg.h"
#include "app/StatusPanels.h"
#include "graph/LaserGraph.h"
#include "files/time/TimeIndex.h"
#include "files/time/TimeSideFile.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The milliseconds are 250 rather than zero, so the expected times also show that fractions of a
// second survive the export.
constexpr int64_t T0 = 1797323401250; // 2026-12-15T08:30:01.250Z

class RecordTimesWindowTest : public TWindowTest {
protected:
    // The answer is queued before the click, because the click asks for the file name. Name has no
    // extension; the export is expected to add ".csv", which is why that path is read back.
    std::string ExportCsv(TfrmQMX& W, const std::string& Name) {
        Prompts.FileAnswers.push_back(Q(Dir / Name));
        W.mniCsvClick();
        // The export goes on after the click has returned, so reading the file without this wait
        // could find it absent or incomplete.
        WaitForExport(W);
        return ReadFileBytes(Dir / (Name + ".csv"));
    }

};

TTimeIndex Index(std::initializer_list<TTimePoint> Points) {
    TTimeIndex index;
    for (const TTimePoint& p : Points)
        index.Add(p.Offset, p.UtcMs);
    return index;
}

} // namespace

TEST_F(RecordTimesWindowTest, CsvOfTheLoadedEntryWithItsTimes) {
    const TBytes timed = Concat({Frame3(600), Frame3(601), Frame3(602), Frame3(603)});
    const TBytes untimed = Concat({Frame3(700), Frame3(701), Frame3(702)});
    WriteZip(Dir / "run1.Zip", {{"run1.000", timed}, {"run1.001", untimed}});
    // Only entry 0 gets an index. Its four 3-byte frames start at offsets 0, 3, 6 and 9, and the
    // two points span 1100 ms over 11 bytes, or 100 ms a byte. The records therefore fall at T0
    // plus 0, 300, 600 and 900 ms.
    SetZipExtraField(Dir / "run1.Zip", 0, kTimeIndexExtraId, Index({{0, T0}, {11, T0 + 1100}}).Pack());

    auto w = Window();
    Open(*w, Dir / "run1.Zip");
    ASSERT_EQ(w->Cycle.NodeCount, 4 + 3); // the entry and its neighbour, one stream
    EXPECT_EQ(ExportCsv(*w, "entry0"), "time,kind,laser,distance,param2,param3,param4\n"
                                       "2026-12-15T08:30:01.250Z,7,0,600,0,0,0\n"
                                       "2026-12-15T08:30:01.550Z,7,0,601,0,0,0\n"
                                       "2026-12-15T08:30:01.850Z,7,0,602,0,0,0\n"
                                       "2026-12-15T08:30:02.150Z,7,0,603,0,0,0\n"
                                       ",7,0,700,0,0,0\n" // an entry without index: no times
                                       ",7,0,701,0,0,0\n"
                                       ",7,0,702,0,0,0\n");
    EXPECT_EQ(Prompts.Opened.last(), Q(Dir / "entry0.csv"));
    // Hovering shows the record's local clock time beside its index; the status the last shown.
    w->Image2MouseMove(w->Graph->GetPlotLeft() + 1, w->Graph->StripTop[0] + 50);
    // One pixel right of the plot's left edge is record 1, counted from zero. The readout gives
    // local time, while the CSV gives UTC.
    EXPECT_EQ(w->LabelReadout->text(),
              "#1 " + QString::fromStdString(FormatLocalTime(T0 + 300)) + " 距离:601cm 强度7");
    EXPECT_EQ(w->statMain->Text(2), "0/7");
    EXPECT_TRUE(Prompts.Dialogs.last().contains("*.csv"));

    w->btnLogNextClick();
    WaitForTimeline(*w);
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "run1.Zip") + " , 1/2:run1.001");
    // Record 3 is the last of the timed entry and record 4 the first of the untimed one, so these
    // two lines pin the change to the entry boundary.
    EXPECT_EQ(w->Cycle.Times.TimeOf(3), T0 + 900);
    EXPECT_EQ(w->Cycle.Times.TimeOf(4), kNoTime);
    w->btnLogPrevClick();
    WaitForTimeline(*w);
    EXPECT_EQ(w->Cycle.Times.TimeOf(3), T0 + 900) << "back at the timed entry";
}

TEST_F(RecordTimesWindowTest, ALooseSegmentTakesItsSideFile) {
    WriteFileBytes(Dir / "cut.000", Concat({Frame3(10), Frame3(11), Frame3(12)}));
    TTimeSideFile side;
    ASSERT_TRUE(side.Create((Dir / "cut.000.time").string()));
    // Frames start at bytes 0, 3 and 6. The first two hit a point exactly; the third lies past the
    // last point and gets no time instead of an extrapolated one.
    ASSERT_TRUE(side.Append({0, T0}) && side.Append({3, T0 + 1000}));
    side.Close();

    auto w = Window();
    Open(*w, Dir / "cut.000");
    ASSERT_EQ(w->Cycle.NodeCount, 3);
    EXPECT_EQ(w->Cycle.Times.TimeOf(0), T0);
    EXPECT_EQ(w->Cycle.Times.TimeOf(1), T0 + 1000);
    EXPECT_EQ(w->Cycle.Times.TimeOf(2), kNoTime) << "beyond the last point, as after a crash";

    // Clearing the count alone makes the export see no data. No file answer is queued, since the
    // message comes instead of an export.
    w->Cycle.NodeCount = 0;
    w->mniCsvClick();
    EXPECT_EQ(Prompts.Messages.last(), "无数据");
}
