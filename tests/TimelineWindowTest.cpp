// Browsing a recording made by the recorder, across the entries of two archives, in the main
// window under the offscreen platform: the overview strip shows the whole recording, going to a
// time lands on its record, and scrolling passes entry boundaries with the frame at each whole.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/ImageView.h"
#include "app/OverviewStrip.h"
#include "app/StatusPanels.h"
#include "app/TimelinePanel.h"
#include "app/VehiclePanel.h"
#include "app/VehicleView.h"
#include "files/record/LogFile.h"
#include "files/timeline/Recording.h"
#include "files/time/TimeIndex.h"
#include "files/timeline/TimelineLoader.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kStartMs = 1781512200000; // 2026-06-15 08:30 UTC
constexpr int kSegment = 6000;              // 2,000 records an entry
constexpr size_t kPauseAt = 40 * kSegment;  // a 20 s pause after entry 39

// Frames whose distance climbs through each entry, a vehicle record now and then.
TBytes SensorStream(size_t Bytes) {
    TBytes out;
    for (int i = 0; out.size() < Bytes; ++i) {
        const TBytes frame = i % 997 == 500 ? Ascii("#CARTF0," + std::to_string(i) + ",2,3,4\r\n")
                                            : Frame3(300 + i % 1500, i % 2);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    out.resize(Bytes);
    return out;
}

class TimelineWindowTest : public TWindowTest {
protected:
    // 105 entries (two archives of the ring), a byte a millisecond, 60 bytes a write.
    void SetUp() override {
        Stream = SensorStream(105 * kSegment);
        TLogFile log((Dir / "road.Zip").string(), 1, kSegment, 5, {});
        size_t at = 0;
        log.SetWallClock([&] { return kStartMs + static_cast<int64_t>(at) + (at > kPauseAt ? 20000 : 0); });
        while (at < Stream.size()) {
            if (at == kPauseAt) log.MarkBreak();
            at += 60;
            ASSERT_TRUE(log.Write(Stream.data() + at - 60, 60));
        }
        log.Close();
        ASSERT_TRUE(fs::exists(Dir / "road.001.Zip"));
        ASSERT_TRUE(Whole.OpenRecording((Dir / "road.Zip").string()));
        TTimelineLoader loader;
        loader.Start(Whole, 0, static_cast<int>(Whole.Pieces().size()) - 1, 30000);
        ASSERT_TRUE(WaitUntil([&] { return loader.Finished(); }, 60000));
        loader.Take(All);
    }

    // The records the window shows from Index on equal the whole recording's from WholeIndex on.
    static void ExpectSameRecords(const TfrmQMX& W, int Index, const TTimelineBlock& All, int WholeIndex, int Count) {
        for (int i = 0; i < Count; ++i) {
            const TLaserNode& a = W.Cycle.Nodes.Nodes()[Index + i];
            const TLaserNode& b = All.Nodes.Nodes()[WholeIndex + i];
            ASSERT_EQ(a.Kind, b.Kind) << i;
            ASSERT_EQ(a.Distance, b.Distance) << i;
            ASSERT_EQ(W.Cycle.Times.TimeOf(Index + i), All.TimeOf(WholeIndex + i)) << i;
        }
    }

    TBytes Stream;
    TRecording Whole;
    TTimelineBlock All;
};

TEST_F(TimelineWindowTest, TheOverviewShowsTheWholeRecording) {
    auto w = Window();
    Open(*w, Dir / "road.001.Zip"); // any file of the recording opens all of it
    ASSERT_TRUE(w->pnlTimeline->isVisible());
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();
    const int64_t first = Whole.Pieces().front().FirstMs(), last = Whole.Pieces().back().LastMs();
    EXPECT_EQ(w->pnlTimeline->LabelStart->text(), QString::fromStdString(FormatLocalTime(first)).section('.', 0, 0));
    EXPECT_EQ(w->pnlTimeline->LabelEnd->text(), QString::fromStdString(FormatLocalTime(last)).section('.', 0, 0));
    // Opened at the archive named: its first entry is in view.
    EXPECT_EQ(w->HisEntryIndex, 100);
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "road.001.Zip") + " , 100/105:road.000"); // names go round with the ring

    // The strip's pixels: readings across it, the pause shaded, the frame of the view on the
    // entry in view.
    TOverviewStrip* strip = w->pnlTimeline->Strip;
    const QImage image = strip->grab().toImage();
    auto columnHas = [&](int X, QRgb Colour) {
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(X, y) == Colour) return true;
        return false;
    };
    const QRgb envelope = QColor(58, 110, 165).rgb(), shaded = QColor(235, 190, 190).rgb();
    const QRgb frame = QColor(255, 0, 255).rgb();
    const int pauseMiddle = strip->XOfTime(kStartMs + static_cast<int64_t>(kPauseAt) + 10000);
    EXPECT_TRUE(columnHas(pauseMiddle, shaded));
    EXPECT_FALSE(columnHas(pauseMiddle, envelope));
    for (int64_t ms : {first + 2000, kStartMs + 20000 + 100000, last - 2000})
        EXPECT_TRUE(columnHas(strip->XOfTime(ms), envelope)) << ms;
    const int viewX = strip->XOfTime(w->Timeline.ViewFirstMs());
    EXPECT_NEAR(viewX, strip->XOfTime(Whole.Pieces()[100].FirstMs()), 2);
    EXPECT_TRUE(columnHas(std::max(viewX, 1), frame));
    EXPECT_FALSE(columnHas(strip->XOfTime(first + 5000), frame));

    // A click on the strip moves the graph there.
    const int64_t target = kStartMs + 300000; // after the pause: entry 46
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->XOfTime(target), 20));
    WaitForTimeline(*w);
    const int64_t pixel = strip->TimeAtX(1) - strip->TimeAtX(0);
    EXPECT_LE(w->Timeline.ViewFirstMs(), target + pixel);
    EXPECT_GE(w->Timeline.ViewLastMs(), target - pixel);
    EXPECT_EQ(w->HisEntryIndex, 46);
}

// "go to time" lands on the first record of that second, in the middle of the graph; a time
// outside the recording or no time at all is told beside the box, and nothing moves.
TEST_F(TimelineWindowTest, GoToTimeLandsOnItsRecord) {
    auto w = Window();
    Open(*w, Dir / "road.Zip");
    const int64_t target = kStartMs + 450000 + 20000; // 08:37:50 UTC, after the pause: entry 75
    const std::string local = FormatLocalTime(target);
    w->pnlTimeline->EditGoTo->setText(QString::fromStdString(local.substr(11, 8)));
    QTest::keyClick(w->pnlTimeline->EditGoTo, Qt::Key_Return);
    WaitForTimeline(*w);
    const int middle = w->Cycle.View.FirstNode + w->Cycle.View.VisibleNodes / 2;
    EXPECT_GE(w->Cycle.Times.TimeOf(middle), target);
    EXPECT_LT(w->Cycle.Times.TimeOf(middle - 1), target);
    EXPECT_EQ(w->HisEntryIndex, 75);
    const int wholeIndex = All.IndexAtTime(target);
    ExpectSameRecords(*w, middle, All, wholeIndex, 100);

    const int before = w->Cycle.View.FirstNode;
    for (const char* text : {"07:00:00", "2026-06-15 25:00:00", "8:61:00", "8.30"}) {
        EXPECT_FALSE(w->pnlTimeline->GoTo(text)) << text;
        EXPECT_FALSE(w->pnlTimeline->LabelProgress->text().isEmpty()) << text;
        EXPECT_EQ(w->Cycle.View.FirstNode, before);
    }
    EXPECT_TRUE(w->pnlTimeline->LabelProgress->text().contains("HH:MM:SS"));
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();

    // Just after the pause: the break in the stream is a red line in the graph, where the first
    // record after it is drawn.
    ASSERT_TRUE(w->pnlTimeline->GoTo(QString::fromStdString(FormatLocalTime(kStartMs + kPauseAt + 20000).substr(11, 8))));
    WaitForTimeline(*w);
    const TTimelineBlock& span = w->Timeline.Span();
    ASSERT_EQ(span.Breaks.size(), 1u);
    EXPECT_EQ(span.Breaks[0], span.StartOf(40));
    // The recording opened at the default zoom for its rate: 2^TimeZoom records a column.
    ASSERT_GE(w->Cycle.View.TimeZoom, 0);
    const int x = w->Graph->GetPlotLeft() + ((span.Breaks[0] - w->Cycle.View.FirstNode) >> w->Cycle.View.TimeZoom);
    const QImage& picture = w->Image2->Picture;
    const int y = w->Graph->StripTop[0] + w->Graph->StripHeight / 2;
    EXPECT_EQ(picture.pixel(x, y), QColor(220, 0, 0).rgb());
    EXPECT_NE(picture.pixel(x - 40, y), QColor(220, 0, 0).rgb());
}

// A recording opened in a window that was never live: the default time zoom for its record rate
// (333 a second: at least 5 s in view) and a range fitted to its readings (300 to 1,799 cm), so
// the strip shows bars of many heights, not a block.
TEST_F(TimelineWindowTest, OpenedWithoutLiveDataShowsItsReadings) {
    auto w = Window();
    Open(*w, Dir / "road.Zip");
    EXPECT_GE(w->Cycle.View.VisibleNodes, 5 * 333);
    EXPECT_TRUE(w->Cycle.View.Fitted(0));
    EXPECT_LE(w->Graph->DistanceLower[0], 300);
    EXPECT_GE(w->Graph->DistanceUpper(0), 1799);
    const QImage& picture = w->Image2->Picture;
    const int left = w->Graph->GetPlotLeft(), top = w->Graph->StripTop[0], height = w->Graph->StripHeight;
    const QRgb black = ToRgb(clBlack);
    // Rows a quarter and three quarters down: some columns reach them, others do not.
    for (const int row : {height / 4, 3 * height / 4}) {
        int bars = 0, columns = 0;
        for (int x = left + 2; x < left + w->Graph->PlotWidth - 2; ++x, ++columns)
            bars += picture.pixel(x, top + row) == black;
        EXPECT_GT(bars, columns / 10) << row;
        EXPECT_LT(bars, columns * 9 / 10) << row;
    }
}

// After a time is typed into the go-to box, Enter or Escape gives the keyboard back to the graph,
// and so does a click on the graph; the graph's keys work from other controls too, never while a
// box is being typed in.
TEST_F(TimelineWindowTest, TheGraphsKeysAfterGoTo) {
    auto w = Window();
    Open(*w, Dir / "road.Zip");
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    QLineEdit* box = w->pnlTimeline->EditGoTo;
    // Keys go where the keyboard is: the control with the focus, else the window.
    auto press = [&](int Key, const QString& Text = QString()) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : w.get(), static_cast<Qt::Key>(Key), Qt::NoModifier);
        if (!Text.isEmpty()) QTest::keyClicks(focus ? focus : w.get(), Text);
    };
    struct TCase {
        const char* Name;
        std::function<void()> GiveBack; // with the box focused and a time typed
    };
    const TCase cases[] = {
        {"Enter", [&] { press(Qt::Key_Return); }},
        {"Escape", [&] { press(Qt::Key_Escape); }},
        {"a click on the graph", [&] {
             QTest::mouseClick(w->Image2, Qt::LeftButton, {}, QPoint(w->Image2->width() / 2, w->Image2->height() / 2));
         }},
    };
    const int64_t target = kStartMs + 450000 + 20000;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        box->setFocus();
        ASSERT_TRUE(box->hasFocus());
        box->setText(QString::fromStdString(FormatLocalTime(target).substr(11, 8)));
        const bool fitted = w->Cycle.View.Fitted(0);
        press(Qt::Key_Escape); // typing: Escape leaves the box, not the fit
        EXPECT_FALSE(box->hasFocus());
        EXPECT_EQ(w->Cycle.View.Fitted(0), fitted);
        box->setFocus();
        c.GiveBack();
        WaitForTimeline(*w);
        EXPECT_FALSE(box->hasFocus());
        const QString typed = box->text();
        const int zoom = w->Cycle.View.TimeZoom;
        press(Qt::Key_Plus);
        EXPECT_EQ(w->Cycle.View.TimeZoom, zoom - 1);
        press(Qt::Key_F);
        EXPECT_NE(w->Cycle.View.Fitted(0), fitted);
        press(Qt::Key_F); // and back
        const int first = w->Cycle.View.FirstNode;
        press(Qt::Key_Right);
        EXPECT_GT(w->Cycle.View.FirstNode, first);
        EXPECT_EQ(box->text(), typed); // nothing went into the box
        press(Qt::Key_Minus);
    }
    // From the vehicle list too; while the box is typed in, its keys are its own.
    w->Vehicles->Panel->List->setFocus();
    const int zoom = w->Cycle.View.TimeZoom;
    press(Qt::Key_Plus);
    EXPECT_EQ(w->Cycle.View.TimeZoom, zoom - 1);
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, "08:3+f");
    EXPECT_EQ(box->text(), "08:3+f");
    EXPECT_EQ(w->Cycle.View.TimeZoom, zoom - 1);
}

// Paging right through the graph passes entry after entry and the archive boundary: the next
// span is swapped in as the view reaches each neighbour, the view never jumps, and the records
// about every boundary are those of the unbroken stream.
TEST_F(TimelineWindowTest, ScrollingPassesEntryAndArchiveBoundaries) {
    auto w = Window();
    Open(*w, Dir / "road.Zip");
    w->HisEntryIndex = 96;
    w->btnLogNextClick(); // entry 97
    WaitForTimeline(*w);
    ASSERT_EQ(w->HisEntryIndex, 97);
    int lastPiece = 97, spansSeen = 0;
    int64_t lastTime = w->Timeline.ViewFirstMs();
    while (w->HisEntryIndex < 103) {
        w->Page->Key(Qt::Key_PageDown, {});
        const int64_t shownFirst = w->Timeline.ViewFirstMs();
        WaitForTimeline(*w); // what a scrolling operator sees is the same before and after
        ASSERT_EQ(w->Timeline.ViewFirstMs(), shownFirst);
        ASSERT_GT(shownFirst, lastTime);
        lastTime = shownFirst;
        if (w->HisEntryIndex != lastPiece) {
            ++spansSeen;
            lastPiece = w->HisEntryIndex;
            const TTimelineBlock& span = w->Timeline.Span();
            ASSERT_TRUE(span.Holds(lastPiece - 1) && span.Holds(lastPiece + 1)) << lastPiece;
            const int boundary = span.StartOf(lastPiece);
            ExpectSameRecords(*w, boundary - 20, All, All.StartOf(lastPiece) - 20, 40);
        }
    }
    EXPECT_GE(spansSeen, 6);
    EXPECT_TRUE(w->statMain->Text(4).startsWith(Q(Dir / "road.001.Zip"))) << w->statMain->Text(4).toStdString();
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();
}

// With a window of records smaller than an entry the window holds only the records around the
// view, and they are the recording's: going to a moment inside an entry, paging on through entries
// and across the pause, zooming out past the window, and the recording's ends show the records
// and times that qmxtool decodes there, and the view never jumps when the next window comes in.
TEST_F(TimelineWindowTest, AWindowAroundTheViewShowsTheRecordsOfTheRecording) {
    const TProcessResult tool = RunQmxtool({"decode", "-q", "--records", "--time", (Dir / "road.Zip").string(),
                                            (Dir / "road.001.Zip").string()});
    ASSERT_EQ(tool.ExitCode, 0) << tool.Err;
    std::vector<std::string> toolTimes; // the time column of each record qmxtool decodes
    for (size_t at = 0; at < tool.Out.size();) {
        const size_t end = tool.Out.find('\n', at);
        const std::string line = tool.Out.substr(at, end - at);
        toolTimes.push_back(line.substr(0, line.find('\t')));
        at = end == std::string::npos ? tool.Out.size() : end + 1;
    }
    ASSERT_EQ(toolTimes.size(), static_cast<size_t>(All.Count));

    auto w = Window();
    constexpr int kWindow = 900; // an entry holds 2,000 records
    w->Timeline.SetWindowRecords(kWindow);
    Open(*w, Dir / "road.Zip");
    while (w->Cycle.View.VisibleNodes * 3 > kWindow) {
        w->Page->Key(Qt::Key_Plus, {});
        WaitForTimeline(*w);
    }
    // The records in view, and a view each side, are the recording's, with qmxtool's times.
    TUtcTimeWriter timeText;
    auto expectRecordsOfTheRecording = [&](const char* Where) {
        SCOPED_TRACE(Where);
        const TTimelineBlock& span = w->Timeline.Span();
        ASSERT_EQ(w->Cycle.NodeCount, span.Count);
        const int visible = w->Cycle.View.VisibleNodes;
        ASSERT_LE(span.Count, std::max(kWindow, 3 * visible)); // three views when zoomed out further
        const int middle = std::min(w->Cycle.View.FirstNode + visible / 2, span.Count - 1);
        int anchor = span.PieceOf(middle); // the span's first piece may begin with a cut frame
        if (anchor == span.First && span.First > 0) ++anchor;
        const int shift = All.StartOf(anchor) - span.StartOf(anchor);
        const int from = std::max(w->Cycle.View.FirstNode - visible, 0);
        const int count = std::min(w->Cycle.View.FirstNode + 2 * visible, span.Count) - from;
        ExpectSameRecords(*w, from, All, from + shift, count);
        for (const int i : {from, middle, from + count - 1}) {
            char text[40];
            *timeText.Write(w->Cycle.Times.TimeOf(i), text) = '\0';
            EXPECT_EQ(text, toolTimes[static_cast<size_t>(i + shift)]) << i;
        }
        std::vector<int> breaks;
        for (const int b : All.Breaks)
            if (b - shift > 0 && b - shift < span.Count) breaks.push_back(b - shift);
        EXPECT_EQ(span.Breaks, breaks);
    };

    // Moments inside entries: one the window does not hold while its span does, before the
    // window and after it.
    struct TMoment {
        const char* Name;
        int64_t Ms;
        int Entry;
    };
    const TMoment moments[] = {
        {"inside an entry", kStartMs + 60 * kSegment + kSegment / 2 + 20000, 60},
        {"before the window", kStartMs + 59 * kSegment + kSegment / 2 + 20000, 59},
        {"after the window", kStartMs + 60 * kSegment + kSegment / 2 + 20000, 60},
    };
    for (const TMoment& m : moments) {
        SCOPED_TRACE(m.Name);
        ASSERT_TRUE(w->pnlTimeline->GoTo(QString::fromStdString(FormatLocalTime(m.Ms).substr(11, 8))));
        WaitForTimeline(*w);
        const int middle = w->Cycle.View.FirstNode + w->Cycle.View.VisibleNodes / 2;
        EXPECT_GE(w->Cycle.Times.TimeOf(middle), m.Ms);
        EXPECT_LT(w->Cycle.Times.TimeOf(middle - 1), m.Ms);
        EXPECT_EQ(w->HisEntryIndex, m.Entry);
        expectRecordsOfTheRecording(m.Name);
    }
    const int64_t target = moments[0].Ms;

    // Paging on, through entries and across the pause after entry 39.
    struct TRun {
        const char* Name;
        int64_t FromMs;
        int UntilEntry;
    };
    const TRun runs[] = {{"through entries", target, 62},
                         {"across the pause", kStartMs + 39 * kSegment + kSegment / 2, 41}};
    for (const TRun& run : runs) {
        SCOPED_TRACE(run.Name);
        ASSERT_TRUE(w->pnlTimeline->GoTo(QString::fromStdString(FormatLocalTime(run.FromMs).substr(11, 8))));
        WaitForTimeline(*w);
        int windows = 0, withBreak = 0;
        int64_t lastTime = w->Timeline.ViewFirstMs();
        while (w->HisEntryIndex < run.UntilEntry) {
            const int64_t skipped = w->Timeline.Span().Skipped;
            w->Page->Key(Qt::Key_PageDown, {});
            const int64_t shownFirst = w->Timeline.ViewFirstMs();
            WaitForTimeline(*w);
            ASSERT_EQ(w->Timeline.ViewFirstMs(), shownFirst); // the next window keeps the view
            ASSERT_GT(shownFirst, lastTime);
            lastTime = shownFirst;
            windows += w->Timeline.Span().Skipped != skipped;
            withBreak += !w->Timeline.Span().Breaks.empty();
            expectRecordsOfTheRecording(run.Name);
        }
        EXPECT_GE(windows, 3);
        EXPECT_EQ(withBreak > 0, run.UntilEntry == 41);
    }

    // Zoomed out past the window: a larger window follows, the view whole.
    for (int i = 0; i < 3; ++i) {
        w->Page->Key(Qt::Key_Minus, {});
        WaitForTimeline(*w);
    }
    WaitForTimeline(*w);
    ASSERT_GT(w->Cycle.View.VisibleNodes, kWindow / 2);
    EXPECT_GE(w->Cycle.NodeCount, 3 * w->Cycle.View.VisibleNodes);
    EXPECT_GT(w->Timeline.Span().Skipped, 0);
    expectRecordsOfTheRecording("zoomed out");

    // The recording's ends, from far away and from a window whose span holds the end entry
    // while the window does not reach its end.
    struct TEnd {
        const char* Name;
        int64_t FromMs;
        int Key;
    };
    const TEnd ends[] = {
        {"the end from afar", kStartMs + 50 * kSegment + 20000, Qt::Key_End},
        {"the end from the entry before", kStartMs + 103 * kSegment + kSegment / 2 + 20000, Qt::Key_End},
        {"the start from afar", kStartMs + 50 * kSegment + 20000, Qt::Key_Home},
        {"the start from the entry after", kStartMs + kSegment + kSegment / 2, Qt::Key_Home},
    };
    for (const TEnd& e : ends) {
        SCOPED_TRACE(e.Name);
        ASSERT_TRUE(w->pnlTimeline->GoTo(QString::fromStdString(FormatLocalTime(e.FromMs).substr(11, 8))));
        WaitForTimeline(*w);
        w->Page->Key(e.Key, {});
        WaitForTimeline(*w);
        if (e.Key == Qt::Key_End)
            EXPECT_EQ(w->Timeline.ViewLastMs(), All.TimeOf(All.Count - 1));
        else
            EXPECT_EQ(w->Timeline.ViewFirstMs(), All.TimeOf(0));
        expectRecordsOfTheRecording(e.Name);
    }
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();
}

// However wide the view, the window holds no more records than the most it may: a view over half
// of that pages on a window at a time, the records in view the recording's and the view never
// stuck; a view wider than all of it shows the records held from its left edge, and no load
// follows another without end.
TEST_F(TimelineWindowTest, TheWindowHoldsNoMoreThanTheMostHowWideTheView) {
    struct TCase {
        const char* Name;
        double MostInViews; // the most records held, in views
        int Pages;
        int Windows; // windows at least that the paging goes through
    };
    const TCase cases[] = {{"a view over half the most held", 1.6, 6, 5}, {"a view wider than the most held", 0.8, 2, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = Window();
        Open(*w, Dir / "road.Zip");
        const int visible = w->Cycle.View.VisibleNodes;
        ASSERT_GT(visible, 1000);
        const int most = static_cast<int>(c.MostInViews * visible);
        w->Timeline.SetWindowRecords(300);
        w->Timeline.SetMaxWindowRecords(most);
        ASSERT_TRUE(w->pnlTimeline->GoTo(QString::fromStdString(FormatLocalTime(kStartMs + 60 * kSegment + 20000).substr(11, 8))));
        WaitForTimeline(*w);
        int64_t lastFirstMs = 0, lastSkipped = -1;
        int windows = 0;
        for (int page = 0; page <= c.Pages; ++page) {
            SCOPED_TRACE(page);
            if (page > 0) {
                w->Page->Key(Qt::Key_PageDown, {});
                WaitForTimeline(*w);
            }
            const TTimelineBlock& span = w->Timeline.Span();
            ASSERT_EQ(w->Cycle.NodeCount, span.Count);
            ASSERT_LE(span.Count, most);
            EXPECT_FALSE(w->Timeline.Loading());
            windows += span.Skipped != std::exchange(lastSkipped, span.Skipped);
            const int first = w->Cycle.View.FirstNode;
            const int shown = std::min(visible, span.Count - first);
            const int middle = first + shown / 2;
            const int wholeMiddle = FindPlace(All, PlaceOf(span, middle));
            ASSERT_GE(wholeMiddle, 0);
            ExpectSameRecords(*w, first, All, wholeMiddle - (middle - first), shown);
            if (page > 0 && visible < span.Count) {
                EXPECT_GT(w->Timeline.ViewFirstMs(), lastFirstMs); // paged on
            }
            lastFirstMs = w->Timeline.ViewFirstMs();
        }
        EXPECT_GE(windows, c.Windows);
        // The graph draws what is held: bars rising from the strip's foot (black, or darkened
        // under a vehicle's shading) in the columns of the records held, none beyond them.
        w->RedrawView();
        const QImage& picture = w->Image2->Picture;
        const int left = w->Graph->GetPlotLeft(), foot = w->Graph->StripTop[0] + w->Graph->StripHeight - 3;
        const int held = std::min(w->Graph->PlotWidth, (w->Cycle.NodeCount - w->Cycle.View.FirstNode) >> std::max(w->Cycle.View.TimeZoom, 0));
        int barsHeld = 0, barsBeyond = 0;
        for (int x = left + 1; x < left + w->Graph->PlotWidth - 1; ++x)
            (x < left + held ? barsHeld : barsBeyond) += qGray(picture.pixel(x, foot)) < 100;
        EXPECT_GT(barsHeld, held * 9 / 10);
        EXPECT_LT(barsBeyond, 3);
    }
}

// Opening a second recording and cancelling its load returns to the first exactly: its
// overview and times, its go-to, its entry in the status bar, the graph where it was; a click on
// the strip then moves within the first, never resuming the cancelled load. Cancelling the first
// recording ever opened leaves no timeline behind.
TEST_F(TimelineWindowTest, CancelReturnsToTheRecordingShownBefore) {
    const fs::path other = Dir / "other";
    fs::create_directories(other);
    {
        const int64_t otherStart = kStartMs + 86400000; // a day later
        TLogFile log((other / "night.Zip").string(), 1, kSegment, 5, {});
        size_t at = 0;
        log.SetWallClock([&] { return otherStart + static_cast<int64_t>(at); });
        for (; at < 12 * kSegment; at += 60)
            ASSERT_TRUE(log.Write(Stream.data() + at, 60));
        log.Close();
    }
    auto w = Window();
    Open(*w, Dir / "road.Zip");
    w->HisEntryIndex = 20;
    w->btnLogNextClick(); // entry 21
    WaitForTimeline(*w);
    const QString start = w->pnlTimeline->LabelStart->text(), end = w->pnlTimeline->LabelEnd->text();
    const QString entry = w->statMain->Text(4);
    const int firstNode = w->Cycle.View.FirstNode;
    const int64_t firstMs = w->Timeline.ViewFirstMs();
    ASSERT_EQ(w->HisEntryIndex, 21);

    Prompts.FileAnswers.push_back(Q(other / "night.Zip"));
    w->btnOpenFileClick();
    ASSERT_TRUE(w->Timeline.Waiting());
    w->pnlTimeline->btnCancelLoad->click();
    WaitForTimeline(*w);
    QApplication::processEvents();

    EXPECT_FALSE(w->Timeline.Loading());
    EXPECT_EQ(w->pnlTimeline->LabelProgress->text(), "已取消 cancelled");
    EXPECT_EQ(w->pnlTimeline->LabelStart->text(), start);
    EXPECT_EQ(w->pnlTimeline->LabelEnd->text(), end);
    EXPECT_EQ(w->Timeline.Overview().StartMs(), Whole.Pieces().front().FirstMs());
    EXPECT_EQ(w->Timeline.Recording().Pieces().size(), Whole.Pieces().size());
    EXPECT_EQ(w->statMain->Text(4), entry);
    EXPECT_EQ(w->HisEntryIndex, 21);
    EXPECT_EQ(w->Cycle.View.FirstNode, firstNode);
    EXPECT_EQ(w->Timeline.ViewFirstMs(), firstMs);
    ExpectSameRecords(*w, firstNode, All, All.IndexAtTime(firstMs), 100);
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();

    // Go-to takes the first recording's times and lands in it.
    const int64_t target = kStartMs + 450000 + 20000; // entry 75
    ASSERT_TRUE(w->pnlTimeline->GoTo(QString::fromStdString(FormatLocalTime(target).substr(11, 8))))
        << w->pnlTimeline->LabelProgress->text().toStdString();
    WaitForTimeline(*w);
    EXPECT_EQ(w->HisEntryIndex, 75);
    const int middle = w->Cycle.View.FirstNode + w->Cycle.View.VisibleNodes / 2;
    ExpectSameRecords(*w, middle, All, All.IndexAtTime(target), 100);

    // The strip is the first recording's: a click moves within it.
    TOverviewStrip* strip = w->pnlTimeline->Strip;
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->XOfTime(kStartMs + 300000), 20));
    WaitForTimeline(*w);
    EXPECT_EQ(w->HisEntryIndex, 46);
    EXPECT_EQ(w->Timeline.Recording().Pieces().size(), Whole.Pieces().size());

    // The second recording opened to the end is shown whole, in its own times.
    Open(*w, other / "night.Zip");
    EXPECT_EQ(w->Timeline.Recording().Pieces().size(), 12u);
    EXPECT_NEAR(static_cast<double>(w->Timeline.Overview().StartMs()), static_cast<double>(kStartMs + 86400000), 1000);
    EXPECT_TRUE(w->statMain->Text(4).startsWith(Q(other / "night.Zip"))) << w->statMain->Text(4).toStdString();

    // A first recording cancelled: nothing browsed, the row hidden.
    auto fresh = Window();
    Prompts.FileAnswers.push_back(Q(other / "night.Zip"));
    fresh->btnOpenFileClick();
    fresh->pnlTimeline->btnCancelLoad->click();
    WaitForTimeline(*fresh);
    EXPECT_FALSE(fresh->Timeline.IsOpen());
    EXPECT_FALSE(fresh->pnlTimeline->isVisible());
    EXPECT_FALSE(fresh->ShowingFile);
    EXPECT_EQ(fresh->Cycle.NodeCount, 0);
}

// The exports of a browsed recording: the whole recording (not the three entries held) equals
// what qmxtool decodes of its files; the visible range is the records in view; Home and End go
// to the recording's ends.
TEST_F(TimelineWindowTest, ExportsCoverTheRecordingAndHomeAndEndItsEnds) {
    auto w = Window();
    Open(*w, Dir / "road.Zip");
    ASSERT_LT(w->Cycle.NodeCount, All.Count);

    Prompts.ChoiceAnswers = {0};
    Prompts.FileAnswers.push_back(Q(Dir / "whole.csv"));
    w->mniCsvClick();
    WaitForExport(*w);
    const TProcessResult tool = RunQmxtool({"decode", "-q", "--format", "csv", "-o", (Dir / "tool.csv").string(),
                                            (Dir / "road.Zip").string(), (Dir / "road.001.Zip").string()});
    ASSERT_EQ(tool.ExitCode, 0) << tool.Err;
    EXPECT_EQ(ReadFileBytes(Dir / "whole.csv"), ReadFileBytes(Dir / "tool.csv"));
    EXPECT_TRUE(w->LabelReadout->text().contains(Q(Dir / "whole.csv"))) << w->LabelReadout->text().toStdString();
    EXPECT_EQ(Prompts.Opened.last(), Q(Dir / "whole.csv"));

    Prompts.ChoiceAnswers = {1};
    Prompts.FileAnswers.push_back(Q(Dir / "view"));
    // The records in view when the export is asked for (the window's layout may move as it runs).
    const TViewWindow view = w->Cycle.View.Window(w->Cycle.NodeCount);
    std::string distances;
    for (int i = view.First; i < view.First + view.Count; ++i)
        distances += std::to_string(w->Cycle.Nodes.Nodes()[i].Distance) + "\r\n";
    w->mniN3Click();
    WaitForExport(*w);
    const std::string written = ReadFileBytes(Dir / "view.txt");
    EXPECT_TRUE(written.ends_with(distances));
    EXPECT_NE(written.find(std::to_string(view.Count)), std::string::npos);
    // The operator is asked which records, as long as a choice is offered.
    EXPECT_TRUE(Prompts.ChoiceQuestions.last().contains("visible")) << Prompts.ChoiceQuestions.last().toStdString();
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();

    w->Page->Key(Qt::Key_End, {});
    WaitForTimeline(*w);
    EXPECT_EQ(w->Timeline.ViewLastMs(), All.TimeOf(All.Count - 1));
    EXPECT_GE(w->HisEntryIndex, 103);
    w->Page->Key(Qt::Key_Home, {});
    WaitForTimeline(*w);
    EXPECT_EQ(w->Timeline.ViewFirstMs(), All.TimeOf(0));
    EXPECT_LE(w->HisEntryIndex, 1);
}

} // namespace
