/*
 * Ties the window's settings and its current recording to one TPortPublishing. Start builds the
 * options from the URL, the credentials file and the last Detection; Tick then drives the
 * publishing and turns the client's state, events and losses into texts, until Stop finishes it.
 * RecordingLog links Start and Recording, so the recording's times are used whichever of the two
 * begins first.
 */
#include "app/WindowPublishing.h"

bool TWindowPublishing::CheckUrl(const QString& Url, QString& Error) {
    if (Url.trimmed().isEmpty()) return true;
    TPublishOptions options;
    options.Url = Url.trimmed().toStdString();
    std::string error;
    if (TPortPublishing::Check(options, error)) return true;
    Error = QString::fromStdString(error);
    return false;
}

bool TWindowPublishing::Start(const std::string& Device, int Baud, QString& Error) {
    // A blank URL and publishing already under way both count as success; in the second case the
    // running publisher keeps the options it was started with.
    if (Url.trimmed().isEmpty() || Publishing.Active()) return true;
    TPublishOptions options;
    options.Url = Url.trimmed().toStdString();
    options.AuthFile = AuthFile.toStdString();
    options.Vehicles = DetectVehicles;
    options.Beams = DetectBeams;
    std::string error;
    if (Publishing.Start(options, Device, Baud, error)) {
        // A recording begun earlier must be handed over here, because Recording returns early when
        // told of the same log again.
        if (RecordingLog) Publishing.TimeByRecording(*RecordingLog);
        return true;
    }
    Error = QString::fromStdString(error);
    return false;
}

void TWindowPublishing::Recording(TLogFile* Log) {
    if (Log == RecordingLog) return;
    // The old log is still used here, so the caller must report the change before destroying it.
    if (RecordingLog) Publishing.RecordingEnded(*RecordingLog);
    RecordingLog = Log;
    if (RecordingLog) Publishing.TimeByRecording(*RecordingLog);
}

void TWindowPublishing::Detection(const TVehicleSettings& Vehicles, const TBeamSettings& Beams) {
    DetectVehicles = Vehicles;
    DetectBeams = Beams;
}

void TWindowPublishing::Stop(const TSerialPort* Port, const TLogFile* Log) {
    Publishing.Finish(Port, Log, 1000);
}

void TWindowPublishing::Tick(const TSerialPort& Port, const TLogFile* Log, QString& Trouble, QStringList& News) {
    // Cleared before the Active check, so trouble from publishing that has ended does not linger.
    // News is only appended to.
    Trouble.clear();
    if (!Publishing.Active()) return;
    Publishing.Tick(Port, Log);
    TMqttPublisher& client = *Publishing.Client();
    for (const std::string& event : client.TakeEvents())
        News << QString::fromStdString(event);
    const std::string state = client.StateText();
    // Splits at the first ": " and skips both characters, so a reason that itself holds ": " stays
    // whole.
    const size_t colon = state.find(": ");
    const QString reason = colon == std::string::npos ? QString() : QString::fromStdString(state.substr(colon + 2));
    Trouble = TroubleText(client.State(), reason, client.Losses());
}

QString TWindowPublishing::TroubleText(TBrokerState State, const QString& Reason, const TPublishLosses& Lost) {
    QString text;
    if (State == TBrokerState::Away) text = "MQTT 断开，重连中：" + Reason;
    if (State == TBrokerState::Refused) text = "MQTT 被拒绝：" + Reason;
    QStringList lost;
    if (Lost.Records > 0) lost << QString("记录 %1 条").arg(Lost.Records);
    if (Lost.Vehicles > 0) lost << QString("车辆 %1 条").arg(Lost.Vehicles);
    if (Lost.Status > 0) lost << QString("状态 %1 条").arg(Lost.Status);
    if (lost.isEmpty()) return text;
    // Away for the reason "timeout" with 3 records lost gives "MQTT 断开，重连中：timeout；未发出：记录 3 条";
    // losses without broker trouble start with plain "MQTT".
    return (text.isEmpty() ? QString("MQTT") : text) + "；未发出：" + lost.join("、");
}
