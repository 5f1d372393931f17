#include "app/AcquisitionCycle.h"

#include "graph/ViewReadout.h"

#include <algorithm>
#include <cstring>

TAcquisitionCycle::TAcquisitionCycle(TLaserDecode& Decoder, TCycleOutputs& Outputs)
    : Outputs(Outputs), Stream(kReadSize, Decoder.GetTag()) {}

void TAcquisitionCycle::Tick(TCyclePort* Port) {
    int sum = 0; // records decoded since the last redraw of this tick
    while (Port) {
        const int n = Port->FetchBytes(RxBuffer, kReadSize);
        if (n == 0) break;
        if (Outputs.Recording()) Outputs.LogBytes(RxBuffer, n);

        if (Outputs.SetPageShown()) {
            Outputs.ReplyBytes(RxBuffer, n);
        } else if (DisplayOn && !LoadInProgress && Nodes.Nodes()) {
            MakeRoom(Stream.NodesNeeded(n));
            // A frame cut by the end of the previous read is completed by this one.
            const int made = Stream.Feed(RxBuffer, n, Nodes.Nodes() + NodeCount, Nodes.Capacity() - NodeCount,
                                         MaxDistance);
            if (made > 0) {
                const TLaserNode* fresh = Nodes.Nodes() + NodeCount;
                for (int i = 0; i < made; ++i)
                    if (fresh[i].Kind < 128) // readings only: vehicle records carry other numbers
                        UpdateShownDistance(fresh[i].Distance, fresh[i].Kind, fresh[i].LaserNo);
                sum += made;
                NodeCount += made;
                Times.Received(NodeCount, WallClockMs());
                DecodedTotal += made;
            }
            if (sum >= kRedrawRecords) {
                RefreshLiveView();
                sum = 0;
            }
        } else {
            Stream.Reset(); // bytes not decoded break the stream
        }
        if (n < kReadSize) break;
    }
    if (!Port) {
        Stream.Reset(); // the next port starts a new stream
        ResetRates();   // and its rates are its own
        return;
    }
    MeasureRates(*Port);
    if (sum > 0 && DisplayOn && !LoadInProgress) RefreshLiveView();
    ShowRecvStatus(Port);
}

void TAcquisitionCycle::MakeRoom(int Needed) {
    if (Nodes.Capacity() - NodeCount >= Needed) return;
    // A buffer without room for the block keeps its newest half, moved to the front in one block
    // move, so no record of the block is lost.
    const int keep = std::min(NodeCount, Nodes.Capacity() >> 1);
    Nodes.DropOldest(NodeCount - keep, NodeCount);
    Times.Dropped(NodeCount - keep);
    DroppedRecords += NodeCount - keep;
    View.Dropped(NodeCount - keep);
    NodeCount = keep;
}

void TAcquisitionCycle::RefreshLiveView() {
    if (NodeCount < 1) return;
    const TViewWindow window = View.ShowNewest(NodeCount);
    if (Outputs.GraphPageShown()) Outputs.Plot(Nodes.Nodes() + window.First, window.First, window.Count);
    Outputs.SetStatusText(2, RangeStatusText(Nodes.NumberOf(window.First), Nodes.NumberOf(NodeCount),
                                             Times.TimeOf(NodeCount - 1)));
    ShowMessageLine();
}

void TAcquisitionCycle::ShowMessageLine() {
    const QString blanks(14, ' ');
    const QString rate = NodeRateKnown ? QString::asprintf("%0.2fK/S", static_cast<double>(NodeRate)) : "—";
    if (Shown.SeveralLasers())
        Outputs.SetMessageText(" 距离：" + Shown.DistancesText(OutputType == 5) + " 速率 :" + rate + blanks);
    else if (OutputType == 5)
        Outputs.SetMessageText(QString::asprintf(" 距离：%dcm 能量 %d 速率 :", static_cast<int>(ShownDistance),
                                                 static_cast<int>(ShownIntensity)) +
                               rate + blanks);
    else
        Outputs.SetMessageText(QString::asprintf(" 距离：%4dcm 速率 :", static_cast<int>(ShownDistance)) + rate +
                               blanks);
}

int TAcquisitionCycle::UpdateShownDistance(int Distance, int Intensity, int Laser) {
    const int shown = Shown.Feed(Distance, Intensity, Laser, SumCount);
    ShownDistance = Shown.Distance(kEveryLaser);
    ShownIntensity = Shown.Intensity(kEveryLaser);
    return shown;
}

void TAcquisitionCycle::MeasureRates(TCyclePort& Port) {
    const uint32_t now = Outputs.TickCount();
    ByteMeter.Add(now, Port.GetRxTotal());
    // Records are decoded only while the live display is on: otherwise their rate is unknown,
    // and it is measured afresh when the display resumes.
    if (DisplayOn && !LoadInProgress)
        NodeMeter.Add(now, DecodedTotal);
    else
        ResetRecordRate();
    double perSecond = 0;
    ByteRateKnown = ByteMeter.Rate(perSecond);
    ByteRate = ByteRateKnown ? static_cast<float>(perSecond / 1000) : 0.0f;
    NodeRateKnown = NodeMeter.Rate(perSecond);
    NodeRate = NodeRateKnown ? static_cast<float>(perSecond / 1000) : 0.0f;
}

void TAcquisitionCycle::ResetRates() {
    Shown.Reset(); // the next unit may have other lasers
    ByteMeter.Reset();
    ByteRate = 0;
    ByteRateKnown = false;
    ResetRecordRate();
}

void TAcquisitionCycle::ResetRecordRate() {
    NodeMeter.Reset();
    NodeRate = 0;
    NodeRateKnown = false;
}

void TAcquisitionCycle::ShowRecvStatus(TCyclePort* Port) {
    if (!Port) return;
    const QString rate = ByteRateKnown ? QString::asprintf("%0.2fk/s ", static_cast<double>(ByteRate)) : "—";
    Outputs.SetStatusText(5, QString::asprintf("%lld,", static_cast<long long>(Port->GetRxTotal() - RecvBase)) + rate);
    Outputs.SetStatusText(7, QString::number(OutputType));
}
