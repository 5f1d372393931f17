#pragma once
// What the window's badge and recording indicator say, decided from the window's state so that
// every combination can be checked without a window.

#include <QString>
#include <cstdint>

enum class TBadge { Live, Paused, File, Away, Closed };

struct TBadgeInputs {
    bool ShowingFile = false; // a recorded file is in view
    bool PortOpen = false;    // a port is open (or being waited for at an unattended start)
    bool Away = false;        // its device is gone and is being tried again
    bool DisplayOn = false;   // live records are being drawn
};

TBadge BadgeOf(const TBadgeInputs& In);
// "实时 LIVE", ..., "断开 AWAY 7.0 s" (AwaySeconds only for Away), "关闭 CLOSED".
QString BadgeText(TBadge Badge, double AwaySeconds);
// The badge's colours as a style sheet.
QString BadgeStyle(TBadge Badge);

// "12 B", "3.4 KB", "12.3 MB", "1.20 GB"
QString ByteSizeText(int64_t Bytes);
// "00:00:07", "26:03:59": hours grow past a day
QString ElapsedText(int64_t Ms);
// "REC 00:12:34  12.3 MB  run.Zip" while a recording runs.
// "REC 00:00:07  512 B  run.Zip", then the bytes lost so far when there are any; while they are
// being lost now the reason stands in for the archive's name:
// "REC 00:00:07  512 B  丢失 LOST 29.3 KB: No space left on device".
QString RecordingIndicatorText(int64_t ElapsedMs, int64_t Bytes, const QString& ArchivePath, int64_t LostBytes = 0,
                               const QString& LosingReason = {});
// Red while recording; amber while bytes are being lost, so a full disk is seen from afar.
QString RecordingIndicatorStyle(bool LosingNow);
// A rate in units per second shown in thousands a second ("3.84"), "—" when unknown.
QString KiloRateText(bool Known, double PerSecond);
