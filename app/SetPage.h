#pragma once
// The set-up page's handlers: the command buttons format a "#" line and hand it to the port, the
// free-text line is sent as typed, and the sensor's answers fill the memo and the page's controls.

#include "app/AcquisitionCycle.h"
#include "app/DeviceReplies.h"
#include "serial/SerialPort.h"

#include <cstdint>
#include <memory>

class QWidget;
class TMainControls;
class TUserPrompts;
struct TDeviceCommand;

class TSetPage : private TReplyDisplay {
public:
    // Port and PortNumber are the window's: the port may be open or not.
    TSetPage(QWidget& Window, TMainControls& Controls, TAcquisitionCycle& Cycle, TUserPrompts& Prompts,
             const std::unique_ptr<TSerialPort>& Port, const uint8_t& PortNumber);

    // Connects the page's command buttons.
    void Connect();
    // Bytes received while the page is shown: the sensor's answers.
    void ReplyBytes(const uint8_t* Data, int Count) { Replies.ProcessReplyBytes(Data, Count, *this); }
    void ClearMemo() override;
    // The command buttons: each sends its command with the values of the page's controls.
    void Read();
    void Save();
    void SendBaud();
    void SendAverage();
    void SendDistanceRange();
    void SendPulseTime();
    void SendTriggerRange();
    void SendOutputModes();
    void SendFreeText();

private:
    void SendSetCommand(const TDeviceCommand& Command);
    // False, with a line in the memo saying why, when no command can go out now.
    bool PortReadyForCommand();
    // TReplyDisplay
    int MemoLineCount() const override { return MemoLines; }
    void AppendMemoLine(const QString& Line) override;
    uint8_t CurrentOutputType() const override { return Cycle.OutputType; }
    void ApplyReport(const TReplyReport& Report) override;

    QWidget& Window;
    TMainControls& Controls;
    TAcquisitionCycle& Cycle;
    TUserPrompts& Prompts;
    const std::unique_ptr<TSerialPort>& Port;
    const uint8_t& PortNumber;
    TReplyAssembler Replies;
    int MemoLines = 0;
};
