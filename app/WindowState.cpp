/*
 * Turns plain state, sizes and times into the texts and style sheets of the badge and the
 * recording indicator. BadgeOf picks the badge that BadgeText and BadgeStyle then render, while
 * RecordingIndicatorText is put together from ElapsedText and ByteSizeText. The functions keep no
 * state between calls, so they can be called in any order.
 */
#include "app/WindowState.h"

#include "graph/GraphView.h"

#include <QFileInfo>

// The order of the tests is the precedence: a file in view hides the port's state, and Away counts
// only while the port is open. ShowingFile with Away gives File.
TBadge BadgeOf(const TBadgeInputs& In) {
    if (In.ShowingFile) return TBadge::File;
    if (!In.PortOpen) return TBadge::Closed;
    if (In.Away) return TBadge::Away;
    return In.DisplayOn ? TBadge::Live : TBadge::Paused;
}

QString BadgeText(TBadge Badge, double AwaySeconds) {
    switch (Badge) {
    case TBadge::Live:
        return ViewStateText(TViewState::Live);
    case TBadge::Paused:
        return ViewStateText(TViewState::Paused);
    case TBadge::File:
        return ViewStateText(TViewState::File);
    case TBadge::Away:
        if (AwaySeconds < 60) return QString("断开 AWAY %1 s").arg(AwaySeconds, 0, 'f', 1);
        // From a minute on the clock form takes over: 75.9 s becomes 75,900 ms and shows as
        // 00:01:15.
        return "断开 AWAY " + ElapsedText(static_cast<int64_t>(AwaySeconds * 1000));
    case TBadge::Closed:
        return "关闭 CLOSED";
    }
    return {};
}

QString BadgeStyle(TBadge Badge) {
    // Indexed by the value of TBadge, so the order must match the enum; a badge added there
    // without a colour here would read past the end.
    static const char* const kColours[] = {"background: rgb(30, 150, 60); color: white;",
                                           "background: rgb(225, 150, 30); color: black;",
                                           "background: rgb(70, 90, 190); color: white;",
                                           "background: rgb(200, 40, 40); color: white;",
                                           "background: rgb(110, 110, 110); color: white;"};
    return QString("QLabel { %1 font-size: 16px; font-weight: bold; }").arg(kColours[static_cast<int>(Badge)]);
}

// Units step by 1024: 1023 stays "1023 B" and 1536 becomes "1.5 KB".
QString ByteSizeText(int64_t Bytes) {
    if (Bytes < 1024) return QString("%1 B").arg(Bytes);
    if (Bytes < 1024 * 1024) return QString("%1 KB").arg(Bytes / 1024.0, 0, 'f', 1);
    if (Bytes < 1024LL * 1024 * 1024) return QString("%1 MB").arg(Bytes / (1024.0 * 1024), 0, 'f', 1);
    return QString("%1 GB").arg(Bytes / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

QString ElapsedText(int64_t Ms) {
    // Negative times show as zero and part seconds are cut off: 93,839,000 ms gives "26:03:59".
    const int64_t s = Ms < 0 ? 0 : Ms / 1000;
    return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                             static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

QString RecordingIndicatorText(int64_t ElapsedMs, int64_t Bytes, const QString& ArchivePath, int64_t LostBytes,
                               const QString& LosingReason) {
    QString text = QString("REC %1  %2").arg(ElapsedText(ElapsedMs), ByteSizeText(Bytes));
    // While bytes are being lost the reason takes the archive's place (its tool tip names it),
    // so the indicator still fits the tool bar of a small screen.
    if (LosingReason.isEmpty()) text += "  " + QFileInfo(ArchivePath).fileName();
    // The total lost stays in the text after the loss has stopped, then beside the archive's name.
    if (LostBytes > 0) text += "  丢失 LOST " + ByteSizeText(LostBytes);
    if (!LosingReason.isEmpty()) text += ": " + LosingReason;
    return text;
}

QString RecordingIndicatorStyle(bool LosingNow) {
    // The one argument fills in the background and carries the text colour as a second
    // declaration.
    return QString("QLabel { background: %1; font-size: 15px; font-weight: bold; padding: 0 8px; }")
        .arg(LosingNow ? "rgb(255, 190, 0); color: black" : "rgb(190, 20, 20); color: white");
}

QString KiloRateText(bool Known, double PerSecond) {
    // 3840 a second shows as "3.84"; when Known is false, PerSecond is not looked at.
    return Known ? QString::asprintf("%0.2f", PerSecond / 1000.0) : QString("—");
}
