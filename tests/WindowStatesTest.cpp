// What the window tells about its state while data flows: a device lost while recording never
// stands between the operator and the stop button, the badge and the recording indicator follow
// the state, the rates are true or "—", and labels whose subject is gone are cleared.

#include "FileSystemSupport.h"
#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/EventsDlg.h"
#include "app/ImageView.h"
#include "app/QMXDlg.h"
#include "app/StatusPanels.h"
#include "app/WindowState.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class WindowStatesTest : public TWindowTest {
protected:
    // A window on Device as COM6 whose clock the test moves; the test ticks it.
    std::unique_ptr<TfrmQMX> ConnectedWithClock(const std::string& Device) {
        {
            QSettings ini(Q(Ini()), QSettings::IniFormat);
            ini.setValue("Ports/COM6", QString::fromStdString(Device));
        }
        Prompts.PortAnswers.push_back({6, 115200});
        auto w = std::make_unique<TfrmQMX>(Prompts, Q(Ini()), [this] { return Now; });
        w->tmrComport->stop();
        w->resize(1100, 700);
        w->show();
        QApplication::processEvents();
        EXPECT_TRUE(w->ComPort);
        return w;
    }
    // Bytes arrive, 150 ms pass, one tick.
    void Tick(TfrmQMX& W, TPty& Pty, const TBytes& Bytes) {
        const int64_t total = W.ComPort->GetRxTotal() + static_cast<int64_t>(Bytes.size());
        if (!Bytes.empty()) Pty.Write(Bytes);
        ASSERT_TRUE(WaitUntil([&] { return W.ComPort->GetRxTotal() == total; }));
        Now += 150;
        W.tmrComportTimer();
    }
    template <typename F> bool TickUntil(TfrmQMX& W, F Condition) {
        return WaitUntil([&] {
            QApplication::processEvents(); // the port's warnings come through the event queue
            Now += 150;
            W.tmrComportTimer();
            return Condition();
        });
    }
    static bool HasEvent(const TfrmQMX& W, const QString& Part) {
        for (const TEvent& e : W.Events.Events())
            if (e.Text.contains(Part)) return true;
        return false;
    }
    static QString Message(const TfrmQMX& W) { return W.LabelGraphData->text(); }
    // Notices about recordings and exports, beside the badge while no record is hovered.
    static QString Notice(const TfrmQMX& W) { return W.LabelReadout->text(); }

    uint32_t Now = 1000;
};

// The disk fills while the window records: the REC indicator shows the bytes lost and why while
// they are being lost, in its loss colour; once the disk takes data again it keeps the total.
TEST_F(WindowStatesTest, RecordingIndicatorShowsLossesAsTheyHappen) {
    TSmallFileSystem disk(Dir / "disk", 40l << 20); // room for a segment at the start
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system: " << disk.Failure();
    TReplugDevice device(Dir / "usb-serial");
    auto w = ConnectedWithClock(device.Path());
    Prompts.FileAnswers.push_back(Q(Dir / "disk" / "rec"));
    QTest::mouseClick(w->btnOpenSaveLogFile, Qt::LeftButton);
    ASSERT_TRUE(w->LogWriter);
    const TBytes block = FrameRun(50000, 300, 50); // more than the recorder's buffer: written at once
    Tick(*w, device.Pty(), block);
    EXPECT_EQ(w->LabelRecording->styleSheet(), RecordingIndicatorStyle(false));
    EXPECT_FALSE(w->LabelRecording->text().contains("LOST")) << w->LabelRecording->text().toStdString();

    disk.Fill();
    Tick(*w, device.Pty(), block);
    ASSERT_GT(w->LogWriter->LostBytes(), 0);
    const QString lost = "丢失 LOST " + ByteSizeText(w->LogWriter->LostBytes());
    EXPECT_TRUE(w->LabelRecording->text().endsWith(lost + ": No space left on device"))
        << w->LabelRecording->text().toStdString();
    EXPECT_EQ(w->LabelRecording->styleSheet(), RecordingIndicatorStyle(true));
    EXPECT_TRUE(w->LabelRecording->toolTip().contains("cannot write")) << w->LabelRecording->toolTip().toStdString();
    w->resize(1366, 700); // a small laptop's screen: the indicator stays in the tool bar, not in its overflow
    QApplication::processEvents();
    EXPECT_TRUE(w->LabelRecording->isVisible()) << w->width();
    EXPECT_LE(w->LabelRecording->geometry().right(), w->ToolBar1->width());

    fs::remove(Dir / "disk" / "filler");
    const int64_t lostWhileFull = w->LogWriter->LostBytes();
    Tick(*w, device.Pty(), block);
    EXPECT_EQ(w->LogWriter->LostBytes(), lostWhileFull);
    EXPECT_TRUE(w->LabelRecording->text().endsWith("丢失 LOST " + ByteSizeText(lostWhileFull)))
        << w->LabelRecording->text().toStdString();
    EXPECT_EQ(w->LabelRecording->styleSheet(), RecordingIndicatorStyle(false));
    QTest::mouseClick(w->btnOpenSaveLogFile, Qt::LeftButton);
    for (auto& finishing : w->FinishingWriters)
        finishing->Close();
}

TEST_F(WindowStatesTest, DeviceLostWhileRecordingLeavesTheStopButtonWorking) {
    TReplugDevice device(Dir / "usb-serial");
    auto w = ConnectedWithClock(device.Path());
    Prompts.FileAnswers.push_back(Q(Dir / "rec"));
    QTest::mouseClick(w->btnOpenSaveLogFile, Qt::LeftButton);
    ASSERT_TRUE(w->LogWriter);
    EXPECT_TRUE(w->RecordingShown->isVisible());
    EXPECT_TRUE(HasEvent(*w, "recording into " + Q(Dir / "rec.Zip")));

    const TBytes before = FrameRun(3000, 300, 50);
    Tick(*w, device.Pty(), before);
    Now += 5000;
    w->tmrComportTimer();
    EXPECT_EQ(w->LabelRecording->text(), "REC 00:00:05  8.8 KB  rec.Zip");
    EXPECT_EQ(w->LabelViewState->text(), "实时 LIVE");

    device.Unplug();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->LabelViewState->text().startsWith("断开 AWAY "); }))
        << w->LabelViewState->text().toStdString();
    ASSERT_TRUE(TickUntil(*w, [&] { return HasEvent(*w, "ReadFile() Failed"); }));
    EXPECT_TRUE(Message(*w).startsWith("reconnecting COM6")) << Message(*w).toStdString();
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString(); // no box
    EXPECT_TRUE(Prompts.Modal.isEmpty());
    Now += 7000;
    w->tmrComportTimer(); // the time away is the port's, on the wall clock: at least the badge shows one
    EXPECT_TRUE(w->LabelViewState->text().contains(" s")) << w->LabelViewState->text().toStdString();

    QTest::mouseClick(w->btnOpenSaveLogFile, Qt::LeftButton); // stop, while the device is away
    EXPECT_FALSE(w->LogWriter);
    EXPECT_FALSE(w->RecordingShown->isVisible());
    EXPECT_TRUE(Notice(*w).contains(Q(Dir / "rec.Zip"))) << Notice(*w).toStdString();
    for (auto& finishing : w->FinishingWriters)
        finishing->Close();
    w->tmrComportTimer();
    EXPECT_TRUE(HasEvent(*w, "recording saved: " + Q(Dir / "rec.Zip")));
    EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", (Dir / "rec.Zip").string()}).ExitCode, 0);
    EXPECT_TRUE(RecordedBytes(Dir / "rec.Zip") == std::string(before.begin(), before.end()));

    QTest::mouseClick(w->btnComConnect, Qt::LeftButton); // closes the port that is away
    EXPECT_FALSE(w->ComPort);
    EXPECT_EQ(w->LabelViewState->text(), "关闭 CLOSED");
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

// Each state's rate: "—" while it cannot be known, else the pace of the last seconds.
TEST_F(WindowStatesTest, RatesAreTrueOrUnknownInEachState) {
    TReplugDevice device(Dir / "usb-serial");
    auto w = ConnectedWithClock(device.Path());
    const TBytes tick = FrameRun(300, 800, 20); // 2,000 records and 6,000 bytes a second
    Tick(*w, device.Pty(), tick);
    EXPECT_TRUE(Message(*w).contains("速率 :—")) << Message(*w).toStdString();
    EXPECT_TRUE(w->statMain->Text(5).endsWith(",—")) << w->statMain->Text(5).toStdString();
    for (int i = 0; i < 8; ++i)
        Tick(*w, device.Pty(), tick);
    EXPECT_TRUE(Message(*w).contains("速率 :2.00K/S")) << Message(*w).toStdString();
    EXPECT_EQ(w->statMain->Text(5), "8100,6.00k/s ");

    w->btnPauseDisplayClick(); // paused: no records are counted, bytes still are
    EXPECT_EQ(w->LabelViewState->text(), "暂停 PAUSED");
    EXPECT_TRUE(Message(*w).contains("速率 :—")) << Message(*w).toStdString();
    for (int i = 0; i < 22; ++i) // the last 3 s at half the pace
        Tick(*w, device.Pty(), FrameRun(150, 800, 20));
    EXPECT_TRUE(w->statMain->Text(5).endsWith(",3.00k/s ")) << w->statMain->Text(5).toStdString();
    w->btnPauseDisplayClick();
    Tick(*w, device.Pty(), tick);
    EXPECT_TRUE(Message(*w).contains("速率 :—")) << Message(*w).toStdString(); // measured afresh

    device.Unplug(); // away: nothing arrives, and the byte rate says so once the window has passed
    ASSERT_TRUE(TickUntil(*w, [&] { return w->LabelViewState->text().startsWith("断开 AWAY"); }));
    for (int i = 0; i < 25; ++i) {
        Now += 150;
        w->tmrComportTimer();
    }
    EXPECT_TRUE(w->statMain->Text(5).endsWith(",0.00k/s ")) << w->statMain->Text(5).toStdString();

    Open(*w, [&] { // a file in view: the live distance and rate are not its own
        const auto file = Dir / "run.000";
        WriteFileBytes(file, FrameRun(50, 700));
        return file;
    }());
    EXPECT_EQ(w->LabelViewState->text(), "文件 FILE");
    EXPECT_TRUE(Message(*w).isEmpty()) << Message(*w).toStdString();

    w->btnComConnectClick(); // closed: nothing about the port stays on screen
    EXPECT_EQ(w->statMain->Text(5), "");
    EXPECT_EQ(w->statMain->Text(0), "COM Closed");
    w->btnPauseDisplayClick();
    EXPECT_EQ(w->LabelViewState->text(), "关闭 CLOSED");
}

// A notice about a recording stays through the live refreshes that follow it; the readout of a
// hovered record goes when the live graph moves on from it or the mouse leaves, and the notice
// comes back.
TEST_F(WindowStatesTest, NoticesOutliveLiveRefreshesAndReadoutsGoWithTheirRecord) {
    TReplugDevice device(Dir / "usb-serial");
    auto w = ConnectedWithClock(device.Path());
    const TBytes tick = FrameRun(300, 800, 20);
    Prompts.FileAnswers.push_back(Q(Dir / "rec"));
    QTest::mouseClick(w->btnOpenSaveLogFile, Qt::LeftButton);
    ASSERT_TRUE(w->LogWriter);
    Tick(*w, device.Pty(), tick);
    QTest::mouseClick(w->btnOpenSaveLogFile, Qt::LeftButton); // stop while live
    ASSERT_FALSE(w->LogWriter);
    const QString stopped = Notice(*w);
    EXPECT_TRUE(stopped.contains(Q(Dir / "rec.Zip"))) << stopped.toStdString();
    for (int i = 0; i < 8; ++i) // more than a second of live refreshes
        Tick(*w, device.Pty(), tick);
    EXPECT_TRUE(Message(*w).contains("距离")) << Message(*w).toStdString(); // the distance goes on
    EXPECT_TRUE(Notice(*w).contains(Q(Dir / "rec.Zip"))) << Notice(*w).toStdString();

    // A record hovered while live: its readout, until the graph moves on.
    const QPoint middle(w->Graph->GetPlotLeft() + 200, w->Graph->StripTop[0] + 40);
    QTest::mouseMove(w->Image2, middle);
    w->Image2MouseMove(middle.x(), middle.y());
    ASSERT_TRUE(Notice(*w).startsWith("#")) << Notice(*w).toStdString();
    Tick(*w, device.Pty(), tick);
    EXPECT_TRUE(Notice(*w).contains(Q(Dir / "rec.Zip"))) << Notice(*w).toStdString();
    // Paused, the readout stays with the still records until the mouse leaves the graph.
    w->btnPauseDisplayClick();
    w->Image2MouseMove(middle.x(), middle.y());
    ASSERT_TRUE(Notice(*w).startsWith("#")) << Notice(*w).toStdString();
    Tick(*w, device.Pty(), tick);
    EXPECT_TRUE(Notice(*w).startsWith("#")) << Notice(*w).toStdString();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w->Image2, &leave);
    EXPECT_TRUE(Notice(*w).contains(Q(Dir / "rec.Zip"))) << Notice(*w).toStdString();
    w->Image2MouseMove(middle.x(), middle.y());
    w->btnComConnectClick(); // and when the port closes
    EXPECT_FALSE(Notice(*w).startsWith("#")) << Notice(*w).toStdString();
}

// The badge keeps room for its longest text at every window width, with a readout beside it;
// the message line and the readout never reach into it.
TEST_F(WindowStatesTest, TheBadgeKeepsItsRoomAtAnyWidth) {
    auto w = Window();
    const QString texts[] = {BadgeText(TBadge::Away, 59.9), BadgeText(TBadge::Away, 3 * 24 * 3600 + 0.5),
                             BadgeText(TBadge::Closed, 0), BadgeText(TBadge::Paused, 0), BadgeText(TBadge::File, 0)};
    for (const int width : {800, 1024, 1366, 1920}) {
        SCOPED_TRACE(width);
        w->resize(width, 700);
        QApplication::processEvents();
        w->LabelReadout->setText("#123456 2026-06-15 08:30:00.000 距离:600cm 强度7  参考#100 差 +123356条 +0cm");
        QApplication::processEvents();
        const QRect badge = w->LabelViewState->geometry();
        for (const QString& text : texts) {
            w->LabelViewState->setText(text);
            EXPECT_GE(badge.width(), QFontMetrics(w->LabelViewState->font()).horizontalAdvance(text) + 4)
                << text.toStdString();
        }
        EXPECT_LE(w->LabelGraphData->geometry().right(), badge.left());
        EXPECT_GE(w->LabelReadout->geometry().left(), badge.right());
        EXPECT_LE(badge.right(), w->pnlDisplayMessage->width());
        EXPECT_EQ(w->LabelViewState->grab().size(), badge.size()); // drawn whole, not squeezed
    }
}

TEST_F(WindowStatesTest, EventsListOpensWithoutWaiting) {
    TPty pty;
    auto w = ConnectedWithClock(pty.SlavePath());
    w->statMainMouseDown(5, 5); // panel 0
    w->statMainDblClick();
    ASSERT_TRUE(w->frmEvents);
    EXPECT_TRUE(w->frmEvents->isVisible());
    EXPECT_FALSE(w->frmEvents->isModal());
    EXPECT_TRUE(Prompts.Modal.isEmpty());
    EXPECT_TRUE(w->frmEvents->mmoEvents->toPlainText().contains("COM6 (" + Q(pty.SlavePath()) + ") open at 115200 baud"))
        << w->frmEvents->mmoEvents->toPlainText().toStdString();
    w->btnComConnectClick(); // the open list follows
    EXPECT_TRUE(w->frmEvents->mmoEvents->toPlainText().contains("COM6 (" + Q(pty.SlavePath()) + ") closed"));
}

TEST_F(WindowStatesTest, ExportsNameTheirFileInTheMessageLine) {
    auto w = Window();
    for (int i = 0; i < 3; ++i)
        w->Cycle.Nodes.Nodes()[i].Distance = 100 + i;
    w->Cycle.NodeCount = 3;
    Prompts.FileAnswers.push_back(Q(Dir / "out"));
    w->mniCsvClick();
    EXPECT_TRUE(Notice(*w).contains(Q(Dir / "out.csv"))) << Notice(*w).toStdString();
    Prompts.FileAnswers.push_back(Q(Dir / "view"));
    w->mniExportVisibleClick();
    EXPECT_TRUE(Notice(*w).contains(Q(Dir / "view.txt"))) << Notice(*w).toStdString();
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

TEST_F(WindowStatesTest, FitsASmallLaptopScreenAndShowsWholeTexts) {
    auto w = Window();
    const QSize least = w->minimumSize().expandedTo(w->minimumSizeHint());
    EXPECT_LE(least.width(), 1366);
    EXPECT_LE(least.height(), 768 - 60); // a task bar and the title bar take the rest
    w->resize(1366, 700);
    QApplication::processEvents();
    EXPECT_EQ(w->size(), QSize(1366, 700));

    // A panel's text cut short is whole in its tooltip; a text that fits needs none.
    const QString longPath = Q(Dir / "a-rather-long-folder-name" / "recording-of-the-night-shift.Zip");
    w->statMain->SetText(4, longPath);
    w->statMain->SetText(0, "COM6,115200");
    int x4 = 0;
    for (int i = 0; i < 4; ++i)
        x4 += w->statMain->Width(i);
    EXPECT_EQ(w->statMain->ToolTipAt(x4 + 5), longPath);
    EXPECT_EQ(w->statMain->ToolTipAt(5), "");
}

} // namespace
