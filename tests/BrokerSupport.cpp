/*
 * Runs a mosquitto broker on loopback in a folder of its own, and a subscriber that records what
 * it delivers. Begin writes the settings that outlast a restart and picks the ports; Launch adds
 * the listeners, starts the process and waits until it accepts connections, and Start launches it
 * again on the same ports after Kill or Stop. The subscriber's callbacks run on the library's
 * thread and share its list and flag with the test under Lock, telling of changes through Changed.
 */
#include "BrokerSupport.h"

#include <mosquitto.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds to port 0, for which the kernel picks a free port, and reads the number back. The socket
// is closed again so that the broker can bind it, so the port is free only for the moment.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(Port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// A process that ended and was not waited for yet is still there, as a zombie.
bool Ended(int Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The name in brackets may itself hold spaces or brackets, so the last one counts. In "1234
    // (mosquitto) Z" it is at 15 and the state letter at 17.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// Ends the broker: asked first, killed if it has not ended within ten seconds, so that a broker
// stuck on a loaded machine never hangs a test.
void EndBroker(TBackgroundProcess& Process) {
    Process.Signal(SIGTERM);
    const int pid = Process.ProcessId();
    // A broker stopped by Freeze leaves SIGTERM pending; SIGKILL ends even a stopped process.
    if (!WaitUntil([&] { return Ended(pid); }, 10000)) Process.Signal(SIGKILL);
    Process.Wait();
}

void OpenSsl(const std::vector<std::string>& Args) {
    const TProcessResult r = RunProcess("/usr/bin/openssl", Args);
    if (r.ExitCode != 0) throw std::runtime_error("openssl: " + r.Err);
}

} // namespace

// Makes two authorities but signs the broker's certificate with "ca" alone, so a client that
// trusts only "other-ca" has grounds to refuse it.
TTestCertificates::TTestCertificates() {
    // With -nodes the keys are stored unencrypted, so neither the signing nor the broker asks for
    // a passphrase.
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    for (const std::string ca : {"ca", "other-ca"}) {
        std::vector<std::string> args = {"req", "-x509", "-days", "2", "-subj", "/CN=qmx test " + ca, "-keyout",
                                         Path(ca + ".key"), "-out", Path(ca + ".pem")};
        args.insert(args.end(), key.begin(), key.end());
        OpenSsl(args);
    }
    std::vector<std::string> request = {"req", "-subj", "/CN=broker", "-keyout", Path("broker.key"), "-out", Path("broker.csr")};
    request.insert(request.end(), key.begin(), key.end());
    OpenSsl(request);
    std::ofstream(Dir / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    OpenSsl({"x509", "-req", "-in", Path("broker.csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
             "-CAcreateserial", "-days", "2", "-extfile", Path("san.cnf"), "-out", Path("broker.pem")});
}

TTestBroker::TTestBroker(const std::string& User, const std::string& Password) {
    Begin(User, Password);
}

// Tls is set before Begin, which reads it to decide on a second port. The plain listener stays,
// open to anonymous clients.
TTestBroker::TTestBroker(const TBrokerTls& Tls) : Tls(Tls) {
    Begin({}, {});
}

void TTestBroker::Begin(const std::string& User, const std::string& Password) {
    std::ofstream config(Dir / "broker.conf");
    // Sessions are kept across a restart (saved at each change), and messages wait for a subscriber
    // that is away, so that a test sees what was published while its subscriber reconnected.
    config << "persistence true\npersistence_location " << Dir.Path().string() << "/\nautosave_interval 1\nautosave_on_changes true\n"
           << "queue_qos0_messages true\nmax_queued_messages 0\n";
    // Run as root (the test suite is), the broker would change to a user that cannot read this folder.
    if (::geteuid() == 0) config << "user root\n";
    if (User.empty()) {
        config << "allow_anonymous true\n";
    } else {
        config << "allow_anonymous false\npassword_file " << (Dir / "passwords").string() << "\n";
        const TProcessResult made =
            RunProcess("/usr/bin/mosquitto_passwd", {"-c", "-b", (Dir / "passwords").string(), User, Password});
        if (made.ExitCode != 0) throw std::runtime_error("mosquitto_passwd: " + made.Err);
    }
    // Launch reads this file back, so the buffered text must be on disk first.
    config.close();
    // Another program may take the free port between the look and the start: then another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        PortNumber = FreePort();
        // FreePort holds nothing, so it may return the same number twice; the two listeners need
        // different ones.
        if (!Tls.Certificate.empty())
            do TlsPortNumber = FreePort();
            while (TlsPortNumber == PortNumber);
        if (Launch()) return;
    }
    throw std::runtime_error("the test broker did not start");
}

TTestBroker::~TTestBroker() {
    if (Process) EndBroker(*Process);
}

std::string TTestBroker::Url(const std::string& Prefix) const {
    return "mqtt://127.0.0.1:" + std::to_string(PortNumber) + "/" + Prefix;
}

// Rewrites listener.conf with the current ports and joins it to the settings from Begin, so a new
// attempt needs only new port numbers. Returns false, with Process null, if the broker did not
// come up.
bool TTestBroker::Launch() {
    std::ofstream listener(Dir / "listener.conf");
    listener << "listener " << PortNumber << " 127.0.0.1\n";
    if (TlsPortNumber > 0)
        listener << "listener " << TlsPortNumber << " 127.0.0.1\ncertfile " << Tls.Certificate << "\nkeyfile " << Tls.Key
                 << "\n";
    listener.close();
    // The listener goes into a file of its own so that a restart keeps the port.
    const std::string config = (Dir / "full.conf").string();
    std::ofstream(config) << ReadFileBytes(Dir / "broker.conf") << ReadFileBytes(Dir / "listener.conf");
    Process = std::make_unique<TBackgroundProcess>("/usr/sbin/mosquitto", std::vector<std::string>{"-c", config});
    const int pid = Process->ProcessId();
    // A broker that quits at once ends the wait early instead of using up thirty seconds. As that
    // satisfies the wait too, Accepts is asked again.
    const bool up = WaitUntil([&] { return Accepts(PortNumber) || Ended(pid); }, 30000) &&
                    Accepts(PortNumber) && (TlsPortNumber == 0 || WaitUntil([&] { return Accepts(TlsPortNumber); }));
    if (!up) Process.reset();
    return up;
}

// The broker gets no chance to save or to close its connections: only what it had already saved
// survives. Process is null until Start.
void TTestBroker::Kill() {
    Process->Signal(SIGKILL);
    Process->Wait();
    Process.reset();
}

void TTestBroker::Stop() {
    EndBroker(*Process);
    Process.reset();
}

// The kernel keeps a stopped broker's connections open, so clients meet silence and not a
// disconnect.
void TTestBroker::Freeze() {
    Process->Signal(SIGSTOP);
}

void TTestBroker::Thaw() {
    Process->Signal(SIGCONT);
}

// Call it while the broker is stopped: a running one holds its sessions in memory and would save
// them again.
void TTestBroker::ForgetSaved() {
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
        if (entry.path().extension() == ".db") std::filesystem::remove(entry.path());
}

void TTestBroker::Start() {
    // The port was just freed; another start is tried while it is still held.
    if (!WaitUntil([&] { return Launch(); }, 30000)) throw std::runtime_error("the test broker did not restart");
}

// Returns only once the broker has confirmed the subscription, so a message published after
// construction is not missed.
TTestSubscriber::TTestSubscriber(int Port, std::string Filter) : Filter(std::move(Filter)) {
    mosquitto_lib_init();
    // A session of its own that the broker keeps while it is away, so nothing is missed.
    static std::atomic<int> count{0};
    // The process id and a counter keep ids apart; a broker drops the older of two clients with
    // one id.
    const std::string id = "qmx-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    Client = mosquitto_new(id.c_str(), false, this);
    mosquitto_connect_callback_set(Client, &TTestSubscriber::OnConnect);
    mosquitto_subscribe_callback_set(Client, &TTestSubscriber::OnSubscribe);
    mosquitto_message_callback_set(Client, &TTestSubscriber::OnMessage);
    mosquitto_reconnect_delay_set(Client, 1, 1, false);
    if (mosquitto_connect(Client, "127.0.0.1", Port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(Client) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test subscriber cannot connect");
    std::unique_lock<std::mutex> guard(Lock);
    if (!Changed.wait_for(guard, std::chrono::seconds(30), [this] { return Subscribed; }))
        throw std::runtime_error("the test subscriber was not subscribed");
}

// The loop thread must have ended before the client is destroyed, since its callbacks use both the
// client and this object.
TTestSubscriber::~TTestSubscriber() {
    mosquitto_disconnect(Client);
    mosquitto_loop_stop(Client, true);
    mosquitto_destroy(Client);
}

// Runs at each successful connection, so the subscription is made anew even when the broker has
// forgotten the session.
void TTestSubscriber::OnConnect(mosquitto* Client, void* Self, int Result) {
    auto* self = static_cast<TTestSubscriber*>(Self);
    if (Result == 0) mosquitto_subscribe(Client, nullptr, self->Filter.c_str(), 1);
}

void TTestSubscriber::OnSubscribe(mosquitto*, void* Self, int, int, const int*) {
    auto* self = static_cast<TTestSubscriber*>(Self);
    std::lock_guard<std::mutex> guard(self->Lock);
    self->Subscribed = true;
    self->Changed.notify_all();
}

void TTestSubscriber::OnMessage(mosquitto*, void* Self, const mosquitto_message* Message) {
    auto* self = static_cast<TTestSubscriber*>(Self);
    std::lock_guard<std::mutex> guard(self->Lock);
    // Copied here because the library frees the message after the callback. The payload has no
    // closing zero, so its length is passed.
    self->Received.push_back({Message->topic,
                              std::string(static_cast<const char*>(Message->payload),
                                          static_cast<size_t>(Message->payloadlen)),
                              Message->retain});
    self->Changed.notify_all();
}

std::vector<TReceived> TTestSubscriber::Messages() const {
    std::lock_guard<std::mutex> guard(Lock);
    return Received;
}

// Looks at what has already arrived before it waits, and returns false at the timeout. Condition
// runs with Lock held, so it must not call Messages, which would lock again.
bool TTestSubscriber::WaitFor(const std::function<bool(const std::vector<TReceived>&)>& Condition, int TimeoutMs) {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, std::chrono::milliseconds(TimeoutMs), [&] { return Condition(Received); });
}

// A closing newline adds no empty line, but empty lines between are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> TextLines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Topics are compared exactly, without wildcards, and the order of arrival is kept.
std::vector<std::string> PayloadsOn(const std::vector<TReceived>& Messages, const std::string& Topic) {
    std::vector<std::string> payloads;
    for (const TReceived& m : Messages)
        if (m.Topic == Topic) payloads.push_back(m.Payload);
    return payloads;
}

// Only text fields come back: a number, a null, a missing field or a payload that is not a JSON
// object gives an empty string.
std::string JsonField(const std::string& Payload, const std::string& Field) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(Payload)).object();
    return o.value(QString::fromStdString(Field)).toString().toStdString();
}
