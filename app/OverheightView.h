#pragma once
// The over-height alarm in the window. The port's bytes are looked at as soon as they arrive (every
// 20 ms, ahead of the window's slower tick, which then takes them from here in the same order),
// through the monitor qmxtool capture uses. An alarm raises a red banner with the time of its first
// reading over the limit and the height, which stays until the operator acknowledges it (no box is
// opened: nothing stands between the operator and the stop), and is told to the window for its
// events list and publishing.

#include "vehicles/OverheightMonitor.h"

#include <QFrame>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QWidget;
class TSerialPort;

// "OVER-HEIGHT 2026-12-16 10:44:46.013: a vehicle 452 cm above the road (limit 400 cm), laser 0"
// for the events list, the time local.
QString OverheightEventText(const TOverheightAlarm& Alarm);

class TOverheightBanner : public QFrame {
public:
    explicit TOverheightBanner(QWidget* Parent);
    // Shows the alarm; a later one while shown replaces it, with the count of those not acknowledged.
    void Raise(const TOverheightAlarm& Alarm);
    void Acknowledge();
    int Unacknowledged() const { return Raised; }

    QLabel* Text;
    QPushButton* AcknowledgeButton;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void FitHeight();
    int Raised = 0;
};

class TOverheightView {
public:
    // The banner goes at the top of Column; Port gives the open port (null when none).
    TOverheightView(QWidget& Window, QBoxLayout& Column, std::function<TSerialPort*()> Port);
    ~TOverheightView();

    // The limit (0: off) and laser; the line's record pace from the baud rate. Starts anew.
    void Configure(const TOverheightSettings& Settings, int Baud);
    const TOverheightSettings& Settings() const { return Watch; }
    // Takes what the port has received so far and looks at it (the 20 ms timer calls it).
    void Look();
    // The window's fetch for its tick: the bytes looked at ahead first, in order, then the port's.
    int Fetch(TSerialPort& Port, uint8_t* Dest, int MaxCount);
    // Bytes looked at that the tick has not taken yet.
    bool HasAhead() const { return AheadFirst < Ahead.size(); }
    // The stream was interrupted (the device went away): what follows is not joined to it.
    void Break();
    // The port closed: what was looked at ahead and not taken goes, and the stream ends.
    void Reset();

    // Each alarm as it is raised (the banner is up already).
    std::function<void(const TOverheightAlarm&)> OnAlarm;
    TOverheightBanner* Banner;

private:
    void Received(const uint8_t* Data, int Count);

    std::function<TSerialPort*()> Port;
    TOverheightSettings Watch;
    int Baud = 115200;
    std::unique_ptr<TOverheightMonitor> Monitor;
    std::vector<uint8_t> Ahead; // looked at, not yet taken by the tick
    size_t AheadFirst = 0;
    std::vector<uint8_t> Block;
    QTimer* Timer;
};
