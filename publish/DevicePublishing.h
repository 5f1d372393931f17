#pragma once
// What one device publishes: its records as CSV lines in batches (at most every BatchMs or every
// BatchRecords records, thinned to every Nth reading when asked), the vehicle records it sends,
// and its status on each change and every StatusEveryMs. Runs on the thread that reads the
// device and only formats and queues: the publisher's thread does the talking. Decoding
// allocates nothing per record.

#include "decode/StreamDecode.h"
#include "files/time/TimeIndex.h"
#include "publish/MqttPublisher.h"
#include "publish/StatusMessage.h"
#include "vehicles/BeamDetection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TRecordPublishing {
    int Every = 1;            // every Nth reading (vehicle records always); 0: no records at all
    int BatchRecords = 1000;
    int BatchMs = 100;
    int StatusEveryMs = 10000;
    int MaxDistance = 30000;
    uint8_t Tag = 3;          // frame format of the device
    TVehicleSettings Vehicles; // the detector's, for the vehicles found in the readings
    TBeamSettings Beams;       // two beams paired: the vehicles carry speed, length, class and direction
};

class TDevicePublishing : private TDetectionSink {
public:
    TDevicePublishing(TMqttPublisher& Publisher, std::string Device, int Baud, TRecordPublishing Options);

    // Count bytes arrived from the device, in order.
    void Received(const uint8_t* Data, int Count);
    // The stream was interrupted (the device went away): what was cut off is not joined to what follows.
    void Break();
    // For each tick: sends the batch when it is due, and Status (state, recording, counters; the
    // rest is filled in here) when it changed or is due again.
    void Tick(const TDeviceStatus& Status);
    // Sends the batch when it is due (for the ticks between status reads).
    void SendDueBatch();
    // The end: the last records, then the final status.
    void Finish(const TDeviceStatus& Status);

    // The records' times are those the recording gives them: each record is held until the
    // recording's time index has a point at or after its frame start (at most about a second,
    // or until the stream pauses), then timed from the index points told to TimePoint. Without
    // it a record's time is spread over the reads that brought it. Turned off (the recording
    // stopped), the records held get the recording's last times and the next ones their arrival.
    void UseRecordingTimes(bool On = true);
    // A point of the recording's time index: the byte at StreamOffset (counted from the first
    // byte Received) arrived at UtcMs. Where the recording's stream breaks (AfterBreak: a break
    // the recorder marked or a pause inside a segment; or a pause of more than a second or a
    // clock set back between segments) the decode ends as a reader of the recording ends it, so
    // no record joins bytes of both sides. Told before the bytes at StreamOffset are Received.
    void TimePoint(uint64_t StreamOffset, int64_t UtcMs, bool AfterBreak = false);

    // The road changes found since the last call, in order, for the terminal.
    std::vector<TRoadChange> TakeRoadChanges();
    // The laser whose readings the vehicles and road changes are found in.
    int DetectionLaser() const { return Detection.Laser(); }

    // The wall clock (UTC ms) and a steady clock (ms); a test may give its own.
    void SetClocks(std::function<int64_t()> UtcMs, std::function<int64_t()> SteadyMs);

private:
    void Decoded(int Count, int64_t NowUtc);
    // Publishes Nodes[0..Count) with their Times.
    void PublishDecoded(int Count, TVehicleDetector::TBlockKinds Kinds);
    // Records decoded into Nodes wait for their times.
    void Hold(int Count);
    // Ends the decoded stream here: what it kept is decoded as the end of a stream.
    void EndStream();
    // Publishes the held records the index can time; All: every one (the end).
    void ReleaseTimed(bool All);
    uint64_t StreamOffsetOf(uint32_t FrameStart) const;
    void SendBatch();
    void Detect(int Count, TVehicleDetector::TBlockKinds Kinds);
    void SendStatus(const TDeviceStatus& Status, int64_t NowMs);
    void FoundVehicle(const TVehicle& Vehicle, const TBeamMeasure& Measure) override;
    void FoundDeviceRecord(const TDeviceVehicle&) override {} // published from the records themselves
    void FoundRoadChange(const TRoadChange& Change) override;

    TMqttPublisher& Publisher;
    std::string Device;
    int Baud;
    TRecordPublishing Options;
    TStreamDecode Decoder;
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times; // of Nodes
    TBeamDetection Detection;
    TRoadNews Road;                       // for the status
    std::vector<TRoadChange> UntoldChanges; // for the terminal
    int64_t VehicleRecordsDetected = 0; // the decoder's count of vehicle records when Detect last ran
    TUtcTimeWriter TimeText;
    std::string Batch;
    int BatchCount = 0;
    int64_t BatchStartMs = 0;
    int64_t SampleCount = 0;
    int64_t LastBlockUtc = kNoTime;
    bool StatusSent = false;
    TDeviceStatus LastStatus;
    int64_t LastStatusMs = 0;
    int64_t RateBytes = 0, RateMs = 0; // where the rate is measured from
    double Rate = 0;
    std::function<int64_t()> WallNow, SteadyNow;

    bool RecordingTimes = false;
    TTimeIndex StreamTimes;     // the recording's points, by offset in the stream
    uint64_t StreamBytes = 0;   // bytes received and decoded
    uint64_t DecodeOrigin = 0;  // stream offset of the decoder's byte 0 (its last Reset)
    std::vector<uint32_t> FrameStarts;
    struct THeld {
        TLaserNode Node;
        uint64_t Offset; // of its frame start in the stream
    };
    std::vector<THeld> Held;
    size_t HeldFirst = 0; // Held[0..HeldFirst) are published
};
