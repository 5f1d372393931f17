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

int64_t SteadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TDevicePublishing::TDevicePublishing(TMqttPublisher& Publisher, std::string Device, int Baud,
                                     TRecordPublishing Options)
    : Publisher(Publisher), Device(std::move(Device)), Baud(Baud), Options(Options), Decoder(kBlockSize, Options.Tag),
      WallNow(WallClockMs), SteadyNow(SteadyClockMs) {
    Nodes.resize(static_cast<size_t>(Decoder.NodesNeeded(kBlockSize)) + TStreamDecode::kMaxCarry);
    Times.resize(Nodes.size());
    Batch.reserve(static_cast<size_t>(Options.BatchRecords) * 64);
}

void TDevicePublishing::SetClocks(std::function<int64_t()> UtcMs, std::function<int64_t()> SteadyMs) {
    WallNow = std::move(UtcMs);
    SteadyNow = std::move(SteadyMs);
}

void TDevicePublishing::Received(const uint8_t* Data, int Count) {
    const int64_t nowUtc = WallNow();
    for (int done = 0; done < Count;) {
        const int n = std::min(Count - done, kBlockSize);
        std::memcpy(Decoder.BlockSpace(), Data + done, static_cast<size_t>(n));
        Decoded(Decoder.Decode(n, Nodes.data(), static_cast<int>(Nodes.size()), Options.MaxDistance), nowUtc);
        done += n;
    }
    LastBlockUtc = nowUtc;
    if (BatchCount > 0 && (BatchCount >= Options.BatchRecords || SteadyNow() - BatchStartMs >= Options.BatchMs))
        SendBatch();
}

void TDevicePublishing::Break() {
    Decoded(Decoder.Finish(Nodes.data(), static_cast<int>(Nodes.size()), Options.MaxDistance), WallNow());
    Decoder.Reset();
    LastBlockUtc = kNoTime;
}

void TDevicePublishing::Decoded(int Count, int64_t NowUtc) {
    const bool spread = LastBlockUtc != kNoTime && NowUtc >= LastBlockUtc && NowUtc - LastBlockUtc <= kMaxSpreadMs;
    for (int i = 0; i < Count; ++i)
        Times[static_cast<size_t>(i)] = spread ? LastBlockUtc + (NowUtc - LastBlockUtc) * (i + 1) / Count : NowUtc;
    Detect(Count);
    for (int i = 0; i < Count; ++i) {
        const TLaserNode& node = Nodes[static_cast<size_t>(i)];
        const int64_t utc = Times[static_cast<size_t>(i)];
        const bool vehicle = IsVehicleRecord(node);
        if (vehicle) Publisher.Publish(TPublishChannel::Vehicles, DeviceVehicleJson(node, utc, Device));
        if (Options.Every <= 0) continue;
        if (!vehicle && SampleCount++ % Options.Every != 0) continue;
        char line[kCsvLineMax];
        const char* end = FormatCsvLine(node, utc, TimeText, line);
        if (BatchCount == 0) BatchStartMs = SteadyNow();
        Batch.append(line, static_cast<size_t>(end - line));
        if (++BatchCount >= Options.BatchRecords) SendBatch();
    }
}

// Vehicles the detector finds in the readings go out beside those the device reports itself.
// Called once after each decode: the decoder's count of vehicle records tells whether it made any.
void TDevicePublishing::Detect(int Count) {
    const int64_t vehicleRecords = Decoder.VehicleRecordsMade();
    const auto kinds = vehicleRecords == VehicleRecordsDetected ? TVehicleDetector::TBlockKinds::NoVehicleRecords
                                                                : TVehicleDetector::TBlockKinds::MayHoldVehicleRecords;
    VehicleRecordsDetected = vehicleRecords;
    // A call may take no records: it then tells a vehicle found earlier (on a road that moved).
    for (int done = 0; done < Count;) {
        done += Detector.Feed(Nodes.data() + done, Count - done, Times.data() + done, kinds);
        if (Detector.Event() == TVehicleDetector::TEvent::Vehicle)
            Publisher.Publish(TPublishChannel::Vehicles,
                              DetectedVehicleJson(Detector.Vehicle(), Detector.Settings().Laser, Device));
    }
}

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
    if (now - RateMs >= kRateWindowMs) {
        if (RateMs != 0 && Status.ReceivedBytes >= RateBytes)
            Rate = static_cast<double>(Status.ReceivedBytes - RateBytes) * 1000.0 / static_cast<double>(now - RateMs);
        RateBytes = Status.ReceivedBytes;
        RateMs = now;
    }
    TDeviceStatus status = Status;
    status.Device = Device;
    status.Baud = Baud;
    status.PublishLost = Publisher.Losses();
    if (!StatusSent || !status.SameState(LastStatus) || now - LastStatusMs >= Options.StatusEveryMs)
        SendStatus(status, now);
}

void TDevicePublishing::Finish(const TDeviceStatus& Status) {
    Break();
    while (Detector.Finish())
        Publisher.Publish(TPublishChannel::Vehicles,
                          DetectedVehicleJson(Detector.Vehicle(), Detector.Settings().Laser, Device));
    SendBatch();
    TDeviceStatus status = Status;
    status.PublishLost = Publisher.Losses();
    SendStatus(status, SteadyNow());
}

void TDevicePublishing::SendStatus(const TDeviceStatus& Status, int64_t NowMs) {
    TDeviceStatus status = Status;
    status.Device = Device;
    status.Baud = Baud;
    status.BytesPerSecond = status.State == "connected" ? Rate : 0;
    status.UtcMs = WallNow();
    Publisher.Publish(TPublishChannel::Status, StatusJson(status));
    LastStatus = status;
    StatusSent = true;
    LastStatusMs = NowMs;
}
