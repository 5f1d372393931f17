// Faults while the program runs: a device that vanishes while recording, a recording that
// cannot be written, odd archives, broken settings, and bursts of rubbish in the live stream.
// Each ends with the program usable and nothing already received lost.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/QMXDlg.h"
#include "app/StatusPanels.h"

#include <QApplication>
#include <QSettings>
#include "common/IniFile.h"
#include <cstring>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class FaultTest : public TWindowTest {
protected:
    std::unique_ptr<TfrmQMX> Connected(TPty& Pty) { return TWindowTest::Connected(Pty.SlavePath()); }
    void Deliver(TfrmQMX& W, TPty& Pty, const TBytes& Bytes) {
        const int64_t total = W.ComPort->GetRxTotal() + static_cast<int64_t>(Bytes.size());
        Pty.Write(Bytes);
        ASSERT_TRUE(WaitUntil([&] { return W.ComPort->GetRxTotal() == total; }));
        W.tmrComportTimer();
    }

};

TEST_F(FaultTest, DeviceVanishesWhileRecording) {
    TPty pty;
    auto w = Connected(pty);
    Prompts.FileAnswers.push_back(Q(Dir / "gone"));
    w->btnOpenSaveLogFileClick();
    const TBytes before = FrameRun(2000, 300, 50);
    Deliver(*w, pty, before);
    pty.CloseMaster();
    ::close(pty.Slave());
    ASSERT_TRUE(WaitUntil([&] {
        QApplication::processEvents(); // the warning reaches the window through its event queue
        return !w->Events.Events().empty() && w->Events.Events().back().Text.contains("Failed");
    }));
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        w->tmrComportTimer();
    }
    // Told in the events list, never in a box that would hold up the window.
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();
    int warnings = 0;
    for (const TEvent& e : w->Events.Events())
        warnings += e.Text.startsWith("WARNING: ReadFile() Failed with the following error:");
    EXPECT_EQ(warnings, 1);
    StopRecordingAndWait(*w); // the recording closes cleanly
    EXPECT_TRUE(ZipEntries(Dir / "gone.Zip").at(0).second == std::string(before.begin(), before.end()));
    EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", (Dir / "gone.Zip").string()}).ExitCode, 0);

    w->btnComConnectClick(); // closed
    EXPECT_FALSE(w->ComPort);
    TPty again;
    {
        QSettings ini(Q(Ini()), QSettings::IniFormat);
        ini.setValue("Ports/COM6", QString::fromStdString(again.SlavePath()));
    }
    TIniFile settings;
    ASSERT_TRUE(settings.Load(Q(Ini())));
    w->Ports.Load(settings);
    Prompts.PortAnswers.push_back({6, 115200});
    w->btnComConnectClick(); // and opened again
    ASSERT_TRUE(w->ComPort);
    Deliver(*w, again, FrameRun(10, 500, 50));
    EXPECT_EQ(w->Cycle.NodeCount, 2000 + 10);
}

TEST_F(FaultTest, RecordingThatCannotBeWrittenIsShownAndGoesOn) {
    TPty pty;
    auto w = Connected(pty);
    fs::create_directory(Dir / "rec");
    w->LogWriter = std::make_unique<TLogFile>((Dir / "rec" / "run").string(), 1000, 1 << 20, 20);
    fs::remove_all(Dir / "rec"); // the folder goes away under the recording
    Deliver(*w, pty, FrameRun(1000, 300, 50));
    EXPECT_TRUE(w->statMain->Text(4).startsWith("记录数据丢失 3000 字节"))
        << w->statMain->Text(4).toStdString();
    EXPECT_TRUE(w->statMain->Text(4).contains("run.000"));
    EXPECT_EQ(w->Cycle.NodeCount, 1000); // the live display goes on
    fs::create_directory(Dir / "rec");
    Deliver(*w, pty, FrameRun(500, 300, 50));
    EXPECT_TRUE(w->statMain->Text(4).startsWith("记录数据丢失 3000 字节"));
    StopRecordingAndWait(*w);
    EXPECT_EQ(ZipEntries(Dir / "rec" / "run.Zip").at(0).second.size(), 1500u);
}

TEST_F(FaultTest, OddArchivesKeepThePreviousView) {
    WriteZip(Dir / "good.zip", {{"good.000", FrameRun(30, 100, 50)}});
    WriteFileBytes(Dir / "zero.zip", {});
    // An entry that claims far more bytes than it holds: a stored entry with its sizes raised.
    WriteZip(Dir / "big.zip", {{"big.000", FrameRun(30, 100, 50)}}, /*Stored=*/true);
    std::string big = ReadFileBytes(Dir / "big.zip");
    const uint32_t huge = 0x7FFFFFF0;
    std::memcpy(&big[22], &huge, 4); // local header: uncompressed size
    const size_t central = big.find("PK\x01\x02");
    std::memcpy(&big[central + 24], &huge, 4); // central directory: uncompressed size
    WriteFileBytes(Dir / "big.zip", TBytes(big.begin(), big.end()));
    // An entry whose name climbs out of its folder.
    WriteZip(Dir / "climb.zip", {{"../../escaped.000", FrameRun(5, 700, 50)}});

    auto w = std::make_unique<TfrmQMX>(Prompts, Q(Ini()));
    for (const char* name : {"good.zip", "zero.zip", "big.zip"}) {
        Prompts.FileAnswers.push_back(Q(Dir / name));
        w->btnOpenFileClick();
        WaitForTimeline(*w);
    }
    // zero.zip is what a recorder killed before its first pack leaves: an archive of no entries
    ASSERT_EQ(Prompts.Messages.size(), 1) << Prompts.Messages.join("|").toStdString();
    EXPECT_TRUE(Prompts.Messages[0].contains("big.zip"));
    EXPECT_EQ(w->Cycle.NodeCount, 30);
    EXPECT_TRUE(w->statMain->Text(4).endsWith("good.zip , 0/1:good.000"));

    Prompts.FileAnswers.push_back(Q(Dir / "climb.zip"));
    w->btnOpenFileClick();
    WaitForTimeline(*w);
    EXPECT_EQ(w->Cycle.NodeCount, 5); // loaded from a temporary file of its own
    EXPECT_FALSE(fs::exists(Dir.Path().parent_path().parent_path() / "escaped.000"));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path().parent_path() / "escaped.000"));
    EXPECT_TRUE(w->statMain->Text(4).endsWith(":../../escaped.000"));
}

TEST_F(FaultTest, BrokenSettingsFallBackToDefaults) {
    fs::create_directory(Dir / "qmx.ini"); // a folder where the file should be: unreadable
    {
        TfrmQMX w(Prompts, Q(Ini()));
        EXPECT_EQ(w.BaudRate, 115200);
        EXPECT_EQ(w.Cycle.MaxDistance, 30000);
        EXPECT_EQ(w.windowTitle(), TfrmQMX::kCaption);
    }
    ASSERT_EQ(Prompts.Messages.size(), 1); // told that the settings could not be saved
    EXPECT_TRUE(Prompts.Messages[0].contains("qmx.ini"));

    Prompts.Messages.clear();
    WriteFileBytes(Dir / "bad.ini",
                   Ascii("[Main]\nBandRate=fast\nDisMax=\nSumCount=2x\nLaserPath=\ncaption=\n[Ports]\n"
                         "COM0=/dev/x\nCOM100=/dev/y\nCOMx=/dev/z\nCOM5=relative\n"));
    TfrmQMX w(Prompts, Q(Dir / "bad.ini"));
    EXPECT_EQ(w.BaudRate, 115200);
    EXPECT_EQ(w.Cycle.MaxDistance, 30000);
    EXPECT_EQ(w.Cycle.SumCount, 2);
    for (const auto& [n, device] : w.Ports.Entries()) // none of the broken entries was taken
        EXPECT_TRUE(device != "/dev/x" && device != "/dev/y" && device != "/dev/z" && device != "relative")
            << device.toStdString();
}

TEST_F(FaultTest, RubbishInTheLiveStream) {
    TPty pty;
    auto w = Connected(pty);
    TBytes noise(50000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const TBytes endBytes(30000, 0x80);
    const TBytes noEnd(100000, 0x41);
    TBytes longCart = Ascii("#CARTF0,");
    longCart.insert(longCart.end(), 20000, '9');
    const TBytes bursts[] = {noise, endBytes, noEnd, longCart, Concat({Ascii("\r\n"), FrameRun(100, 800, 50)})};
    for (const TBytes& burst : bursts)
        Deliver(*w, pty, burst);
    EXPECT_GE(w->Cycle.NodeCount, 100);
    EXPECT_EQ(w->Cycle.Nodes.Nodes()[w->Cycle.NodeCount - 1].Distance, 849);
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

} // namespace
