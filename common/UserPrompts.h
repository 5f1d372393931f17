#pragma once
// Every question and message that waits for the operator goes through this interface, so a
// test can answer them by script.

#include <QString>
#include <QStringList>
#include <cstdint>

class QDialog;
class QWidget;
class TPortMap;

class TUserPrompts {
public:
    virtual ~TUserPrompts() = default;
    // A message box with one button.
    virtual void ShowMessage(QWidget* Parent, const QString& Text) = 0;
    // A yes/no question; true for yes.
    virtual bool AskYesNo(QWidget* Parent, const QString& Text) = 0;
    // One of Choices, by its index; -1 when cancelled.
    virtual int Choose(QWidget* Parent, const QString& Text, const QStringList& Choices) = 0;
    // An input box; false when cancelled.
    virtual bool InputBox(QWidget* Parent, const QString& Caption, const QString& Prompt, QString& Value) = 0;
    // A file to open or to save; empty when cancelled.
    virtual QString OpenFileName(QWidget* Parent, const QString& Filter, const QString& Folder) = 0;
    virtual QString SaveFileName(QWidget* Parent, const QString& Filter, const QString& Folder) = 0;
    // The port dialog with Port and Baud proposed; true with the chosen values on confirmation.
    virtual bool ChoosePort(QWidget* Parent, TPortMap& Ports, uint8_t& Port, int& Baud) = 0;
    // True when the last port was chosen by no one watching (an unattended start): a port that
    // cannot be opened is then tried again until it opens, instead of being reported in a box.
    virtual bool RetryPortUntilOpen() const { return false; }
    // Opens a file with the desktop's program for its type.
    virtual void OpenDocument(const QString& Path) = 0;
    // Shows a window of the program modally until the operator closes it.
    virtual void RunModal(QDialog& Dialog) = 0;
};
