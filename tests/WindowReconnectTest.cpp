// The window's port while its device goes away and comes back: recording goes on into the same
// archive, the loss is told once without waiting for a click, set-up commands are held back,
// and with reconnecting off the port closes as if the operator had closed it.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/QMXDlg.h"
#include "app/StatusPanels.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& Path) {
    return QString::fromStdString(Path.string());
}

std::string Recorded(const fs::path& Archive) {
    std::string all;
    for (const auto& [name, bytes] : ZipEntries(Archive))
        all += bytes;
    return all;
}

TBytes Frames(int Count, int Distance) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const TBytes f = Frame3(Distance + i % 50);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

class WindowReconnectTest : public testing::Test {
protected:
    std::unique_ptr<TfrmQMX> Connected(const std::string& Device, bool Reconnect = true, int Port = 6) {
        {
            QSettings ini(Q(Dir / "qmx.ini"), QSettings::IniFormat);
            ini.setValue(QString("Ports/COM%1").arg(Port), QString::fromStdString(Device));
            ini.setValue("Main/Reconnect", Reconnect ? 1 : 0);
        }
        Prompts.PortAnswers.push_back({static_cast<uint8_t>(Port), 115200});
        auto w = std::make_unique<TfrmQMX>(Prompts, Q(Dir / "qmx.ini"));
        EXPECT_TRUE(w->ComPort) << Prompts.Messages.join("|").toStdString();
        return w;
    }
    // Ticks the window (and lets queued warnings through) until Condition holds.
    template <typename F> bool TickUntil(TfrmQMX& W, F Condition) {
        return WaitUntil([&] {
            QApplication::processEvents();
            W.tmrComportTimer();
            return Condition();
        });
    }

    TTempDir Dir;
    TScriptedPrompts Prompts;
};

TEST_F(WindowReconnectTest, UnplugAndReplugWhileRecordingKeepsEveryByte) {
    TReplugDevice device(Dir / "usb-serial-by-id");
    auto w = Connected(device.Path());
    Prompts.FileAnswers.push_back(Q(Dir / "rec"));
    w->btnOpenSaveLogFileClick();
    const TBytes before = Frames(3000, 300), after = Frames(2000, 700);
    device.Pty().Write(before);
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == static_cast<int64_t>(before.size()); }))
        << w->ComPort->GetRxTotal();

    device.Unplug();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "reconnecting"; }));
    ASSERT_TRUE(TickUntil(*w, [&] { return Prompts.Messages.size() == 1; }));
    EXPECT_TRUE(Prompts.Messages[0].startsWith("WARNING:  ReadFile() Failed with the following error: \n"));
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
    EXPECT_TRUE(Recorded(Dir / "rec.Zip") == std::string(all.begin(), all.end()));
    EXPECT_EQ(Prompts.Messages.size(), 1); // the loss was told once
}

TEST_F(WindowReconnectTest, WithReconnectOffTheLossClosesThePort) {
    TReplugDevice device(Dir / "usb-serial-by-id");
    auto w = Connected(device.Path(), false);
    device.Pty().Write(Frames(100, 400));
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == 300; }));
    device.Unplug();
    ASSERT_TRUE(TickUntil(*w, [&] { return !w->ComPort; }));
    EXPECT_EQ(w->Cycle.NodeCount, 100);
    EXPECT_EQ(w->statMain->Text(0), "COM Closed");
    EXPECT_EQ(w->btnComConnect->toolTip(), "打开串口");
    EXPECT_TRUE(w->ConnectAction->isEnabled());
    QApplication::processEvents();
    EXPECT_EQ(Prompts.Messages.size(), 1);
}

TEST_F(WindowReconnectTest, ANewConnectionCountsReceivedBytesFromZero) {
    TPty pty;
    auto w = Connected(pty.SlavePath());
    pty.Write(Frames(1000, 300));
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == 3000; }));
    w->tmrComportTimer();
    w->btnResetBaseClick(); // base 3000
    w->btnComConnectClick();
    Prompts.PortAnswers.push_back({6, 115200});
    w->btnComConnectClick();
    ASSERT_TRUE(w->ComPort);
    pty.Write(Frames(10, 300));
    ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == 30; }));
    w->tmrComportTimer();
    EXPECT_TRUE(w->statMain->Text(5).startsWith("30,")) << w->statMain->Text(5).toStdString();
}

TEST_F(WindowReconnectTest, ATypedPathKeepsItsNumberOnlyOnceItOpened) {
    auto w = std::make_unique<TfrmQMX>(Prompts, Q(Dir / "qmx.ini")); // the port dialog is cancelled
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
    QSettings ini(Q(Dir / "qmx.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QString("Ports/COM%1").arg(typed)).toString(), QString::fromStdString(pty.SlavePath()));
    for (const QString& key : ini.allKeys())
        EXPECT_NE(ini.value(key).toString(), "/dev/qmx-no-such-device") << key.toStdString();
}

TEST_F(WindowReconnectTest, NetworkPortUnderACOMNumber) {
    TTcpServer server;
    auto w = Connected(server.Url(), true, 9);
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(w->statMain->Text(0), "COM9,115200");
    server.Write(Frames(500, 800));
    ASSERT_TRUE(TickUntil(*w, [&] { return w->Cycle.NodeCount == 500; }));
    server.CloseClient();
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "reconnecting"; }));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(TickUntil(*w, [&] { return w->statMain->Text(0) == "COM9,115200"; }));
    server.Write(Frames(500, 800));
    ASSERT_TRUE(TickUntil(*w, [&] { return w->Cycle.NodeCount == 1000; }));
}

} // namespace
