#pragma once
// The acquisition tick: drains the port's receive ring in blocks, hands each block to the log,
// to the device-reply display or to the decoder, keeps the smoothed distance for the message
// label, redraws the newest records and measures the rates over the last seconds. No windows: the main window plugs
// in the port, the log, the reply display, the graph and its text outputs.

#include "decode/LaserNode.h"
#include "decode/StreamDecode.h"
#include "files/timeline/NodeBuffer.h"
#include "files/timeline/NodeTimes.h"
#include "graph/GraphView.h"
#include "graph/RecordSummaries.h"
#include "graph/ShownDistances.h"
#include "app/RateMeter.h"

#include <QString>
#include <cstdint>

// Where the bytes of a tick come from.
class TCyclePort {
public:
    virtual ~TCyclePort() = default;
    virtual int FetchBytes(uint8_t* Dest, int MaxCount) = 0;
    virtual int64_t GetRxTotal() const = 0;
};

// What a tick writes to besides the node buffer.
class TCycleOutputs {
public:
    virtual ~TCycleOutputs() = default;
    virtual bool Recording() const = 0;
    virtual void LogBytes(const uint8_t* Data, int Count) = 0;
    virtual bool SetPageShown() const = 0;
    virtual bool GraphPageShown() const = 0;
    virtual void ReplyBytes(const uint8_t* Data, int Count) = 0;
    virtual void Plot(const TLaserNode* Records, int FirstIndex, int Count) = 0;
    virtual void SetStatusText(int Panel, const QString& Text) = 0;
    virtual void SetMessageText(const QString& Text) = 0;
    // Milliseconds of a steady clock, wrapping at 32 bits.
    virtual uint32_t TickCount() = 0;
};

class TAcquisitionCycle {
public:
    static constexpr int kReadSize = 10000;
    static constexpr int kRedrawRecords = 20000;

    TAcquisitionCycle(TLaserDecode& Decoder, TCycleOutputs& Outputs);

    // One timer tick; Port is null while no port is open.
    void Tick(TCyclePort* Port);
    // Shows the newest records after a tick decoded some.
    void RefreshLiveView();
    // The message line: the smoothed distance (each laser's of a multi-beam unit) and the record
    // rate ("—" while unknown).
    void ShowMessageLine();
    // Feeds one decoded reading of laser Laser into the label smoothing; returns the distance
    // shown of every reading (what a single-beam unit shows).
    int UpdateShownDistance(int Distance, int Intensity, int Laser = 0);
    // Status panels 5 (received bytes and rate) and 7 (output type).
    void ShowRecvStatus(TCyclePort* Port);
    // Forgets the rates: what follows is measured afresh (a new connection, the display resumed).
    void ResetRates();
    // Forgets the record rate only: records are not decoded while the display is paused.
    void ResetRecordRate();

    // The node buffer: records 0..NodeCount-1 are valid.
    TNodeBuffer Nodes;
    int NodeCount = 0;
    // Clock times of the records in Nodes: live ones from their receive time.
    TNodeTimes Times;
    // Records dropped from the front of the buffer to make room, since the start.
    int64_t DroppedRecords = 0;
    // Block summaries of the records in Nodes, brought up to date before each redraw.
    TRecordSummaries Summaries;
    // The records the graph shows and how the operator moves through them.
    TGraphView View;
    bool DisplayOn = false;
    // True while a loaded file is being decoded into the node buffer: ticks store nothing then.
    bool LoadInProgress = false;
    int MaxDistance = 30000;
    uint8_t OutputType = 3;
    int SumCount = 2;
    int64_t RecvBase = 0;

    // Records and bytes a millisecond (thousands a second) over the last seconds; 0 while unknown.
    float NodeRate = 0;
    float ByteRate = 0;
    bool NodeRateKnown = false; // records are counted only while the live display decodes
    bool ByteRateKnown = false;
    // The distance shown of every reading, as a single-beam unit shows it.
    uint32_t ShownDistance = 0;
    uint32_t ShownIntensity = 0;
    // Each laser's shown distance, and whether the unit has several.
    TShownDistances Shown;

    // Records decoded live so far, the total the record rate is measured on.
    int64_t DecodedTotal = 0;

private:
    void MeasureRates(TCyclePort& Port);
    void MakeRoom(int Needed);

    TCycleOutputs& Outputs;
    TStreamDecode Stream; // keeps the unfinished end of one read for the next
    TRateMeter ByteMeter, NodeMeter;
    uint8_t RxBuffer[kReadSize + 1];
};
