#pragma once
// The prompts as real dialogs for the operator.

#include "common/UserPrompts.h"

class TDialogPrompts : public TUserPrompts {
public:
    void ShowMessage(QWidget* Parent, const QString& Text) override;
};
