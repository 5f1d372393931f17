// The program against the simulated sensor: live records equal to qmxtool decode of the same
// bytes, a recording equal to what the simulator sent, and the set-up page's round trip.

#include "ScriptedPrompts.h"
#include "TestSupport.h"
#include "WindowSupport.h"

#include "app/QMXDlg.h"
#include "serial/PortMap.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class EndToEndTest : public testing::Test {
protected:
    EndToEndTest() {
        // The simulator's link, and the program's look for it, stay inside this test's folder.
        ::setenv("XDG_RUNTIME_DIR", Dir.Path().c_str(), 1);
    }
    ~EndToEndTest() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    // Starts the simulator and a window connected to it through the port dialog's first entry.
    void Start(const std::vector<std::string>& SimulatorArgs) {
        std::vector<std::string> args = {"simulate", "--record", (Dir / "sent.bin").string()};
        args.insert(args.end(), SimulatorArgs.begin(), SimulatorArgs.end());
        Simulator = std::make_unique<TBackgroundProcess>(QMXTOOL_PATH, args);
        ASSERT_TRUE(WaitUntil([&] { return !RunningSimulator().isEmpty(); }));
        Prompts.PortAnswers.push_back({1, 1382400}); // the simulator takes the first free number
        W = std::make_unique<TfrmQMX>(Prompts, Q(Dir / "qmx.ini"));
        ASSERT_TRUE(W->ComPort) << Prompts.Messages.join("|").toStdString();
        ASSERT_EQ(W->Ports.DevicePath(1), RunningSimulator());
    }

    // Ticks like the window's timer until the simulator's Count bytes have arrived.
    void ReceiveAll(int64_t Count, bool TickMeanwhile) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                if (TickMeanwhile) W->tmrComportTimer();
                return W->ComPort->GetRxTotal() >= Count;
            },
            30000));
        EXPECT_EQ(W->ComPort->GetRxTotal(), Count);
        W->tmrComportTimer();
    }

    std::string Sent() { return ReadFileBytes(Dir / "sent.bin"); }

    TTempDir Dir;
    TScriptedPrompts Prompts;
    std::unique_ptr<TBackgroundProcess> Simulator;
    std::unique_ptr<TfrmQMX> W;
};

TEST_F(EndToEndTest, LiveRecordsEqualQmxtoolDecodeOfTheSameBlocks) {
    Start({"--bytes", "30000", "--seed", "5", "--vehicles", "--baud", "1382400"});
    ReceiveAll(30000, /*TickMeanwhile=*/false); // one tick reads the three 10,000-byte blocks
    ASSERT_TRUE(WaitUntil([&] { return Sent().size() == 30000; }));
    const std::string sent = Sent();
    // The window decodes the reads as one stream: frames cut by a read are joined.
    const fs::path whole = Dir / "stream.000";
    WriteFileBytes(whole, TBytes(sent.begin(), sent.end()));
    const auto decoded = RunQmxtool({"decode", "--records", whole.string()});
    ASSERT_EQ(decoded.ExitCode, 0) << decoded.Err;
    std::ostringstream window;
    for (int i = 0; i < W->Cycle.NodeCount; ++i) {
        const TLaserNode& n = W->Cycle.Nodes.Nodes()[i];
        window << n.Kind << '\t' << (n.Kind == 7 ? n.LaserNo : 0) << '\t' << n.Distance << '\t'
               << (n.Kind == 7 ? 0 : n.Param2) << '\t' << (n.Kind == 7 ? 0 : n.Param3) << '\t'
               << (n.Kind == 7 ? 0 : n.Param4) << '\n';
    }
    EXPECT_GT(W->Cycle.NodeCount, 9000);
    // The window keeps an unfinished end of the stream for the next read; the file's end decodes it.
    ASSERT_TRUE(decoded.Out.starts_with(window.str())) << W->Cycle.NodeCount;
    EXPECT_LE(std::count(decoded.Out.begin() + static_cast<long>(window.str().size()), decoded.Out.end(), '\n'), 1);
}

TEST_F(EndToEndTest, RecordingHoldsExactlyWhatTheSimulatorSent) {
    Start({"--bytes", "120000", "--seed", "9", "--baud", "1382400"});
    Prompts.FileAnswers.push_back(Q(Dir / "rec"));
    W->btnOpenSaveLogFileClick();
    ASSERT_TRUE(W->LogWriter);
    ReceiveAll(120000, /*TickMeanwhile=*/true);
    StopRecordingAndWait(*W);
    std::string recorded;
    for (const auto& [name, data] : ZipEntries(Dir / "rec.Zip"))
        recorded += data;
    EXPECT_EQ(recorded.size(), 120000u);
    EXPECT_TRUE(recorded == Sent());
    EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-tq", (Dir / "rec.Zip").string()}).ExitCode, 0);
}

TEST_F(EndToEndTest, SetUpPageReadsAndChangesTheSimulatorsSettings) {
    Start({"--bytes", "3"});
    W->btnSetPageClick();
    auto readSettings = [&] {
        const int64_t before = W->ComPort->GetRxTotal();
        W->btnReadClick();
        // The eight reports are about 90 bytes.
        ASSERT_TRUE(WaitUntil([&] { return W->ComPort->GetRxTotal() >= before + 85; }, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the rest of the reports
        W->tmrComportTimer();
    };
    readSettings();
    EXPECT_EQ(W->edtAverage->text(), "8");
    EXPECT_EQ(W->edtMin->text(), "25");
    EXPECT_EQ(W->edtMax->text(), "3000");
    EXPECT_EQ(W->edtTrigTime->text(), "150");
    EXPECT_EQ(W->cbbDO1->currentIndex(), 2);

    W->edtAverage->setText("16");
    W->btnAverageClick();
    W->edtMin->setText("900");
    W->edtMax->setText("40");
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // one command at a time
    W->btnMinMaxClick();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    W->cbbDO1->setCurrentIndex(3);
    W->btnTrigTypeClick();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    W->edtAverage->setText("0");
    W->edtMin->setText("0");
    readSettings();
    EXPECT_EQ(W->edtAverage->text(), "16");
    EXPECT_EQ(W->edtMin->text(), "40");
    EXPECT_EQ(W->edtMax->text(), "900");
    EXPECT_EQ(W->cbbDO1->currentIndex(), 3);
}

} // namespace
