// The window's port while its device goes away and comes back: recording goes on into the same
// archive, the loss is told once without waiting for a click, set-up commands are held back,
// and with reconnecting off the port closes as if the operator had closed it.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/QMXDlg.h"
#include "app/StatusPanels.h"
#include "files/timeline/Recording.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QToolButton>
#include <gtest/gtest.h>

// Time points in failure messages as "offset@ms".
void PrintTo(const TTimePoint& Point, std::ostream* Out) {
    *Out << Point.Offset << "@" << Point.UtcMs;
}

namespace {

namespace fs = std::filesystem;

class WindowReconnectTest : public TWindowTest {
protected:
    // Ticks the window (and lets queued warnings through) until Condition holds.
    template <typename F> bool TickUntil(TfrmQMX& W, F Condition) {
        return WaitUntil([&] {
            QApplication::processEvents();
            W.tmrComportTimer();
            return Condition();
        });
    }
    // Warnings of a failed device call in the events list.
    static int Warnings(const TfrmQMX& W) {
        int n = 0;
        for (const TEvent& e : W.Events.Events())
            n += e.Text.startsWith("WARNING: ReadFile() Failed with the following error:");
        return n;
    }
};

TEST_F(WindowReconnectTest, UnplugAndReplugWhileRecordingKeepsEveryByte) {
    TReplugDevice device(Dir / "usb-serial-by-id");
    auto w = Connected(device.Path());
    Prompts.FileAnswers.push_back(Q(Dir / "rec"));
    w->btnOpenSaveLogFileClick();
    const TBytes before = FrameRun(3000, 300, 50), after = FrameRun(2000, 700, 50);
    device.Pty().Write(before);
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == static_cast<int64_t>(before.size()); }))
        << w->ComPort->GetRxTotal();

    device.Unplug();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "reconnecting"; }));
    ASSERT_TRUE(TickUntil(*w, [&] { return Warnings(*w) == 1; }));
    EXPECT_TRUE(w->LabelGraphData->text().startsWith("reconnecting COM6 (" + Q(device.Path()) + "): "))
        << w->LabelGraphData->text().toStdString();
    EXPECT_TRUE(w->statMain->Text(3).startsWith("away ")) << w->statMain->Text(3).toStdString();
    EXPECT_EQ(w->btnComConnect->toolTip(), "关闭串口"); // the operator can still stop it
    w->btnReadClick();
    EXPECT_TRUE(w->mmoLog->toPlainText().contains("COM6 设备已断开，正在重新连接：命令未发送"));

    device.Plug();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "COM6,115200"; }));
    EXPECT_EQ(w->Cycle.RecvBase, static_cast<int64_t>(before.size()));
    EXPECT_TRUE(w->statMain->Text(3).startsWith("away 1 time, ")) << w->statMain->Text(3).toStdString();
    device.Pty().Write(after);
    ASSERT_TRUE(TickUntil(*w, [&] { return w->Cycle.NodeCount == 5000; }));
    EXPECT_TRUE(w->statMain->Text(5).startsWith(QString("%1,").arg(after.size())))
        << w->statMain->Text(5).toStdString();
    StopRecordingAndWait(*w); // the recording closes and its last segment is packed

    const TBytes all = Concat({before, after});
    EXPECT_TRUE(RecordedBytes(Dir / "rec.Zip") == std::string(all.begin(), all.end()));
    EXPECT_EQ(Warnings(*w), 1); // the loss was told once, in the events list
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

// A device away for a moment, and a port closed and opened again by the operator, each break
// the recording's time index, however short: with the clock standing still only the break makes
// a point at the last byte before and the first byte after.
TEST_F(WindowReconnectTest, AReconnectAndAReopenMarkBreaksInTheRecordingsTimeIndex) {
    TReplugDevice device(Dir / "usb-serial-by-id");
    auto w = Connected(device.Path());
    Prompts.FileAnswers.push_back(Q(Dir / "rec"));
    w->btnOpenSaveLogFileClick();
    ASSERT_TRUE(w->LogWriter);
    constexpr int64_t kNow = 1781512200000;
    w->LogWriter->SetWallClock([] { return kNow; });
    auto send = [&](const TBytes& Bytes, int64_t Total) {
        device.Pty().Write(Bytes);
        return TickUntil(*w, [&] { return w->ComPort && w->ComPort->GetRxTotal() == Total; });
    };
    const TBytes before = FrameRun(3000, 300, 50), after = FrameRun(2000, 700, 50), reopened = FrameRun(1000, 500, 50);
    ASSERT_TRUE(send(before, 9000));
    device.Unplug();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "reconnecting"; }));
    device.Plug();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "COM6,115200"; }));
    ASSERT_TRUE(send(after, 9000 + 6000));
    w->btnComConnectClick(); // closed by the operator, and opened again
    Prompts.PortAnswers.push_back({6, 115200});
    w->btnComConnectClick();
    ASSERT_TRUE(w->ComPort);
    ASSERT_TRUE(send(reopened, 3000));
    StopRecordingAndWait(*w);

    TRecording recording;
    ASSERT_TRUE(recording.OpenRecording((Dir / "rec.Zip").string())) << recording.ErrorText();
    ASSERT_EQ(recording.Pieces().size(), 1u);
    const std::vector<TTimePoint> expected = {
        {0, kNow}, {8999, kNow}, {9000, kNow}, {14999, kNow}, {15000, kNow}, {17999, kNow}};
    EXPECT_EQ(recording.Pieces()[0].Times.GetPoints(), expected);
    const TBytes all = Concat({before, after, reopened});
    EXPECT_TRUE(RecordedBytes(Dir / "rec.Zip") == std::string(all.begin(), all.end()));
}

TEST_F(WindowReconnectTest, WithReconnectOffTheLossClosesThePort) {
    TReplugDevice device(Dir / "usb-serial-by-id");
    auto w = Connected(device.Path(), 6, false);
    device.Pty().Write(FrameRun(100, 400, 50));
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == 300; }));
    device.Unplug();
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->ComPort; }));
    EXPECT_EQ(w->Cycle.NodeCount, 100);
    EXPECT_EQ(w->statMain->Text(0), "COM Closed");
    EXPECT_EQ(w->btnComConnect->toolTip(), "打开串口");
    EXPECT_TRUE(w->ConnectAction->isEnabled());
    QApplication::processEvents();
    EXPECT_EQ(Warnings(*w), 1);
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

TEST_F(WindowReconnectTest, ANewConnectionCountsReceivedBytesFromZero) {
    TPty pty;
    auto w = Connected(pty.SlavePath());
    pty.Write(FrameRun(1000, 300, 50));
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == 3000; }));
    w->tmrComportTimer();
    w->btnResetBaseClick(); // base 3000
    w->btnComConnectClick();
    Prompts.PortAnswers.push_back({6, 115200});
    w->btnComConnectClick();
    ASSERT_TRUE(w->ComPort);
    pty.Write(FrameRun(10, 300, 50));
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == 30; }));
    w->tmrComportTimer();
    EXPECT_TRUE(w->statMain->Text(5).startsWith("30,")) << w->statMain->Text(5).toStdString();
}

TEST_F(WindowReconnectTest, ATypedPathKeepsItsNumberOnlyOnceItOpened) {
    auto w = std::make_unique<TfrmQMX>(Prompts, Q(Ini())); // the port dialog is cancelled
    EXPECT_FALSE(w->ComPort);
    const int missing = w->Ports.TentativeNumberFor("/dev/qmx-no-such-device");
    Prompts.PortAnswers.push_back({static_cast<uint8_t>(missing), 115200});
    w->ConnectActionExecute();
    EXPECT_FALSE(w->ComPort);
    EXPECT_TRUE(w->Ports.DevicePath(missing).isEmpty());

    TPty pty;
    const int typed = w->Ports.TentativeNumberFor(QString::fromStdString(pty.SlavePath()));
    Prompts.PortAnswers.push_back({static_cast<uint8_t>(typed), 115200});
    w->ConnectActionExecute();
    ASSERT_TRUE(w->ComPort);
    w.reset(); // saves the settings
    QSettings ini(Q(Ini()), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QString("Ports/COM%1").arg(typed)).toString(), QString::fromStdString(pty.SlavePath()));
    for (const QString& key : ini.allKeys())
        EXPECT_NE(ini.value(key).toString(), "/dev/qmx-no-such-device") << key.toStdString();
}

TEST_F(WindowReconnectTest, NetworkPortUnderACOMNumber) {
    TTcpServer server;
    auto w = Connected(server.Url(), 9);
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(w->statMain->Text(0), "COM9,115200");
    server.Write(FrameRun(500, 800, 50));
    ASSERT_TRUE(TickUntil(*w, [&] { return w->Cycle.NodeCount == 500; }));
    server.CloseClient();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "reconnecting"; }));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "COM9,115200"; }));
    server.Write(FrameRun(500, 800, 50));
    ASSERT_TRUE(TickUntil(*w, [&] { return w->Cycle.NodeCount == 1000; }));
}

} // namespace
