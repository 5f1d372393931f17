#include "publish/MqttPublisher.h"

#include "publish/TlsDiagnosis.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

constexpr int kLoopWaitMs = 50;
// Kept small so that a broker that reads slowly holds back the queue here, which is bounded and
// counted, and not an unbounded one inside the client library.
constexpr size_t kMaxInFlightRecordBytes = 1u << 20;
constexpr int kMaxUnacknowledged = 20;
constexpr size_t kMaxEvents = 100;
// A broker that has not accepted a connection this long after it was begun is told as away.
constexpr int64_t kNoAnswerMs = 10000;
constexpr int kQos[kPublishChannels] = {1, 0, 1, 1}; // status, records, vehicles, alarms
constexpr const char* kChannelNames[kPublishChannels] = {"status", "records", "vehicles", "alarms"};

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        mosquitto_lib_init();
        // A broker that goes away leaves a socket whose next write would end the program.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

// The library's texts end with a full stop; these go into sentences.
std::string ResultText(int Result) {
    std::string text = Result == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(Result);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

int Index(TPublishChannel Channel) {
    return static_cast<int>(Channel);
}

void CountLost(TPublishLosses& Lost, TPublishChannel Channel, int Records) {
    switch (Channel) {
    case TPublishChannel::Status: ++Lost.Status; break;
    case TPublishChannel::Records: Lost.Records += Records; break;
    case TPublishChannel::Vehicles: ++Lost.Vehicles; break;
    case TPublishChannel::Alarms: ++Lost.Alarms; break;
    }
}

} // namespace

TMqttPublisher::TMqttPublisher(TPublishSettings Settings) : Settings(std::move(Settings)) {}

TMqttPublisher::~TMqttPublisher() {
    Stop(0);
}

bool TMqttPublisher::Start(std::string& Error) {
    if (Worker.joinable()) return true;
    if (Settings.Target.Tls && !Settings.CaFile.empty() && !std::ifstream(Settings.CaFile)) {
        Error = "cannot read the certificate authority file " + Settings.CaFile;
        return false;
    }
    InitLibrary();
    Note(TBrokerState::Connecting, "");
    Worker = std::thread([this] { Run(); });
    return true;
}

size_t TMqttPublisher::QueueLimit(TPublishChannel Channel) const {
    switch (Channel) {
    case TPublishChannel::Status: return Settings.MaxQueuedStatus;
    case TPublishChannel::Alarms: return Settings.MaxQueuedAlarms;
    default: return Settings.MaxQueuedVehicles;
    }
}

bool TMqttPublisher::Publish(TPublishChannel Channel, std::string Payload, int Records) {
    std::lock_guard<std::mutex> guard(Lock);
    std::deque<TQueued>& queue = Queues[Index(Channel)];
    const bool full = Stopping || (Channel == TPublishChannel::Records
                                       ? QueuedRecordBytes + Payload.size() > Settings.MaxQueuedRecordBytes
                                       : queue.size() >= QueueLimit(Channel));
    if (full) {
        CountLost(Lost, Channel, Records);
        return false;
    }
    if (Channel == TPublishChannel::Records) QueuedRecordBytes += Payload.size();
    queue.push_back({std::move(Payload), Records});
    return true;
}

void TMqttPublisher::Stop(int FlushMs) {
    if (!Worker.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(Lock);
        FlushDeadlineMs = SteadyMs() + FlushMs;
        Stopping = true;
        StopNews = true;
    }
    Wake.notify_all();
    Worker.join();
}

TPublishLosses TMqttPublisher::Losses() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Lost;
}

std::string TMqttPublisher::StateText() const {
    std::lock_guard<std::mutex> guard(Lock);
    switch (CurrentState.load()) {
    case TBrokerState::Idle: return "not started";
    case TBrokerState::Connecting: return "connecting";
    case TBrokerState::Connected: return "connected";
    case TBrokerState::Away: return "away: " + Reason;
    case TBrokerState::Refused: return "refused: " + Reason;
    case TBrokerState::Stopped: return "stopped";
    }
    return {};
}

std::vector<std::string> TMqttPublisher::TakeEvents() {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<std::string> events;
    events.swap(Events);
    return events;
}

void TMqttPublisher::Note(TBrokerState State, const std::string& Text) {
    std::lock_guard<std::mutex> guard(Lock);
    const TBrokerState before = CurrentState.exchange(State);
    const std::string url = Settings.Target.Text();
    // Each change is told once: a broker that stays away is not reported at every attempt.
    if (State == before && Text == Reason) return;
    Reason = Text;
    std::string line;
    if (State == TBrokerState::Connected) line = "publishing to " + url;
    if (State == TBrokerState::Away) line = "cannot publish to " + url + ": " + Text + "; trying again";
    if (State == TBrokerState::Refused) line = "the broker at " + url + " refused the connection: " + Text;
    if (line.empty()) return;
    if (Events.size() < kMaxEvents) Events.push_back(line);
}

void TMqttPublisher::Run() {
    int attempt = 0;
    // When stopping, what is queued still goes out while the deadline allows, over the connection
    // being made if need be; a broker that is away or refuses the credentials will not take it.
    while (!(Stopping && (FlushDone() || SteadyMs() >= FlushDeadlineMs || RefusedCode ||
                          (!Client && CurrentState == TBrokerState::Away)))) {
        if (!Client) {
            std::string error;
            if (!Connect(error)) {
                EndConnection(error);
                WaitBeforeRetry(attempt++);
                continue;
            }
        }
        const int result = mosquitto_loop(Client, kLoopWaitMs, 1);
        if (result != MOSQ_ERR_SUCCESS) {
            EndConnection(RefusedCode ? std::string() : FailureText(result));
            WaitBeforeRetry(attempt++);
            continue;
        }
        if (SessionUp) {
            attempt = 0;
            SendQueued();
        } else if (!SilenceTold && !RefusedCode && SteadyMs() - ConnectingSinceMs >= kNoAnswerMs) {
            // A broker behind a firewall that drops the packets, or a port that takes the
            // connection and says nothing: told now, not when the capture ends.
            SilenceTold = true;
            const std::string tls = Settings.Target.Tls ? TlsCause() : std::string();
            Note(TBrokerState::Away, "no answer within " + std::to_string(kNoAnswerMs / 1000) + " s" +
                                         (tls.empty() ? std::string() : "; " + tls));
        }
    }
    if (Client) {
        if (SessionUp) {
            // A goodbye: the broker then keeps the last status and forgets the will.
            mosquitto_disconnect(Client);
            for (int i = 0; i < 10 && mosquitto_loop(Client, 10, 1) == MOSQ_ERR_SUCCESS; ++i) {
            }
        }
        SessionUp = false;
        mosquitto_destroy(Client);
        Client = nullptr;
    }
    CountUnsent();
    Note(TBrokerState::Stopped, "");
}

bool TMqttPublisher::FlushDone() const {
    std::lock_guard<std::mutex> guard(Lock);
    return InFlight.empty() && std::all_of(std::begin(Queues), std::end(Queues), [](const auto& q) { return q.empty(); });
}

bool TMqttPublisher::Connect(std::string& Error) {
    RefusedCode = 0;
    Client = mosquitto_new(nullptr, true, this);
    if (!Client) {
        Error = "cannot make an MQTT client (out of memory)";
        return false;
    }
    mosquitto_int_option(Client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(Client, &TMqttPublisher::OnConnect);
    mosquitto_publish_callback_set(Client, &TMqttPublisher::OnPublish);
    const TPublishTarget& target = Settings.Target;
    int result = MOSQ_ERR_SUCCESS;
    if (!Settings.Credentials.User.empty())
        result = mosquitto_username_pw_set(Client, Settings.Credentials.User.c_str(),
                                           Settings.Credentials.Password.empty() ? nullptr
                                                                                 : Settings.Credentials.Password.c_str());
    if (result == MOSQ_ERR_SUCCESS && !Settings.WillPayload.empty())
        result = mosquitto_will_set(Client, target.Topic("status").c_str(), static_cast<int>(Settings.WillPayload.size()),
                                    Settings.WillPayload.data(), 1, true);
    if (result == MOSQ_ERR_SUCCESS && target.Tls) {
        if (Settings.CaFile.empty())
            result = mosquitto_int_option(Client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else
            result = mosquitto_tls_set(Client, Settings.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    ConnectingSinceMs = SteadyMs();
    SilenceTold = false;
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_connect_async(Client, target.Host.c_str(), target.Port, Settings.KeepAliveSeconds);
    if (result != MOSQ_ERR_SUCCESS) {
        Error = FailureText(result);
        return false;
    }
    return true;
}

void TMqttPublisher::OnConnect(mosquitto*, void* Self, int Result) {
    auto* self = static_cast<TMqttPublisher*>(Self);
    if (Result != 0) {
        self->RefusedCode = Result;
        std::string why = mosquitto_connack_string(Result);
        if (!why.empty() && why.back() == '.') why.pop_back();
        self->Note(TBrokerState::Refused, why);
        return;
    }
    self->SessionUp = true;
    ++self->Accepted;
    {
        // A new connection (perhaps to a broker that restarted without its retained messages)
        // starts with the newest status, unless a newer one waits.
        std::lock_guard<std::mutex> guard(self->Lock);
        if (self->Queues[Index(TPublishChannel::Status)].empty() && !self->LastStatus.empty())
            self->Queues[Index(TPublishChannel::Status)].push_back({self->LastStatus, 1});
    }
    self->Note(TBrokerState::Connected, "");
}

void TMqttPublisher::OnPublish(mosquitto*, void* Self, int MessageId) {
    auto* self = static_cast<TMqttPublisher*>(Self);
    const auto found = self->InFlight.find(MessageId);
    if (found == self->InFlight.end()) {
        // A QoS 0 message written out from inside the publish call, before it was noted.
        self->DoneEarly = MessageId;
        return;
    }
    if (found->second.Channel == TPublishChannel::Records)
        self->InFlightRecordBytes -= found->second.Bytes;
    else
        --self->InFlightAcknowledged;
    std::lock_guard<std::mutex> guard(self->Lock);
    self->InFlight.erase(found);
    ++self->Sent;
}

void TMqttPublisher::SendQueued() {
    // Status first, so a late subscriber learns the newest state before the backlog arrives; then
    // alarms, which must not wait behind vehicles and records.
    for (TPublishChannel channel :
         {TPublishChannel::Status, TPublishChannel::Alarms, TPublishChannel::Vehicles, TPublishChannel::Records}) {
        while (SessionUp) {
            TQueued message;
            {
                std::lock_guard<std::mutex> guard(Lock);
                std::deque<TQueued>& queue = Queues[Index(channel)];
                if (queue.empty()) break;
                const bool room = channel == TPublishChannel::Records
                                      ? InFlightRecordBytes + queue.front().Payload.size() <= kMaxInFlightRecordBytes ||
                                            InFlightRecordBytes == 0
                                      : InFlightAcknowledged < kMaxUnacknowledged;
                if (!room) break;
                message = std::move(queue.front());
                queue.pop_front();
                if (channel == TPublishChannel::Records) QueuedRecordBytes -= message.Payload.size();
            }
            if (!SendOne(channel, message)) break;
        }
    }
}

bool TMqttPublisher::SendOne(TPublishChannel Channel, TQueued& Message) {
    const int qos = kQos[Index(Channel)];
    int id = 0;
    DoneEarly = 0;
    const int result = mosquitto_publish(Client, &id, Settings.Target.Topic(kChannelNames[Index(Channel)]).c_str(),
                                         static_cast<int>(Message.Payload.size()), Message.Payload.data(), qos,
                                         Channel == TPublishChannel::Status);
    std::lock_guard<std::mutex> guard(Lock);
    if (result == MOSQ_ERR_NO_CONN || result == MOSQ_ERR_CONN_LOST) {
        // Goes out on the next connection.
        if (Channel == TPublishChannel::Records) QueuedRecordBytes += Message.Payload.size();
        Queues[Index(Channel)].push_front(std::move(Message));
        return false;
    }
    if (result != MOSQ_ERR_SUCCESS) {
        CountLost(Lost, Channel, Message.Records);
        return true;
    }
    if (DoneEarly == id) {
        ++Sent;
        return true;
    }
    if (Channel == TPublishChannel::Status) LastStatus = Message.Payload;
    TInFlight flight{Channel, Message.Payload.size(), Message.Records, {}};
    if (qos > 0) flight.Payload = std::move(Message.Payload);
    if (Channel == TPublishChannel::Records)
        InFlightRecordBytes += flight.Bytes;
    else
        ++InFlightAcknowledged;
    InFlight.emplace(id, std::move(flight));
    return true;
}

std::string TMqttPublisher::FailureText(int Result) const {
    // The library tells every failed handshake as "A TLS error occurred", and a port that closes
    // on a TLS greeting as a lost connection: a handshake of our own names the cause.
    if (Settings.Target.Tls && !SessionUp) {
        const std::string cause = TlsCause();
        if (!cause.empty()) return cause;
    }
    return ResultText(Result);
}

std::string TMqttPublisher::TlsCause() const {
    const std::string cause = DiagnoseTls(Settings.Target.Host, Settings.Target.Port, Settings.CaFile);
    return cause.empty() ? cause : "TLS " + cause;
}

void TMqttPublisher::EndConnection(const std::string& Why) {
    if (Client) {
        mosquitto_destroy(Client);
        Client = nullptr;
    }
    SessionUp = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Unacknowledged status, alarms and vehicles go again on the next connection, in their order;
        // records written into the lost connection are gone.
        for (auto it = InFlight.rbegin(); it != InFlight.rend(); ++it) {
            if (it->second.Channel == TPublishChannel::Records)
                Lost.Records += it->second.Records;
            else
                Queues[Index(it->second.Channel)].push_front({std::move(it->second.Payload), 1});
        }
        InFlight.clear();
        InFlightRecordBytes = 0;
        InFlightAcknowledged = 0;
    }
    if (!RefusedCode) Note(TBrokerState::Away, Why);
}

void TMqttPublisher::WaitBeforeRetry(int Attempt) {
    const std::vector<int>& delays = Settings.RetryDelaysMs;
    const int ms = RefusedCode ? Settings.RefusedRetryMs
                               : delays.empty() ? 1000 : delays[std::min<size_t>(Attempt, delays.size() - 1)];
    std::unique_lock<std::mutex> guard(Lock);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (Stopping) until = std::min(until, std::chrono::steady_clock::time_point(std::chrono::milliseconds(FlushDeadlineMs)));
    Wake.wait_until(guard, until, [this] { return StopNews; });
    StopNews = false;
}

void TMqttPublisher::CountUnsent() {
    std::lock_guard<std::mutex> guard(Lock);
    for (int channel = 0; channel < kPublishChannels; ++channel) {
        for (const TQueued& message : Queues[channel])
            CountLost(Lost, static_cast<TPublishChannel>(channel), message.Records);
        Queues[channel].clear();
    }
    QueuedRecordBytes = 0;
    for (const auto& [id, flight] : InFlight)
        CountLost(Lost, flight.Channel, flight.Records);
    InFlight.clear();
}
