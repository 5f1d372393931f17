#pragma once
// Editable combo boxes whose typed text is taken exactly as typed: no completion from the list
// (typing "COM" must not become "COM1", "11520" not "115200"), and Enter adds nothing to it.

#include <QComboBox>

inline void KeepTypedText(QComboBox* Box) {
    Box->setEditable(true);
    Box->setCompleter(nullptr);
    Box->setInsertPolicy(QComboBox::NoInsert);
}
