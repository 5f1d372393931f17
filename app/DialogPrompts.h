/*
 * Declares the TUserPrompts implementation that asks through Qt dialogs; code holding the
 * interface needs no knowledge of them.
 */
#pragma once
// The prompts as real dialogs for the operator.

#include "common/UserPrompts.h"

class TDialogPrompts : public TUserPrompts {
public:
    void ShowMessage(QWidget* Parent, const QString& Text) override;
    bool AskYesNo(QWidget* Parent, const QString& Text) override;
    // Returns the index of the choice taken, or -1 when cancelled.
    int Choose(QWidget* Parent, const QString& Text, const QStringList& Choices) override;
    bool InputBox(QWidget* Parent, const QString& Caption, const QString& Prompt, QString& Value) override;
    QString OpenFileName(QWidget* Parent, const QString& Filter, const QString& Folder) override;
    QString SaveFileName(QWidget* Parent, const QString& Filter, const QString& Folder) override;
    // Port and Baud are the preselection on entry and change only when the form is accepted.
    bool ChoosePort(QWidget* Parent, TPortMap& Ports, uint8_t& Port, int& Baud) override;
    void OpenDocument(const QString& Path) override;
    void RunModal(QDialog& Dialog) override;
};
