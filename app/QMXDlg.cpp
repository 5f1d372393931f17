/*
 * Ties the main window's parts together: port, acquisition cycle, graph, set-up page, vehicles,
 * alarms, recording and publishing. A timer drives the work: each tick lets Cycle take bytes
 * through this window, which acts as its port, then looks after recordings, the connection and
 * publishing. Live data and a browsed file share the buffers in Cycle, so ShowingFile and
 * Cycle.DisplayOn decide which of them is shown. Changes of DisplayOn are followed by
 * UpdatePauseButton, which also leaves a browsed file. Recorders that were stopped stay in
 * FinishingWriters until their packing ends.
 */
#include "app/QMXDlg.h"

#include "app/EventsDlg.h"
#include "app/GraphPage.h"
#include "app/SetPage.h"
#include "app/MainControls.h"
#include "app/ImageView.h"
#include "app/SettingsFile.h"
#include "app/StatusPanels.h"
#include "app/ToolIcons.h"
#include "common/TickCount.h"
#include "common/UserPrompts.h"
#include "decode/DecodeDlg.h"
#include "files/archive/ArchiveReader.h"
#include "files/export/CsvExport.h"
#include "files/timeline/HistoryLoader.h"
#include "files/record/RecordingClaim.h"
#include "files/record/RecordingNews.h"
#include "files/record/RecordingResume.h"
#include "files/export/TextExport.h"
#include "files/progressDlg.h"
#include "serial/PortListing.h"

#include <algorithm>
#include <utility>
#include <QAction>
#include <QBoxLayout>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <unistd.h>

namespace {

constexpr int kGraphPage = 0;
constexpr int kSetPage = 1;
constexpr int kTickMs = 150;
constexpr int kVehicleSliceMs = 20; // of a tick, for the vehicles of a browsed span
constexpr int kLogBufferSize = 131072;
constexpr int kLogSegmentSize = 33554432;
constexpr int kLogArchiveCount = 20;
const char* const kLogFilter = "激光数据文件 (*.Zip)";

} // namespace

// Without a tick source of the caller's, TickCount32 is used. The controls are built first because
// the parts made after them work on those controls; the graph itself is not made until FormCreate.
TfrmQMX::TfrmQMX(TUserPrompts& UserPrompts, const QString& Settings, std::function<uint32_t()> Ticks)
    : Prompts(UserPrompts), SettingsPath(Settings), TickCounter(Ticks ? std::move(Ticks) : TickCount32) {
    setWindowTitle(kCaption);
    setWindowIcon(AppIcon());
    setGeometry(133, 40, 1100, 700);
    setMinimumSize(800, 500); // a 1366x768 screen takes the window with room for a task bar

    BuildControls(*this);
    Page = std::make_unique<TGraphPage>(*this, *this, Cycle, Graph, Prompts, LaserPath);
    SetUp = std::make_unique<TSetPage>(*this, *this, Cycle, Prompts, ComPort, PortNumber);
    Vehicles = std::make_unique<TVehicleView>(*this, Cycle, Prompts, [this](int Index) { ShowRecordsFrom(Index); });
    Vehicles->OnRoadChange = [this](const QString& Text) { AddEvent(Text); };
    Page->VehiclesIn = [this](int First, int Count) { return VehiclesBeginningIn(First, Count); };
    Alarms = std::make_unique<TOverheightView>(*this, *static_cast<QBoxLayout*>(centralWidget()->layout()),
                                               [this] { return ComPort.get(); });
    Alarms->OnAlarm = [this](const TOverheightAlarm& Alarm) {
        Publishing.Alarm(Alarm);
        AddEvent(OverheightEventText(Alarm));
    };
    BuildTimelinePanel();
    ConnectControls();
    // The graph's keys reach it from wherever the focus is in this window, except a box being typed in.
    qApp->installEventFilter(this);

    // Constructor state.
    ComPort.reset();
    // Starting values only: LoadSettings, called through FormCreate, replaces the maximum distance
    // and, further down, the sum count.
    Cycle.MaxDistance = 30000;
    Cycle.OutputType = 3;
    DisconnectAction->setEnabled(false);
    ConnectAction->setEnabled(true);
    tmrComport = new QTimer(this);
    tmrComport->setInterval(kTickMs);
    connect(tmrComport, &QTimer::timeout, this, [this] { tmrComportTimer(); });
    tmrComport->start();
    Cycle.DisplayOn = false;
    UpdatePauseButton();
    scrlbrHisLog->setEnabled(false);
    HisEntryCount = HisEntryIndex = 0;
    Cycle.NodeCount = 0;
    ShowPortStatus();
    Page->ShowZoomStatus();
    SetPage(kGraphPage);
    Cycle.SumCount = 2;
    Cycle.RecvBase = 0;
    frmFileProcess = new TfrmFileProcess(this, TickCounter);

    // Comes last because it reads the settings into the objects made above and then already offers
    // the choice of a port.
    FormCreate();
}

TfrmQMX::~TfrmQMX() {
    FormDestroy();
}

void TfrmQMX::ConnectControls() {
    const std::pair<QAbstractButton*, void (TfrmQMX::*)()> buttons[] = {
        {btnOpenFile, &TfrmQMX::btnOpenFileClick},
        {btnOpenSaveLogFile, &TfrmQMX::btnOpenSaveLogFileClick},
        {btnSetPage, &TfrmQMX::btnSetPageClick},
        {btnComConnect, &TfrmQMX::btnComConnectClick},
        {btnPauseDisplay, &TfrmQMX::btnPauseDisplayClick},
        {btnResetBase, &TfrmQMX::btnResetBaseClick},
        {btnLogPrev, &TfrmQMX::btnLogPrevClick},
        {btnLogNext, &TfrmQMX::btnLogNextClick}};
    // A structured binding is copied into the lambda by name, since it cannot be captured directly
    // in every C++ standard. The lambda also drops the checked flag that the signal carries.
    for (const auto& [button, handler] : buttons)
        connect(button, &QAbstractButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
    const std::pair<QAction*, void (TfrmQMX::*)()> actions[] = {
        {mniSetPara, &TfrmQMX::mniSetParaClick},     {mniN3, &TfrmQMX::mniN3Click}, {mniCsv, &TfrmQMX::mniCsvClick},
        {mniDecode, &TfrmQMX::mniDecodeClick},       {ConnectAction, &TfrmQMX::ConnectActionExecute},
        {mniPublish, &TfrmQMX::mniPublishClick}, {mniBeams, &TfrmQMX::mniBeamsClick},
        {DisconnectAction, &TfrmQMX::DisconnectActionExecute}, {mniEvents, &TfrmQMX::ShowEvents}};
    for (const auto& [action, handler] : actions)
        connect(action, &QAction::triggered, this, [this, handler = handler] { (this->*handler)(); });
    statMain->OnMouseDown = [this](int x, int y) { statMainMouseDown(x, y); };
    statMain->OnDoubleClick = [this] { statMainDblClick(); };
    Page->Connect();
    SetUp->Connect();
}

void TfrmQMX::SetPage(int Index) {
    nbMain->setCurrentIndex(Index);
}

// Program start and end

void TfrmQMX::FormCreate() {
    // The settings come first: the port choice below starts from the port and baud rate they give,
    // and the graph has to exist before records can be drawn.
    LoadSettings();
    Graph = std::make_unique<TLaserGraph>(&Image2->Picture, kMaxLasers, gvTime); // a strip per laser
    Graph->Envelope = mniEnvelope->isChecked();
    Graph->DistanceTicks = true;
    // Runs after each plot, so the shading and the break marks lie over the curve and are drawn
    // anew with it.
    Graph->AfterPlot = [this](QImage& Target, int First, int Count) {
        Vehicles->Shade(*Graph, Target, First, Count);
        MarkTimelineBreaks(Target, First, Count);
    };
    ConnectActionExecute();
    UpdatePortButtons();
    Cycle.DisplayOn = ComPort != nullptr;
    UpdatePauseButton();
}

// The settings are saved while the vehicle and alarm objects they are read from still hold their
// values. Publishing lets go of the recorder before it is destroyed, so that it keeps no pointer
// to it.
void TfrmQMX::FormDestroy() {
    SaveSettings();
    Publishing.Recording(nullptr);
    LogWriter.reset(); // packs the last segment
    FinishingWriters.clear();
    tmrComport->stop();
    ClosePort();
    Cycle.NodeCount = 0;
    Graph.reset();
}

void TfrmQMX::LoadSettings() {
    TMainSettings settings;
    ::LoadSettings(SettingsPath, windowTitle(), settings, Ports);
    statMain->SetText(8, __DATE__);
    // The baud rate has to be set before the vehicles and alarms are configured below, since both
    // are given it.
    BaudRate = settings.BaudRate;
    Cycle.MaxDistance = settings.MaxDistance;
    Cycle.SumCount = settings.SumCount;
    LaserPath = settings.LaserPath;
    setWindowTitle(settings.Caption);
    ReconnectOn = settings.Reconnect;
    Publishing.Url = settings.PublishUrl;
    Publishing.AuthFile = settings.PublishAuth;
    Stat = settings.Stat;
    Vehicles->Configure(settings.Vehicles, settings.Beams, settings.VehicleIntervalMinutes, BaudRate);
    Alarms->Configure(settings.Overheight, BaudRate);
    Publishing.Detection(settings.Vehicles, settings.Beams);
    statMain->SetText(9, Stat);
}

// Collects the current values from the objects that own them, not from a stored copy. It runs at
// the end of the program and also right after the publishing address changes. A failed write is
// shown to the operator and the program goes on.
void TfrmQMX::SaveSettings() {
    TMainSettings settings;
    settings.BaudRate = BaudRate;
    settings.MaxDistance = Cycle.MaxDistance;
    settings.SumCount = Cycle.SumCount;
    settings.LaserPath = LaserPath;
    settings.Caption = windowTitle();
    settings.Reconnect = ReconnectOn;
    settings.PublishUrl = Publishing.Url;
    settings.PublishAuth = Publishing.AuthFile;
    settings.Vehicles = Vehicles->Feed.GetSettings();
    settings.VehicleIntervalMinutes = Vehicles->IntervalMinutes;
    settings.Beams = Vehicles->Feed.GetBeams();
    settings.Overheight = Alarms->Settings();
    QString error;
    if (!::SaveSettings(SettingsPath, settings, Ports, error)) Prompts.ShowMessage(this, error);
}

// Acquisition

void TfrmQMX::tmrComportTimer() {
    // Tried before the cycle runs, so a port that opens here can be read in the same tick.
    if (Waiting && !ComPort) TryWaitingPort();
    // The cycle runs without a port too; it then gets null and FetchBytes, which needs an open
    // port, is out of its reach.
    Cycle.Tick(ComPort ? static_cast<TCyclePort*>(this) : nullptr);
    if (!ShowingFile) Vehicles->Follow(Cycle.DisplayOn);
    // The search for vehicles gets up to 20 ms of each tick. FeedingVehicles is looked at and
    // cleared only once the feed reports nothing left, so the view is redrawn once and not on
    // every later tick.
    if (ShowingFile && !Vehicles->FeedLoaded(kVehicleSliceMs) && std::exchange(FeedingVehicles, false))
        RedrawView(); // the span's vehicles are found: their shading and the statistics' count

    WatchRecordings();
    if (ComPort) WatchConnection();
    // The port is tested again because WatchConnection may just have closed it.
    if (ComPort) WatchPublishing();
    ShowStates();
}

int TfrmQMX::FetchBytes(uint8_t* Dest, int MaxCount) {
    // Needs an open port. Publishing gets the bytes here, when the tick takes them, and not when
    // the alarm looks at them ahead, so they are published once and in stream order.
    const int count = Alarms->Fetch(*ComPort, Dest, MaxCount); // bytes it looked at ahead first
    if (count > 0) Publishing.Received(Dest, count);
    return count;
}
int64_t TfrmQMX::GetRxTotal() const {
    return ComPort ? ComPort->GetRxTotal() : 0;
}
bool TfrmQMX::Recording() const {
    return LogWriter != nullptr;
}

void TfrmQMX::LogBytes(const uint8_t* Data, int Count) {
    // There must be a recorder; Recording() tells whether there is one.
    LogWriter->Write(Data, static_cast<uint32_t>(Count));
}

// Every tick: the buffer reaches the disk within a second, trouble is shown, and stopped
// recordings are let go once their last segments are packed.
void TfrmQMX::WatchRecordings() {
    if (LogWriter) {
        LogWriter->FlushIfDue();
        ShowRecordingNews(*LogWriter);
    }
    // The iterator moves on by hand, because erase already returns the next element. The archive
    // path and the entry made by AddEnded are taken before the erase, which destroys the recorder.
    for (auto w = FinishingWriters.begin(); w != FinishingWriters.end();) {
        ShowRecordingNews(**w);
        if ((*w)->Packing()) {
            ++w;
            continue;
        }
        const QString archive = QString::fromStdString((*w)->GetArchivePath());
        AddEnded(**w);
        AddEvent("记录已保存 recording saved: " + archive);
        ShowNotice("已保存 saved " + archive);
        w = FinishingWriters.erase(w);
    }
}

void TfrmQMX::ShowRecordingNews(TLogFile& Log) {
    // Recording goes on; the operator sees that, and how much, data is being lost or left unpacked.
    TLogFile::TNews news;
    if (!Log.TakeNews(news)) return;
    const QString text = RecordingNewsText(news);
    statMain->SetText(4, text);
    // Told in the message line and kept in the events list: a box would stand between the
    // operator and the stop button while data flows.
    const uint32_t now = TickCounter();
    // The first loss is told at once, a further one only when 1000 ms have passed since the last
    // one told. Losses at 5000, 5600 and 6100 ms give warnings at 5000 and 6100. News that needs a
    // message by its kind is told regardless of this.
    const bool newLoss = news.LostBytes > 0 && (!LastLossWarningMs || now - *LastLossWarningMs >= 1000);
    if (newLoss) LastLossWarningMs = now;
    if (RecordingNewsNeedsMessage(news) || newLoss) Warn(text);
}
bool TfrmQMX::SetPageShown() const {
    return nbMain->currentIndex() == kSetPage;
}
bool TfrmQMX::GraphPageShown() const {
    return nbMain->currentIndex() == kGraphPage;
}
void TfrmQMX::ReplyBytes(const uint8_t* Data, int Count) {
    SetUp->ReplyBytes(Data, Count);
}

void TfrmQMX::SetStatusText(int Panel, const QString& Text) {
    statMain->SetText(Panel, Text);
}
void TfrmQMX::SetMessageText(const QString& Text) {
    // Callers may set the same text on every tick, as WatchConnection does while a device is away;
    // an unchanged text costs no new font fitting.
    if (Text == LabelGraphData->text()) return;
    LabelGraphData->setText(Text);
    LabelGraphData->setToolTip(Text.trimmed());
    FitMessageFont();
}
uint32_t TfrmQMX::TickCount() {
    return TickCounter();
}

std::string TfrmQMX::PortDevicePath(unsigned PortNr) {
    return Ports.DevicePath(static_cast<int>(PortNr)).toStdString();
}

void TfrmQMX::ShowPortWarning(const std::string& Text) {
    // May come from the port's worker thread: the window takes it on its own thread.
    const QString text = QString::fromStdString(Text);
    // The text is captured by value, because the call runs later, when the caller's string may be
    // gone.
    QMetaObject::invokeMethod(this, [this, text] { Warn(text); }, Qt::QueuedConnection);
}

// Needs an open port. It first acts on a change since the last look, then renews the texts about
// outages on each tick, whether or not something changed.
void TfrmQMX::WatchConnection() {
    const QString port = QString("COM%1 (%2)").arg(PortNumber).arg(QString::fromStdString(ComPort->DevicePath()));
    switch (Watch.Check(*ComPort)) {
    case TConnectionWatch::TChange::GaveUp:
        Cycle.Tick(this); // what arrived before the loss is still recorded
        btnComConnectClick(); // reconnecting is off: closed as the operator would
        // The click has closed the port and reset ComPort, which the lines after the switch would
        // use.
        return;
    case TConnectionWatch::TChange::Back:
        // A loss and return between two looks had no break yet: it goes after what this tick drained.
        if (LogWriter && !BreakMarkedAway) LogWriter->MarkBreak();
        // Cleared for the next loss. While it is set, the break of this outage is already in the
        // recording, and a second one would split the stream twice.
        BreakMarkedAway = false;
        // Counting starts from the total at the moment of reconnecting, not from the present one,
        // so bytes that have arrived since then are still counted.
        Cycle.RecvBase = ComPort->RxTotalAtConnect();
        SetMessageText(port + " back");
        AddEvent(port + " back");
        ShowPortStatus();
        break;
    case TConnectionWatch::TChange::Lost:
        if (LogWriter) { // the bytes that came before the loss are recorded before the break
            // The extra tick has to come before MarkBreak: bytes drained later would land behind
            // the break although they belong before it.
            Cycle.Tick(this);
            LogWriter->MarkBreak();
            BreakMarkedAway = true;
        }
        ShowPortStatus();
        break;
    case TConnectionWatch::TChange::None:
        break;
    }
    // The gap stays in view: while away, how long so far; afterwards, how often and how long.
    const std::vector<TOutage> outages = ComPort->Outages();
    if (ComPort->LinkState() == TLinkState::Reconnecting && !outages.empty()) {
        const TOutage& now = outages.back();
        QString text = QString("reconnecting %1: %2, away since %3")
                           .arg(port, QString::fromStdString(now.Reason), QString::fromStdString(ClockText(now.Start)));
        if (const QString error = QString::fromStdString(ComPort->ReconnectError()); !error.isEmpty()) {
            text += QString("; last try: %1").arg(error);
            // The same reason on one try after another is listed once; the events list gets a new
            // line when the reason changes.
            if (error != LastReopenError) AddEvent(QString("无法重新打开 %1 cannot be reopened: %2").arg(port, error));
            LastReopenError = error;
        }
        SetMessageText(text);
        statMain->SetText(3, QString("away %1").arg(QString::fromStdString(DurationText(now.Seconds()))));
    } else {
        statMain->SetText(3, QString::fromStdString(OutageSummary(outages)));
    }
}

// Port connection, pages and window commands

void TfrmQMX::ConnectActionExecute() {
    // An open port is refused here with a message. Otherwise the attempt ends in one of three
    // ways: opened, waited for and tried again by the timer, or reported as failed with the
    // buttons set back for a new try.
    if (ComPort) {
        Prompts.ShowMessage(this, "请先关闭串口！");
        ConnectAction->setEnabled(false);
        return;
    }
    AddOfferedDevices(Ports, TDeviceFolders{});
    // The dialog works on copies, so cancelling it leaves the current port number and baud rate as
    // they were.
    uint8_t port = PortNumber;
    int baud = BaudRate;
    if (!Prompts.ChoosePort(this, Ports, port, baud)) return;

    QString reason;
    if (OpenPort(port, baud, reason)) {
        AddEvent(QString("已打开 %1 open at %2 baud").arg(PortName(port)).arg(baud));
    } else if (Prompts.RetryPortUntilOpen()) {
        WaitForPort(port, baud, reason); // nobody is there to read a box: tried as a lost device is
    } else {
        Ports.DropTentative();
        Prompts.ShowMessage(this, reason.isEmpty() ? "Open Serial Port Failed!"
                                                   : "Open Serial Port Failed!\n" + reason);
        DisconnectAction->setEnabled(false);
        ConnectAction->setEnabled(true);
        btnSetPage->setEnabled(true);
    }
    ShowPortStatus();
}

void TfrmQMX::DisconnectActionExecute() {
    DisconnectAction->setEnabled(false);
    ConnectAction->setEnabled(true);
    // Noted before ClosePort, which clears both; afterwards it could not be told whether there was
    // something to close.
    const bool open = ComPort || Waiting;
    ClosePort();
    if (open) AddEvent(PortName(PortNumber) + " closed");
    ShowPortStatus();
}

// Also works with no port open, and ends the waiting for one. While recording, at least one tick
// runs, and more follow as long as bytes are held ahead. The limit of 100 ticks makes sure that
// closing ends.
void TfrmQMX::ClosePort() {
    // What the port already received is still recorded, with what the alarm looked at ahead.
    for (int ticks = 0; ComPort && LogWriter && (ticks == 0 || (Alarms->HasAhead() && ticks < 100)); ++ticks)
        Cycle.Tick(this);
    // Only after the ticks above, since this discards what is still held ahead.
    Alarms->Reset();
    if (LogWriter) LogWriter->MarkBreak(); // the next port's bytes do not continue this stream
    if (ComPort) {
        ComPort->CloseComm();
        // Publishing is stopped while the port object still exists, as it is given a pointer to
        // it; the reset has to follow.
        Publishing.Stop(ComPort.get(), LogWriter.get());
        ComPort.reset();
    }
    Waiting.reset();
    // What described the port is gone with it.
    statMain->SetText(5, QString());
    SetMessageText(QString());
    ClearHover(); // its record is no longer the port's newest
    btnSetPage->setEnabled(true);
}

// One button for both directions: a port that is open or being waited for is closed, otherwise the
// port dialog is offered. It also serves WatchConnection when a lost device is given up.
void TfrmQMX::btnComConnectClick() {
    if (ComPort || Waiting) {
        DisconnectActionExecute();
        // The set-up page is entered only with an open port, so closing the port leads back to the
        // graph page and restores its panels.
        if (nbMain->currentIndex() == kSetPage) {
            SetPage(kGraphPage);
            pnlBottom->show();
            Page->Resize();
            btnSetPage->setToolTip("进入设置界面");
            SetImage(btnSetPage, 7);
            pnlDisplayMessage->show();
        }
    } else {
        ConnectActionExecute();
    }
    UpdatePortButtons();
}

void TfrmQMX::btnSetPageClick() {
    if (nbMain->currentIndex() <= kGraphPage) {
        if (!ComPort) ConnectActionExecute();
        // Still no port when the dialog was cancelled, the opening failed or the port is now being
        // waited for; the page is not entered then.
        if (!ComPort) return;
        UpdatePortButtons();
        // At the blocked baud rate the button goes grey and the page stays closed. ClosePort
        // enables the button again, so another rate can be chosen.
        btnSetPage->setEnabled(BaudRate != kSetPageBlockedBaud);
        if (BaudRate == kSetPageBlockedBaud) return;
        SetPage(kSetPage);
        pnlBottom->hide();
        pnlDisplayMessage->hide();
        btnSetPage->setToolTip("退出设置界面");
        SetImage(btnSetPage, 33);
    } else {
        SetPage(kGraphPage);
        pnlBottom->show();
        btnSetPage->setToolTip("进入设置界面");
        SetImage(btnSetPage, 7);
        pnlDisplayMessage->show();
        // The page is resized after the panels are back, because they take room from the graph.
        Page->Resize();
    }
}

// More than a refresh: the display is switched on whenever a port is open, so a paused graph runs
// again after this call, and a browsed file is left through UpdatePauseButton. While a port is
// only waited for, the display stays off.
void TfrmQMX::UpdatePortButtons() {
    const bool open = ComPort || Waiting; // a port waited for is closed with the same button
    SetImage(btnComConnect, open ? 5 : 0);
    btnPauseDisplay->setEnabled(ComPort != nullptr);
    Cycle.DisplayOn = ComPort != nullptr;
    UpdatePauseButton();
    btnComConnect->setToolTip(open ? "关闭串口" : "打开串口");
    ShowPortStatus();
}

// To be called after each change of Cycle.DisplayOn, so that the button, the scroll bar and the
// shown states agree with it.
void TfrmQMX::UpdatePauseButton() {
    if (Cycle.DisplayOn) {
        btnPauseDisplay->setText("暂停");
        SetImage(btnPauseDisplay, 24);
        btnPauseDisplay->setToolTip("停止图像");
    } else {
        btnPauseDisplay->setText("开始");
        SetImage(btnPauseDisplay, 18);
        btnPauseDisplay->setToolTip("显示图像");
    }
    btnResetBase->setEnabled(Cycle.DisplayOn);
    // Live records go into the same buffers as the file's, so the file has to be left before the
    // display runs.
    if (Cycle.DisplayOn && ShowingFile) LeaveFile();
    UpdateScrollBar();
    ShowStates();
}

void TfrmQMX::LeaveFile() {
    CloseTimeline();
    if (Cycle.Nodes.Capacity() < TNodeBuffer::kInitialCapacity) // a browsed span's buffer may be smaller
        Cycle.Nodes.Reserve(TNodeBuffer::kInitialCapacity);
    ShowingFile = false;
    // The node count, times, record numbers and summaries describe the same records and are
    // cleared together; clearing only some of them would pair new records with old times or sums.
    // btnResetBaseClick clears the same set.
    Cycle.NodeCount = 0;
    Cycle.Times.Clear();
    Cycle.Nodes.RestartNumbers();
    Cycle.Summaries.Reset();
    Cycle.View.FirstNode = 0;
    // An index of -1 stands for no reference and no selection; the old ones pointed into the
    // file's records.
    Cycle.View.ReferenceIndex = Cycle.View.SelectFirst = Cycle.View.SelectLast = -1;
    ClearHover(); // its record belonged to the file
    SetMessageText(QString()); // and so did the statistics of the message line
    // A recording may go on while a file is browsed, so its path comes back into the panel.
    statMain->SetText(4, LogWriter ? QString::fromStdString(LogWriter->GetArchivePath())
                                   : QString("No File Opened!"));
    btnLogPrev->setEnabled(false);
    btnLogNext->setEnabled(false);
}

// Counts the vehicles whose first record lies from First up to, but not including, First + Count.
// With vehicles at buffer indices 10, 40 and 70, a call with 30 and 40 finds 2 before 70 and 1
// before 30, so the result is 1.
int TfrmQMX::VehiclesBeginningIn(int First, int Count) const {
    const std::vector<TVehicleEntry>& entries = Vehicles->Feed.Entries();
    const TVehicleFeed& feed = Vehicles->Feed;
    const int64_t dropped = Cycle.DroppedRecords;
    // Entries are in the order of their first records: two searches, whatever the list's length.
    auto before = [&](int Index) {
        return std::partition_point(entries.begin(), entries.end(), [&](const TVehicleEntry& e) {
            // Entries keep stream record numbers, while the buffer drops old records at its front;
            // the dropped count turns one into the other.
            return feed.BufferIndex(e.StartRecord(), dropped) < Index;
        });
    };
    return static_cast<int>(before(First + Count) - before(First));
}

void TfrmQMX::ShowRecordsFrom(int Index) {
    // Paused first, or new records would move the view away from the chosen place. With the
    // display off, UpdatePauseButton does not leave a browsed file.
    Cycle.DisplayOn = false;
    UpdatePauseButton();
    if (ComPort && !ShowingFile) { // paused: no records are counted, their rate is not known
        Cycle.ResetRecordRate();
        Cycle.ShowMessageLine();
    }
    const int visible = Cycle.View.VisibleNodes > 0 ? Cycle.View.VisibleNodes : Graph->GetVisibleNodes();
    // With 400 visible records and Index 1000 the view begins at 900. Index 50 would give -50 and
    // begins at 0. The end of the buffer is seen to by ClampFirst.
    Cycle.View.FirstNode = std::max(0, Index - visible / 4); // a little of the road before it
    Cycle.View.ClampFirst(Cycle.NodeCount);
    RedrawView();
    UpdateScrollBar();
}

void TfrmQMX::btnPauseDisplayClick() {
    // Starting the display while a file is browsed leaves the file, through UpdatePauseButton.
    Cycle.DisplayOn = !Cycle.DisplayOn;
    UpdatePauseButton();
    if (!Cycle.DisplayOn && ComPort && !ShowingFile) {
        Cycle.ResetRecordRate(); // no records are counted while paused: their rate is not known
        Cycle.ShowMessageLine();
    }
}

void TfrmQMX::btnResetBaseClick() {
    // The button has two uses: on the set-up page it empties the memo and leaves the records
    // alone, on the graph page it drops the collected records.
    if (nbMain->currentIndex() == kSetPage) {
        SetUp->ClearMemo();
        return;
    }
    Cycle.NodeCount = 0;
    Cycle.Times.Clear();
    Cycle.Nodes.RestartNumbers();
    Cycle.Summaries.Reset();
    // The port's total runs on, so the present total becomes the new zero point for received
    // bytes.
    Cycle.RecvBase = ComPort ? ComPort->GetRxTotal() : 0;
}

void TfrmQMX::ShowPortStatus() {
    // Waiting for a port that has not opened yet and waiting for a lost one look the same to the
    // operator.
    if (Waiting || (ComPort && ComPort->LinkState() == TLinkState::Reconnecting))
        statMain->SetText(0, "reconnecting");
    else
        statMain->SetText(0, ComPort ? QString::asprintf("COM%d,%d", PortNumber, BaudRate) : QString("COM Closed"));
}

void TfrmQMX::statMainMouseDown(int X, int Y) {
    StatusClickX = X;
    // The double-click callback carries no position, so statMainDblClick uses the one kept from
    // the mouse press before it.
    StatusClickY = Y;
}

void TfrmQMX::statMainDblClick() {
    const int panel = PanelAtX(StatusClickX);
    if (panel == 0 || panel == 3)
        ShowEvents();
    else if (panel == 6)
        ShowAbout();
    else if (panel == 7)
        ShowOutputType();
}

int TfrmQMX::PanelAtX(int X) const {
    return statMain->PanelAt(X);
}

void TfrmQMX::ShowAbout() {
    Prompts.ShowMessage(this, QString("\nQMX 激光测距传感器采集与设置工具\n"
                                      "QMX 系列激光测距传感器与车辆轮廓扫描仪\n"
                                      "Date      : ") +
                                  __DATE__ + "\nTime      : " + __TIME__ + "\n");
}

void TfrmQMX::ShowOutputType() {
    Prompts.ShowMessage(this, Cycle.OutputType == 3 ? "3个字节格式" : "未知的数据格式");
}

void TfrmQMX::mniSetParaClick() {
    QString answer = QString::number(Cycle.MaxDistance);
    if (!Prompts.InputBox(this, "提示：", "输入最大距离值：", answer)) return;
    bool ok = false;
    const int value = answer.trimmed().toInt(&ok);
    // Cancelled input, text that is no whole number and an unchanged value all leave the distance
    // and the view alone.
    if (!ok || value == Cycle.MaxDistance) return;
    Cycle.MaxDistance = value;
    RedrawView();
}

// Graph page events go to the page.

void TfrmQMX::wheelEvent(QWheelEvent* Event) {
    Page->Wheel(Event->angleDelta().y(), Event->globalPosition().toPoint());
    Event->ignore();
}

void TfrmQMX::keyPressEvent(QKeyEvent* Event) {
    if (nbMain->currentIndex() != kGraphPage) return QMainWindow::keyPressEvent(Event);
    Page->Key(Event->key(), Event->modifiers());
}

bool TfrmQMX::eventFilter(QObject* Watched, QEvent* Event) {
    // The filter sits on the application and sees the events of all its objects, hence the test
    // for the graph's panel.
    if (Watched == pnlGragh && Event->type() == QEvent::Resize) Page->Resize();
    // The type is tested before the cast, as only a key press is sure to be a QKeyEvent here.
    // Returning true keeps the key from the control that has the focus.
    if (Event->type() == QEvent::KeyPress && GraphKey(Watched, *static_cast<QKeyEvent*>(Event))) return true;
    return QMainWindow::eventFilter(Watched, Event);
}

namespace {
// A control the operator types text into: it keeps the keys while it has the focus.
bool IsTypingBox(const QWidget* Widget) {
    if (qobject_cast<const QLineEdit*>(Widget) || qobject_cast<const QAbstractSpinBox*>(Widget) ||
        qobject_cast<const QTextEdit*>(Widget) || qobject_cast<const QPlainTextEdit*>(Widget))
        return true;
    // A combo box counts only when it is editable; a plain drop-down list gives up the graph's
    // keys.
    const auto* combo = qobject_cast<const QComboBox*>(Widget);
    return combo && combo->isEditable();
}
} // namespace

bool TfrmQMX::GraphKey(QObject* Receiver, QKeyEvent& Event) {
    auto* widget = qobject_cast<QWidget*>(Receiver);
    // Dialogs keep their keys, because their widgets belong to another window. Receivers that are
    // no widgets are passed over as well, and so is everything while the set-up page is shown.
    if (!widget || widget->window() != this || nbMain->currentIndex() != kGraphPage) return false;
    if (IsTypingBox(widget)) {
        if (Event.key() != Qt::Key_Escape) return false;
        widget->clearFocus(); // Escape gives the keyboard back to the graph
        return true;
    }
    // Keys the graph has no use for go on to the focused control as usual.
    if (!TGraphView::HandlesKey(Event.key())) return false;
    Page->Key(Event.key(), Event.modifiers());
    return true;
}

// Recording, history browsing and export

void TfrmQMX::btnOpenSaveLogFileClick() {
    // One button starts and stops. The stop branch reads the path, duration and size before the
    // recorder is moved into FinishingWriters, since LogWriter is empty afterwards.
    // WatchRecordings then follows the packing and reports the saved archive.
    if (LogWriter) {
        if (ComPort) Cycle.Tick(this); // what arrived before the stop is still recorded
        const QString archive = QString::fromStdString(LogWriter->GetArchivePath());
        const QString summary = QString("%1, %2").arg(ElapsedText(static_cast<int32_t>(TickCounter() - RecordingStartMs)),
                                                      ByteSizeText(LogWriter->AcceptedBytes()));
        LogWriter->Finish(); // its last segment is packed in the background
        Publishing.Recording(nullptr);
        FinishingWriters.push_back(std::move(LogWriter));
        statMain->SetText(4, QString());
        SetImage(btnOpenSaveLogFile, 8);
        btnOpenSaveLogFile->setToolTip("保存数据");
        AddEvent(QString("记录已停止 recording stopped (%1), packing into %2").arg(summary, archive));
        ShowNotice("录制停止 stopped: " + archive);
        ShowRecordingIndicator();
        return;
    }
    SaveDialogFilter = kLogFilter;
    const QString chosen = Prompts.SaveFileName(this, SaveDialogFilter, QFileInfo(LaserPath).absolutePath());
    if (!chosen.isEmpty()) {
        const QString archive = QString::fromStdString(ChangeFileExt(chosen.toStdString(), ".Zip"));
        TRecordingClaim claim; // one recorder per name, its lock taken before the name is checked
        // Going on with an earlier recording is allowed only for the reserved name. The name and
        // its flag are cleared below, so a later choice of the same file is not taken for a
        // resumption.
        const bool resume = chosen == ReservedName && ResumeReserved;
        // The lock already held for the reserved name goes into the claim, so that the claim
        // starts with it.
        if (chosen == ReservedName) claim.Lock = std::move(ReservedLock);
        ReservedName.clear();
        ResumeReserved = false;
        if (!ClaimRecording(chosen.toStdString(), kLogSegmentSize, claim)) {
            RecordingRefusal = QString::fromStdString(claim.Reason);
            // A refused lock is answered with a box alone; other reasons go to the status panel
            // and the events list. Either way no recorder is made.
            if (claim.LockRefused) {
                Prompts.ShowMessage(this, RecordingRefusal);
                return;
            }
            statMain->SetText(4, QString("Create Save LogFile Failed！ ") + RecordingRefusal);
            AddEvent("无法记录 cannot record into " + archive + ": " + RecordingRefusal);
            ShowRecordingIndicator();
            return;
        }
        if (!claim.Earlier.empty() && !resume) { // never over an earlier recording: its archives or loose segments
            RecordingRefusal = QString::fromStdString(EarlierRecordingText(claim.Earlier));
            Prompts.ShowMessage(this, QString::fromStdString(claim.Earlier.front()) + " 已经存在！");
            return;
        }
        RecordingRefusal.clear();
        LogWriter = std::make_unique<TLogFile>(chosen.toStdString(), kLogBufferSize, kLogSegmentSize, kLogArchiveCount);
        // The recorder takes over the lock, which would otherwise end with the claim at the close
        // of this block.
        LogWriter->HoldLock(std::move(claim.Lock));
        if (resume && !claim.Earlier.empty()) {
            const TResumePoint point = FindResumePoint(chosen.toStdString(), kLogArchiveCount);
            // Set before any bytes are written, so that numbering goes on after the earlier
            // segments. A resumption that finds no earlier pieces begins like a new recording.
            LogWriter->ContinueAt(point.Archive, point.Segment);
            AddEvent(QString("继续记录 going on with %1 after %2 earlier segments").arg(chosen).arg(point.EarlierPieces));
        }
        statMain->SetText(4, archive);
    }
    // A running recording has returned above, so a recorder found here was just made. After a
    // cancelled dialog there is none and only the indicator is refreshed.
    if (LogWriter) {
        SetImage(btnOpenSaveLogFile, 31);
        btnOpenSaveLogFile->setToolTip("关闭日志文件");
        RecordingStartMs = TickCounter();
        Publishing.Recording(LogWriter.get());
        AddEvent("开始记录 recording into " + QString::fromStdString(LogWriter->GetArchivePath()));
    }
    ShowRecordingIndicator();
}

void TfrmQMX::mniDecodeClick() {
    TfrmDecode form(this, Prompts);
    Prompts.RunModal(form);
}

// Publishing to a broker

void TfrmQMX::mniPublishClick() {
    QString url = Publishing.Url;
    if (!Prompts.InputBox(this, "MQTT发布", "发布地址 mqtt://主机[:端口]/前缀（空白：不发布）：", url)) return;
    QString error;
    // A bad address is refused before anything changes, so publishing under the old one goes on
    // undisturbed.
    if (!TWindowPublishing::CheckUrl(url, error)) {
        Prompts.ShowMessage(this, error);
        return;
    }
    if (url.trimmed() == Publishing.Url) return;
    // The old connection is stopped before the address is replaced, and publishing starts again
    // only after the new one has been saved. With no port open, the address is merely kept.
    if (ComPort) Publishing.Stop(ComPort.get(), LogWriter.get());
    Publishing.Url = url.trimmed();
    SaveSettings();
    if (ComPort) StartPublishing();
}

// Needs an open port, whose path and baud rate are passed on. A failed start leaves the port and a
// recording running.
void TfrmQMX::StartPublishing() {
    QString error;
    // The port is open and data may flow: the reason goes to the message line, not a box.
    if (!Publishing.Start(ComPort->DevicePath(), BaudRate, error)) SetMessageText("MQTT: " + error);
}

void TfrmQMX::WatchPublishing() {
    QString trouble;
    QStringList news;
    Publishing.Tick(*ComPort, LogWriter.get(), trouble, news);
    // Set on every tick, so the panel empties by itself once the trouble is over.
    statMain->SetText(10, trouble);
    for (const QString& n : news)
        AddEvent("MQTT: " + n);
    // Written after the tick's own text, so that trouble stays in view as long as it lasts; the
    // device's own reconnecting text comes first.
    if (ComPort->LinkState() == TLinkState::Reconnecting) return;
    // Trouble goes before news. Of several news only the last fits in the message line; the events
    // list has got them all above.
    if (!trouble.isEmpty())
        SetMessageText(trouble);
    else if (!news.isEmpty())
        SetMessageText("MQTT: " + news.last());
}
