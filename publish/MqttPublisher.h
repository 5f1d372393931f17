#pragma once
// Publishes to an MQTT broker from a thread of its own, so that a slow or absent broker never
// delays reading or recording: Publish only queues (bounded per topic) and never waits. The
// thread connects, reconnects by itself after a loss (status and vehicles queued meanwhile are
// sent after), and counts every message it could not queue or send. Status goes retained with
// QoS 1 and a last will; alarms and vehicles with QoS 1; record batches with QoS 0.

#include "publish/PublishUrl.h"
#include "publish/StatusMessage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

enum class TPublishChannel { Status, Records, Vehicles, Alarms };
inline constexpr int kPublishChannels = 4;

struct TPublishSettings {
    TPublishTarget Target;
    TPublishCredentials Credentials;
    std::string CaFile;      // mqtts: the certificate authorities to trust; empty: the system's
    std::string WillPayload; // retained on PREFIX/status when the connection dies without a goodbye
    size_t MaxQueuedRecordBytes = 8u << 20;
    size_t MaxQueuedStatus = 100;
    size_t MaxQueuedVehicles = 10000;
    size_t MaxQueuedAlarms = 1000;
    int KeepAliveSeconds = 30;
    // Waits before the attempts after a failed one; the last repeats.
    std::vector<int> RetryDelaysMs = {500, 1000, 2000, 5000};
    int RefusedRetryMs = 10000; // after the broker refused the credentials
};

enum class TBrokerState { Idle, Connecting, Connected, Away, Refused, Stopped };

class TMqttPublisher {
public:
    explicit TMqttPublisher(TPublishSettings Settings);
    ~TMqttPublisher(); // Stop(0)
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // Checks what can be checked before the first connection (the CA file) and starts the thread;
    // false with Error when publishing cannot begin.
    bool Start(std::string& Error);
    // Queues one message; false (and counted as lost) when its topic's queue is full. Records is
    // the number of records a records batch holds.
    bool Publish(TPublishChannel Channel, std::string Payload, int Records = 1);
    // Sends what is queued while the broker is there (at most FlushMs), says goodbye (so the last
    // will is not sent) and ends the thread. What stays unsent is counted as lost.
    void Stop(int FlushMs = 5000);

    TBrokerState State() const { return CurrentState.load(); }
    TPublishLosses Losses() const;
    int64_t SentMessages() const { return Sent.load(); }
    // How many times the broker accepted the connection.
    int64_t Connections() const { return Accepted.load(); }
    // "connected", "away: REASON", "refused: REASON" ...
    std::string StateText() const;
    // Lines for the operator about the connection since the last call.
    std::vector<std::string> TakeEvents();
    const TPublishTarget& Target() const { return Settings.Target; }

private:
    struct TQueued {
        std::string Payload;
        int Records = 1;
    };
    struct TInFlight {
        TPublishChannel Channel;
        size_t Bytes;
        int Records;
        std::string Payload; // QoS 1 only: sent again on the next connection when not acknowledged
    };

    void Run();
    bool Connect(std::string& Error);
    void SendQueued();
    bool SendOne(TPublishChannel Channel, TQueued& Message);
    void EndConnection(const std::string& Reason);
    // Why the connection failed: the library's text for Result, or the cause of a TLS failure.
    std::string FailureText(int Result) const;
    // The cause of a TLS failure (certificate, host name, protocol); empty when none is found.
    std::string TlsCause() const;
    void WaitBeforeRetry(int Attempt);
    bool FlushDone() const;
    void CountUnsent();
    void Note(TBrokerState State, const std::string& Text);
    size_t QueueLimit(TPublishChannel Channel) const;

    static void OnConnect(mosquitto*, void* Self, int Result);
    static void OnPublish(mosquitto*, void* Self, int MessageId);

    TPublishSettings Settings;
    std::thread Worker;
    mutable std::mutex Lock; // guards the queues, the losses, the events and the state text
    std::condition_variable Wake;
    std::deque<TQueued> Queues[kPublishChannels];
    size_t QueuedRecordBytes = 0;
    TPublishLosses Lost;
    std::vector<std::string> Events;
    std::string Reason;
    std::atomic<TBrokerState> CurrentState{TBrokerState::Idle};
    std::atomic<bool> Stopping{false};
    std::atomic<int64_t> Sent{0};
    std::atomic<int64_t> Accepted{0};
    int64_t FlushDeadlineMs = 0;
    bool StopNews = false; // wakes a wait before the next attempt

    // The worker's own.
    mosquitto* Client = nullptr;
    bool SessionUp = false;   // the broker accepted the connection
    int RefusedCode = 0;      // its refusal, when it refused
    int64_t ConnectingSinceMs = 0; // when the connection now being made was begun
    bool SilenceTold = false;      // that the broker has not answered it was told
    std::map<int, TInFlight> InFlight;
    size_t InFlightRecordBytes = 0;
    int InFlightAcknowledged = 0; // QoS 1 messages awaiting the broker's acknowledgement
    int DoneEarly = 0;
    std::string LastStatus; // the newest status sent
};
