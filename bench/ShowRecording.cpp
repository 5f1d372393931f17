// Shows a recording in the window as an operator browses it, for the pictures of the user guide.
//
//   ShowRecording make RAW OUT.Zip   records the raw stream RAW (e.g. what `qmxtool simulate
//                                    --record` kept) in entries of 1 MiB, timed at 1,382,400 baud
//                                    from 2026-12-15 14:00 local time, with a 40 s pause halfway
//   ShowRecording show FILE [TIME [ZOOM]]   opens the recording of FILE in the window, zooms out
//                                    ZOOM steps and goes to TIME
//
// QMX_SHOT=OUT.png saves the window's picture QMX_SHOT_MS (default 6000) ms after the start.
// QMX_CANCEL_OPEN=FILE2 then starts opening FILE2 and cancels it (the recording shown stays);
// QMX_EXPORT=OUT.csv starts the CSV export of the whole recording (its progress in the picture).

#include "../tests/ScriptedPrompts.h"
#include "app/QMXDlg.h"
#include "app/TimelinePanel.h"
#include "files/record/LogFile.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

namespace {

int Make(const char* Raw, const char* Out) {
    std::ifstream in(Raw, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), {});
    if (stream.empty()) return 1;
    struct tm start {};
    start.tm_year = 126;
    start.tm_mon = 11;
    start.tm_mday = 15;
    start.tm_hour = 14;
    start.tm_isdst = -1;
    int64_t now = static_cast<int64_t>(::mktime(&start)) * 1000;
    TLogFile log(Out, 128 * 1024, 1 << 20, 20, {});
    log.SetWallClock([&] { return now; });
    constexpr size_t kRead = 20736; // 150 ms of the line
    for (size_t at = 0; at < stream.size(); at += kRead, now += 150) {
        if (at / kRead == stream.size() / kRead / 2) {
            log.MarkBreak();
            now += 40000;
        }
        log.Write(stream.data() + at, static_cast<uint32_t>(std::min(kRead, stream.size() - at)));
    }
    log.Close();
    return log.LostBytes() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "make") return Make(argv[2], argv[3]);
    if (argc < 3 || std::string(argv[1]) != "show") return 2;
    QApplication app(argc, argv);
    TScriptedPrompts prompts;
    TfrmQMX w(prompts, "/tmp/qmx-showrecording.ini");
    w.setGeometry(0, 0, 1366, 740);
    w.show();
    w.OpenRecording(QString::fromLocal8Bit(argv[2]));
    const QString time = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    const int zoom = argc > 4 ? std::atoi(argv[4]) : 0;
    // QMX_SHOT=OUT.png: the window's picture is saved a few seconds after the go-to, then it ends.
    const QString shot = QString::fromLocal8Bit(qgetenv("QMX_SHOT"));
    const int shotMs = qEnvironmentVariableIsSet("QMX_SHOT_MS") ? qEnvironmentVariableIntValue("QMX_SHOT_MS") : 6000;
    const QString other = QString::fromLocal8Bit(qgetenv("QMX_CANCEL_OPEN"));
    const QString exportTo = QString::fromLocal8Bit(qgetenv("QMX_EXPORT"));
    QTimer::singleShot(4000, &w, [&] {
        if (!other.isEmpty()) {
            w.OpenRecording(other);
            w.pnlTimeline->btnCancelLoad->click();
        }
        if (!exportTo.isEmpty()) {
            prompts.ChoiceAnswers = {0};
            prompts.FileAnswers = {exportTo};
            w.mniCsvClick();
        }
    });
    if (!shot.isEmpty())
        QTimer::singleShot(shotMs, &w, [&] {
            w.grab().save(shot);
            app.quit();
        });
    QTimer::singleShot(1500, &w, [&] {
        for (int i = 0; i < zoom; ++i)
            w.ButtonTimeZoomDownClick();
        if (!time.isEmpty()) {
            w.pnlTimeline->EditGoTo->setText(time);
            w.pnlTimeline->GoTo(time);
        }
    });
    return app.exec();
}
