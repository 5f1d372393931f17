#pragma once
// A real MQTT broker for the tests, on 127.0.0.1 on a free port, with a config file of its own,
// and a subscriber that collects what arrives.

#include "TestSupport.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

// The files of a broker's TLS listener (PEM).
struct TBrokerTls {
    std::string Certificate, Key;
};

// Two certificate authorities made with openssl ("ca", "other-ca"), and a broker certificate
// that the first signed for the address 127.0.0.1 only (not for the name localhost).
class TTestCertificates {
public:
    TTestCertificates();
    std::string Path(const std::string& Name) const { return (Dir / Name).string(); }
    TBrokerTls Broker() const { return {Path("broker.pem"), Path("broker.key")}; }

private:
    TTempDir Dir;
};

class TTestBroker {
public:
    // With a user and password, only they may connect.
    explicit TTestBroker(const std::string& User = {}, const std::string& Password = {});
    // A TLS listener as well, on TlsPort(), beside the plain one.
    explicit TTestBroker(const TBrokerTls& Tls);
    ~TTestBroker();
    int Port() const { return PortNumber; }
    int TlsPort() const { return TlsPortNumber; }
    std::string Url(const std::string& Prefix) const;
    // kill -9, or a shutdown; Start brings it back on the same port with the sessions it saved.
    void Kill();
    void Stop();
    void Start();
    // The broker stops reading (SIGSTOP) and goes on (SIGCONT): what is sent meanwhile stays
    // unacknowledged.
    void Freeze();
    void Thaw();
    // Removes what the broker saved (sessions, retained messages): with Kill, a broker that comes
    // back having lost them.
    void ForgetSaved();

private:
    void Begin(const std::string& User, const std::string& Password);
    bool Launch();

    TTempDir Dir;
    TBrokerTls Tls;
    int PortNumber = 0;
    int TlsPortNumber = 0;
    std::unique_ptr<TBackgroundProcess> Process;
};

struct TReceived {
    std::string Topic;
    std::string Payload;
    bool Retained = false;
};

class TTestSubscriber {
public:
    // Subscribes to Filter (such as "site/#") and returns once the broker confirmed it; subscribes
    // again after each reconnection.
    TTestSubscriber(int Port, std::string Filter);
    ~TTestSubscriber();
    std::vector<TReceived> Messages() const;
    // Waits until Condition holds for what arrived so far.
    bool WaitFor(const std::function<bool(const std::vector<TReceived>&)>& Condition, int TimeoutMs = 30000);

private:
    static void OnConnect(mosquitto*, void* Self, int Result);
    static void OnSubscribe(mosquitto*, void* Self, int, int, const int*);
    static void OnMessage(mosquitto*, void* Self, const struct mosquitto_message* Message);

    std::string Filter;
    mosquitto* Client = nullptr;
    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TReceived> Received;
    bool Subscribed = false;
};

// The lines of a records batch (or any text).
std::vector<std::string> TextLines(const std::string& Text);
// The payloads that arrived on Topic, in order.
std::vector<std::string> PayloadsOn(const std::vector<TReceived>& Messages, const std::string& Topic);
// A JSON payload's string field ("state", ...), empty when absent.
std::string JsonField(const std::string& Payload, const std::string& Field);
