/*
 * Finds Qt's own Chinese catalogue and installs it application-wide, answering false when it
 * cannot be loaded.
 */
#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& App) {
    // The application owns the translator and keeps it alive while installed; only a failed load
    // deletes it here.
    auto* translator = new QTranslator(&App);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qt", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
