/*
 * Stands in for the operator in tests: calls put their text into lists a test can read afterwards,
 * and those that need an answer take the next one from the front of a queue filled beforehand.
 * Open and save prompts share one queue, so file answers must be queued in the order the calls
 * come. An empty queue never blocks; it gives a default or a cancelled prompt.
 */
#pragma once
// Answers the operator's prompts by script and records what was shown.

#include "QtPrint.h"
#include "common/UserPrompts.h"

#include <QDialog>
#include <QStringList>
#include <deque>
#include <functional>

class TScriptedPrompts : public TUserPrompts {
public:
    void ShowMessage(QWidget*, const QString& Text) override { Messages << Text; }
    bool AskYesNo(QWidget*, const QString& Text) override {
        Questions << Text;
        return Take(YesNoAnswers, true);
    }
    // Unscripted: the first choice.
    int Choose(QWidget*, const QString& Text, const QStringList& Choices) override {
        ChoiceQuestions << Text + "|" + Choices.join("|");
        return Take(ChoiceAnswers, 0);
    }
    bool InputBox(QWidget*, const QString& Caption, const QString& Prompt, QString& Value) override {
        // Records the proposed value before an answer replaces it; on a cancel the caller's Value
        // stays as it was.
        Inputs << Caption + "|" + Prompt + "|" + Value;
        if (InputAnswers.empty()) return false;
        Value = InputAnswers.front();
        InputAnswers.pop_front();
        return true;
    }
    QString OpenFileName(QWidget*, const QString& Filter, const QString& Folder) override {
        Dialogs << "open|" + Filter + "|" + Folder;
        return Take(FileAnswers, QString());
    }
    QString SaveFileName(QWidget*, const QString& Filter, const QString& Folder) override {
        Dialogs << "save|" + Filter + "|" + Folder;
        return Take(FileAnswers, QString());
    }
    bool ChoosePort(QWidget*, TPortMap&, uint8_t& Port, int& Baud) override {
        ProposedPorts << QString("COM%1,%2").arg(Port).arg(Baud);
        if (PortAnswers.empty()) return false;
        Port = PortAnswers.front().first;
        Baud = PortAnswers.front().second;
        PortAnswers.pop_front();
        return true;
    }

    void OpenDocument(const QString& Path) override { Opened << Path; }
    void RunModal(QDialog& Dialog) override {
        Dialog.show(); // the test looks at it while it is shown
        Modal << Dialog.windowTitle();
        // Runs inside the call while the dialog is visible. No event loop is started here, so
        // RunModal returns as soon as the callback does.
        if (OnModal) OnModal(Dialog);
        Dialog.hide();
    }
    std::function<void(QDialog&)> OnModal;
    QStringList Modal;

    QStringList Messages, Questions, Inputs, Dialogs, ProposedPorts, Opened;
    QStringList ChoiceQuestions; // the questions with their choices
    std::deque<int> ChoiceAnswers;
    std::deque<bool> YesNoAnswers;
    std::deque<QString> InputAnswers, FileAnswers;
    std::deque<std::pair<uint8_t, int>> PortAnswers; // empty: the dialog is cancelled

private:
    // T is deduced from both arguments, so Default must have the queue's exact element type; hence
    // QString() and not a literal.
    template <typename T> static T Take(std::deque<T>& Answers, T Default) {
        if (Answers.empty()) return Default;
        T value = Answers.front();
        Answers.pop_front();
        return value;
    }
};
