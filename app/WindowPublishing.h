#pragma once
// Publishing from the window: the broker URL and credentials file of the settings, started for
// the open port and stopped with it, and the message-line texts for its trouble (the broker away
// or refusing, messages not published) and its news.

#include "publish/PortPublishing.h"

#include <QString>
#include <QStringList>

class TWindowPublishing {
public:
    QString Url;      // settings key "PublishUrl"; empty: nothing is published
    QString AuthFile; // settings key "PublishAuth"; empty: the environment's credentials

    // A URL the operator typed: empty, or one that can be published to. False with Error.
    static bool CheckUrl(const QString& Url, QString& Error);
    // Starts publishing for the open port when a URL is set; false with Error when it cannot begin.
    bool Start(const std::string& Device, int Baud, QString& Error);
    // How the vehicles published are found (the beam pair); taken at the next Start.
    void Detection(const TVehicleSettings& Vehicles, const TBeamSettings& Beams);
    // Queues an over-height alarm for PREFIX/alarms at once, while publishing.
    void Alarm(const TOverheightAlarm& Raised) { Publishing.Alarm(Raised); }
    // The port closes: the last records and the "closed" status go out (within a second).
    void Stop(const TSerialPort* Port, const TLogFile* Log);
    void Received(const uint8_t* Data, int Count) { Publishing.Received(Data, Count); }
    // The recording being written (null: none, told before it is let go): while there is one, the
    // records published carry the times it gives them, as the same records read back from it.
    void Recording(TLogFile* Log);
    // For each tick: Trouble (empty while all is well) and the news since the last tick.
    void Tick(const TSerialPort& Port, const TLogFile* Log, QString& Trouble, QStringList& News);
    // What the message line keeps showing about publishing: the broker away (Reason) or refusing,
    // and every kind of message not published; empty while connected without losses.
    static QString TroubleText(TBrokerState State, const QString& Reason, const TPublishLosses& Lost);

private:
    TPortPublishing Publishing;
    TLogFile* RecordingLog = nullptr;
    TVehicleSettings DetectVehicles;
    TBeamSettings DetectBeams;
};
