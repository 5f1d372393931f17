/*
 * Shows a label, a progress bar and, in the window title, the time since the dialog was shown. A
 * 100 ms timer refreshes the title while events are processed; ShowProgress does so too, for a
 * caller that keeps the thread busy. Closing or hiding stops the timer.
 */
#include "files/progressDlg.h"

#include "common/TickCount.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

TfrmFileProcess::TfrmFileProcess(QWidget* Owner, std::function<uint32_t()> Ticks)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      TickCounter(Ticks ? std::move(Ticks) : TickCount32) {
    setWindowTitle("正在加载文件，请耐心等待...");
    setFixedSize(576, 88);
    Label1 = new QLabel("Label1", this);
    Label1->setGeometry(48, 18, 520, 24);
    Label1->setStyleSheet("QLabel { font-size: 16px; }");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setGeometry(0, 88 - 32, 576, 32);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    FormCreate();
}

void TfrmFileProcess::FormCreate() {
    // Taken after the title is set and kept apart, since adding the time to the title on display
    // would lengthen it with each tick.
    BaseCaption = windowTitle();
    Timer1->start();
}

void TfrmFileProcess::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    FormShow();
}

void TfrmFileProcess::FormShow() {
    // Needed when the dialog is shown again, as hiding it stopped the timer.
    Timer1->start();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) >> 1, (area.height() - height()) >> 1);
    }
    StartTick = TickCounter();
}

void TfrmFileProcess::closeEvent(QCloseEvent* Event) {
    FormClose();
    QDialog::closeEvent(Event);
}

void TfrmFileProcess::hideEvent(QHideEvent* Event) {
    FormClose();
    QDialog::hideEvent(Event);
}

void TfrmFileProcess::FormClose() {
    Timer1->stop();
}

QString TfrmFileProcess::ElapsedCaption() const {
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 10 is 16.
    const uint32_t elapsed = TickCounter() - StartTick;
    // 12345 ms reads 12.3; the rest is cut off, not rounded.
    return BaseCaption + QString::asprintf("  共耗时 :%u.%u 秒", elapsed / 1000, (elapsed / 100) % 10);
}

void TfrmFileProcess::Timer1Timer() {
    setWindowTitle(ElapsedCaption());
}

void TfrmFileProcess::ShowProgress(const char* TextUtf8, int Position, int Max) {
    setWindowTitle(ElapsedCaption());
    Label1->setText(QString::fromUtf8(TextUtf8));
    ProgressBar1->setMaximum(Max);
    ProgressBar1->setValue(Position);
    // Event handlers run inside this call, so the caller's state may have changed when it returns.
    QApplication::processEvents(); // lets pending events through once
}
