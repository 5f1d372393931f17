#pragma once
// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the event loop: the handler only writes
// the signal's number to a socket pair (all a signal handler may safely do); a socket notifier
// reads it on the GUI thread, where the program can end in order.

#include <QObject>
#include <initializer_list>

class QSocketNotifier;

class TQuitSignals : public QObject {
    Q_OBJECT
public:
    // One instance per program; it catches Signals from its construction on.
    explicit TQuitSignals(std::initializer_list<int> Signals, QObject* Parent = nullptr);
    ~TQuitSignals() override;

signals:
    void Received(int Signal);

private:
    QSocketNotifier* Notifier = nullptr;
};
