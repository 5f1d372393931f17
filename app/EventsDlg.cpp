/*
 * Shows the event log as read-only text in a window that does not block others. It holds a
 * reference to the log, which must outlive it, and the text changes only when Refresh is called.
 */
#include "app/EventsDlg.h"

#include "app/EventLog.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

TfrmEvents::TfrmEvents(QWidget* Parent, const TEventLog& EventLog) : QDialog(Parent), Log(EventLog) {
    setWindowTitle("事件 Events");
    setModal(false);
    resize(640, 320);
    auto* column = new QVBoxLayout(this);
    mmoEvents = new QPlainTextEdit;
    mmoEvents->setReadOnly(true);
    mmoEvents->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    column->addWidget(mmoEvents);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    column->addWidget(buttons);
}

void TfrmEvents::Refresh() {
    mmoEvents->setPlainText(Log.Text());
    // Replacing the text resets the scroll position, so the newest events are brought into view.
    mmoEvents->verticalScrollBar()->setValue(mmoEvents->verticalScrollBar()->maximum());
}
