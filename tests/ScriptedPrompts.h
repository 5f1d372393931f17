#pragma once
// Answers the operator's prompts by script and records what was shown.

#include "common/UserPrompts.h"

#include <QStringList>

class TScriptedPrompts : public TUserPrompts {
public:
    void ShowMessage(QWidget*, const QString& Text) override { Messages << Text; }
    QStringList Messages;
};
