/*
 * Publishes what one serial port receives through a TDevicePublishing that sits on a
 * TMqttPublisher. Start builds both; Received then feeds in the bytes and counts them, and that
 * count is the scale on which a recording's time points are placed. Tick is to be called
 * repeatedly: it reports breaks in the connection, sends due batches and reads the status at
 * intervals. Finish reports the port as closed, stops the publisher and drops Device, whose
 * absence turns the feeding calls into no-ops.
 */
#include "publish/PortPublishing.h"

#include "files/record/LogFile.h"
#include "publish/AlarmMessage.h"
#include "serial/SerialPort.h"

#include <algorithm>
#include <chrono>

namespace {

// The counters of the port and the recording change all the time; they are read this often.
constexpr int64_t kStatusReadMs = 500;

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* StateName(TLinkState State) {
    switch (State) {
    case TLinkState::Connected: return "connected";
    case TLinkState::Reconnecting: return "away";
    default: return "closed";
    }
}

} // namespace

TPortPublishing::TPortPublishing() = default;
TPortPublishing::~TPortPublishing() = default;

// Refuses a CA file with a URL that is not TLS, since the publisher would otherwise ignore it
// silently. The parsed target is thrown away, so Start parses the URL again.
bool TPortPublishing::Check(const TPublishOptions& Options, std::string& Error) {
    TPublishTarget target;
    if (!ParsePublishUrl(Options.Url, target, Error)) return false;
    if (!Options.CaFile.empty() && !target.Tls) {
        Error = "a certificate authority file goes with an mqtts:// URL";
        return false;
    }
    return true;
}

bool TPortPublishing::Start(const TPublishOptions& Options, const std::string& Name, int Baud,
                            std::string& Error) {
    TPublishSettings settings;
    if (!Check(Options, Error) || !ParsePublishUrl(Options.Url, settings.Target, Error) ||
        !ResolvePublishCredentials(Options.AuthFile, settings.Target, settings.Credentials, Error))
        return false;
    settings.CaFile = Options.CaFile;
    settings.WillPayload = OfflineStatusJson(Name, Baud);
    // Held locally until its thread has started, so a failed start leaves the members untouched.
    auto publisher = std::make_unique<TMqttPublisher>(settings);
    if (!publisher->Start(Error)) return false;
    Publisher = std::move(publisher);
    TRecordPublishing records;
    records.Every = Options.Every;
    records.Vehicles = Options.Vehicles;
    // At 115200 baud this gives 3840 records a second; below 30 baud the floor of 1 applies.
    records.Vehicles.RecordsPerSecond = std::max(Baud / 30, 1); // 3-byte frames of 10 bits a byte
    records.Beams = Options.Beams;
    DeviceName = Name;
    Device = std::make_unique<TDevicePublishing>(*Publisher, Name, Baud, records);
    ReceivedBytes = 0;
    WasConnected = true;
    LastStatusMs = 0;
    return true;
}

void TPortPublishing::Alarm(const TOverheightAlarm& Raised) {
    if (!Device) return;
    Publisher->Publish(TPublishChannel::Alarms, OverheightAlarmJson(Raised, DeviceName));
}

std::vector<TRoadChange> TPortPublishing::TakeRoadChanges() {
    std::vector<TRoadChange> changes;
    changes.swap(LeftChanges);
    if (Device)
        for (const TRoadChange& c : Device->TakeRoadChanges())
            changes.push_back(c);
    return changes;
}

void TPortPublishing::Received(const uint8_t* Data, int Count) {
    if (!Device) return;
    Device->Received(Data, Count);
    ReceivedBytes += Count;
}

void TPortPublishing::TimeByRecording(TLogFile& Log) {
    if (!Device) return;
    Device->UseRecordingTimes();
    // The log counts its bytes from its first one, this from the first byte Received.
    const int64_t base = ReceivedBytes - Log.AcceptedBytes();
    const uint64_t link = ++RecordingLink;
    Log.OnTimePoint([this, base, link](uint64_t StreamOffset, int64_t UtcMs, bool AfterBreak) {
        // With 1000 bytes received and 200 already accepted by the log, base is 800, so log offset
        // 50 becomes 850. A negative offset belongs to bytes logged before counting began here,
        // and is skipped.
        const int64_t offset = base + static_cast<int64_t>(StreamOffset);
        if (Device && link == RecordingLink && offset >= 0)
            Device->TimePoint(static_cast<uint64_t>(offset), UtcMs, AfterBreak);
    });
}

void TPortPublishing::RecordingEnded(TLogFile& Log) {
    // Raising the number disarms callbacks handed out earlier, even one another log still holds.
    ++RecordingLink;
    Log.OnTimePoint(nullptr);
    if (Device) Device->UseRecordingTimes(false);
}

TDeviceStatus TPortPublishing::ReadStatus(const TSerialPort* Port, const TLogFile* Log, bool Closed) const {
    TDeviceStatus status;
    status.State = Closed || !Port ? "closed" : StateName(Port->LinkState());
    status.ReceivedBytes = ReceivedBytes;
    if (Port) status.LostBytes = Port->GetDroppedTotal();
    if (Log) {
        status.RecordingFile = Log->GetArchivePath();
        // Adds to the port's own drops: 10 dropped there and 5 lost by the log give 15.
        status.LostBytes += Log->LostBytes();
        status.UnpackedBytes = Log->PackStatus().UnpackedBytes;
    }
    return status;
}

void TPortPublishing::Tick(const TSerialPort& Port, const TLogFile* Log) {
    if (!Device) return;
    // What the device sends after it is back is not joined to what it sent before it went away.
    const bool connected = Port.IsConnected();
    // Only the change from connected to away counts, so a long absence makes one break.
    if (WasConnected && !connected) Device->Break();
    WasConnected = connected;
    const int64_t now = SteadyMs();
    if (now - LastStatusMs < kStatusReadMs) {
        Device->SendDueBatch();
        return;
    }
    LastStatusMs = now;
    Device->Tick(ReadStatus(&Port, Log, false));
}

void TPortPublishing::Finish(const TSerialPort* Port, const TLogFile* Log, int FlushMs) {
    if (!Device) return;
    // Must precede Stop, after which the publisher refuses new messages and counts them as lost.
    Device->Finish(ReadStatus(Port, Log, true));
    Publisher->Stop(FlushMs);
    // Needs Device, so it comes before the reset; changes not yet taken stay in front.
    LeftChanges = TakeRoadChanges(); // those found at the end are still told
    Device.reset();
}
