// The main window: the beam pair and the over-height limit.

#include "app/QMXDlg.h"

#include "app/BeamSettingsDlg.h"

void TfrmQMX::mniBeamsClick() {
    if (!frmBeams) {
        frmBeams = new TfrmBeams(this);
        frmBeams->OnApply = [this](const TBeamSettings& Beams, const TOverheightSettings& Alarm) {
            ApplyBeams(Beams, Alarm);
        };
    }
    frmBeams->Show(Vehicles->Feed.GetBeams(), Alarms->Settings());
    frmBeams->show();
    frmBeams->raise();
}

// The vehicles are found anew with the pair, the alarm watches the new limit, and publishing
// measures as the window does from its next start; the settings file keeps them.
void TfrmQMX::ApplyBeams(const TBeamSettings& Beams, const TOverheightSettings& Alarm) {
    Vehicles->Configure(Vehicles->Feed.GetSettings(), Beams, Vehicles->IntervalMinutes, BaudRate);
    Alarms->Configure(Alarm, BaudRate);
    Publishing.Detection(Vehicles->Feed.GetSettings(), Beams);
    if (ComPort && !Publishing.Url.isEmpty()) {
        Publishing.Stop(ComPort.get(), LogWriter.get());
        StartPublishing();
    }
    SaveSettings();
    AddEvent(Beams.On() ? QStringLiteral("beams: lasers %1 then %2, %3 cm apart; height limit %4")
                              .arg(Beams.FirstLaser)
                              .arg(Beams.SecondLaser)
                              .arg(Beams.SpacingCm)
                              .arg(Alarm.LimitCm > 0 ? QStringLiteral("%1 cm").arg(Alarm.LimitCm) : QStringLiteral("off"))
                        : QStringLiteral("beams: one laser; height limit %1")
                              .arg(Alarm.LimitCm > 0 ? QStringLiteral("%1 cm").arg(Alarm.LimitCm) : QStringLiteral("off")));
}
