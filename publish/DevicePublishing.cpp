/*
 * Turns one device's bytes into queued messages: CSV batches of records, vehicles and status.
 * Received decodes into Nodes, and from there records take one of two paths. Without recording
 * times, Decoded stamps them by arrival and publishes at once; with them, Hold keeps them until
 * TimePoint supplies index points and ReleaseTimed can time them. Both paths end in
 * PublishDecoded, which feeds the detector and fills the batch. Nodes and Times are shared scratch
 * space, so each decoded block must be consumed before the next one.
 */
#include "publish/DevicePublishing.h"

#include "files/export/CsvExport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int kBlockSize = 4096;
constexpr int64_t kRateWindowMs = 1000;
// Records of one read are spread over the time since the read before when that was recent; a
// longer pause means they all arrived at the end of it.
constexpr int64_t kMaxSpreadMs = 1000;
// A pause longer than this between two segments breaks the recorded stream: its readers end the
// stream there.
constexpr int64_t kBreakPauseMs = 1000;

int64_t SteadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TDevicePublishing::TDevicePublishing(TMqttPublisher& Publisher, std::string Device, int Baud,
                                     TRecordPublishing Options)
    : Publisher(Publisher), Device(std::move(Device)), Baud(Baud), Options(Options), Decoder(kBlockSize, Options.Tag),
      Detection(Options.Vehicles, Options.Beams, *this), WallNow(WallClockMs), SteadyNow(SteadyClockMs) {
    // Room for the records of one full block plus the carry. Times and FrameStarts run parallel to
    // Nodes, with the same index for the same record.
    Nodes.resize(static_cast<size_t>(Decoder.NodesNeeded(kBlockSize)) + TStreamDecode::kMaxCarry);
    Times.resize(Nodes.size());
    FrameStarts.resize(Nodes.size());
    Batch.reserve(static_cast<size_t>(Options.BatchRecords) * 64);
}

void TDevicePublishing::SetClocks(std::function<int64_t()> UtcMs, std::function<int64_t()> SteadyMs) {
    WallNow = std::move(UtcMs);
    SteadyNow = std::move(SteadyMs);
}

// Bytes are decoded in pieces of at most kBlockSize: 10000 bytes go through as 4096, 4096 and
// 1808.
void TDevicePublishing::Received(const uint8_t* Data, int Count) {
    const int64_t nowUtc = WallNow();
    for (int done = 0; done < Count;) {
        const int n = std::min(Count - done, kBlockSize);
        std::memcpy(Decoder.BlockSpace(), Data + done, static_cast<size_t>(n));
        const int made = Decoder.Decode(n, Nodes.data(), static_cast<int>(Nodes.size()), Options.MaxDistance,
                                        RecordingTimes ? FrameStarts.data() : nullptr);
        // Must come before Hold: StreamOffsetOf counts back from a StreamBytes that already
        // includes this block.
        StreamBytes += static_cast<uint64_t>(n);
        if (RecordingTimes)
            Hold(made);
        else
            Decoded(made, nowUtc);
        done += n;
    }
    if (RecordingTimes) ReleaseTimed(false);
    LastBlockUtc = nowUtc;
    if (BatchCount > 0 && (BatchCount >= Options.BatchRecords || SteadyNow() - BatchStartMs >= Options.BatchMs))
        SendBatch();
}

// Forgetting LastBlockUtc gives the first records after the interruption their arrival time,
// instead of spreading them across it.
void TDevicePublishing::Break() {
    EndStream();
    if (RecordingTimes) ReleaseTimed(false);
    LastBlockUtc = kNoTime;
}

// The order matters: the kept tail is decoded before Reset, and its records get their offsets
// before DecodeOrigin moves to the new start.
void TDevicePublishing::EndStream() {
    const int made = Decoder.Finish(Nodes.data(), static_cast<int>(Nodes.size()), Options.MaxDistance,
                                    RecordingTimes ? FrameStarts.data() : nullptr);
    if (RecordingTimes)
        Hold(made);
    else
        Decoded(made, WallNow());
    Decoder.Reset();
    DecodeOrigin = StreamBytes;
}

// On turning off, the held records are published while the index still has its points; only then
// is it emptied.
void TDevicePublishing::UseRecordingTimes(bool On) {
    if (On == RecordingTimes) return;
    if (!On) {
        ReleaseTimed(true);
        StreamTimes = TTimeIndex();
    }
    RecordingTimes = On;
}

// The decode ends only if this point stands at the end of the bytes received, some were decoded
// since the last Reset, and the point before marks the byte just before. With StreamBytes at 1000,
// points at 999 and 1000 that lie 1500 ms apart end it.
void TDevicePublishing::TimePoint(uint64_t StreamOffset, int64_t UtcMs, bool AfterBreak) {
    const std::vector<TTimePoint>& points = StreamTimes.GetPoints();
    if (RecordingTimes && StreamOffset == StreamBytes && StreamBytes > DecodeOrigin && !points.empty()) {
        const TTimePoint& before = points.back();
        const int64_t pause = UtcMs - before.UtcMs;
        if (before.Offset + 1 == StreamOffset && (AfterBreak || pause > kBreakPauseMs || pause < 0)) EndStream();
    }
    StreamTimes.Add(StreamOffset, UtcMs);
    if (RecordingTimes) ReleaseTimed(false);
}

// Frame starts count from the decoder's last Reset and wrap at 4 GiB; a frame starts at most a
// carried tail before the bytes decoded so far.
uint64_t TDevicePublishing::StreamOffsetOf(uint32_t FrameStart) const {
    // Unsigned subtraction keeps the distance right across the wrap: decoded 6 and FrameStart
    // 4294967290 give 12 bytes back.
    const uint32_t decoded = static_cast<uint32_t>(StreamBytes - DecodeOrigin);
    return StreamBytes - static_cast<uint32_t>(decoded - FrameStart);
}

void TDevicePublishing::Hold(int Count) {
    for (int i = 0; i < Count; ++i)
        Held.push_back({Nodes[static_cast<size_t>(i)], StreamOffsetOf(FrameStarts[static_cast<size_t>(i)])});
}

// Held records go out in stream order, stopping at the first one the index cannot time yet. They
// are copied back into Nodes, so whatever was decoded there must already be held.
void TDevicePublishing::ReleaseTimed(bool All) {
    const std::vector<TTimePoint>& points = StreamTimes.GetPoints();
    if (points.empty() && !All) return;
    TTimeCursor cursor(StreamTimes);
    int count = 0;
    for (; HeldFirst < Held.size(); ++HeldFirst) {
        const THeld& held = Held[HeldFirst];
        if (!All && held.Offset > points.back().Offset) break; // its time needs a later point
        int64_t utc = cursor.TimeAt(held.Offset);
        if (utc == kNoTime) // outside the index (only at the end, or bytes the recording lost)
            utc = points.empty() ? WallNow() : held.Offset < points.front().Offset ? points.front().UtcMs
                                                                                 : points.back().UtcMs;
        Nodes[static_cast<size_t>(count)] = held.Node;
        Times[static_cast<size_t>(count)] = utc;
        // More records may be held than Nodes has room for, so a full buffer is published and
        // filled again.
        if (++count == static_cast<int>(Nodes.size())) {
            PublishDecoded(count, TVehicleDetector::TBlockKinds::MayHoldVehicleRecords);
            count = 0;
        }
    }
    if (count > 0) PublishDecoded(count, TVehicleDetector::TBlockKinds::MayHoldVehicleRecords);
    // Published records are dropped from the front; the buffers keep their room.
    if (HeldFirst == Held.size()) {
        Held.clear();
        HeldFirst = 0;
    } else if (HeldFirst > Held.size() / 2) {
        // Erasing only once more than half is published keeps the moving of the remaining records
        // rare.
        Held.erase(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(HeldFirst));
        HeldFirst = 0;
    }
    if (!points.empty())
        StreamTimes.DropBefore(HeldFirst < Held.size() ? Held[HeldFirst].Offset : points.back().Offset);
}

void TDevicePublishing::Decoded(int Count, int64_t NowUtc) {
    // Four records read at 1100 after a read at 1000 get 1025, 1050, 1075 and 1100. Without an
    // earlier read, after a long pause or with the clock set back, all get the arrival time.
    const bool spread = LastBlockUtc != kNoTime && NowUtc >= LastBlockUtc && NowUtc - LastBlockUtc <= kMaxSpreadMs;
    for (int i = 0; i < Count; ++i)
        Times[static_cast<size_t>(i)] = spread ? LastBlockUtc + (NowUtc - LastBlockUtc) * (i + 1) / Count : NowUtc;
    // An unchanged decoder count proves that this block made no vehicle records.
    const int64_t vehicleRecords = Decoder.VehicleRecordsMade();
    const auto kinds = vehicleRecords == VehicleRecordsDetected ? TVehicleDetector::TBlockKinds::NoVehicleRecords
                                                                : TVehicleDetector::TBlockKinds::MayHoldVehicleRecords;
    VehicleRecordsDetected = vehicleRecords;
    PublishDecoded(Count, kinds);
}

// Expects Times filled for the same Count records. Detection sees the whole block before its
// records are formatted.
void TDevicePublishing::PublishDecoded(int Count, TVehicleDetector::TBlockKinds Kinds) {
    Detect(Count, Kinds);
    for (int i = 0; i < Count; ++i) {
        const TLaserNode& node = Nodes[static_cast<size_t>(i)];
        const int64_t utc = Times[static_cast<size_t>(i)];
        const bool vehicle = IsVehicleRecord(node);
        if (vehicle) Publisher.Publish(TPublishChannel::Vehicles, DeviceVehicleJson(node, utc, Device));
        // With Every at 0 no CSV lines are made, but vehicle messages have already gone out above.
        if (Options.Every <= 0) continue;
        // Vehicle records do not advance SampleCount. With Every at 3, readings 0, 3, 6 and so on
        // are kept.
        if (!vehicle && SampleCount++ % Options.Every != 0) continue;
        char line[kCsvLineMax];
        const char* end = FormatCsvLine(node, utc, TimeText, line);
        // The batch's age counts from its first line, so an empty batch never becomes due.
        if (BatchCount == 0) BatchStartMs = SteadyNow();
        Batch.append(line, static_cast<size_t>(end - line));
        if (++BatchCount >= Options.BatchRecords) SendBatch();
    }
}

// Vehicles the detector finds in the readings go out beside those the device reports itself.
// Kinds tells whether the records may hold vehicle records at all.
void TDevicePublishing::Detect(int Count, TVehicleDetector::TBlockKinds Kinds) {
    Detection.Feed(Nodes.data(), Count, Times.data(), Kinds);
}

void TDevicePublishing::FoundVehicle(const TVehicle& Vehicle, const TBeamMeasure& Measure) {
    Publisher.Publish(TPublishChannel::Vehicles, DetectedVehicleJson(Vehicle, Detection.Laser(), Device, Measure));
}

// A road change goes out with the status at once (it changes the state) and is kept for the terminal.
void TDevicePublishing::FoundRoadChange(const TRoadChange& Change) {
    Road.Changes += 1;
    Road.FromCm = Change.FromCm;
    Road.ToCm = Change.ToCm;
    Road.TimeMs = Change.TimeMs;
    Road.Laser = Detection.Laser();
    UntoldChanges.push_back(Change);
}

// The swap hands over the list and leaves it empty, so each change is told once.
std::vector<TRoadChange> TDevicePublishing::TakeRoadChanges() {
    std::vector<TRoadChange> told;
    told.swap(UntoldChanges);
    return told;
}

// The swap leaves Batch empty but with its former room, while the filled string moves to the
// publisher.
void TDevicePublishing::SendBatch() {
    if (BatchCount == 0) return;
    std::string full;
    full.reserve(Batch.capacity());
    full.swap(Batch);
    Publisher.Publish(TPublishChannel::Records, std::move(full), BatchCount);
    BatchCount = 0;
}

void TDevicePublishing::SendDueBatch() {
    if (BatchCount > 0 && SteadyNow() - BatchStartMs >= Options.BatchMs) SendBatch();
}

void TDevicePublishing::Tick(const TDeviceStatus& Status) {
    SendDueBatch();
    const int64_t now = SteadyNow();
    // The first window only sets the starting point, and a byte counter that went backwards leaves
    // the old rate standing. 11520 bytes in 1200 ms make 9600 per second.
    if (now - RateMs >= kRateWindowMs) {
        if (RateMs != 0 && Status.ReceivedBytes >= RateBytes)
            Rate = static_cast<double>(Status.ReceivedBytes - RateBytes) * 1000.0 / static_cast<double>(now - RateMs);
        RateBytes = Status.ReceivedBytes;
        RateMs = now;
    }
    // These fields are filled in before the comparison because LastStatus was stored with them.
    TDeviceStatus status = Status;
    status.Device = Device;
    status.Baud = Baud;
    status.PublishLost = Publisher.Losses();
    status.Road = Road;
    if (!StatusSent || !status.SameState(LastStatus) || now - LastStatusMs >= Options.StatusEveryMs)
        SendStatus(status, now);
}

// Each step can feed the next: the stream's tail yields records, the last records may complete a
// vehicle, and both may add messages. The status goes last so that its losses and road news cover
// them.
void TDevicePublishing::Finish(const TDeviceStatus& Status) {
    Break();
    if (RecordingTimes) ReleaseTimed(true);
    Detection.Finish();
    SendBatch();
    TDeviceStatus status = Status;
    status.PublishLost = Publisher.Losses();
    status.Road = Road;
    SendStatus(status, SteadyNow());
}

void TDevicePublishing::SendStatus(const TDeviceStatus& Status, int64_t NowMs) {
    TDeviceStatus status = Status;
    status.Device = Device;
    status.Baud = Baud;
    // Rate keeps its last value after a disconnect, so any state other than connected reports 0.
    status.BytesPerSecond = status.State == "connected" ? Rate : 0;
    status.UtcMs = WallNow();
    Publisher.Publish(TPublishChannel::Status, StatusJson(status));
    LastStatus = status;
    StatusSent = true;
    LastStatusMs = NowMs;
}
