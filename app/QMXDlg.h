#pragma once
// The main window: tool bar, message label, the graph and set-up pages, the history scroll bar
// and the status bar; it owns the port, the decoder, the graph and the node buffer.

#include "app/AcquisitionCycle.h"
#include "app/EventLog.h"
#include "app/WindowState.h"
#include "app/GraphPage.h"
#include "app/SetPage.h"
#include "app/TimelineBrowser.h"
#include "app/VehicleView.h"
#include "app/WindowPublishing.h"
#include "app/MainControls.h"
#include "app/OverheightView.h"
#include "decode/LaserNode.h"
#include "files/export/RecordingExport.h"
#include "files/record/LogFile.h"
#include "files/record/RecordingLock.h"
#include "graph/LaserGraph.h"
#include "serial/ConnectionWatch.h"
#include "serial/PortMap.h"
#include "serial/SerialPort.h"

#include <QMainWindow>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The controls' classes are declared with TMainControls.
class QTimer;
class TfrmBeams;
class TfrmEvents;
class TfrmFileProcess;
class TTimelinePanel;
class TUserPrompts;

class TfrmQMX : public QMainWindow,
                public TMainControls,
                private TCycleOutputs,
                private TCyclePort,
                private TSerialPortOwner {
public:
    static constexpr const char* kCaption = "激光雷达点云数据采集分析系统V9.20";
    static constexpr int kSetPageBlockedBaud = 921600;

    // Prompts answers every modal question; SettingsPath names the settings file; TickCounter
    // gives milliseconds (a steady clock when empty).
    TfrmQMX(TUserPrompts& Prompts, const QString& SettingsPath, std::function<uint32_t()> TickCounter = {});
    ~TfrmQMX() override;

    // Handlers.
    void tmrComportTimer();
    void ConnectActionExecute();
    void DisconnectActionExecute();
    void btnComConnectClick();
    void btnSetPageClick();
    void btnPauseDisplayClick();
    void btnResetBaseClick();
    void statMainMouseDown(int X, int Y);
    void statMainDblClick();
    void mniSetParaClick();
    void btnOpenSaveLogFileClick();
    void btnOpenFileClick();
    void btnLogPrevClick();
    void btnLogNextClick();
    void mniN3Click();
    void mniCsvClick();
    void mniDecodeClick();
    void mniPublishClick();
    // The beam pair and the height limit: a dialog that does not hold up the window.
    void mniBeamsClick();
    void ApplyBeams(const TBeamSettings& Beams, const TOverheightSettings& Alarm);
    // The set-up page's buttons, reached through the window.
    void btnReadClick() { SetUp->Read(); }
    void btnSaveSetClick() { SetUp->Save(); }
    void btnBandClick() { SetUp->SendBaud(); }
    void btnAverageClick() { SetUp->SendAverage(); }
    void btnMinMaxClick() { SetUp->SendDistanceRange(); }
    void btnTrigTimeClick() { SetUp->SendPulseTime(); }
    void btnTrigDistanceClick() { SetUp->SendTriggerRange(); }
    void btnTrigTypeClick() { SetUp->SendOutputModes(); }
    void btnSendLazserClick() { SetUp->SendFreeText(); }

    // Operations.
    void ClosePort();
    // Opens the recording File belongs to for browsing; its records arrive in the background.
    void OpenRecording(const QString& File);
    // The browsed recording's records came into the buffer, or the view jumped within them.
    void TimelineSpanShown();
    void TimelineViewShown();
    // Panel 4 and the entry buttons for the piece in view.
    void ShowPieceInView();
    void BuildTimelinePanel();
    // A red line in the graph where the browsed recording's stream broke (a pause, a reconnect,
    // a missing or unreadable entry): the records either side were not one stream.
    void MarkTimelineBreaks(QImage& Target, int First, int Count);
    void CloseTimeline();
    // A recording opened was cancelled or could not be read: the one browsed before stays.
    void KeepShownRecording();
    // Exports of records (QMXDlgExport.cpp): live data from the buffer, a browsed recording
    // (whole, visible range or selection) on the exporter's thread.
    // Scope: 0 the whole recording, 1 the visible range, 2 the selection; -1 asks the operator.
    void ExportRecords(TExportJob::TForm Form, int Scope = -1);
    bool BrowsingWholeSpan() const;
    bool ChooseExportRange(int Scope, TExportJob& Job);
    void StartExport(TExportJob Job);
    void PollExport();
    void CancelExport();
    void UpdatePortButtons();
    void UpdatePauseButton();
    void ShowPortStatus();
    int PanelAtX(int X) const;
    void ShowAbout();
    void ShowOutputType();
    // The events list, opened without waiting for the operator.
    void ShowEvents();
    // A warning about the device or a recording: the message line, panel 3 and the events list,
    // never a box (the operator must keep the window while data flows).
    void Warn(const QString& Text);
    // Something for the events list (and OnEvent).
    void AddEvent(const QString& Text);
    // The badge, the recording indicator and panel 0 after a change of state.
    void ShowStates();
    // Leaves a browsed file: the live display starts from an empty buffer.
    void LeaveFile();

    // The graph page's handlers, reached through the window.
    void RedrawView() { Page->RedrawView(); }
    void ClearHover() { Page->ClearHover(); }
    // A recording just opened: the default time zoom and a fitted range unless the operator chose.
    void ShowOpenedAtDefaults();
    void UpdateScrollBar() { Page->UpdateScrollBar(); }
    void ButtonTimeZoomUpClick() { Page->ZoomTime(true); }
    void ButtonTimeZoomDownClick() { Page->ZoomTime(false); }
    void Image2MouseDown(Qt::MouseButton Button, int X, int Y) { Page->MouseDown(Button, X, Y); }
    void Image2MouseMove(int X, int Y) { Page->MouseMove(X, Y); }
    void Image2MouseUp(Qt::MouseButton Button) { Page->MouseUp(Button); }
    void GraphWheel(int AngleDelta, const QPoint& ScreenPos) { Page->Wheel(AngleDelta, ScreenPos); }
    void btnFitClick() { Page->ToggleFit(); }
    void mniSaveImageClick() { Page->SaveImage(); }
    void mniExportVisibleClick() { Page->ExportVisible(); }

    QTimer* tmrComport;
    TfrmFileProcess* frmFileProcess;
    TfrmEvents* frmEvents = nullptr; // made when first opened
    TfrmBeams* frmBeams = nullptr;   // made when first opened

    // Every event as it is added (an unattended recorder writes them to standard error).
    std::function<void(const QString&)> OnEvent;
    // Once the port of an unattended start has opened after waiting for it.
    std::function<void()> OnStartPortOpened;

    // State.
    TLaserDecode Decoder{3};
    TAcquisitionCycle Cycle{Decoder, *this};
    std::unique_ptr<TLaserGraph> Graph;
    std::unique_ptr<TGraphPage> Page; // the graph page's handlers
    std::unique_ptr<TSetPage> SetUp;  // the set-up page's handlers
    std::unique_ptr<TVehicleView> Vehicles; // the vehicle list beside the graph
    // The vehicles of the list that begin among Count records from buffer index First on.
    int VehiclesBeginningIn(int First, int Count) const;
    std::unique_ptr<TOverheightView> Alarms; // the over-height banner, watching the port's bytes as they come
    // Shows the records from Index on in the graph, the live display paused.
    void ShowRecordsFrom(int Index);
    std::unique_ptr<TSerialPort> ComPort;
    std::unique_ptr<TLogFile> LogWriter;
    // A recording asked for at start (--record): its name is claimed, and its lock held, from
    // then on, also while the window waits for the port.
    // With Resume, the recording goes on with the one under Name that ended without its stop.
    void ReserveRecording(const QString& Name, TRecordingLock Lock, bool Resume = false);
    // Why the last start of a recording failed; empty when it started.
    QString RecordingRefusal;
    // How the recordings of this window ended, for an unattended run's log and exit status.
    struct TRecordingEnd {
        QString Archive;          // the last recording's first archive; empty when none was made
        int64_t Received = 0;     // bytes the recordings were given
        int64_t Recorded = 0;     // bytes packed into archives
        int64_t Lost = 0;         // bytes that could not be written
        int64_t Unpacked = 0;     // bytes written but kept unpacked
        int64_t Dropped = 0;      // bytes the port's receive ring could not hold
        QStringList Problems;     // why bytes were lost or left unpacked
        bool Complete() const { return Lost == 0 && Unpacked == 0 && Dropped == 0; }
    };
    // Records what the port has already received, stops the recording, waits until every
    // segment is packed and tells how it ended. Called once, when the program ends.
    TRecordingEnd FinishRecordings();
    std::vector<std::unique_ptr<TLogFile>> FinishingWriters; // stopped, their last segments still packing
    bool BreakMarkedAway = false; // the recording's time index has its break for the device away now
    QString SaveDialogFilter;          // the save dialog keeps the filter it was last given
    // The browsed recording: its spans decoded in the background, its overview above the graph.
    TTimelineBrowser Timeline{Cycle};
    TTimelinePanel* pnlTimeline = nullptr;
    TRecordingExport Exporter; // exports of the browsed recording
    QTimer* tmrExport = nullptr;
    bool AwaitingRecording = false; // a recording was opened and its first records are to come
    bool FeedingVehicles = false;   // the vehicles of a span swapped in are being found on the ticks
    TPortMap Ports;
    TConnectionWatch Watch;
    bool ReconnectOn = true; // settings key "Reconnect"
    uint8_t PortNumber = 0;
    int BaudRate = 115200;
    QString LaserPath;
    int HisEntryCount = 0; // pieces of the browsed recording
    int HisEntryIndex = 0; // the piece in view
    int StatusClickX = 0;
    int StatusClickY = 0;
    bool ShowingFile = false; // the buffer holds a browsed file, not live data
    TEventLog Events;
    // The port of an unattended start that could not be opened: tried again every second, as a
    // lost device is, until it opens or the operator closes it.
    struct TWaitingPort {
        uint8_t Port = 0;
        int Baud = 0;
        QString Reason; // why the last try failed
        std::chrono::system_clock::time_point Since;
        uint32_t NextTryMs = 0;
    };
    std::optional<TWaitingPort> Waiting;
    static constexpr uint32_t kRetryMs = 1000;
    TWindowPublishing Publishing;

protected:
    void wheelEvent(QWheelEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    // A key for the graph, on its way to Receiver: handled (true) unless a box is being typed in.
    bool GraphKey(QObject* Receiver, QKeyEvent& Event);

protected:
    // TCycleOutputs: the newest records drawn (a benchmark measures it against a bare refresh).
    void Plot(const TLaserNode* Records, int FirstIndex, int Count) override { Page->Plot(Records, FirstIndex, Count); }

private:
    void ConnectControls();
    void FormCreate();
    void FormDestroy();
    void LoadSettings();
    void SaveSettings();
    void SetPage(int Index);

    // TCycleOutputs
    bool Recording() const override;
    void LogBytes(const uint8_t* Data, int Count) override;
    bool SetPageShown() const override;
    bool GraphPageShown() const override;
    void ReplyBytes(const uint8_t* Data, int Count) override;
    void SetStatusText(int Panel, const QString& Text) override;
    void SetMessageText(const QString& Text) override;
    uint32_t TickCount() override;
    // TCyclePort
    int FetchBytes(uint8_t* Dest, int MaxCount) override;
    int64_t GetRxTotal() const override;
    // TSerialPortOwner
    std::string PortDevicePath(unsigned PortNr) override;
    void ShowPortWarning(const std::string& Text) override;

    void WatchConnection();
    void WatchRecordings();
    void ShowRecordingNews(TLogFile& Log);
    void ShowRecordingIndicator();
    // Opens port at baud; false with the reason when it cannot be opened.
    bool OpenPort(uint8_t Port, int Baud, QString& Reason);
    void WaitForPort(uint8_t Port, int Baud, const QString& Reason);
    void TryWaitingPort();
    QString PortName(uint8_t Port) const;
    TBadge ShownBadge = TBadge::Closed;
    QString LastReopenError; // told once in the events list until it changes
    QString ShownBadgeText;
    uint32_t RecordingStartMs = 0;
    TRecordingLock ReservedLock;
    QString ReservedName;
    bool ResumeReserved = false;
    TRecordingEnd Ended; // of the recordings that have ended so far
    std::optional<uint32_t> LastLossWarningMs; // losses are told at most once a second
    void AddEnded(TLogFile& Log);
    void StartPublishing();
    void WatchPublishing();
    TUserPrompts& Prompts;
    QString SettingsPath;
    std::function<uint32_t()> TickCounter;
    QString Stat;
};
