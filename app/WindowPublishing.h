#pragma once
// Publishing from the window: the broker URL and credentials file of the settings, started for
// the open port and stopped with it, and the texts that show its state and losses (a status
// panel) and its news (the message line).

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
    // The port closes: the last records and the "closed" status go out (within a second).
    void Stop(const TSerialPort* Port, const TLogFile* Log);
    void Received(const uint8_t* Data, int Count) { Publishing.Received(Data, Count); }
    // For each tick: the panel's text and the news since the last tick.
    void Tick(const TSerialPort& Port, const TLogFile* Log, QString& Panel, QStringList& News);
    // The panel's text for a state and losses; empty when nothing is published.
    static QString PanelText(bool Active, TBrokerState State, const TPublishLosses& Lost);

private:
    TPortPublishing Publishing;
};
