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
#include "vehicles/VehicleDetector.h"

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
};

class TDevicePublishing {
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

    // The wall clock (UTC ms) and a steady clock (ms); a test may give its own.
    void SetClocks(std::function<int64_t()> UtcMs, std::function<int64_t()> SteadyMs);

private:
    void Decoded(int Count, int64_t NowUtc);
    void SendBatch();
    void Detect(int Count);
    void SendStatus(const TDeviceStatus& Status, int64_t NowMs);

    TMqttPublisher& Publisher;
    std::string Device;
    int Baud;
    TRecordPublishing Options;
    TStreamDecode Decoder;
    std::vector<TLaserNode> Nodes;
    std::vector<int64_t> Times; // of Nodes
    TVehicleDetector Detector;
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
};
