#pragma once
// Helpers for tests that drive the main window.

#include "ScriptedPrompts.h"
#include "TestSupport.h"

#include "app/QMXDlg.h"
#include "app/TimelinePanel.h"

#include <QApplication>
#include <QSettings>
#include <gtest/gtest.h>
#include <memory>

inline QString Q(const std::filesystem::path& Path) {
    return QString::fromStdString(Path.string());
}

// Clicks the record button to stop the recording and waits until its last segments are packed
// (the window itself lets them pack in the background), then lets one tick report on it.
inline void StopRecordingAndWait(TfrmQMX& W) {
    W.btnOpenSaveLogFileClick();
    for (auto& finishing : W.FinishingWriters)
        finishing->Close();
    W.tmrComportTimer();
}

// Lets the window take what its browsed recording loads in the background, until nothing is
// loading (a recording opened, an entry stepped to, a time gone to).
inline void WaitForTimeline(TfrmQMX& W) {
    EXPECT_TRUE(WaitUntil(
        [&] {
            QApplication::processEvents();
            return !W.Timeline.Loading();
        },
        60000));
    QApplication::processEvents(); // the timer's last poll
    W.pnlTimeline->Poll();
}

// Waits until the window's export of a browsed recording has finished and lets it report.
inline void WaitForExport(TfrmQMX& W) {
    EXPECT_TRUE(WaitUntil(
        [&] {
            QApplication::processEvents();
            return !W.Exporter.Running();
        },
        60000));
    W.PollExport();
}

// A window with its settings file in a fresh folder and every prompt scripted.
class TWindowTest : public testing::Test {
protected:
    std::filesystem::path Ini() const { return Dir / "qmx.ini"; }

    // A window shown at the default size, not connected.
    std::unique_ptr<TfrmQMX> Window() {
        auto w = std::make_unique<TfrmQMX>(Prompts, Q(Ini()));
        w->resize(1100, 771);
        w->show();
        QApplication::processEvents();
        return w;
    }
    // A window that connects at start to Device, mapped to COM<Port> in the settings.
    std::unique_ptr<TfrmQMX> Connected(const std::string& Device, int Port = 6, bool Reconnect = true) {
        {
            QSettings ini(Q(Ini()), QSettings::IniFormat);
            ini.setValue(QString("Ports/COM%1").arg(Port), QString::fromStdString(Device));
            ini.setValue("Main/Reconnect", Reconnect ? 1 : 0);
        }
        Prompts.PortAnswers.push_back({static_cast<uint8_t>(Port), 115200});
        auto w = std::make_unique<TfrmQMX>(Prompts, Q(Ini()));
        EXPECT_TRUE(w->ComPort) << Prompts.Messages.join("|").toStdString();
        return w;
    }
    // Opens a recorded file through the open button, answering its file dialog with Path.
    void Open(TfrmQMX& W, const std::filesystem::path& Path) {
        Prompts.FileAnswers.push_back(Q(Path));
        W.btnOpenFileClick();
        WaitForTimeline(W);
    }

    TTempDir Dir;
    TScriptedPrompts Prompts;
};
