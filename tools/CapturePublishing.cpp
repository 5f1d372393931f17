#include "CapturePublishing.h"

#include "CommandLine.h"

#include "files/LogFile.h"
#include "publish/DevicePublishing.h"
#include "publish/MqttPublisher.h"
#include "serial/SerialPort.h"

#include <chrono>
#include <cstdio>

namespace {

// The counters of the recording change every pass; the status is read from them this often.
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

TDeviceStatus ReadStatus(const TSerialPort& Port, const TLogFile& Log, int64_t Received, bool Closed) {
    TDeviceStatus status;
    status.State = Closed ? "closed" : StateName(Port.LinkState());
    status.RecordingFile = Log.GetArchivePath();
    status.ReceivedBytes = Received;
    status.LostBytes = Log.LostBytes() + Port.GetDroppedTotal();
    status.UnpackedBytes = Log.PackStatus().UnpackedBytes;
    return status;
}

} // namespace

TCapturePublishing::TCapturePublishing() = default;
TCapturePublishing::~TCapturePublishing() = default;

const std::set<std::string>& TCapturePublishing::ValueOptions() {
    static const std::set<std::string> options = {"--publish", "--publish-auth", "--publish-every", "--publish-ca"};
    return options;
}

const char* TCapturePublishing::Usage() {
    return "\n"
           "Publishing (see docs/mqtt.md): --publish mqtt://HOST[:PORT]/PREFIX (or mqtts://) sends the device's\n"
           "status to PREFIX/status, its records as CSV lines to PREFIX/records and its vehicle records to\n"
           "PREFIX/vehicles while it records; a broker that is slow or away never holds up the recording.\n"
           "  --publish-auth FILE  user=NAME and password=SECRET lines (else QMX_PUBLISH_USER and\n"
           "                       QMX_PUBLISH_PASSWORD); a password is never taken from the command line\n"
           "  --publish-every N    publish every Nth reading (default 1; 0: no records, status and vehicles only)\n"
           "  --publish-ca FILE    mqtts: the certificate authorities to trust (default: the system's)\n"
           "Exit status 4 when the recording is complete but messages could not be published.\n";
}

bool TCapturePublishing::Configure(TCommandLine& Args, std::string& Error) {
    const bool any = Args.Has("--publish-auth") || Args.Has("--publish-every") || Args.Has("--publish-ca");
    if (!Args.Has("--publish")) {
        if (any) Error = "--publish-auth, --publish-every and --publish-ca go with --publish";
        return !any;
    }
    long long every = 1;
    if (!Args.IntValue("--publish-every", 1, 0, 1000000, every)) {
        Error = Args.ErrorText();
        return false;
    }
    Every = static_cast<int>(every);
    Url = *Args.Value("--publish");
    AuthFile = Args.Value("--publish-auth").value_or("");
    CaFile = Args.Value("--publish-ca").value_or("");
    TPublishTarget target;
    if (!ParsePublishUrl(Url, target, Error)) return false;
    if (!CaFile.empty() && !target.Tls) {
        Error = "--publish-ca goes with an mqtts:// URL";
        return false;
    }
    return true;
}

bool TCapturePublishing::Start(const std::string& DeviceName, int Baud, std::string& Error) {
    TPublishSettings settings;
    if (!ParsePublishUrl(Url, settings.Target, Error) ||
        !ResolvePublishCredentials(AuthFile, settings.Target, settings.Credentials, Error))
        return false;
    settings.CaFile = CaFile;
    settings.WillPayload = OfflineStatusJson(DeviceName, Baud);
    Publisher = std::make_unique<TMqttPublisher>(settings);
    if (!Publisher->Start(Error)) return false;
    TRecordPublishing options;
    options.Every = Every;
    Device = std::make_unique<TDevicePublishing>(*Publisher, DeviceName, Baud, options);
    return true;
}

void TCapturePublishing::Received(const uint8_t* Data, int Count) {
    if (Device) Device->Received(Data, Count);
}

void TCapturePublishing::Tick(const TSerialPort& Port, const TLogFile& Log, int64_t Received) {
    if (!Device) return;
    const bool connected = Port.IsConnected();
    if (WasConnected && !connected) Device->Break();
    WasConnected = connected;
    const int64_t now = SteadyMs();
    if (now - LastStatusMs >= kStatusReadMs) {
        LastStatusMs = now;
        Device->Tick(ReadStatus(Port, Log, Received, false));
    }
    TellEvents();
}

void TCapturePublishing::TellEvents() {
    for (const std::string& event : Publisher->TakeEvents())
        std::fprintf(stderr, "qmxtool capture: %s\n", event.c_str());
}

bool TCapturePublishing::Finish(const TSerialPort& Port, TLogFile& Log, int64_t Received) {
    if (!Device) return true;
    Device->Finish(ReadStatus(Port, Log, Received, true));
    Publisher->Stop();
    TellEvents();
    const TPublishLosses lost = Publisher->Losses();
    std::printf("published %lld messages to %s\n", static_cast<long long>(Publisher->SentMessages()),
                Publisher->Target().Text().c_str());
    if (lost.Any())
        std::fprintf(stderr, "qmxtool capture: could not publish %s\n", LossesText(lost).c_str());
    const bool reached = Publisher->Connections() > 0;
    if (!reached)
        std::fprintf(stderr, "qmxtool capture: never reached the broker at %s\n", Publisher->Target().Text().c_str());
    return !lost.Any() && reached;
}
