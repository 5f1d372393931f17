#pragma once
// Every question and message that waits for the operator goes through this interface, so a
// test can answer them by script.

#include <QString>

class QWidget;

class TUserPrompts {
public:
    virtual ~TUserPrompts() = default;
    // A message box with one button.
    virtual void ShowMessage(QWidget* Parent, const QString& Text) = 0;
};
