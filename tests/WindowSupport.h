#pragma once
// Helpers for tests that drive the main window.

#include "app/QMXDlg.h"

// Clicks the record button to stop the recording and waits until its last segments are packed
// (the window itself lets them pack in the background), then lets one tick report on it.
inline void StopRecordingAndWait(TfrmQMX& W) {
    W.btnOpenSaveLogFileClick();
    for (auto& finishing : W.FinishingWriters)
        finishing->Close();
    W.tmrComportTimer();
}
