#include "app/DialogPrompts.h"

#include <QApplication>
#include <QMessageBox>

void TDialogPrompts::ShowMessage(QWidget* Parent, const QString& Text) {
    QMessageBox::information(Parent, QApplication::applicationDisplayName(), Text);
}
