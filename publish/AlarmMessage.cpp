/*
 * Builds the compact JSON text of one over-height alarm, with null standing for a time or laser
 * that cannot be given.
 */
#include "publish/AlarmMessage.h"

#include "files/time/TimeIndex.h"
#include "publish/StatusMessage.h"
#include "vehicles/OverheightWatch.h"

#include <QJsonDocument>
#include <QJsonObject>

std::string OverheightAlarmJson(const TOverheightAlarm& Alarm, const std::string& Device) {
    QJsonObject o;
    o["v"] = kPayloadVersion;
    o["alarm"] = "overheight";
    o["device"] = QString::fromStdString(Device);
    char text[32];
    const char* end = FormatUtcTime(Alarm.FirstOverMs, text);
    // The formatter returns the end of what it wrote, so an end equal to the start means no text
    // and becomes null.
    o["time"] = end == text ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromLatin1(text, end - text));
    o["laser"] = Alarm.Laser < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(Alarm.Laser); // null: every reading
    o["height"] = Alarm.HeightCm;
    o["limit"] = Alarm.LimitCm;
    o["road"] = Alarm.RoadCm;
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
