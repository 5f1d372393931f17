// The main window's states: the badge, the recording indicator, the events list, warnings
// without boxes, and the port of an unattended start that is waited for until it opens.

#include "app/QMXDlg.h"

#include "app/EventsDlg.h"
#include "app/StatusPanels.h"
#include "common/UserPrompts.h"
#include "serial/ConnectionWatch.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>

namespace {
constexpr int kNoDisplayOpenEventMask = EV_CTS | EV_RXCHAR;
constexpr uint32_t kSendBufferSize = 65536;
} // namespace

void TfrmQMX::Warn(const QString& Text) {
    // simplified() turns line breaks and runs of spaces into single spaces, so one warning stays
    // one row in the events list and fits the status bar.
    const QString line = Text.simplified(); // the port's warnings come in several lines
    AddEvent(line);
    SetMessageText(line);
    statMain->SetText(3, line);
}

void TfrmQMX::AddEvent(const QString& Text) {
    Events.Add(Text);
    // A hidden list is not refreshed here; ShowEvents refreshes it before showing it, so nothing
    // is missed.
    if (frmEvents && frmEvents->isVisible()) frmEvents->Refresh();
    if (OnEvent) OnEvent(Text);
}

void TfrmQMX::ShowEvents() {
    // Created on first use and kept, so later calls bring back the same window.
    if (!frmEvents) frmEvents = new TfrmEvents(this, Events);
    frmEvents->Refresh();
    frmEvents->show();
    frmEvents->raise();
}

QString TfrmQMX::PortName(uint8_t Port) const {
    return QString("COM%1 (%2)").arg(Port).arg(Ports.DevicePath(Port));
}

// The badge says what the graph shows and whether its source is there; the indicator says that
// a recording runs, for how long and how much.
void TfrmQMX::ShowStates() {
    TBadgeInputs in;
    in.ShowingFile = ShowingFile;
    // A port still waited for counts as open and also as away, so the badge gets the same inputs
    // for it as for a port that is reconnecting.
    in.PortOpen = ComPort != nullptr || Waiting.has_value();
    in.Away = Waiting.has_value() || (ComPort && ComPort->LinkState() == TLinkState::Reconnecting);
    in.DisplayOn = Cycle.DisplayOn;
    double away = 0;
    if (Waiting) {
        // While waiting, the time away runs from when the waiting began; for a port that was open
        // and lost its link it is the length of the latest outage.
        away = std::chrono::duration<double>(std::chrono::system_clock::now() - Waiting->Since).count();
    } else if (in.Away) {
        const std::vector<TOutage> outages = ComPort->Outages();
        if (!outages.empty()) away = outages.back().Seconds();
    }
    const TBadge badge = BadgeOf(in);
    const QString text = BadgeText(badge, away);
    // The style is set only when the badge changes, as this can run often. The empty style sheet
    // covers the first call, when the badge may already equal the initial ShownBadge and would
    // otherwise stay unstyled.
    if (badge != ShownBadge || LabelViewState->styleSheet().isEmpty()) LabelViewState->setStyleSheet(BadgeStyle(badge));
    if (text != ShownBadgeText) LabelViewState->setText(text);
    ShownBadge = badge;
    ShownBadgeText = text;
    ShowRecordingIndicator();
}

void TfrmQMX::ShowRecordingIndicator() {
    RecordingShown->setVisible(LogWriter != nullptr);
    if (!LogWriter) return;
    const QString archive = QString::fromStdString(LogWriter->GetArchivePath());
    // The reason shown is what follows the last ": " of the error, so "a.zip: write: disk full"
    // gives "disk full".
    const bool losing = LogWriter->LosingNow();
    // The reason without the file's name, which the tool tip and the events list give.
    const QString reason = losing ? QString::fromStdString(LogWriter->LastError()).section(": ", -1) : QString();
    LabelRecording->setText(RecordingIndicatorText(static_cast<int32_t>(TickCounter() - RecordingStartMs),
                                                   LogWriter->AcceptedBytes(), archive, LogWriter->LostBytes(), reason));
    const QString style = RecordingIndicatorStyle(losing);
    if (LabelRecording->styleSheet() != style) LabelRecording->setStyleSheet(style);
    LabelRecording->setToolTip(losing ? archive + "\n" + QString::fromStdString(LogWriter->LastError()) : archive);
}

bool TfrmQMX::OpenPort(uint8_t Port, int Baud, QString& Reason) {
    // ComPort is set only for the attempt and emptied again on failure, so after this call a
    // non-null ComPort means that the port opened. The rest of the window relies on that test.
    ComPort = std::make_unique<TSerialPort>();
    if (!ComPort->OpenComm(this, Port, Baud, 'N', 8, 1, kNoDisplayOpenEventMask, kSendBufferSize)) {
        Reason = QString::fromStdString(ComPort->OpenError());
        ComPort.reset();
        return false;
    }
    // The reconnect choice is handed over before the worker starts, so the worker has it from its
    // first moment.
    ComPort->SetReconnect(ReconnectOn);
    ComPort->StartWorker();
    Ports.Confirm(Port); // a typed path keeps its number only now that it opened
    Watch.Reset(*ComPort);
    Cycle.RecvBase = ComPort->RxTotalAtConnect();
    statMain->SetText(3, QString());
    LastReopenError.clear();
    PortNumber = Port;
    BaudRate = Baud;
    DisconnectAction->setEnabled(true);
    ConnectAction->setEnabled(false);
    btnSetPage->setEnabled(BaudRate != kSetPageBlockedBaud);
    Alarms->Configure(Alarms->Settings(), Baud); // the line's record pace
    StartPublishing();
    return true;
}

void TfrmQMX::WaitForPort(uint8_t Port, int Baud, const QString& Reason) {
    // The first retry comes one kRetryMs from now, since the caller brings the reason of an
    // attempt that has already failed.
    Waiting = TWaitingPort{Port, Baud, Reason, std::chrono::system_clock::now(), TickCounter() + kRetryMs};
    PortNumber = Port;
    BaudRate = Baud;
    DisconnectAction->setEnabled(true); // the operator can give up waiting
    ConnectAction->setEnabled(false);
    AddEvent(QString("无法打开 %1 cannot be opened (%2): trying again every second").arg(PortName(Port), Reason));
    SetMessageText(QString("waiting for %1: %2").arg(PortName(Port), Reason));
}

// Waiting must hold a port when this is called: it is read without a test. Calls before the next
// try is due return at once, so it can be called on every tick.
void TfrmQMX::TryWaitingPort() {
    const uint32_t now = TickCounter();
    // The signed difference stays right when the 32-bit tick counter wraps: with now at 0xFFFFFFF0
    // and the next try at 0x00000010 it is -32, so the try is not due yet, although now is the
    // larger number.
    if (static_cast<int32_t>(now - Waiting->NextTryMs) < 0) return;
    Waiting->NextTryMs = now + kRetryMs;
    // A copy, because Waiting is emptied on success while the port and baud are still needed for
    // the messages, and because the old reason is compared with the new one below.
    const TWaitingPort waited = *Waiting;
    QString reason;
    if (OpenPort(waited.Port, waited.Baud, reason)) {
        // Emptied before the callback, which then finds the port open and nothing waited for.
        Waiting.reset();
        AddEvent(QString("已打开 %1 open at %2 baud").arg(PortName(waited.Port)).arg(waited.Baud));
        SetMessageText(PortName(waited.Port) + " open");
        UpdatePortButtons();
        if (OnStartPortOpened) OnStartPortOpened();
        return;
    }
    // Only a changed reason becomes an event; otherwise a port that stays absent would add the
    // same row at every retry.
    if (reason != waited.Reason) {
        Waiting->Reason = reason;
        AddEvent(QString("仍无法打开 %1 still cannot be opened: %2").arg(PortName(waited.Port), reason));
    }
    const double away = std::chrono::duration<double>(std::chrono::system_clock::now() - waited.Since).count();
    SetMessageText(QString("waiting for %1: %2").arg(PortName(waited.Port), reason));
    statMain->SetText(3, QString("away %1").arg(QString::fromStdString(DurationText(away))));
}
