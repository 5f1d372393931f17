#pragma once
// The decode tool: explains one frame typed in hexadecimal and shows the sample decoding routines.

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TUserPrompts;

class TfrmDecode : public QDialog {
public:
    TfrmDecode(QWidget* Owner, TUserPrompts& Prompts);

    void btn3BytesClick();
    void btn4BytesClick();
    void btn1Click();

    QPlainTextEdit* mmo1;
    QLineEdit* edt1;
    QPushButton* btn3Bytes;
    QLineEdit* edt2;
    QPushButton* btn4Bytes;
    QPushButton* btn1;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void ShowExplanation(const struct TExplanation& Explanation);

    TUserPrompts& Prompts;
};
