#pragma once
// Qt's own Chinese translations, so that standard dialogs and buttons ("Cancel", "Open", ...)
// speak the language of the rest of the window.

class QCoreApplication;

// Loads Qt's zh_CN catalogue from Qt's translations folder into the application; false when it is
// not installed (the dialogs then stay in English).
bool InstallQtTranslations(QCoreApplication& App);
