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
        RateBytes += n;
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
                        UpdateShownDistance(fresh[i].Distance, fresh[i].Kind);
                sum += made;
                NodeCount += made;
                Times.Received(NodeCount, WallClockMs());
                RateNodes += made;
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
        return;
    }
    if (sum > 0 && DisplayOn && !LoadInProgress) RefreshLiveView();

    if (RateTicks >= kRateTicks) {
        RateTicks = 0;
        ComputeRates();
    } else {
        ++RateTicks;
    }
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
    const QString blanks(14, ' ');
    if (OutputType == 5)
        Outputs.SetMessageText(
            QString::asprintf(" 距离：%dcm 能量 %d 速率 :%0.2fK/S", static_cast<int>(ShownDistance),
                              static_cast<int>(ShownIntensity), static_cast<double>(NodeRate)) +
            blanks);
    else
        Outputs.SetMessageText(QString::asprintf(" 距离：%4dcm 速率 :%0.2fK/S",
                                                 static_cast<int>(ShownDistance),
                                                 static_cast<double>(NodeRate)) +
                               blanks);
}

int TAcquisitionCycle::UpdateShownDistance(int Distance, int Intensity) {
    if (SumCount <= 1) {
        ShownDistance = static_cast<uint32_t>(Distance);
        ShownIntensity = static_cast<uint32_t>(Intensity);
        return static_cast<int>(ShownDistance);
    }
    if (Distance > 0) {
        ++AvgValid;
        AvgDistanceSum += static_cast<uint32_t>(Distance);
        AvgIntensitySum += static_cast<uint32_t>(Intensity);
    }
    if (AvgSeen < SumCount) {
        ++AvgSeen;
        return static_cast<int>(ShownDistance);
    }
    // The group closes with this record: SumCount + 1 records in all.
    if (AvgValid != 0) {
        ShownDistance = AvgDistanceSum / AvgValid;
        ShownIntensity = AvgIntensitySum / AvgValid;
    } else {
        ShownDistance = ShownIntensity = 0;
    }
    AvgDistanceSum = AvgIntensitySum = 0;
    AvgSeen = AvgValid = 0;
    return static_cast<int>(ShownDistance);
}

void TAcquisitionCycle::ComputeRates() {
    const uint32_t now = Outputs.TickCount();
    const int32_t dt = static_cast<int32_t>(now - RateLastTime);
    if (dt > 0) {
        NodeRate = static_cast<float>(RateNodes / (dt * 1.0));
        ByteRate = static_cast<float>(RateBytes / (dt * 1.0));
    }
    RateLastTime = now;
    RateNodes = 0;
    RateBytes = 0;
}

void TAcquisitionCycle::ShowRecvStatus(TCyclePort* Port) {
    if (!Port) return;
    Outputs.SetStatusText(5, QString::asprintf("%lld,%0.2fk/s ",
                                               static_cast<long long>(Port->GetRxTotal() - RecvBase),
                                               static_cast<double>(ByteRate)));
    Outputs.SetStatusText(7, QString::number(OutputType));
}
