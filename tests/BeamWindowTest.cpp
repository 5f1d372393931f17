// Two beams and the over-height alarm in the window: a two-beam unit on a pseudo-terminal (the
// simulated sensor's traffic, written at the line's pace), a real broker; the vehicle list shows
// speed, length, class and direction, an over-height vehicle raises the banner and the QoS 1 alarm
// at once, a road that moves is told in the events list, the beam settings are kept in the
// settings file, and the list sorts by any column.

#include "BrokerSupport.h"
#include "WindowSupport.h"

#include "app/BeamSettingsDlg.h"
#include "app/OverheightView.h"
#include "app/StatusPanels.h"
#include "app/VehiclePanel.h"
#include "tools/SensorSimulator.h"
#include "vehicles/VehicleClasses.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

class BeamWindowTest : public TWindowTest {
protected:
    BeamWindowTest() { ::setenv("XDG_RUNTIME_DIR", Dir.Path().c_str(), 1); }
    ~BeamWindowTest() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    void Set(const QString& Key, const QVariant& Value) {
        QSettings ini(Q(Ini()), QSettings::IniFormat);
        ini.setValue(Key, Value);
    }
};

// Frames of lasers 0 and 1 in turn, both beams HeightCm above a road at RoadCm.
TBytes TwoBeams(int Pairs, int RoadCm, int HeightCm) {
    TBytes out;
    for (int i = 0; i < Pairs; ++i)
        for (int laser = 0; laser < 2; ++laser) {
            const TBytes frame = Frame3(RoadCm - HeightCm + (i * 7 + laser) % 5 - 2, laser);
            out.insert(out.end(), frame.begin(), frame.end());
        }
    return out;
}

constexpr int kPairsPerSecond = 115200 / 10 / 6; // two 3-byte frames a pair
constexpr size_t kBlockBytes = 115200 / 10 / 50; // 20 ms of the line

// Writes Blocks at the line's pace on a thread of its own, noting when block Mark went out.
class TPacedWriter {
public:
    TPacedWriter(TPty& Device, std::vector<TBytes> Blocks, size_t Mark)
        : Thread([this, &Device, Blocks = std::move(Blocks), Mark] {
              auto next = TClock::now();
              for (size_t i = 0; i < Blocks.size(); ++i) {
                  if (i == Mark) MarkSent = TClock::now().time_since_epoch().count();
                  Device.Write(Blocks[i]);
                  next += std::chrono::milliseconds(20);
                  std::this_thread::sleep_until(next);
              }
              Done = true;
          }) {}
    ~TPacedWriter() { Thread.join(); }
    std::atomic<bool> Done{false};
    std::atomic<TClock::rep> MarkSent{0};

private:
    std::thread Thread;
};

std::vector<TBytes> InBlocks(const TBytes& Stream) {
    std::vector<TBytes> blocks;
    for (size_t at = 0; at < Stream.size(); at += kBlockBytes)
        blocks.emplace_back(Stream.begin() + static_cast<std::ptrdiff_t>(at),
                            Stream.begin() + static_cast<std::ptrdiff_t>(std::min(Stream.size(), at + kBlockBytes)));
    return blocks;
}

// The row of the list whose speed and class cells read Speed and Class, or -1.
int RowOf(const QTableWidget& List, const QString& Speed, const QString& Class) {
    for (int r = 0; r < List.rowCount(); ++r)
        if (List.item(r, 5)->text() == Speed && List.item(r, 7)->text() == Class) return r;
    return -1;
}

QString ClassText(TVehicleClass Class) {
    const char* const names[] = {"摩托车", "小汽车", "厢式车", "货车/客车", "长车", "未知"};
    return QString::fromUtf8(names[static_cast<int>(Class)]);
}

TEST_F(BeamWindowTest, TwoBeamsShowSpeedAndClassAndAnOverHeightVehicleRaisesTheBannerAndTheAlarmAtOnce) {
    std::vector<TSimulatedVehicle> truth;
    TSensorSimulator sensor(5, 3, false);
    sensor.SetBeams(2, 150);
    sensor.KeepTruth(&truth);
    constexpr int64_t kTrafficUs = 14'000'000;
    TBytes traffic;
    while (sensor.NowUs() < kTrafficUs)
        sensor.NextUnit(traffic);
    std::vector<TSimulatedVehicle> passed;
    int highest = 0;
    for (const TSimulatedVehicle& t : truth) {
        highest = std::max(highest, t.Height);
        if (std::max(t.BeamEndUs[0], t.BeamEndUs[1]) < kTrafficUs - 500'000) passed.push_back(t);
    }
    ASSERT_GE(passed.size(), 2u) << "the simulated traffic is too thin for the test";
    const int road = passed[0].Road;
    const int limit = highest + 40, overHeight = limit + 50;
    ASSERT_LT(overHeight, road - 50);

    // The road, a bonnet under the limit for 0.1 s, then a box over it for a second, then the road.
    std::vector<TBytes> blocks = InBlocks(traffic);
    for (const TBytes& b : InBlocks(TwoBeams(kPairsPerSecond, road, 0)))
        blocks.push_back(b);
    for (const TBytes& b : InBlocks(TwoBeams(kPairsPerSecond / 10, road, limit - 100)))
        blocks.push_back(b);
    const size_t firstOver = blocks.size();
    for (const TBytes& b : InBlocks(TwoBeams(kPairsPerSecond, road, overHeight)))
        blocks.push_back(b);
    for (const TBytes& b : InBlocks(TwoBeams(kPairsPerSecond * 2, road, 0)))
        blocks.push_back(b);

    TTestBroker broker;
    TTestSubscriber alarms(broker.Port(), "w/s/alarms");
    TTestSubscriber vehicles(broker.Port(), "w/s/vehicles");
    TPty device;
    Set("Main/PublishUrl", QString::fromStdString(broker.Url("w/s")));
    Set("Beams/Pair", "0,1");
    Set("Beams/Spacing", 150);
    Set("Beams/Footprint", kSimulatedFootprintCm);
    Set("Beams/HeightLimit", limit);
    auto w = Connected(device.SlavePath());
    ASSERT_TRUE(w->ComPort);
    w->resize(1366, 740); // a laptop's screen
    w->show();
    EXPECT_FALSE(w->Alarms->Banner->isVisible());

    TPacedWriter writer(device, blocks, firstOver);
    TClock::time_point bannerAt{}, alarmAt{};
    const auto deadline = TClock::now() + std::chrono::seconds(60);
    for (int turn = 0; (!writer.Done || alarmAt == TClock::time_point{}) && TClock::now() < deadline; ++turn) {
        QApplication::processEvents(); // the window's own timers: its tick and the alarm's look
        if (bannerAt == TClock::time_point{} && w->Alarms->Banner->isVisible()) bannerAt = TClock::now();
        if (alarmAt == TClock::time_point{} && !alarms.Messages().empty()) alarmAt = TClock::now();
        // Through the traffic the window is held up now and then, as on a busy machine: its ticks
        // come late, the records' clock times in bursts of uneven length. (Not once the
        // over-height vehicle comes: its latency is measured.)
        const bool holdUp = writer.MarkSent == 0 && turn % 20 == 19;
        std::this_thread::sleep_for(std::chrono::milliseconds(holdUp ? 100 + turn % 9 * 25 : 1));
    }
    ASSERT_NE(alarmAt, TClock::time_point{}) << "no alarm published";
    ASSERT_NE(bannerAt, TClock::time_point{}) << "no banner";
    const TClock::time_point sent{TClock::duration(writer.MarkSent.load())};
    const auto ms = [&](TClock::time_point At) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(At - sent).count();
    };
    std::printf("[ measure  ] first reading over the limit written to the pty -> banner %lld ms, alarm at the "
                "subscriber %lld ms\n",
                static_cast<long long>(ms(bannerAt)), static_cast<long long>(ms(alarmAt)));
    // At once: while the vehicle is still under the beam (a second of it), not when it has passed.
    // (How soon is a figure to report, not a test: the machine's load decides it.)
    EXPECT_LT(ms(alarmAt), 900);
    EXPECT_LT(ms(bannerAt), 900);
    EXPECT_GE(ms(bannerAt), 0) << "the banner came before the vehicle";

    // The alarm: once, with its height; the banner stays until acknowledged, and the events list has it.
    const std::vector<std::string> sentAlarms = PayloadsOn(alarms.Messages(), "w/s/alarms");
    ASSERT_EQ(sentAlarms.size(), 1u);
    EXPECT_EQ(JsonField(sentAlarms[0], "alarm"), "overheight");
    const QString banner = w->Alarms->Banner->Text->text();
    EXPECT_TRUE(banner.contains(QStringLiteral("限高 limit %1 cm").arg(limit))) << banner.toStdString();
    EXPECT_TRUE(w->Events.Text().contains("OVER-HEIGHT")) << w->Events.Text().toStdString();
    for (int i = 0; i < 10; ++i) {
        w->tmrComportTimer();
        QApplication::processEvents();
    }

    // The list: every vehicle with its speed and class as the simulator made it, direction forward.
    const std::vector<TVehicleEntry> entries = w->Vehicles->Feed.Entries();
    ASSERT_GE(entries.size(), passed.size());
    const TClassTable classes;
    int early = 0;
    for (size_t i = 0; i < passed.size(); ++i) {
        const TSimulatedVehicle& t = passed[i];
        const TBeamMeasure& m = entries[i].Beams;
        SCOPED_TRACE(std::to_string(t.SpeedKmh) + " km/h, " + std::to_string(t.LengthM) + " m");
        ASSERT_TRUE(m.HasSpeed);
        const int row = RowOf(*w->Vehicles->Panel->List, QString::number(m.SpeedKmh, 'f', 1), ClassText(m.Class));
        ASSERT_GE(row, 0) << "no row shows it";
        // The window's clock times come in bursts of its display tick: a vehicle of the first
        // seconds, before the record pace is measured, is as right as those after.
        early += t.BeamStartUs[0] < 5'000'000;
        EXPECT_NEAR(m.SpeedKmh, t.SpeedKmh, std::max(2.0, t.SpeedKmh * 0.03));
        EXPECT_EQ(m.Class, classes.Classify(t.LengthM));
        EXPECT_EQ(w->Vehicles->Panel->List->item(row, 8)->text(), QStringLiteral("正向"));
        EXPECT_EQ(w->Vehicles->Panel->List->item(row, 6)->text(), QString::number(m.LengthM, 'f', 2));
    }
    EXPECT_GE(early, 1) << "no vehicle in the first seconds";
    // The counts by class add up to the vehicles.
    const QTableWidget* counts = w->Vehicles->Panel->Counts;
    ASSERT_EQ(counts->columnCount(), 6 + kVehicleClassCount);
    int byClass = 0;
    for (int r = 0; r < counts->rowCount(); ++r)
        for (int c = 6; c < counts->columnCount(); ++c)
            byClass += counts->item(r, c)->text().toInt();
    EXPECT_EQ(byClass, static_cast<int>(entries.size()));
    // The published vehicles carry the same measures.
    bool publishedSpeed = false;
    for (const std::string& p : PayloadsOn(vehicles.Messages(), "w/s/vehicles"))
        publishedSpeed |= p.find("\"speed_kmh\":null") == std::string::npos && JsonField(p, "source") == "detected";
    EXPECT_TRUE(publishedSpeed);

    if (const QByteArray shot = qgetenv("QMX_SHOT_LAPTOP"); !shot.isEmpty()) w->grab().save(QString::fromLocal8Bit(shot));
    if (const QByteArray shot = qgetenv("QMX_SHOT"); !shot.isEmpty()) { // the list wide enough for every column
        w->resize(1700, 800);
        w->resizeDocks({w->Vehicles->Panel}, {820}, Qt::Horizontal);
        QApplication::processEvents();
        w->grab().save(QString::fromLocal8Bit(shot));
    }
    w->Alarms->Banner->AcknowledgeButton->click();
    EXPECT_FALSE(w->Alarms->Banner->isVisible());
}

// The road moves away for good (the mount slipped): the events list says so with both levels.
TEST_F(BeamWindowTest, ARoadThatMovesIsALineInTheEventsList) {
    TPty device;
    auto w = Connected(device.SlavePath());
    ASSERT_TRUE(w->ComPort);
    TBytes stream = Concat({TwoBeams(kPairsPerSecond * 3, 600, 0), TwoBeams(kPairsPerSecond / 2, 600, 150),
                            TwoBeams(kPairsPerSecond * 2, 600, 0), TwoBeams(kPairsPerSecond * 2, 660, 0)});
    TPacedWriter writer(device, InBlocks(stream), 0);
    const auto deadline = TClock::now() + std::chrono::seconds(30);
    while (!writer.Done && TClock::now() < deadline) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 5; ++i)
        w->tmrComportTimer();
    const QString events = w->Events.Text();
    EXPECT_EQ(events.count("road level moved"), 1) << events.toStdString();
    const QRegularExpressionMatch told =
        QRegularExpression(QStringLiteral("road level moved from (\\d+) cm to (\\d+) cm at 20")).match(events);
    ASSERT_TRUE(told.hasMatch()) << events.toStdString();
    EXPECT_NEAR(told.captured(1).toInt(), 600, 3) << events.toStdString(); // with the road's noise
    EXPECT_NEAR(told.captured(2).toInt(), 660, 3) << events.toStdString();
}

// The dialog reads and saves the pair through the settings file; a wrong value is named in the
// dialog and nothing changes.
TEST_F(BeamWindowTest, TheBeamSettingsAreKeptInTheSettingsFile) {
    auto w = Window();
    w->mniBeamsClick();
    TfrmBeams* form = w->frmBeams;
    ASSERT_TRUE(form && form->isVisible());
    EXPECT_FALSE(form->isModal());
    form->chkPair->setChecked(true);
    form->spnLaserA->setValue(0);
    form->spnLaserB->setValue(1);
    form->cbbDirection->setCurrentIndex(1); // traffic reaches laser 1 first
    form->spnSpacing->setValue(250);
    form->edtClasses->setText("7,5,8,13");
    form->Apply();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->lblError->text().isEmpty());
    EXPECT_FALSE(w->Vehicles->Feed.GetBeams().On()) << "a wrong value applied nothing";

    form->edtClasses->setText("2,6,8,14");
    form->spnHeightLimit->setValue(420);
    form->Apply();
    EXPECT_FALSE(form->isVisible());
    const TBeamSettings& beams = w->Vehicles->Feed.GetBeams();
    EXPECT_EQ(beams.FirstLaser, 1);
    EXPECT_EQ(beams.SecondLaser, 0);
    EXPECT_EQ(beams.SpacingCm, 250);
    EXPECT_EQ(w->Alarms->Settings().LimitCm, 420);
    EXPECT_EQ(w->Vehicles->Panel->Counts->columnCount(), 6 + kVehicleClassCount);
    {
        QSettings ini(Q(Ini()), QSettings::IniFormat);
        EXPECT_EQ(ini.value("Beams/Pair").toStringList().join(","), "1,0"); // QSettings reads "1,0" as a list
        EXPECT_EQ(ini.value("Beams/Spacing").toInt(), 250);
        EXPECT_EQ(ini.value("Beams/Classes").toStringList().join(","), "2,6,8,14");
        EXPECT_EQ(ini.value("Beams/HeightLimit").toInt(), 420);
    }
    w.reset();
    auto again = Window();
    EXPECT_EQ(again->Vehicles->Feed.GetBeams().FirstLaser, 1);
    EXPECT_EQ(again->Vehicles->Feed.GetBeams().SpacingCm, 250);
    EXPECT_EQ(again->Alarms->Settings().LimitCm, 420);
    again->mniBeamsClick();
    EXPECT_EQ(again->frmBeams->cbbDirection->currentIndex(), 1);
    EXPECT_EQ(again->frmBeams->edtClasses->text(), "2,6,8,14");
}

TVehicleEntry Measured(int64_t StartMs, double SpeedKmh, double LengthM, TVehicleClass Class, TTravel Travel) {
    TVehicleEntry e;
    e.Found.StartMs = StartMs;
    e.Found.EndMs = StartMs + 300;
    e.Found.RoadCm = 600;
    e.Found.LowestCm = 450;
    e.Beams = MeasureOneBeam();
    e.Beams.BothBeams = true;
    e.Beams.HasSpeed = SpeedKmh > 0;
    e.Beams.SpeedKmh = SpeedKmh;
    e.Beams.LengthM = LengthM;
    e.Beams.Class = Class;
    e.Beams.Travel = Travel;
    return e;
}

// Sorted by speed (numbers, not text: 9.5 before 62.0 before 105.3), the unmeasured first; a click
// on a row still chooses its own vehicle; the operator's order stays over a refresh.
TEST_F(BeamWindowTest, TheListSortsByAnyColumnAndAClickChoosesTheRowsVehicle) {
    TVehiclePanel panel(nullptr);
    const int64_t t0 = 1'781'510'400'000;
    const std::vector<TVehicleEntry> entries = {
        Measured(t0, 62.0, 4.4, TVehicleClass::Car, TTravel::Forward),
        Measured(t0 + 5000, 105.3, 16.2, TVehicleClass::Long, TTravel::Forward),
        Measured(t0 + 9000, 0, 0, TVehicleClass::Unknown, TTravel::Forward),
        Measured(t0 + 12000, 9.5, 2.1, TVehicleClass::Motorcycle, TTravel::WrongWay),
    };
    panel.ShowClasses(true);
    panel.ShowEntries(entries, false);
    QTableWidget* list = panel.List;
    ASSERT_EQ(list->rowCount(), 4);
    EXPECT_EQ(list->item(0, 5)->text(), "62.0") << "in time order before any click";
    EXPECT_EQ(list->item(3, 8)->text(), QStringLiteral("逆行"));
    EXPECT_EQ(list->item(2, 7)->text(), QStringLiteral("未知"));
    EXPECT_EQ(list->item(2, 5)->text(), QString()) << "no speed made up";

    panel.show();
    QHeaderView* header = list->horizontalHeader();
    const QPoint speedHeader(header->sectionViewportPosition(5) + header->sectionSize(5) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, speedHeader);
    if (header->sortIndicatorOrder() == Qt::DescendingOrder) QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, speedHeader);
    ASSERT_EQ(header->sortIndicatorSection(), 5);
    QStringList speeds;
    for (int r = 0; r < 4; ++r)
        speeds << list->item(r, 5)->text();
    EXPECT_EQ(speeds, QStringList({"", "9.5", "62.0", "105.3"}));

    int64_t chosen = 0;
    panel.OnChosen = [&](const TVehicleEntry& e) { chosen = e.Found.StartMs; };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3, 0)).center());
    EXPECT_EQ(chosen, t0 + 5000) << "the row of 105.3 km/h";

    panel.ShowEntries(entries, true); // a live refresh keeps the operator's order
    EXPECT_EQ(list->item(3, 5)->text(), "105.3");
    // Counts by class.
    ASSERT_EQ(panel.Counts->columnCount(), 6 + kVehicleClassCount);
    EXPECT_TRUE(panel.Totals->text().contains(QStringLiteral("小汽车 1"))) << panel.Totals->text().toStdString();
}

} // namespace

namespace {

// A laptop's screen, 1366 px wide, with the vehicle list open beside the graph: the list shows
// every column it has (the beams' measures only when two beams are paired), the status bar every
// panel, and the graph keeps most of the width.
TEST_F(BeamWindowTest, AtLaptopWidthTheListShowsEveryColumnAndTheStatusBarEveryPanel) {
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired ? "two beams paired" : "one beam");
        Set("Beams/Pair", paired ? "0,1" : "");
        auto w = std::make_unique<TfrmQMX>(Prompts, Q(Ini()));
        w->resize(1366, 740);
        w->show();
        QApplication::processEvents();
        const int64_t t0 = 1'781'510'400'000;
        std::vector<TVehicleEntry> entries = {
            Measured(t0, 62.0, 4.4, TVehicleClass::Car, TTravel::Forward),
            Measured(t0 + 5000, 105.3, 16.2, TVehicleClass::TruckBus, TTravel::WrongWay),
            Measured(t0 + 9000, 0, 0, TVehicleClass::Unknown, TTravel::Forward),
        };
        entries[0].Found.BegunBefore = true;
        entries[1].Found.EndMs = entries[1].Found.StartMs + 12345;
        TVehiclePanel& panel = *w->Vehicles->Panel;
        panel.ShowEntries(entries, false);
        TOverheightAlarm alarm; // the banner's long line takes no room from the list
        alarm.FirstOverMs = t0 + 9100;
        alarm.HeightCm = 452;
        alarm.LimitCm = 400;
        alarm.Laser = 0;
        w->Alarms->Banner->Raise(alarm);
        w->Alarms->Banner->Raise(alarm);
        QApplication::processEvents();
        EXPECT_TRUE(w->Alarms->Banner->isVisible());
        const QLabel& banner = *w->Alarms->Banner->Text;
        EXPECT_GE(banner.height(), banner.heightForWidth(banner.width())) << "the banner's lines cut";

        const QTableWidget& list = *panel.List;
        EXPECT_EQ(list.isColumnHidden(5), !paired);
        EXPECT_EQ(list.isColumnHidden(8), !paired);
        EXPECT_LE(list.horizontalHeader()->length(), list.viewport()->width()) << "columns cut";
        EXPECT_TRUE(list.item(0, 0)->text().startsWith(QStringLiteral("≤ "))) << list.item(0, 0)->text().toStdString();
        EXPECT_TRUE(list.item(0, 0)->toolTip().startsWith(
            QDateTime::fromMSecsSinceEpoch(t0).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))))
            << "the whole time in its tooltip";

        int panels = 0;
        for (int i = 0; i < w->statMain->Count(); ++i)
            panels += w->statMain->Width(i);
        EXPECT_GE(w->statMain->width(), panels) << "status panels cut";
        EXPECT_LE(w->statMain->mapTo(w.get(), QPoint(w->statMain->width(), 0)).x(), w->width());
        EXPECT_GE(w->centralWidget()->width(), 1366 / 2) << "the graph squeezed";

        EXPECT_EQ(w->LabelGraphData->text().trimmed(), QString()) << "a distance before any was measured";

        if (const QByteArray shot = qgetenv("QMX_SHOT_LAPTOP"); paired && !shot.isEmpty())
            w->grab().save(QString::fromLocal8Bit(shot));
    }
}

// Vehicles of one date show the time of day (the date is in the counts); over midnight each
// shows its date.
TEST_F(BeamWindowTest, TheListShowsDatesOnlyWhereTheVehiclesSpanSeveral) {
    TVehiclePanel panel(nullptr);
    const QDateTime evening(QDate(2026, 6, 15), QTime(23, 59, 58, 250));
    const int64_t t0 = evening.toMSecsSinceEpoch();
    struct TCase {
        int64_t SecondStartMs;
        QString FirstText;
    } cases[] = {{t0 + 1000, QStringLiteral("23:59:58.250")}, {t0 + 3000, QStringLiteral("2026-06-15 23:59:58.250")}};
    for (const TCase& c : cases) {
        panel.ShowEntries({Measured(t0, 50, 4, TVehicleClass::Car, TTravel::Forward),
                           Measured(c.SecondStartMs, 50, 4, TVehicleClass::Car, TTravel::Forward)},
                          false);
        EXPECT_EQ(panel.List->item(0, 0)->text(), c.FirstText);
    }
}

} // namespace
