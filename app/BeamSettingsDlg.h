#pragma once
// The window's beam settings: which two lasers form a pair along the lane and which of them traffic
// reaches first, their spacing and footprint at the road, the class bounds, and the over-height
// limit. Not modal: the window goes on while it is open. A value out of range is named in the
// dialog and nothing is applied.

#include "vehicles/BeamPairing.h"
#include "vehicles/OverheightWatch.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class TfrmBeams : public QDialog {
public:
    explicit TfrmBeams(QWidget* Parent);

    // Shows Beams and Alarm in the controls.
    void Show(const TBeamSettings& Beams, const TOverheightSettings& Alarm);
    // Reads the controls; false with Error when a value is wrong.
    bool Read(TBeamSettings& Beams, TOverheightSettings& Alarm, QString& Error) const;
    // OK: the settings read are applied (and the dialog closes), or the error is shown.
    void Apply();

    std::function<void(const TBeamSettings&, const TOverheightSettings&)> OnApply;

    QCheckBox* chkPair;
    QSpinBox *spnLaserA, *spnLaserB;
    QComboBox* cbbDirection; // 0: A then B; 1: B then A
    QSpinBox *spnSpacing, *spnFootprint;
    QLineEdit* edtClasses;
    QSpinBox *spnHeightLimit, *spnHeightLaser;
    QLabel* lblError;

private:
    TBeamSettings Shown; // what the controls do not show (speeds, agreement) stays as it was
    TOverheightSettings ShownAlarm;
};
