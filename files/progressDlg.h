#pragma once
// The load progress window: a text, a bar and the elapsed time in the caption while a recorded
// file is decoded. Every report lets pending window events through once.

#include "decode/LaserNode.h"

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QTimer;

class TfrmFileProcess : public QDialog, public TProgressListener {
public:
    // TickCounter gives milliseconds (a steady clock when empty).
    explicit TfrmFileProcess(QWidget* Owner = nullptr, std::function<uint32_t()> TickCounter = {});

    void ShowProgress(const char* TextUtf8, int Position, int Max) override;
    // Caption = the designed caption followed by the elapsed time.
    QString ElapsedCaption() const;
    void Timer1Timer();

    QString BaseCaption;
    uint32_t StartTick = 0;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QTimer* Timer1;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();

    std::function<uint32_t()> TickCounter;
};
