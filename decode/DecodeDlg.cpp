/*
 * Lays out the decode window and passes typed text to Explain3Bytes or Explain4Bytes. Both results
 * go through ShowExplanation, which picks between a message box, no change and new memo text. The
 * memo is the one output area, so an explanation and the sample listing replace each other.
 */
#include "decode/DecodeDlg.h"

#include "common/UserPrompts.h"
#include "decode/FrameExplain.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

TfrmDecode::TfrmDecode(QWidget* Owner, TUserPrompts& UserPrompts) : QDialog(Owner), Prompts(UserPrompts) {
    setWindowTitle("Korvel激光数据解析工具");
    setFixedSize(730, 516);
    // Pixel sizes keep the text in proportion to the fixed pixel geometry; a point size would vary
    // with the screen's DPI.
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    mmo1 = new QPlainTextEdit(this);
    mmo1->setReadOnly(true);
    mmo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmo1->setGeometry(0, 0, 730, 409);
    QFont memoFont = mmo1->font();
    memoFont.setPixelSize(13);
    mmo1->setFont(memoFont);
    edt1 = new QLineEdit("70 01 9F", this);
    edt1->setGeometry(24, 440, 257, 23);
    btn3Bytes = new QPushButton("3字节解析", this);
    btn3Bytes->setGeometry(320, 438, 81, 27);
    edt2 = new QLineEdit("30 09 00 80", this);
    edt2->setGeometry(24, 472, 257, 23);
    btn4Bytes = new QPushButton("4字节解析", this);
    btn4Bytes->setGeometry(320, 469, 81, 27);
    btn1 = new QPushButton("显示源码", this);
    btn1->setGeometry(496, 438, 75, 27);
    // The class declares no Q_OBJECT, so the clicks reach its ordinary methods through lambdas.
    connect(btn3Bytes, &QPushButton::clicked, this, [this] { btn3BytesClick(); });
    connect(btn4Bytes, &QPushButton::clicked, this, [this] { btn4BytesClick(); });
    connect(btn1, &QPushButton::clicked, this, [this] { btn1Click(); });
}

void TfrmDecode::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
    // Showing the window again puts the listing back and discards an earlier explanation.
    btn1Click();
}

void TfrmDecode::ShowExplanation(const TExplanation& Explanation) {
    // Only this outcome fills Message; the memo keeps its text.
    if (Explanation.Outcome == TExplainOutcome::TooShort) {
        Prompts.ShowMessage(this, Explanation.Message);
        return;
    }
    if (Explanation.Outcome == TExplainOutcome::Unreadable) return; // the memo stays as it was
    // Valid and Invalid both land here, since an Invalid result's Lines end with the reason.
    mmo1->setPlainText(Explanation.Lines.join('\n'));
}

void TfrmDecode::btn3BytesClick() {
    ShowExplanation(Explain3Bytes(edt1->text()));
}
void TfrmDecode::btn4BytesClick() {
    ShowExplanation(Explain4Bytes(edt2->text()));
}

void TfrmDecode::btn1Click() {
    mmo1->clear();
    // The listing has CR LF line ends for copying elsewhere; the memo gets bare LF.
    mmo1->setPlainText(QString(DecodeSampleListing()).replace("\r\n", "\n"));
}
