// The main window under the offscreen platform with scripted prompts: settings, the control
// states through connect, pause and the set-up page, the status bar, navigation, and live frames
// from a pseudo-terminal mapped as a COM port.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/ImageView.h"
#include "app/QMXDlg.h"
#include "app/QtTranslations.h"
#include "app/SettingsFile.h"
#include "app/StatusPanels.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QToolButton>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Each test gets its own folder, pseudo-terminal and prompt script, so settings written by one
// test do not reach the next. A window uses these members for as long as it lives, so it must be
// destroyed before the fixture; the tests see to that by holding it in a local variable.
class QMXDlgTest : public testing::Test {
protected:
    QString Ini() const { return QString::fromStdString((Dir / "qmx.ini").string()); }
    QString IniText() const { return QString::fromUtf8(ReadFileBytes(Dir / "qmx.ini")); }

    // A window whose COM5 is the pseudo-terminal.
    std::unique_ptr<TfrmQMX> WindowWithPty(int Baud = 115200) {
        {
            // The inner block matters: QSettings writes its changes to the file at the latest when
            // it is destroyed, so the port mapping is on disk before the window reads it.
            QSettings ini(Ini(), QSettings::IniFormat);
            ini.setValue("Ports/COM5", QString::fromStdString(Pty.SlavePath()));
        }
        // Queued before the window is made, because the constructor already shows the port dialog
        // and takes this answer. With no answer queued the dialog counts as cancelled and the port
        // stays closed.
        Prompts.PortAnswers.push_back({5, Baud});
        // The window gets its time from this function, so for that clock time stands still unless
        // a test changes Now.
        return std::make_unique<TfrmQMX>(Prompts, Ini(), [this] { return Now; });
    }

    // A window with records 0..Count-1 (distance = index) laid out on a 1100 × 771 screen, paused.
    std::unique_ptr<TfrmQMX> WindowWithRecords(int Count) {
        // No port answer is queued, so the port stays closed and no received data mixes with the
        // records filled in below. The window is shown and its events processed first, so the
        // layout is settled before a test asks for plot positions.
        auto w = std::make_unique<TfrmQMX>(Prompts, Ini());
        w->resize(1100, 771);
        w->show();
        QApplication::processEvents();
        for (int i = 0; i < Count; ++i) {
            // Written straight into the node array, so Count must fit in it. With the distance
            // equal to the index, a readout tells which record it came from.
            TLaserNode& n = w->Cycle.Nodes.Nodes()[i];
            n.Kind = 7;
            n.Distance = i;
        }
        // The fields are set directly instead of through the pause button's handler, so the button
        // has to be brought in line with them by hand.
        w->Cycle.NodeCount = Count;
        w->Cycle.DisplayOn = false;
        w->UpdatePauseButton();
        return w;
    }

    TTempDir Dir;
    TPty Pty;
    TScriptedPrompts Prompts;
    uint32_t Now = 0;
};

// With no settings file and no answer to the port dialog, the window must come up on its defaults
// and leave a complete file behind. The file is read after the window's block has ended, so
// whatever is saved on closing is included.
TEST_F(QMXDlgTest, FirstStartWithoutSettingsFile) {
    {
        TfrmQMX w(Prompts, Ini());
        EXPECT_EQ(Prompts.ProposedPorts, QStringList{"COM0,115200"}); // the port dialog comes first
        EXPECT_EQ(w.windowTitle(), "激光雷达点云数据采集分析系统V9.20");
        EXPECT_EQ(w.Cycle.MaxDistance, 30000);
        EXPECT_EQ(w.statMain->Text(0), "COM Closed");
        EXPECT_EQ(w.statMain->Text(8), QString(__DATE__));
        EXPECT_FALSE(w.ComPort);
    }
    QSettings ini(Ini(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Main/BandRate").toInt(), 115200);
    EXPECT_EQ(ini.value("Main/DisMax").toInt(), 30000);
    EXPECT_EQ(ini.value("Main/SumCount").toInt(), 2);
    EXPECT_TRUE(ini.contains("Main/LaserPath"));
    EXPECT_EQ(ini.value("Main/LaserPath").toString(), "");
    EXPECT_EQ(ini.value("Main/caption").toString(), "激光雷达点云数据采集分析系统V9.20");
    // A stat entry is kept when the file has one, as the next test shows, but is not made up when
    // it is missing.
    EXPECT_FALSE(ini.contains("Main/stat"));
}

// Values from the file must reach the window, and the usable ones must come back unchanged. The
// unreadable baud rate is replaced by 115200 both in the window and, after closing, in the file.
TEST_F(QMXDlgTest, SettingsAreReadAndWrittenBackWithStatUntouched) {
    {
        QSettings ini(Ini(), QSettings::IniFormat);
        ini.setValue("Main/caption", "二号线 测距");
        ini.setValue("Main/stat", "A1");
        ini.setValue("Main/BandRate", "abc");
        ini.setValue("Main/DisMax", "12000");
        ini.setValue("Main/SumCount", "4");
        ini.setValue("Main/LaserPath", "/data/run1.Zip");
    }
    {
        TfrmQMX w(Prompts, Ini());
        EXPECT_EQ(w.windowTitle(), "二号线 测距");
        EXPECT_EQ(w.statMain->Text(9), "A1");
        EXPECT_EQ(w.BaudRate, 115200); // not a number: the default
        EXPECT_EQ(w.Cycle.MaxDistance, 12000);
        EXPECT_EQ(w.Cycle.SumCount, 4);
        EXPECT_EQ(w.LaserPath, "/data/run1.Zip");
        // The port dialog proposes the rate that replaced "abc", so the settings are read before
        // the dialog is shown.
        EXPECT_EQ(Prompts.ProposedPorts, QStringList{"COM0,115200"});
    }
    QSettings ini(Ini(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Main/caption").toString(), "二号线 测距");
    EXPECT_EQ(ini.value("Main/stat").toString(), "A1");
    EXPECT_EQ(ini.value("Main/BandRate").toInt(), 115200);
    EXPECT_EQ(ini.value("Main/DisMax").toInt(), 12000);
}

// The path is built from the executable's name, so two copies named qmx and qmx-line2 in one
// folder keep separate settings. The folder has to exist and be writable for this, hence the real
// temporary one.
TEST_F(QMXDlgTest, SettingsFileIsNamedAfterTheExecutable) {
    const QString folder = QString::fromStdString(Dir.Path().string());
    EXPECT_EQ(SettingsPathFor(folder + "/qmx"), folder + "/qmx.ini");
    EXPECT_EQ(SettingsPathFor(folder + "/qmx-line2"), folder + "/qmx-line2.ini");
    // The environment belongs to the whole process, so the variable is removed again at the end
    // for the tests that follow.
    qputenv("XDG_CONFIG_HOME", QByteArray("/tmp/qmx-config-test"));
    EXPECT_EQ(SettingsPathFor("/no-such-folder/qmx"),
              "/tmp/qmx-config-test/qmx.ini"); // no folder to write in
    // an installed program keeps settings per user, even for root who could write beside it
    EXPECT_EQ(SettingsPathFor("/usr/bin/qmx"), "/tmp/qmx-config-test/qmx.ini");
    EXPECT_EQ(SettingsPathFor("/usr/local/bin/qmx"), "/tmp/qmx-config-test/qmx.ini");
    EXPECT_EQ(SettingsPathFor("/opt/qmx/bin/qmx"), "/tmp/qmx-config-test/qmx.ini");
    qunsetenv("XDG_CONFIG_HOME");
}

// Walks one window through open, paused and closed. The order counts: each group of checks starts
// from the state the click before it left.
TEST_F(QMXDlgTest, ControlStatesThroughConnectPauseAndDisconnect) {
    auto w = WindowWithPty();
    ASSERT_TRUE(w->ComPort);
    EXPECT_EQ(w->statMain->Text(0), "COM5,115200");
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnComConnect), 5);
    EXPECT_EQ(w->btnComConnect->toolTip(), "关闭串口");
    EXPECT_TRUE(w->btnPauseDisplay->isEnabled());
    EXPECT_EQ(w->btnPauseDisplay->text(), "暂停");
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnPauseDisplay), 24);
    EXPECT_TRUE(w->btnResetBase->isEnabled());
    EXPECT_TRUE(w->btnSetPage->isEnabled());
    EXPECT_TRUE(w->Cycle.DisplayOn);

    // The button's text names what the next click does, so while paused it reads "开始". Resetting
    // the base is blocked in this state.
    w->btnPauseDisplayClick();
    EXPECT_EQ(w->btnPauseDisplay->text(), "开始");
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnPauseDisplay), 18);
    EXPECT_EQ(w->btnPauseDisplay->toolTip(), "显示图像");
    EXPECT_FALSE(w->btnResetBase->isEnabled());

    // Called directly although the action is disabled, so this tests the handler's own check for
    // an open port.
    w->ConnectActionExecute(); // a second connect is refused
    EXPECT_EQ(Prompts.Messages.last(), "请先关闭串口！");
    EXPECT_FALSE(w->ConnectAction->isEnabled());

    // One button opens and closes the port. It is open here, so the click closes it and needs no
    // scripted answer.
    w->btnComConnectClick();
    EXPECT_FALSE(w->ComPort);
    EXPECT_EQ(w->statMain->Text(0), "COM Closed");
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnComConnect), 0);
    EXPECT_EQ(w->btnComConnect->toolTip(), "打开串口");
    EXPECT_FALSE(w->btnPauseDisplay->isEnabled());
    EXPECT_FALSE(w->btnResetBase->isEnabled());
    EXPECT_TRUE(w->ConnectAction->isEnabled());
}

// The handler is called directly although the button is disabled, so it has to refuse by itself at
// this rate and stay on page 0, the graph.
TEST_F(QMXDlgTest, SetPageIsRefusedAt921600) {
    auto w = WindowWithPty(921600);
    ASSERT_TRUE(w->ComPort);
    EXPECT_FALSE(w->btnSetPage->isEnabled());
    w->btnSetPageClick();
    EXPECT_EQ(w->nbMain->currentIndex(), 0);
}

// Page 1 is the set-up page and page 0 the graph. Closing the port has to undo everything that
// entering the page changed: the page, the button's hint and picture, and the hidden message
// panel.
TEST_F(QMXDlgTest, DisconnectFromTheSetPageReturnsToTheGraph) {
    auto w = WindowWithPty();
    w->btnSetPageClick();
    ASSERT_EQ(w->nbMain->currentIndex(), 1);
    EXPECT_EQ(w->btnSetPage->toolTip(), "退出设置界面");
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnSetPage), 33);
    EXPECT_TRUE(w->pnlDisplayMessage->isHidden());

    w->mmoLog->setPlainText("reply");
    w->btnResetBaseClick(); // on the set-up page it only clears the memo
    EXPECT_TRUE(w->mmoLog->toPlainText().isEmpty());

    w->btnComConnectClick();
    EXPECT_EQ(w->nbMain->currentIndex(), 0);
    EXPECT_EQ(w->btnSetPage->toolTip(), "进入设置界面");
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnSetPage), 7);
    EXPECT_FALSE(w->pnlDisplayMessage->isHidden());
    EXPECT_FALSE(w->pnlBottom->isHidden());
}

// Two proposals are expected: one from the constructor and one from the click. Both go unanswered,
// so the page must not change.
TEST_F(QMXDlgTest, SetPageWithThePortClosedAsksForAPort) {
    TfrmQMX w(Prompts, Ini());
    w.btnSetPageClick(); // the dialog is cancelled
    EXPECT_EQ(Prompts.ProposedPorts.size(), 2);
    EXPECT_EQ(w.nbMain->currentIndex(), 0);
    EXPECT_EQ(w.btnSetPage->toolTip(), "进入设置界面");
}

// The chosen port and rate take effect only once the device opens. The answer asks for COM4 at
// 9600, the open fails, and the window still holds port 0 and 115200.
TEST_F(QMXDlgTest, DeviceThatCannotBeOpenedIsReported) {
    {
        QSettings ini(Ini(), QSettings::IniFormat);
        ini.setValue("Ports/COM4", "/dev/qmx-no-such-device");
    }
    Prompts.PortAnswers.push_back({4, 9600});
    TfrmQMX w(Prompts, Ini());
    EXPECT_FALSE(w.ComPort);
    ASSERT_EQ(Prompts.Messages.size(), 1);
    // The message names the mapped device path and not just the COM number, so the operator can
    // see which mapping failed.
    EXPECT_TRUE(Prompts.Messages[0].startsWith("Open Serial Port Failed!"));
    EXPECT_TRUE(Prompts.Messages[0].contains("/dev/qmx-no-such-device"));
    EXPECT_EQ(w.BaudRate, 115200); // kept
    EXPECT_EQ(w.PortNumber, 0);
}

// A double click carries no position of its own: the window uses the x of the mouse press before
// it, so the press must come first.
TEST_F(QMXDlgTest, StatusBarDoubleClicks) {
    TfrmQMX w(Prompts, Ini());
    // The positions probe panel edges: 849 shows nothing while 850 already shows the date, and 927
    // still names the record format while 928 shows nothing. Changing a panel's width moves these
    // numbers.
    const std::pair<int, QString> cases[] = {
        {849, ""}, {850, "Date      : "}, {909, "Date      : "}, {927, "3个字节格式"}, {928, ""}};
    for (const auto& [x, expected] : cases) {
        Prompts.Messages.clear();
        w.statMainMouseDown(x, 5);
        w.statMainDblClick();
        if (expected.isEmpty()) {
            EXPECT_TRUE(Prompts.Messages.isEmpty()) << x;
        } else {
            ASSERT_EQ(Prompts.Messages.size(), 1) << x;
            EXPECT_TRUE(Prompts.Messages[0].contains(expected)) << x;
        }
    }
    // A format number without a name must give the "unknown" message instead of silence or a wrong
    // name.
    w.Cycle.OutputType = 5;
    w.ShowOutputType();
    EXPECT_EQ(Prompts.Messages.last(), "未知的数据格式");
    // A position to the right of every panel counts as the last panel, so the result can be used
    // as an index.
    EXPECT_EQ(w.PanelAtX(5000), w.statMain->Count() - 1);
    int total = 0;
    for (int i = 0; i < w.statMain->Count(); ++i)
        total += w.statMain->Width(i);
    EXPECT_LE(total, 1366); // every panel shows on a laptop's screen
    EXPECT_EQ(w.PanelAtX(0), 0);
}

// The current value, an empty answer and text that is not a number all leave the limit at 30000; a
// new number replaces it.
TEST_F(QMXDlgTest, MaximumDistanceInputBox) {
    TfrmQMX w(Prompts, Ini());
    for (const char* answer : {"30000", "", "abc"}) {
        Prompts.InputAnswers.push_back(answer);
        w.mniSetParaClick();
        EXPECT_EQ(w.Cycle.MaxDistance, 30000) << answer;
    }
    // The script records title, question and proposed value joined by "|". The proposal is the
    // limit in force.
    EXPECT_EQ(Prompts.Inputs.first(), "提示：|输入最大距离值：|30000");
    Prompts.InputAnswers.push_back("999");
    w.mniSetParaClick();
    EXPECT_EQ(w.Cycle.MaxDistance, 999);
}

// While paused the bar browses the records; during live display it is disabled and returns to 0.
TEST_F(QMXDlgTest, ScrollBarRange) {
    auto w = WindowWithRecords(10000);
    w->Cycle.View.VisibleNodes = 1500;
    w->UpdateScrollBar();
    EXPECT_TRUE(w->scrlbrHisLog->isEnabled());
    // The range does not end at 10000 - 1500 = 8500 but 191 further on, so at the far end 1309
    // records remain for a view of 1500.
    EXPECT_EQ(w->scrlbrHisLog->maximum(), 8691);
    // Moving the bar has to move the view as well, through the bar's change signal.
    w->scrlbrHisLog->setValue(4000);
    EXPECT_EQ(w->Cycle.View.FirstNode, 4000);

    w->Cycle.DisplayOn = true;
    w->UpdateScrollBar();
    EXPECT_FALSE(w->scrlbrHisLog->isEnabled());
    EXPECT_EQ(w->scrlbrHisLog->value(), 0);
}

// Dragging right by 10 pixels goes back in the records by 10 scaled with the zoom: 10 at zoom 0,
// 10 × 4 = 40 at zoom 2, and 10 / 4 = 2 at zoom -2, the fraction dropped.
TEST_F(QMXDlgTest, DragMovesTheViewByTheZoomedDistance) {
    auto w = WindowWithRecords(100000);
    const int x = w->Graph->GetPlotLeft() + 100, y = w->Graph->StripTop[0] + 50;
    for (const auto& [zoom, moved] : {std::pair{0, 10}, std::pair{2, 40}, std::pair{-2, 2}}) {
        w->Cycle.View.TimeZoom = zoom;
        // The zoom is set directly, so the number of visible records and the bar's range must be
        // updated by hand, in this order, as the range depends on the number.
        w->Cycle.View.VisibleNodes = w->Graph->SetTimeShift(zoom);
        w->UpdateScrollBar();
        // Set afresh in each round, since the previous drag moved it. 5000 of 100000 records
        // leaves room on both sides, so no end of the range cuts the drag short.
        w->Cycle.View.FirstNode = 5000;
        w->Image2MouseDown(Qt::LeftButton, x, y);
        ASSERT_TRUE(w->Cycle.View.Dragging);
        w->Image2MouseMove(x + 10, y);
        EXPECT_EQ(w->Cycle.View.FirstNode, 5000 - moved) << zoom;
        EXPECT_EQ(w->scrlbrHisLog->value(), 5000 - moved);
        w->Image2MouseUp(Qt::LeftButton);
        EXPECT_FALSE(w->Cycle.View.Dragging);
    }
    w->Image2MouseDown(Qt::RightButton, x, y); // a right click never starts a drag
    EXPECT_FALSE(w->Cycle.View.Dragging);
}

// The zoom runs from -6 to 10 and starts at 0. At either limit the button is disabled, and calling
// the handler again at 10 changes nothing.
TEST_F(QMXDlgTest, TimeZoomLimits) {
    auto w = WindowWithRecords(100);
    for (int i = 1; i <= 9; ++i)
        w->ButtonTimeZoomDownClick();
    EXPECT_EQ(w->Cycle.View.TimeZoom, 9);
    EXPECT_TRUE(w->ButtonTimeZoomDown->isEnabled());
    w->ButtonTimeZoomDownClick();
    EXPECT_EQ(w->Cycle.View.TimeZoom, 10);
    EXPECT_FALSE(w->ButtonTimeZoomDown->isEnabled());
    w->ButtonTimeZoomDownClick();
    EXPECT_EQ(w->Cycle.View.TimeZoom, 10);
    EXPECT_EQ(w->statMain->Text(1), "10,0");
    // Each step doubles the records in a column, so zoom 10 shows 1024 records per column.
    EXPECT_EQ(w->Cycle.View.VisibleNodes, w->Graph->PlotWidth << 10);

    for (int i = 0; i < 16; ++i)
        w->ButtonTimeZoomUpClick();
    // Sixteen steps from 10 end exactly at -6, the lower limit.
    EXPECT_EQ(w->Cycle.View.TimeZoom, -6);
    EXPECT_FALSE(w->ButtonTimeZoomUp->isEnabled());
    EXPECT_TRUE(w->ButtonTimeZoomDown->isEnabled());
}

// Qt reports 120 for one wheel notch. Each notch towards the operator divides the scale by 0.9,
// giving 1 / 0.9 = 1.1111 and then 1 / 0.81 = 1.2346.
TEST_F(QMXDlgTest, EveryWheelNotchZoomsTheStripUnderTheMouse) {
    auto w = WindowWithRecords(100);
    const QPoint inside =
        w->Image2->mapToGlobal(QPoint(w->Graph->GetPlotLeft() + 100, w->Graph->StripTop[0] + 50));
    w->GraphWheel(-120, inside); // one notch towards the operator
    EXPECT_NEAR(w->Graph->DistanceScale[0], 1.1111f, 1e-4);
    // Parts of a notch are added up until they make a whole one: -60 alone changes nothing, the
    // second -60 completes the step.
    w->GraphWheel(-60, inside); // half a notch of a fine wheel does nothing yet
    EXPECT_NEAR(w->Graph->DistanceScale[0], 1.1111f, 1e-4);
    w->GraphWheel(-60, inside);
    EXPECT_NEAR(w->Graph->DistanceScale[0], 1.2346f, 1e-4);

    const QPoint outside = w->Image2->mapToGlobal(QPoint(5, 5));
    w->GraphWheel(120, outside);
    EXPECT_NEAR(w->Graph->DistanceScale[0], 1.2346f, 1e-4);
    // Two notches in one event count as two steps: 1.2346 × 0.81 is 1.0 again.
    w->GraphWheel(240, inside);
    EXPECT_NEAR(w->Graph->DistanceScale[0], 1.0f, 1e-4);
}

TEST_F(QMXDlgTest, HoverBeyondTheLastRecordShowsTheLast) {
    auto w = WindowWithRecords(10);
    // At zoom 0 this is column 500, but the last of the ten records is number 9, so the readout is
    // held there instead of reading unused nodes.
    w->Image2MouseMove(w->Graph->GetPlotLeft() + 500, w->Graph->StripTop[0] + 50);
    EXPECT_EQ(w->LabelReadout->text(), "#9 距离:9cm 强度7");
}

// Press and release alone mean a click; movement between them means a selection. So the menu
// inside a strip can only open on release.
TEST_F(QMXDlgTest, ARightClickAnywhereOnTheGraphOpensTheMenuAndARightDragSelects) {
    auto w = WindowWithRecords(1000);
    const int y = w->Graph->StripTop[0] + 50, left = w->Graph->GetPlotLeft();
    w->Image2MouseDown(Qt::RightButton, left + 100, y); // a drag: a selection, no menu
    w->Image2MouseMove(left + 300, y);
    w->Image2MouseUp(Qt::RightButton);
    EXPECT_FALSE(w->pm1->isVisible());
    // At zoom 0 a column is one record, so the pixel offsets 100 and 300 are the record numbers.
    EXPECT_EQ(w->Cycle.View.SelectFirst, 100);
    EXPECT_EQ(w->Cycle.View.SelectLast, 300);
    w->Image2MouseDown(Qt::RightButton, left + 500, y); // a click in the middle of the strip
    EXPECT_FALSE(w->pm1->isVisible());                  // not before the button is released
    w->Image2MouseUp(Qt::RightButton);
    EXPECT_TRUE(w->pm1->isVisible());
    // A plain right click also drops the earlier selection; -1 stands for none.
    EXPECT_EQ(w->Cycle.View.SelectFirst, -1);
    // Hidden again, or the menu still open would satisfy the next visibility check.
    w->pm1->hide();
    w->Image2MouseDown(Qt::RightButton, 5, 5); // outside the strips: at once
    EXPECT_TRUE(w->pm1->isVisible());
    w->pm1->hide();
    QStringList items;
    for (QAction* a : w->pm1->actions())
        items << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(items, (QStringList{"距离解析工具", "导出文本距离文件", "导出CSV...", "机器升级", "-", "设置参数",
                                  "MQTT发布...", "车道光束与限高 Beams...", "-", "保存图像...", "导出可见范围...", "显示统计", "实时自动适配距离",
                                  "最小/最大包络", "-", "事件 Events..."}));
}

// Takes bytes from the terminal through the reader to records, status bar, graph and time axis.
// The timer's handler is called by hand, so the results are those of a single tick.
TEST_F(QMXDlgTest, LiveFramesFromAPseudoTerminalAppearInOneTick) {
    auto w = WindowWithPty();
    w->resize(1100, 771);
    w->show();
    QApplication::processEvents();
    ASSERT_TRUE(w->ComPort);
    TBytes frames;
    for (int i = 0; i < 300; ++i)
        frames = Concat({frames, Frame3(1000 + i % 3)});
    Pty.Write(frames);
    // 300 frames of 3 bytes are 900 bytes. The tick must wait for them all, or it would see just
    // part of the records.
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == 900; }));
    w->tmrComportTimer();
    EXPECT_EQ(w->Cycle.NodeCount, 300);
    // Distances repeat as 1000, 1001, 1002; 299 % 3 is 2, so the last record holds 1002.
    EXPECT_EQ(w->Cycle.Nodes.Nodes()[299].Distance, 1002);
    EXPECT_TRUE(w->LabelGraphData->text().startsWith(" 距离：1001cm"))
        << w->LabelGraphData->text().toStdString();
    // The newest record's receive time, in local time, follows the range.
    EXPECT_TRUE(w->statMain->Text(2).startsWith("0/300 ")) << w->statMain->Text(2).toStdString();
    EXPECT_EQ(w->statMain->Text(5), "900,—"); // one tick tells no rate yet
    // The newest record is a bar in the graph, and the strip is fitted to the readings.
    const QRgb black = qRgb(0, 0, 0);
    // Close to the bottom of the strip, where even a short bar is black. Column 299 holds the
    // newest record, column 320 none.
    const int bottom = w->Graph->StripTop[0] + w->Graph->StripHeight - 3;
    EXPECT_EQ(w->Image2->Picture.pixel(w->Graph->GetPlotLeft() + 299, bottom), black);
    EXPECT_NE(w->Image2->Picture.pixel(w->Graph->GetPlotLeft() + 320, bottom), black);
    EXPECT_TRUE(w->btnFit->isChecked());
    // The readings span 1000 to 1002, so a fitted range lies close around them instead of starting
    // at 0.
    EXPECT_GT(w->Graph->DistanceLower[0], 900);
    EXPECT_LT(w->Graph->DistanceUpper(0), 1100);
    // Live records have receive times: the time axis names clock times, the one of its first
    // label's record or just before it.
    const TTimeAxis& axis = w->Graph->GetTimeAxis();
    ASSERT_TRUE(axis.ClockTimes());
    ASSERT_GE(axis.Count(), 1);
    const int64_t labelled = w->Cycle.Times.TimeOf(axis[0].Column); // zoom 0: a record a column
    // A label stands at the first record at or after its clock time, so its value may lie before
    // the record's time, but by less than one step.
    EXPECT_LE(axis[0].Value, labelled);
    EXPECT_LT(labelled - axis[0].Value, axis.Step());
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d(\\.\\d|\\.\\d\\d\\d)?$").match(axis.Text(0)).hasMatch())
        << axis.Text(0).toStdString();

    w->btnResetBaseClick();
    // Resetting drops the records and takes the 900 bytes received so far as the new base for
    // counting.
    EXPECT_EQ(w->Cycle.NodeCount, 0);
    EXPECT_EQ(w->Cycle.RecvBase, 900);
}

} // namespace

namespace {

// translate() returns the source text when it finds nothing, so context and text, including the
// "&" and the colon, must match Qt's own exactly.
TEST(QtTranslationsTest, StandardDialogsSpeakChinese) {
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "取消");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), "文件名称(&N)：");
}

} // namespace

namespace {

// A road at 600..640 cm with a vehicle (roof at 300 cm) passing.
void FillRoad(TfrmQMX& W, int Count) {
    // The pattern repeats every 400 records: 60 of vehicle at 300 to 306 cm, then 340 of road.
    // Record 0 is vehicle at 300; record 60 is road at 600 + 420 % 41 = 610. Only nodes and count
    // are set, so the caller still has to update the scroll bar and redraw.
    for (int i = 0; i < Count; ++i) {
        TLaserNode& n = W.Cycle.Nodes.Nodes()[i];
        n = TLaserNode{};
        n.Kind = 7;
        n.Distance = (i % 400) < 60 ? 300 + i % 7 : 600 + (i * 7) % 41;
    }
    W.Cycle.NodeCount = Count;
}

// The file is opened while the port is open and the display paused, so the indicator has to tell a
// browsed file from paused live data.
TEST_F(QMXDlgTest, StateIndicatorShowsLivePausedAndFile) {
    auto w = WindowWithPty();
    w->resize(1100, 771);
    w->show();
    QApplication::processEvents();
    EXPECT_EQ(w->LabelViewState->text(), "实时 LIVE");
    w->btnPauseDisplayClick();
    EXPECT_EQ(w->LabelViewState->text(), "暂停 PAUSED");

    // A browsed file: FILE; Start goes back to live data only, and panel 4 forgets the file.
    const auto file = Dir / "run.000";
    {
        TBytes bytes;
        for (int i = 0; i < 50; ++i)
            bytes = Concat({bytes, Frame3(700)});
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the window opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    Prompts.FileAnswers.push_back(QString::fromStdString(file.string()));
    w->btnOpenFileClick();
    WaitForTimeline(*w);
    ASSERT_EQ(w->Cycle.NodeCount, 50);
    EXPECT_EQ(w->LabelViewState->text(), "文件 FILE");
    EXPECT_TRUE(w->statMain->Text(4).contains("run.000"));
    w->btnPauseDisplayClick(); // "开始"
    EXPECT_EQ(w->LabelViewState->text(), "实时 LIVE");
    EXPECT_EQ(w->Cycle.NodeCount, 0);
    EXPECT_FALSE(w->statMain->Text(4).contains("run.000"));
}

TEST_F(QMXDlgTest, FitButtonAndKeysFitTheStripToTheRoad) {
    auto w = WindowWithRecords(0);
    FillRoad(*w, 20000);
    w->UpdateScrollBar();
    w->RedrawView();
    EXPECT_FALSE(w->btnFit->isChecked());
    w->btnFit->click();
    EXPECT_TRUE(w->btnFit->isChecked());
    // The fitted range has to take in both the roofs at 300 cm and the far road at 640 cm, without
    // a wide empty margin.
    EXPECT_GE(w->Graph->DistanceLower[0], 200);
    EXPECT_LE(w->Graph->DistanceLower[0], 300);
    EXPECT_GE(w->Graph->DistanceUpper(0), 640);
    EXPECT_LE(w->Graph->DistanceUpper(0), 800);
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(w->btnFit->isChecked());
    EXPECT_EQ(w->Graph->DistanceLower[0], 0);
    QTest::keyClick(w.get(), Qt::Key_F);
    EXPECT_TRUE(w->btnFit->isChecked());
    QTest::keyClick(w.get(), Qt::Key_F); // again: back to the range from 0, up to the far road
    EXPECT_FALSE(w->btnFit->isChecked());
    EXPECT_EQ(w->Graph->DistanceLower[0], 0);
    EXPECT_GE(w->Graph->DistanceUpper(0), 640);
    EXPECT_LE(w->Graph->DistanceUpper(0), 800);

    // Live: Escape stops the live fit (a redraw no longer refits), F starts it again.
    w->Cycle.DisplayOn = true;
    w->mniAutoFit->setChecked(true);
    // During live display a redraw fits the strip again while the menu item is checked. That is
    // why Escape must clear the item too: otherwise the next redraw would undo it.
    w->RedrawView();
    ASSERT_TRUE(w->btnFit->isChecked());
    QTest::keyClick(w.get(), Qt::Key_Escape);
    EXPECT_FALSE(w->mniAutoFit->isChecked());
    w->RedrawView();
    EXPECT_FALSE(w->btnFit->isChecked());
    EXPECT_EQ(w->Graph->DistanceLower[0], 0);
    QTest::keyClick(w.get(), Qt::Key_F);
    EXPECT_TRUE(w->mniAutoFit->isChecked());
    EXPECT_TRUE(w->btnFit->isChecked());
    EXPECT_GE(w->Graph->DistanceLower[0], 200);
    w->btnFit->click(); // the button off: the range from 0, no live fit
    EXPECT_FALSE(w->mniAutoFit->isChecked());
    EXPECT_EQ(w->Graph->DistanceLower[0], 0);
    w->Cycle.DisplayOn = false;

    // Keys move the view; the scroll bar pages one screen.
    QTest::keyClick(w.get(), Qt::Key_PageDown);
    // The view started at record 0, so one page down lands exactly one screen further, and the bar
    // must follow.
    EXPECT_EQ(w->Cycle.View.FirstNode, w->Cycle.View.VisibleNodes);
    EXPECT_EQ(w->scrlbrHisLog->pageStep(), w->Cycle.View.VisibleNodes);
    EXPECT_EQ(w->scrlbrHisLog->value(), w->Cycle.View.FirstNode);
    QTest::keyClick(w.get(), Qt::Key_Home);
    EXPECT_EQ(w->Cycle.View.FirstNode, 0);
    QTest::keyClick(w.get(), Qt::Key_Minus);
    EXPECT_EQ(w->Cycle.View.TimeZoom, 1);
    EXPECT_EQ(w->statMain->Text(1), "1,0");

    // The statistics panel shows the records in view.
    ASSERT_TRUE(w->pnlStatistics->isVisible());
    // After Home the view begins with record 0, a vehicle record at exactly 300 cm, which is the
    // smallest distance there is.
    EXPECT_TRUE(w->pnlStatistics->text().contains("最小 300cm")) << w->pnlStatistics->text().toStdString();
}

// Counts the black pixels per column in the saved file. A strip drawn as a solid block would have
// the right size, so the size alone proves little.
TEST_F(QMXDlgTest, SavedPictureShowsTheRoadNotASolidStrip) {
    auto w = WindowWithRecords(0);
    FillRoad(*w, 20000);
    w->UpdateScrollBar();
    w->btnFitClick();
    const QString png = QString::fromStdString((Dir / "graph").string());
    Prompts.FileAnswers.push_back(png);
    w->mniSaveImageClick();
    // The name was answered without an extension, so saving has to add ".png".
    QImage saved(png + ".png");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), w->Image2->size());
    // Column heights differ: the road's variation and the vehicle fill the strip.
    const int left = w->Graph->GetPlotLeft(), top = w->Graph->StripTop[0], h = w->Graph->StripHeight;
    int tallest = 0, shortest = h;
    // At zoom 0 these columns are records 100 to 499. Records 400 to 459 are a vehicle, the rest
    // road, so both tall and short columns occur.
    for (int x = 100; x < 500; ++x) {
        int height = 0;
        // The strip's first and last rows are left out, so h - 2 is the greatest count a column
        // can reach.
        for (int y = 1; y < h - 1; ++y)
            height += saved.pixel(left + x, top + y) == qRgb(0, 0, 0);
        tallest = std::max(tallest, height);
        shortest = std::min(shortest, height);
    }
    EXPECT_GT(tallest, h / 2);
    EXPECT_LT(shortest, h / 4); // the vehicle's columns
    EXPECT_LT(tallest, h - 2);  // no column is a solid block

    // The records in view exported as text.
    const QString txt = QString::fromStdString((Dir / "visible.txt").string());
    Prompts.FileAnswers.push_back(txt);
    w->mniExportVisibleClick();
    const std::string text = ReadFileBytes(Dir / "visible.txt");
    // Record 0 is in view at 300 cm. The file is read as raw bytes, so this also checks the CR LF
    // line ends.
    EXPECT_NE(text.find("300\r\n"), std::string::npos);
}

} // namespace
