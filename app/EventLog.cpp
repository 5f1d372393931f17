/*
 * Keeps a bounded list of timed events and renders it as text, headed by the number dropped, if
 * any.
 */
#include "app/EventLog.h"

#include "serial/ConnectionWatch.h"

void TEventLog::Add(const QString& Text, std::chrono::system_clock::time_point When) {
    List.push_back({When, Text});
    // Tested after the append, so one removal is enough to restore the limit.
    if (List.size() > kMaxEvents) {
        List.pop_front();
        ++DroppedCount;
    }
}

QString TEventLog::Text() const {
    QString text;
    if (DroppedCount > 0) text += QString("(%1 earlier events no longer kept)\n").arg(DroppedCount);
    for (const TEvent& e : List)
        text += EventLine(e) + '\n';
    return text;
}

QString EventLine(const TEvent& Event) {
    return QString::fromStdString(ClockText(Event.When)) + "  " + Event.Text;
}
