#pragma once
// The answers of the command line (qmx --port P --baud N --record BASE): the first port dialog
// and the first save dialog are answered from it, so an unattended recorder needs no operator
// (a port that cannot be opened yet is waited for); every other prompt goes to the real dialogs.

#include "common/UserPrompts.h"
#include "serial/PortMap.h"

#include <utility>

class TStartupPrompts : public TUserPrompts {
public:
    explicit TStartupPrompts(TUserPrompts& Real) : Real(Real) {}

    // Port: "COMn" or a device path; empty for the dialog.
    QString Port;
    int Baud = 0;
    QString RecordBase; // empty: no recording at start

    void ShowMessage(QWidget* Parent, const QString& Text) override { Real.ShowMessage(Parent, Text); }
    bool AskYesNo(QWidget* Parent, const QString& Text) override { return Real.AskYesNo(Parent, Text); }
    int Choose(QWidget* Parent, const QString& Text, const QStringList& Choices) override {
        return Real.Choose(Parent, Text, Choices);
    }
    bool InputBox(QWidget* Parent, const QString& Caption, const QString& Prompt, QString& Value) override {
        return Real.InputBox(Parent, Caption, Prompt, Value);
    }
    QString OpenFileName(QWidget* Parent, const QString& Filter, const QString& Folder) override {
        return Real.OpenFileName(Parent, Filter, Folder);
    }
    QString SaveFileName(QWidget* Parent, const QString& Filter, const QString& Folder) override {
        if (RecordBase.isEmpty()) return Real.SaveFileName(Parent, Filter, Folder);
        return std::exchange(RecordBase, QString());
    }
    bool ChoosePort(QWidget* Parent, TPortMap& Ports, uint8_t& PortNr, int& BaudRate) override;
    bool RetryPortUntilOpen() const override { return AnsweredPort; }
    void OpenDocument(const QString& Path) override { Real.OpenDocument(Path); }
    void RunModal(QDialog& Dialog) override { Real.RunModal(Dialog); }

private:
    TUserPrompts& Real;
    bool AnsweredPort = false; // the last port answer came from the command line
};
