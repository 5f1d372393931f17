// The acquisition program: the port dialog first, then the main window.

#include "app/DialogPrompts.h"
#include "app/ProgramInfo.h"
#include "app/QMXDlg.h"
#include "app/SettingsFile.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

bool DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The name the program was started under, so a copy under another name has its own settings.
QString ExecutablePath(const char* Argv0) {
    const QString invoked = QString::fromLocal8Bit(Argv0);
    if (invoked.contains('/')) return QFileInfo(invoked).absoluteFilePath();
    return QCoreApplication::applicationFilePath();
}

} // namespace

int main(int argc, char** argv) {
    if (int status = 0; HandleInfoOptions(argc, argv, status)) return status;
    if (!DisplayAvailable()) {
        std::fprintf(
            stderr,
            "qmx: no display to show the window on: set DISPLAY (or run it under Xvfb) and start again\n");
        return 1;
    }
    QApplication app(argc, argv);
    app.setApplicationDisplayName("QMX");
    try {
        TDialogPrompts prompts;
        TfrmQMX window(prompts, SettingsPathFor(ExecutablePath(argv[0])));
        window.showMaximized();
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "QMX", QString::fromLocal8Bit(e.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, "QMX", QString());
    }
    return 1;
}
