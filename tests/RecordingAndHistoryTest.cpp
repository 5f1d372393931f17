// The record button, history browsing, the export and the progress window in the main window,
// under the offscreen platform with scripted prompts.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/ImageView.h"
#include "app/QMXDlg.h"
#include "app/StatusPanels.h"
#include "common/Cp936.h"
#include "files/progressDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

using RecordingAndHistoryTest = TWindowTest;

// Entry i holds 10 + i frames with distances from 100 + i, so both the record count and the first
// distance tell which entry is loaded.
TEST_F(RecordingAndHistoryTest, StepsThroughAHundredEntries) {
    std::vector<std::pair<std::string, TBytes>> entries;
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "run1.%03d", i);
        entries.push_back({name, FrameRun(10 + i, 100 + i)});
    }
    WriteZip(Dir / "run1.Zip", entries);
    auto w = Window();
    Open(*w, Dir / "run1.Zip");
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "run1.Zip") + " , 0/100:run1.000");
    EXPECT_FALSE(w->btnLogPrev->isEnabled());
    EXPECT_TRUE(w->btnLogNext->isEnabled());
    EXPECT_EQ(w->Cycle.NodeCount, 10 + 11); // the entry and its neighbour, ready to scroll into
    EXPECT_FALSE(w->Cycle.DisplayOn);
    for (int i = 0; i < 99; ++i) {
        w->btnLogNextClick();
        // Each step is loaded to its end before the next one; the clicks further down leave this
        // wait out on purpose to cover steps in quick succession.
        WaitForTimeline(*w);
    }
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "run1.Zip") + " , 99/100:run1.099");
    EXPECT_FALSE(w->btnLogNext->isEnabled());
    EXPECT_TRUE(w->btnLogPrev->isEnabled());
    // The last entry has a neighbour on one side only: entry 98 with 108 records and entry 99 with
    // 109.
    EXPECT_EQ(w->Cycle.NodeCount, 108 + 109);
    // The records of both entries share one array, so the entry's start has to come from the span;
    // index 0 would be the neighbour's first record. Entry 99 begins at distance 100 + 99 = 199.
    EXPECT_EQ(w->Cycle.Nodes.Nodes()[w->Timeline.Span().StartOf(99)].Distance, 199);
    w->btnLogPrevClick();
    // The index moves at the click itself, with no wait. The three clicks that follow count from
    // it, so 98 becomes 95 even if none of the loads between has finished.
    EXPECT_EQ(w->HisEntryIndex, 98);
    // Steps in a row go on from the entry asked for, before its records are in.
    w->btnLogPrevClick();
    w->btnLogPrevClick();
    w->btnLogPrevClick();
    WaitForTimeline(*w);
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "run1.Zip") + " , 95/100:run1.095");
    EXPECT_EQ(w->Cycle.Nodes.Nodes()[w->Timeline.Span().StartOf(95)].Distance, 195);
    EXPECT_TRUE(Prompts.Messages.isEmpty()) << Prompts.Messages.join("|").toStdString();
    EXPECT_TRUE(
        Prompts.Dialogs.first().startsWith("open|激光压缩数据文件 (*.[Zz][Ii][Pp]);;激光数据文件 (*.000)|"));
}

TEST_F(RecordingAndHistoryTest, SingleEntryAndEmptyArchives) {
    WriteZip(Dir / "one.zip", {{"one.000", FrameRun(5, 300)}});
    // An end-of-central-directory record alone, 22 bytes with all counts zero, is a valid zip
    // archive without entries.
    TBytes eocd = {'P', 'K', 5, 6};
    eocd.resize(22, 0);
    WriteFileBytes(Dir / "none.ZIP", eocd);
    auto w = Window();
    Open(*w, Dir / "one.zip");
    EXPECT_FALSE(w->btnLogPrev->isEnabled());
    EXPECT_FALSE(w->btnLogNext->isEnabled());
    // The handler is called directly, past the disabled button, so it must itself keep the index
    // from going below 0.
    w->btnLogPrevClick();
    EXPECT_EQ(w->HisEntryIndex, 0);
    const QString status = w->statMain->Text(4);

    // An archive without entries sets the entry count to 0 but leaves the records and status text
    // of the previous archive in place, and no message appears.
    Open(*w, Dir / "none.ZIP");
    EXPECT_EQ(w->HisEntryCount, 0);
    EXPECT_EQ(w->statMain->Text(4), status);
    EXPECT_EQ(w->Cycle.NodeCount, 5);
    EXPECT_TRUE(Prompts.Messages.isEmpty());
}

TEST_F(RecordingAndHistoryTest, DamagedArchivesAreReportedAndTheViewKept) {
    WriteZip(Dir / "good.Zip", {{"good.000", FrameRun(20, 400)}});
    WriteFileBytes(Dir / "noise.Zip", FrameRun(100, 1));
    // Stored, not deflated, so that a changed byte leaves the entry readable and only its checksum
    // wrong.
    WriteZip(Dir / "crc.Zip", {{"crc.000", FrameRun(500, 50)}}, /*Stored=*/true);
    std::string bytes = ReadFileBytes(Dir / "crc.Zip");
    // The local header takes 30 bytes and the name "crc.000" 7, so this is byte 700 of the entry's
    // 1500 data bytes. A CRC-32 detects any single flipped bit.
    bytes[30 + 7 + 700] ^= 0x01;
    WriteFileBytes(Dir / "crc.Zip", TBytes(bytes.begin(), bytes.end()));
    const std::string whole = ReadFileBytes(Dir / "good.Zip");
    // The last 30 bytes are the 22-byte end record and the tail of the central directory. The
    // entry's own header and data stay whole, so it can still be recovered.
    WriteFileBytes(Dir / "cut.Zip", TBytes(whole.begin(), whole.end() - 30));

    auto w = Window();
    Open(*w, Dir / "good.Zip");
    ASSERT_EQ(w->Cycle.NodeCount, 20);
    // Neither file yields an entry to show, so each must give one message naming it and leave the
    // 20 records, the status and the first distance of good.Zip untouched.
    for (const char* name : {"noise.Zip", "crc.Zip"}) {
        Prompts.Messages.clear();
        Open(*w, Dir / name);
        ASSERT_EQ(Prompts.Messages.size(), 1) << name;
        EXPECT_TRUE(Prompts.Messages[0].contains(name)) << Prompts.Messages[0].toStdString();
        EXPECT_EQ(w->Cycle.NodeCount, 20) << name;
        EXPECT_EQ(w->statMain->Text(4), Q(Dir / "good.Zip") + " , 0/1:good.000") << name;
        EXPECT_EQ(w->Cycle.Nodes.Nodes()[0].Distance, 400);
    }
    // An archive whose end was cut off (a crash while recording) shows its complete entry and
    // the operator is told what is damaged; the file stays as it was.
    const std::string cutBefore = ReadFileBytes(Dir / "cut.Zip");
    Prompts.Messages.clear();
    Open(*w, Dir / "cut.Zip");
    ASSERT_EQ(Prompts.Messages.size(), 1);
    EXPECT_TRUE(Prompts.Messages[0].startsWith("存档已损坏 " + Q(Dir / "cut.Zip") + ": damaged:"))
        << Prompts.Messages[0].toStdString();
    EXPECT_TRUE(Prompts.Messages[0].contains("1 complete entries")) << Prompts.Messages[0].toStdString();
    // Unlike the two files above, this one replaces the view, because its entry could be read.
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "cut.Zip") + " , 0/1:good.000");
    EXPECT_EQ(ReadFileBytes(Dir / "cut.Zip"), cutBefore);
}

TEST_F(RecordingAndHistoryTest, RawFiles) {
    WriteFileBytes(Dir / "run.001", FrameRun(7, 250));
    WriteFileBytes(Dir / "empty.000", {});
    auto w = Window();
    Open(*w, Dir / "run.001");
    EXPECT_EQ(w->Cycle.NodeCount, 7);
    // A raw file shows its path alone, without the entry position and name that an archive adds.
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "run.001"));
    EXPECT_FALSE(w->btnLogPrev->isEnabled()); // a file of its own: no entries to step through
    EXPECT_FALSE(w->btnLogNext->isEnabled());
    EXPECT_EQ(w->LaserPath, Q(Dir / "run.001"));

    Open(*w, Dir / "empty.000");
    // Comparing the whole list also proves that opening run.001 reported nothing. In contrast to
    // an empty archive, an empty raw file clears the records shown before.
    EXPECT_EQ(Prompts.Messages, QStringList{"文件无数据！"});
    EXPECT_EQ(w->Cycle.NodeCount, 0);
    Open(*w, Dir / "gone.000");
    EXPECT_EQ(Prompts.Messages.last(), "文件不存在！");
}

TEST_F(RecordingAndHistoryTest, TheReadoutBelongsToTheRecordsShown) {
    WriteFileBytes(Dir / "a.000", FrameRun(300, 250));
    WriteFileBytes(Dir / "b.000", FrameRun(300, 400));
    auto w = Window();
    w->resize(1100, 771);
    w->show();
    // The window must be shown and its events processed first, so that the strip position, plot
    // edge and label geometry used below come from the finished layout.
    QApplication::processEvents();
    Open(*w, Dir / "a.000");
    const int y = w->Graph->StripTop[0] + 50, left = w->Graph->GetPlotLeft();
    w->Image2MouseMove(left + 100, y);
    // At this size a record takes one pixel, so 100 pixels from the plot's left edge is record
    // 100.
    EXPECT_TRUE(w->LabelReadout->text().startsWith("#100 ")) << w->LabelReadout->text().toStdString();
    // With a reference point the readout takes two lines, all of it inside the window.
    QTest::mouseClick(w->Image2, Qt::LeftButton, Qt::ShiftModifier, QPoint(left + 20, y));
    w->Image2MouseMove(left + 200, y);
    EXPECT_TRUE(w->LabelReadout->text().contains("参考#20 差 +180条")) << w->LabelReadout->text().toStdString();
    EXPECT_TRUE(w->LabelReadout->wordWrap());
    EXPECT_LE(w->LabelReadout->geometry().right(), w->pnlDisplayMessage->width());
    EXPECT_LE(w->LabelReadout->heightForWidth(w->LabelReadout->width()), w->pnlDisplayMessage->height());
    // Another file: nothing of the first one is read out.
    Open(*w, Dir / "b.000");
    // The second file also has 300 records, so index 200 would be valid there too. The text is
    // empty because opening a file clears it, without any mouse movement.
    EXPECT_EQ(w->LabelReadout->text(), "");
}

TEST_F(RecordingAndHistoryTest, RecordButtonStartsAndStopsARecording) {
    auto w = Window();
    // The name is given without an extension; the recording goes to run1.Zip.
    Prompts.FileAnswers.push_back(Q(Dir / "run1"));
    w->btnOpenSaveLogFileClick();
    ASSERT_TRUE(w->LogWriter);
    EXPECT_EQ(w->statMain->Text(4), Q(Dir / "run1.Zip"));
    // One button both starts and stops, so its picture and tip must follow the state of the writer
    // and return to the idle ones afterwards.
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnOpenSaveLogFile), 31);
    EXPECT_EQ(w->btnOpenSaveLogFile->toolTip(), "关闭日志文件");
    const TBytes block = FrameRun(1000, 123);
    // The block goes straight to the writer, so this test needs no serial port.
    w->LogWriter->Write(block.data(), static_cast<uint32_t>(block.size()));
    // The archive is read below, so the writer must have finished it first.
    StopRecordingAndWait(*w);
    EXPECT_FALSE(w->LogWriter);
    EXPECT_EQ(w->statMain->Text(4), "");
    EXPECT_EQ(TfrmQMX::ImageOf(w->btnOpenSaveLogFile), 8);
    EXPECT_EQ(w->btnOpenSaveLogFile->toolTip(), "保存数据");
    EXPECT_TRUE(ZipEntries(Dir / "run1.Zip").at(0).second == std::string(block.begin(), block.end()));

    // The existing archive is refused with a message, and no writer may be left behind by the
    // refused start.
    for (const char* chosen : {"run1", "run1.Zip"}) { // both name the existing archive
        Prompts.FileAnswers.push_back(Q(Dir / chosen));
        w->btnOpenSaveLogFileClick();
        EXPECT_FALSE(w->LogWriter);
        EXPECT_EQ(Prompts.Messages.last(), Q(Dir / "run1.Zip") + " 已经存在！");
    }
    Prompts.FileAnswers.push_back(Q(Dir / "no-folder" / "x"));
    w->btnOpenSaveLogFileClick();
    EXPECT_FALSE(w->LogWriter);
    // A failure to create the file is reported in the status bar, where the archive's path would
    // otherwise stand.
    EXPECT_TRUE(w->statMain->Text(4).startsWith("Create Save LogFile Failed！"));
}

TEST_F(RecordingAndHistoryTest, RecordingFromAPseudoTerminalKeepsEveryByte) {
    TPty pty;
    {
        // The inner scope destroys the settings object, which writes the port mapping to the file
        // before the window is built and looks it up.
        QSettings ini(Q(Ini()), QSettings::IniFormat);
        ini.setValue("Ports/COM2", QString::fromStdString(pty.SlavePath()));
    }
    // Queued before the window exists, since the port is asked for while it is being built. Port 2
    // leads to the pseudo terminal through the COM2 entry above.
    Prompts.PortAnswers.push_back({2, 115200});
    auto w = Window();
    ASSERT_TRUE(w->ComPort);
    Prompts.FileAnswers.push_back(Q(Dir / "live"));
    w->btnOpenSaveLogFileClick();
    ASSERT_TRUE(w->LogWriter) << w->statMain->Text(4).toStdString()
                              << Prompts.Messages.join("|").toStdString();
    TBytes sent;
    for (int round = 0; round < 5; ++round) {
        const TBytes part = FrameRun(4000 + round, 600 + round);
        pty.Write(part);
        sent.insert(sent.end(), part.begin(), part.end());
        // All bytes of the round must have arrived before the timer handler runs, or part of them
        // would slip into the next round and the count at the end would vary.
        ASSERT_TRUE(WaitUntil([&] { return w->ComPort->GetRxTotal() == static_cast<int64_t>(sent.size()); }));
        w->tmrComportTimer();
        // The pause comes after the handler has taken in round 2, so rounds 3 and 4 reach the
        // archive but not the display: 20010 frames are recorded and 12003 shown.
        if (round == 2) w->btnPauseDisplayClick(); // paused: still recorded
    }
    StopRecordingAndWait(*w);
    EXPECT_TRUE(ZipEntries(Dir / "live.Zip").at(0).second == std::string(sent.begin(), sent.end()));
    // Each round, a frame cut by the 10,000-byte reads is joined with its rest from the next read.
    EXPECT_EQ(w->Cycle.NodeCount, 4000 + 4001 + 4002);
}

TEST_F(RecordingAndHistoryTest, ExportWritesTheDistancesAndOpensTheFile) {
    auto w = Window();
    // Without records the export stops at the message and never opens the file dialog.
    w->mniN3Click();
    EXPECT_EQ(Prompts.Messages, QStringList{"无数据"});
    EXPECT_TRUE(Prompts.Dialogs.isEmpty());

    const int distances[] = {120, 0, 35};
    for (int i = 0; i < 3; ++i)
        w->Cycle.Nodes.Nodes()[i].Distance = distances[i];
    w->Cycle.NodeCount = 3;
    Prompts.FileAnswers.push_back(Q(Dir / "out.csv"));
    w->mniN3Click();
    // The chosen extension is replaced: out.csv becomes out.txt, and that is the file opened
    // afterwards.
    EXPECT_EQ(Prompts.Opened, QStringList{Q(Dir / "out.txt")});
    // Only the end is compared, because other text may come before the count line. That line is in
    // code page 936, and a distance of 0 still gets its own row.
    EXPECT_TRUE(
        ReadFileBytes(Dir / "out.txt").ends_with(Utf8ToCp936("共 3 条数据\r\n") + "120\r\n0\r\n35\r\n"));

    // out.txt exists now and differs from the chosen name: asked first; "no" leaves it alone.
    w->Cycle.Nodes.Nodes()[0].Distance = 999;
    Prompts.FileAnswers.push_back(Q(Dir / "out"));
    Prompts.YesNoAnswers.push_back(false);
    w->mniN3Click();
    EXPECT_EQ(Prompts.Questions.size(), 1);
    // The first distance is still 120, not the 999 set above, so the refused export wrote nothing.
    EXPECT_TRUE(ReadFileBytes(Dir / "out.txt").ends_with("120\r\n0\r\n35\r\n"));
    Prompts.FileAnswers.push_back(Q(Dir / "out.txt")); // chosen as it is: replaced without asking
    w->mniN3Click();
    EXPECT_EQ(Prompts.Questions.size(), 1);
    EXPECT_TRUE(ReadFileBytes(Dir / "out.txt").ends_with("999\r\n0\r\n35\r\n"));

    Prompts.FileAnswers.push_back(Q(Dir / "missing" / "out.txt"));
    w->mniN3Click();
    // A file that cannot be created is reported with its full path.
    EXPECT_TRUE(Prompts.Messages.last().contains(Q(Dir / "missing" / "out.txt")));
}

TEST(ProgressWindow, ElapsedTimeInTheCaption) {
    uint32_t now = 0;
    // The clock is passed in and reads the local variable by reference, so the test sets the time
    // without waiting.
    TfrmFileProcess window(nullptr, [&] { return now; });
    EXPECT_EQ(window.BaseCaption, "正在加载文件，请耐心等待...");
    window.StartTick = 1000;
    // Tenths are cut off, not rounded: 13345 - 1000 = 12345 ms gives 12.3, and 999 ms gives 0.9
    // rather than 1.0.
    for (const auto& [tick, text] :
         {std::pair{13345u, "12.3"}, std::pair{2000u, "1.0"}, std::pair{1999u, "0.9"}}) {
        now = tick;
        EXPECT_EQ(window.ElapsedCaption(), window.BaseCaption + "  共耗时 :" + text + " 秒");
    }
    window.ShowProgress("解析数据文件...", 3, 128);
    EXPECT_EQ(window.Label1->text(), "解析数据文件...");
    // The clock still stands at 1999 from the last pass of the loop, hence 0.9 again. The text
    // goes to the label, the elapsed time to the title.
    EXPECT_EQ(window.windowTitle(), window.BaseCaption + "  共耗时 :0.9 秒");
}

} // namespace
