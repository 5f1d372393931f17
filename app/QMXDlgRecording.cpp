// The window's recording at its start from the command line and at the program's end.

#include "app/QMXDlg.h"

void TfrmQMX::ReserveRecording(const QString& Name, TRecordingLock Lock, bool Resume) {
    ReservedName = Name;
    ResumeReserved = Resume;
    ReservedLock = std::move(Lock);
}

// Adds one writer's results to the program's totals; FinishRecordings closes the writer before
// each call here, so the counts are read after Close. The byte counts add up, while Archive keeps
// the path of the last writer added: two writers that accepted 1000 and 500 bytes give Received
// 1500.
void TfrmQMX::AddEnded(TLogFile& Log) {
    const TPackerStatus packed = Log.PackStatus();
    Ended.Archive = QString::fromStdString(Log.GetArchivePath());
    Ended.Received += Log.AcceptedBytes();
    Ended.Recorded += packed.PackedBytes;
    Ended.Lost += Log.LostBytes();
    Ended.Unpacked += packed.UnpackedBytes;
    if (Log.LostBytes() > 0)
        Ended.Problems << QString("%1 bytes could not be recorded (%2 holes, each a gap in the recording): %3")
                              .arg(Log.LostBytes())
                              .arg(Log.Holes())
                              .arg(QString::fromStdString(Log.LastError()));
    if (packed.UnpackedBytes > 0) {
        Ended.Problems << QString("%1 bytes could not be packed: %2")
                              .arg(packed.UnpackedBytes)
                              .arg(QString::fromStdString(packed.LastError));
        for (const std::string& kept : packed.KeptFiles)
            Ended.Problems << "kept unpacked: " + QString::fromStdString(kept);
    }
}

TfrmQMX::TRecordingEnd TfrmQMX::FinishRecordings() {
    // One tick runs whenever a port is open, and more follow only while the alarm still holds
    // records ahead; the limit of 100 lets the program end even if that never empties.
    if (LogWriter) {
        // What the port has already received is recorded first, with what the alarm looked at ahead.
        for (int ticks = 0; ComPort && (ticks == 0 || (Alarms->HasAhead() && ticks < 100)); ++ticks)
            Cycle.Tick(this);
        LogWriter->Close();
        // Publishing lets go of the writer before it is destroyed below, so it is not left with a
        // dangling pointer.
        Publishing.Recording(nullptr);
        ShowRecordingNews(*LogWriter);
        AddEnded(*LogWriter);
        // Emptied before the indicator is refreshed, because a null LogWriter is what hides it.
        LogWriter.reset();
        ShowRecordingIndicator();
    }
    for (std::unique_ptr<TLogFile>& writer : FinishingWriters) {
        writer->Close();
        AddEnded(*writer);
    }
    FinishingWriters.clear();
    ReservedLock.Release();
    // A copy, so the dropped bytes and their problem line go into the result without changing
    // Ended.
    TRecordingEnd end = Ended;
    if (ComPort) end.Dropped = ComPort->GetDroppedTotal();
    if (end.Dropped > 0)
        end.Problems << QString("%1 bytes arrived while the receive ring was full and were lost").arg(end.Dropped);
    return end;
}
