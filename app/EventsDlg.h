#pragma once
// The events list: what happened to the device and the recordings, with clock times. A window
// of its own that never waits for the operator; it follows the log while it is open.

#include <QDialog>

class QPlainTextEdit;
class TEventLog;

class TfrmEvents : public QDialog {
public:
    TfrmEvents(QWidget* Parent, const TEventLog& Log);
    // Shows the log as it is now, the newest event in view.
    void Refresh();

    QPlainTextEdit* mmoEvents;

private:
    const TEventLog& Log;
};
