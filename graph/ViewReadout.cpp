/*
 * Turns decoded records into figures and into the text the operator reads. ComputeStatistics sorts
 * a run of records into counts and a distance spread in one pass, and the statistics functions
 * only format that result. ReadoutText and RangeStatusText build their lines directly from
 * records, numbers and times. Nothing is kept between calls.
 */
#include "graph/ViewReadout.h"

#include "files/time/TimeIndex.h"
#include "graph/DistanceFit.h"

#include <algorithm>
#include <cmath>

// The order of the tests decides the count: vehicle records leave first, then scan records, then
// readings without an echo. Scan records enter Records alone, so the other counts need not add up
// to it. Null or empty input gives all zeros.
TRecordStatistics ComputeStatistics(const TLaserNode* Records, int Count) {
    TRecordStatistics s;
    if (!Records || Count <= 0) return s;
    s.Records = Count;
    double mean = 0, squares = 0; // running mean and sum of squared differences (Welford)
    for (int i = 0; i < Count; ++i) {
        const TLaserNode& r = Records[i];
        if (IsVehicleRecord(r)) {
            ++s.Vehicles;
            continue;
        }
        if (r.Kind >= 128) continue; // scan records
        if (r.Distance <= 0) {
            ++s.NoEcho;
            continue;
        }
        // The first echo sets both limits; otherwise the initial 0 would remain the minimum.
        if (s.Readings == 0) s.Min = s.Max = r.Distance;
        s.Min = std::min(s.Min, r.Distance);
        s.Max = std::max(s.Max, r.Distance);
        ++s.Readings;
        // The update needs the difference to the old mean and to the new one. Readings 100 and 104
        // give mean 102 and squares 4 * 2 = 8, so a deviation of about 2.8.
        const double delta = r.Distance - mean;
        mean += delta / s.Readings;
        squares += delta * (r.Distance - mean);
    }
    s.Mean = mean;
    s.StdDev = s.Readings > 1 ? std::sqrt(squares / (s.Readings - 1)) : 0.0;
    return s;
}

// Fifty records from number 1200 read as 1200-1249. The max keeps an empty run from ending before
// it starts.
QString StatisticsHeader(const TRecordStatistics& s, int64_t First, bool Selection) {
    return QString::asprintf("%s %lld-%lld\n记录数 %d  无回波 %d  车辆 %d", Selection ? "选中" : "可见",
                             static_cast<long long>(First), static_cast<long long>(First + std::max(s.Records - 1, 0)),
                             s.Records, s.NoEcho, s.Vehicles);
}

QString LaserStatisticsText(int Laser, const TRecordStatistics& s) {
    if (s.Readings <= 0) return QString::asprintf("激光 %d  无距离数据  无回波 %d", Laser, s.NoEcho);
    return QString::asprintf("激光 %d  %d 个读数  无回波 %d\n  最小 %dcm  最大 %dcm  平均 %.1fcm  标准差 %.1fcm", Laser,
                             s.Readings, s.NoEcho, s.Min, s.Max, s.Mean, s.StdDev);
}

QString StatisticsText(const TRecordStatistics& s, int64_t First, bool Selection) {
    QString text = StatisticsHeader(s, First, Selection);
    if (s.Readings > 0)
        text += QString::asprintf("\n最小 %dcm  最大 %dcm\n平均 %.1fcm  标准差 %.1fcm", s.Min, s.Max, s.Mean,
                                  s.StdDev);
    else
        text += "\n无距离数据";
    return text;
}

// Index, and Reference unless negative, must lie within Records: neither is checked here.
QString ReadoutText(const TLaserNode* Records, int Index, int Reference, double RecordsPerMs, int64_t IndexMs,
                    int64_t ReferenceMs, int64_t NumberBase) {
    const TLaserNode& r = Records[Index];
    QString text = QString::asprintf("#%lld ", static_cast<long long>(NumberBase + Index));
    if (IndexMs != kNoTime) text += QString::fromStdString(FormatLocalTime(IndexMs)) + " ";
    if (IsVehicleRecord(r))
        text += QString::asprintf("车辆记录 %d 编号 %d 参数 %d %d %d", r.Kind, r.Distance, r.Param2, r.Param3,
                                  r.Param4);
    else
        text += QString::asprintf("距离:%dcm 强度%d", r.Distance, r.Kind);
    if (Reference < 0) return text;
    const int records = Index - Reference;
    text += QString::asprintf("  参考#%lld 差 %+d条 %+dcm", static_cast<long long>(NumberBase + Reference), records,
                              r.Distance - Records[Reference].Distance);
    // Two known clock times give the difference directly; otherwise it is estimated from the
    // record rate. At 2 records per ms, 3000 records make +1.500s.
    if (IndexMs != kNoTime && ReferenceMs != kNoTime)
        text += QString::asprintf(" %+.3fs", static_cast<double>(IndexMs - ReferenceMs) / 1000.0);
    else if (RecordsPerMs > 0)
        text += QString::asprintf(" %+.3fs", records / RecordsPerMs / 1000.0);
    return text;
}

QString RangeStatusText(int64_t First, int64_t End, int64_t LastMs) {
    QString text = QString::asprintf("%lld/%lld", static_cast<long long>(First), static_cast<long long>(End));
    if (LastMs != kNoTime) text += " " + QString::fromStdString(FormatLocalTime(LastMs, false));
    return text;
}
