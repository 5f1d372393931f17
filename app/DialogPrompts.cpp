/*
 * Puts each prompt to the operator as a Qt dialog and waits for the answer, except that
 * OpenDocument hands a file to the desktop. A cancelled prompt comes back as false, -1 or an empty
 * name, and values passed by reference then keep what they held.
 */
#include "app/DialogPrompts.h"

#include "serial/SetPortDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

void TDialogPrompts::ShowMessage(QWidget* Parent, const QString& Text) {
    QMessageBox::information(Parent, QApplication::applicationDisplayName(), Text);
}

bool TDialogPrompts::AskYesNo(QWidget* Parent, const QString& Text) {
    // Closing the box without an answer counts as no.
    return QMessageBox::question(Parent, QApplication::applicationDisplayName(), Text) == QMessageBox::Yes;
}

int TDialogPrompts::Choose(QWidget* Parent, const QString& Text, const QStringList& Choices) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), Text, QMessageBox::Cancel, Parent);
    QList<QAbstractButton*> buttons;
    for (const QString& choice : Choices)
        buttons << box.addButton(choice, QMessageBox::AcceptRole);
    box.exec();
    // The buttons are listed in the order of Choices, so the position is the index of the choice.
    // Cancel is not in the list, which makes its result -1.
    return static_cast<int>(buttons.indexOf(box.clickedButton()));
}

bool TDialogPrompts::InputBox(QWidget* Parent, const QString& Caption, const QString& Prompt,
                              QString& Value) {
    bool ok = false;
    // Value serves as the text first offered and receives the answer only on OK.
    const QString answer = QInputDialog::getText(Parent, Caption, Prompt, QLineEdit::Normal, Value, &ok);
    if (ok) Value = answer;
    return ok;
}

QString TDialogPrompts::OpenFileName(QWidget* Parent, const QString& Filter, const QString& Folder) {
    return QFileDialog::getOpenFileName(Parent, QString(), Folder, Filter);
}

QString TDialogPrompts::SaveFileName(QWidget* Parent, const QString& Filter, const QString& Folder) {
    // The dialog does not ask before an existing file is chosen, so a caller that wants a
    // confirmation has to ask for it.
    return QFileDialog::getSaveFileName(Parent, QString(), Folder, Filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

bool TDialogPrompts::ChoosePort(QWidget* Parent, TPortMap& Ports, uint8_t& Port, int& Baud) {
    // The form gets this object for its own prompts and starts from the caller's port and baud
    // rate.
    TSetPortForm form(Parent, Ports, *this);
    form.ChosenPort = Port;
    form.ChosenBaud = Baud;
    form.ComboBox2->setVisible(true);
    form.Label1->setVisible(true);
    if (form.exec() != QDialog::Accepted) return false;
    Port = form.ChosenPort;
    Baud = form.ChosenBaud;
    return true;
}

void TDialogPrompts::OpenDocument(const QString& Path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(Path));
}

void TDialogPrompts::RunModal(QDialog& Dialog) {
    Dialog.exec();
}
