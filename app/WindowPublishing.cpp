#include "app/WindowPublishing.h"

namespace {

QString StateText(TBrokerState State) {
    switch (State) {
    case TBrokerState::Connected: return "MQTT 已连接";
    case TBrokerState::Away: return "MQTT 断开，重连中";
    case TBrokerState::Refused: return "MQTT 被拒绝";
    default: return "MQTT 连接中";
    }
}

} // namespace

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
    if (Url.trimmed().isEmpty() || Publishing.Active()) return true;
    TPublishOptions options;
    options.Url = Url.trimmed().toStdString();
    options.AuthFile = AuthFile.toStdString();
    std::string error;
    if (Publishing.Start(options, Device, Baud, error)) return true;
    Error = QString::fromStdString(error);
    return false;
}

void TWindowPublishing::Stop(const TSerialPort* Port, const TLogFile* Log) {
    Publishing.Finish(Port, Log, 1000);
}

void TWindowPublishing::Tick(const TSerialPort& Port, const TLogFile* Log, QString& Panel, QStringList& News) {
    if (!Publishing.Active()) {
        Panel = QString();
        return;
    }
    Publishing.Tick(Port, Log);
    TMqttPublisher& client = *Publishing.Client();
    for (const std::string& event : client.TakeEvents())
        News << QString::fromStdString(event);
    Panel = PanelText(true, client.State(), client.Losses());
}

QString TWindowPublishing::PanelText(bool Active, TBrokerState State, const TPublishLosses& Lost) {
    if (!Active) return QString();
    QString text = StateText(State);
    QStringList lost;
    if (Lost.Records > 0) lost << QString("记录 %1 条").arg(Lost.Records);
    if (Lost.Vehicles > 0) lost << QString("车辆 %1 条").arg(Lost.Vehicles);
    if (Lost.Status > 0) lost << QString("状态 %1 条").arg(Lost.Status);
    if (!lost.isEmpty()) text += "，未发出：" + lost.join("、");
    return text;
}
