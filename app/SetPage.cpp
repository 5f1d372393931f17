/*
 * Turns clicks on the set-up page into commands for the sensor and puts the sensor's answers back
 * into the page. A button's handler reads the controls and has a command built, and SendSetCommand
 * checks the port and the command before any bytes go out. In the other direction, received bytes
 * pass through the reply assembler, which calls back into ClearMemo, AppendMemoLine and
 * ApplyReport. The memo is shared by both directions: it takes the answers as well as the notices
 * that a command could not be sent.
 */
#include "app/SetPage.h"

#include "app/DeviceCommands.h"
#include "app/MainControls.h"
#include "common/UserPrompts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

// Port and PortNumber are kept as references, so the page sees each later opening, closing or
// change of port by the window. Everything passed in must outlive the page.
TSetPage::TSetPage(QWidget& Window, TMainControls& Controls, TAcquisitionCycle& Cycle, TUserPrompts& Prompts,
                   const std::unique_ptr<TSerialPort>& Port, const uint8_t& PortNumber)
    : Window(Window), Controls(Controls), Cycle(Cycle), Prompts(Prompts), Port(Port), PortNumber(PortNumber) {}

void TSetPage::Connect() {
    const TMainControls& c = Controls;
    auto clicked = [this](QAbstractButton* Button, auto Handler) {
        // The window is the context object, so the connections end with it. The handlers capture
        // this page, which must therefore exist as long as a click can arrive.
        QObject::connect(Button, &QAbstractButton::clicked, &Window, Handler);
    };
    clicked(c.btnRead, [this] { Read(); });
    clicked(c.btnSaveSet, [this] { Save(); });
    clicked(c.btnBand, [this] { SendBaud(); });
    clicked(c.btnAverage, [this] { SendAverage(); });
    clicked(c.btnMinMax, [this] { SendDistanceRange(); });
    clicked(c.btnTrigTime, [this] { SendPulseTime(); });
    clicked(c.btnTrigDistance, [this] { SendTriggerRange(); });
    clicked(c.btnTrigType, [this] { SendOutputModes(); });
    clicked(c.btnSendLazser, [this] { SendFreeText(); });
}

bool TSetPage::PortReadyForCommand() {
    if (!Port) {
        AppendMemoLine(kPortNotOpenNotice);
        return false;
    }
    // An open port can have lost its device and be reconnecting; the command is then dropped with
    // a notice, not queued for later.
    if (!Port->IsConnected()) {
        AppendMemoLine(QString("COM%1 设备已断开，正在重新连接：命令未发送").arg(PortNumber));
        return false;
    }
    return true;
}

// The port is checked before the command, so without a port a wrong entry brings only the memo
// notice and no message box.
void TSetPage::SendSetCommand(const TDeviceCommand& Command) {
    if (!PortReadyForCommand()) return;
    if (!Command.Ok) {
        Prompts.ShowMessage(&Window, Command.Message);
        if (Command.FocusTrigTime) Controls.edtTrigTime->setFocus();
        return;
    }
    Controls.EditSendLaser->setText(Command.Line); // the operator can send it again as it stands
    // Held in a local so that the pointer passed to SendBytes stays valid during the call.
    const QByteArray bytes = Command.Bytes();
    Port->SendBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(bytes.size()));
}

void TSetPage::Read() {
    SendSetCommand(ReadSettingsCommand());
}
void TSetPage::Save() {
    SendSetCommand(SaveSettingsCommand());
}
void TSetPage::SendBaud() {
    SendSetCommand(BaudCommand(Controls.cbbBand->currentIndex(), Controls.cbbBand->currentText()));
}
void TSetPage::SendAverage() {
    SendSetCommand(AverageCommand(Controls.edtAverage->text()));
}
void TSetPage::SendDistanceRange() {
    SendSetCommand(DistanceRangeCommand(Controls.edtMin->text(), Controls.edtMax->text()));
}
void TSetPage::SendPulseTime() {
    SendSetCommand(PulseTimeCommand(Controls.edtTrigTime->text()));
}
void TSetPage::SendTriggerRange() {
    SendSetCommand(TriggerRangeCommand(Controls.edtTrigStart->text(), Controls.edtTrigEnd->text()));
}
void TSetPage::SendOutputModes() {
    SendSetCommand(OutputModesCommand(Controls.cbbDO1->currentIndex(), Controls.cbbDO2->currentIndex()));
}

void TSetPage::SendFreeText() {
    // With no port at all the free-text line does nothing, without a notice; a port that lost its
    // device still gets one from the check below.
    if (!Port) return;
    if (!PortReadyForCommand()) return;
    const QByteArray bytes = FreeTextCommand(Controls.EditSendLaser->text());
    if (bytes.isEmpty()) return;
    Port->SendBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(bytes.size()));
}

void TSetPage::ClearMemo() {
    Controls.mmoLog->clear();
    // MemoLineCount answers from this counter and not from the widget, so it must change together
    // with the memo's text. Notices from PortReadyForCommand count too, as they also go through
    // AppendMemoLine.
    MemoLines = 0;
}

void TSetPage::AppendMemoLine(const QString& Line) {
    Controls.mmoLog->appendPlainText(Line);
    ++MemoLines;
}

void TSetPage::ApplyReport(const TReplyReport& Report) {
    const QString a = QString::number(Report.A), b = QString::number(Report.B);
    switch (Report.Key) {
    case TReportKey::Baud:
        // findText gives -1 for a rate that the list lacks; the selection then stays as it was.
        if (const int item = Controls.cbbBand->findText(a); item >= 0) Controls.cbbBand->setCurrentIndex(item);
        break;
    case TReportKey::Average:
        Controls.edtAverage->setText(a);
        break;
    case TReportKey::OutputType:
        // No control shows this value: it goes to the acquisition cycle, from where
        // CurrentOutputType hands it back to the reply handling.
        Cycle.OutputType = static_cast<uint8_t>(Report.A);
        break;
    case TReportKey::PulseTime:
        Controls.edtTrigTime->setText(a);
        break;
    case TReportKey::Distances:
        Controls.edtMin->setText(a);
        Controls.edtMax->setText(b);
        break;
    case TReportKey::TriggerRange:
        Controls.edtTrigStart->setText(a);
        Controls.edtTrigEnd->setText(b);
        break;
    case TReportKey::OutputModes:
        // Both modes must fit or neither list changes: A = 2 with B = 5 leaves both as they were.
        if (Report.A <= 3 && Report.B <= 3) {
            Controls.cbbDO1->setCurrentIndex(static_cast<int>(Report.A));
            Controls.cbbDO2->setCurrentIndex(static_cast<int>(Report.B));
        }
        break;
    case TReportKey::Range:
    case TReportKey::None:
        break;
    }
}
