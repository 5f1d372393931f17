/*
 * Edits the beam pair, class bounds and height limit in one form and hands them over only as a
 * checked whole. Show fills the controls and keeps copies of both settings; OK runs Apply, which
 * calls Read, and Read lays the control values over those copies and checks the result. On success
 * the copies are replaced, OnApply receives the settings and the dialog hides; on failure it stays
 * open with the reason in lblError.
 */
#include "app/BeamSettingsDlg.h"

#include <QCheckBox>
#include <algorithm>
#include <initializer_list>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The box is created without a parent; adding it to the form, whose layout belongs to the dialog,
// gives it one, and so an owner. The range also clamps later setValue calls, so a setting outside
// it is shown as the nearest bound.
QSpinBox* SpinBox(int Min, int Max, const QString& Suffix) {
    auto* box = new QSpinBox;
    box->setRange(Min, Max);
    box->setSuffix(Suffix);
    return box;
}

} // namespace

TfrmBeams::TfrmBeams(QWidget* Parent) : QDialog(Parent) {
    setObjectName(QStringLiteral("frmBeams"));
    setWindowTitle(QStringLiteral("车道光束 Beams"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    chkPair = new QCheckBox(QStringLiteral("两束测速 Two beams measure speed"));
    spnLaserA = SpinBox(0, 7, QString());
    spnLaserB = SpinBox(0, 7, QString());
    cbbDirection = new QComboBox;
    cbbDirection->addItems({QStringLiteral("先 A 后 B  A then B"), QStringLiteral("先 B 后 A  B then A")});
    spnSpacing = SpinBox(10, 2000, QStringLiteral(" cm"));
    spnFootprint = SpinBox(0, 200, QStringLiteral(" cm"));
    edtClasses = new QLineEdit;
    edtClasses->setToolTip(QStringLiteral("摩托车、小汽车、厢式车、货车/客车的最大长度 (m)；更长为长车\n"
                                          "The longest motorcycle, car, van and truck or bus in metres; longer is long"));
    spnHeightLimit = SpinBox(0, 10000, QStringLiteral(" cm"));
    // QSpinBox shows this text in place of its minimum, so a limit of 0 reads as off.
    spnHeightLimit->setSpecialValueText(QStringLiteral("关 off"));
    // The any-laser value has to be the lowest of the range, because the special text replaces the
    // minimum only.
    spnHeightLaser = SpinBox(kAnyLaser, 7, QString());
    spnHeightLaser->setSpecialValueText(QStringLiteral("全部 every")); // every reading, whatever its laser number
    form->addRow(chkPair);
    form->addRow(QStringLiteral("激光 A laser A"), spnLaserA);
    form->addRow(QStringLiteral("激光 B laser B"), spnLaserB);
    form->addRow(QStringLiteral("行车方向 direction of travel"), cbbDirection);
    form->addRow(QStringLiteral("光束间距 spacing"), spnSpacing);
    form->addRow(QStringLiteral("光斑 footprint"), spnFootprint);
    form->addRow(QStringLiteral("车型长度 class bounds (m)"), edtClasses);
    form->addRow(QStringLiteral("限高 height limit"), spnHeightLimit);
    form->addRow(QStringLiteral("限高激光 height laser"), spnHeightLaser);
    column->addLayout(form);
    lblError = new QLabel;
    lblError->setObjectName(QStringLiteral("lblBeamsError"));
    lblError->setStyleSheet(QStringLiteral("color: red"));
    lblError->setWordWrap(true);
    column->addWidget(lblError);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { Apply(); });
    // Cancel only hides: edited values stay in the controls until the next Show overwrites them,
    // and the stored copies are untouched.
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, [this] { hide(); });
    auto enable = [this] {
        for (QWidget* w : std::initializer_list<QWidget*>{spnLaserA, spnLaserB, cbbDirection, spnSpacing, spnFootprint})
            w->setEnabled(chkPair->isChecked());
    };
    QObject::connect(chkPair, &QCheckBox::toggled, this, enable);
    // toggled fires only on a change, so the boxes of a pair that starts unchecked need this first
    // call to be disabled.
    enable();
}

void TfrmBeams::Show(const TBeamSettings& Beams, const TOverheightSettings& Alarm) {
    Shown = Beams;
    ShownAlarm = Alarm;
    chkPair->setChecked(Beams.On());
    // A always shows the lower laser number and the direction box carries the order. With
    // FirstLaser 5 and SecondLaser 2, A is 2, B is 5 and the index is 1; Read turns that back into
    // first 5, second 2. With no pair the boxes offer 0 and 1.
    const int a = Beams.On() ? std::min(Beams.FirstLaser, Beams.SecondLaser) : 0;
    const int b = Beams.On() ? std::max(Beams.FirstLaser, Beams.SecondLaser) : 1;
    spnLaserA->setValue(a);
    spnLaserB->setValue(b);
    cbbDirection->setCurrentIndex(Beams.On() && Beams.FirstLaser != a ? 1 : 0);
    spnSpacing->setValue(Beams.SpacingCm);
    spnFootprint->setValue(Beams.FootprintCm);
    edtClasses->setText(QString::fromStdString(Beams.Classes.Text()));
    spnHeightLimit->setValue(Alarm.LimitCm);
    spnHeightLaser->setValue(Alarm.Laser);
    lblError->clear();
}

// Works on local copies and writes Beams and Alarm only after every check has passed, so a failed
// call leaves both as the caller had them.
bool TfrmBeams::Read(TBeamSettings& Beams, TOverheightSettings& Alarm, QString& Error) const {
    TBeamSettings beams = Shown;
    const int a = spnLaserA->value(), b = spnLaserB->value();
    const bool bFirst = cbbDirection->currentIndex() == 1;
    // A first laser of -1 stands for no pair; the second laser, spacing and footprint are still
    // taken from their disabled controls.
    beams.FirstLaser = chkPair->isChecked() ? (bFirst ? b : a) : -1;
    beams.SecondLaser = bFirst ? a : b;
    beams.SpacingCm = spnSpacing->value();
    beams.FootprintCm = spnFootprint->value();
    std::string error;
    if (!beams.Classes.Parse(edtClasses->text().trimmed().toStdString(), error)) {
        Error = QString::fromStdString(error);
        return false;
    }
    TOverheightSettings alarm = ShownAlarm;
    alarm.LimitCm = spnHeightLimit->value();
    alarm.Laser = spnHeightLaser->value();
    const char* problem = nullptr;
    // The checks stop at the first failure, so problem holds the beam message if the beams are
    // wrong and the alarm is looked at only once they pass.
    if (!CheckBeamSettings(beams, problem) || !CheckOverheightSettings(alarm, problem)) {
        Error = QString::fromUtf8(problem);
        return false;
    }
    Beams = beams;
    Alarm = alarm;
    return true;
}

void TfrmBeams::Apply() {
    TBeamSettings beams;
    TOverheightSettings alarm;
    QString error;
    if (!Read(beams, alarm, error)) {
        lblError->setText(error);
        return;
    }
    lblError->clear();
    // Stored before the callback, so the next Read builds on the settings just applied.
    Shown = beams;
    ShownAlarm = alarm;
    if (OnApply) OnApply(beams, alarm);
    hide();
}
