#pragma once
// The events the operator may look back on: the device lost, back, failing to reopen, commands
// refused, recordings started and saved. Each with its clock time; the oldest go once the list is
// full, and how many went is counted.

#include <QString>
#include <chrono>
#include <deque>

struct TEvent {
    std::chrono::system_clock::time_point When;
    QString Text;
};

class TEventLog {
public:
    static constexpr size_t kMaxEvents = 1000;

    void Add(const QString& Text, std::chrono::system_clock::time_point When = std::chrono::system_clock::now());
    const std::deque<TEvent>& Events() const { return List; }
    // Events that no longer fit and were let go.
    long long Dropped() const { return DroppedCount; }
    // "14:02:11  text" (local time), one event a line, oldest first.
    QString Text() const;

private:
    std::deque<TEvent> List;
    long long DroppedCount = 0;
};

// "14:02:11  text" (local time).
QString EventLine(const TEvent& Event);
