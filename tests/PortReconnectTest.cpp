// A port whose device goes away and comes back: over pseudo-terminals behind a link (as
// /dev/serial/by-id gives one) and over TCP to a device server; UUCP lock files; an open, close
// and reopen by a user without root rights.

#include "TestSupport.h"

#include "serial/ConnectionWatch.h"
#include "serial/PortDevice.h"
#include "serial/SerialBaud.h"
#include "serial/SerialPort.h"
#include "serial/UucpLock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class TRecordingOwner : public TSerialPortOwner {
public:
    explicit TRecordingOwner(std::string Device) : Device(std::move(Device)) {}
    std::string PortDevicePath(unsigned) override { return Device; }
    void ShowPortWarning(const std::string& Text) override {
        // Warnings can come from the port's worker while the test thread reads the list, so all
        // access to it goes through the mutex.
        std::lock_guard<std::mutex> lock(Mutex);
        Warnings.push_back(Text);
    }
    void PortBack(unsigned) override { Returns.fetch_add(1); }
    size_t WarningCount() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Warnings.size();
    }
    // Returns a copy, so the caller holds no reference into the list once the lock is released. An
    // index without a warning throws from at().
    std::string Warning(size_t Index) {
        std::lock_guard<std::mutex> lock(Mutex);
        return Warnings.at(Index);
    }

    std::string Device;
    std::atomic<int> Returns{0};

private:
    std::mutex Mutex;
    std::vector<std::string> Warnings;
};

// Each poll of the condition fetches up to 10000 bytes and appends them to Into, so the waiting
// itself does the reading. It can end with more than Count bytes, or with fewer when WaitUntil
// gives up; callers therefore check the content or size afterwards.
TBytes Drain(TSerialPort& Port, TBytes& Into, size_t Count) {
    uint8_t block[10000];
    WaitUntil([&] {
        const int n = Port.FetchBytes(block, sizeof block);
        Into.insert(Into.end(), block, block + n);
        return Into.size() >= Count;
    });
    return Into;
}

// The reconnect setting is made between opening and starting the worker, so the worker finds it in
// place from its first read. The port number 3 given here comes back in the warning texts the
// tests compare.
bool Open(TSerialPort& Port, TSerialPortOwner& Owner, bool Reconnect, int IntervalMs = 100) {
    if (!Port.OpenComm(&Owner, 3, 115200, 'N', 8, 1, EV_RXCHAR, 65536)) return false;
    Port.SetReconnect(Reconnect, IntervalMs);
    return Port.StartWorker();
}

class PortReconnectTest : public testing::Test {
protected:
    // The order of the members counts: Device places its path inside Dir, and Owner takes that
    // path from Device. Destruction runs in reverse, so the folder goes last.
    TTempDir Dir;
    TReplugDevice Device{Dir / "ttyUSB-by-id"};
    TRecordingOwner Owner{Device.Path()};
};

TEST_F(PortReconnectTest, UnplugAndReplugKeepsEveryByteInOrderAndReportsTheLossOnce) {
    TSerialPort port;
    ASSERT_TRUE(Open(port, Owner, true));
    TConnectionWatch watch;
    watch.Reset(port);
    const TBytes before = RandomBytes(30000, 11), after = RandomBytes(20000, 12);
    Device.Pty().Write(before);
    // All 30000 bytes must be counted before the unplug; otherwise the position at reconnect,
    // checked below as exactly 30000, would depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return port.GetRxTotal() == 30000; }));

    Device.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return port.LinkState() == TLinkState::Reconnecting; }));
    EXPECT_EQ(watch.Check(port), TConnectionWatch::TChange::Lost);
    EXPECT_FALSE(port.SendBytes(before.data(), 4)); // nothing is sent while away
    // Several attempts fail meanwhile; the loss is still reported once.
    ASSERT_TRUE(WaitUntil([&] { return port.ReconnectError().find("No such file") != std::string::npos; }));
    // At an interval of 100 ms this leaves room for about three more failed attempts. It also
    // makes the outage longer than the 0.3 s expected below.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(Owner.WarningCount(), 1u);
    // The warning names the read that failed first, not the later failed attempts to open the
    // device, whose text is kept in ReconnectError.
    EXPECT_EQ(Owner.Warning(0), CommErrorText("ReadFile()", "Input/output error", 3));
    EXPECT_EQ(watch.Check(port), TConnectionWatch::TChange::None);

    Device.Plug(); // with the terminal's defaults, as a replugged adapter comes back
    ASSERT_TRUE(WaitUntil([&] { return port.IsConnected(); }));
    EXPECT_EQ(watch.Check(port), TConnectionWatch::TChange::Back);
    EXPECT_EQ(watch.Check(port), TConnectionWatch::TChange::None) << "a return is reported once";
    termios line{};
    ASSERT_EQ(::tcgetattr(Device.Pty().Slave(), &line), 0);
    EXPECT_EQ(GetDeviceBaud(Device.Pty().Slave()), 115200) << "the line settings are applied again";
    // With ICANON on, the terminal would hold bytes back until a line end; with ECHO on, it would
    // send received bytes back to the device.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(port.ConnectionCount(), 2u);
    // The receive total runs on over the outage, so this value marks where in the stream the
    // second connection begins: 30000 bytes came before it.
    EXPECT_EQ(port.RxTotalAtConnect(), 30000);
    EXPECT_EQ(Owner.Returns.load(), 1);
    Device.Pty().Write(after);
    TBytes received;
    // Nothing has been fetched so far, so the 50000 bytes include the 30000 received before the
    // loss. This shows that a reconnect does not discard data still waiting to be fetched.
    Drain(port, received, 50000);
    EXPECT_TRUE(received == Concat({before, after}));

    const TBytes command = Ascii("#RS\r\n");
    ASSERT_TRUE(port.SendBytes(command.data(), 5));
    EXPECT_EQ(Device.Pty().Read(5), command);

    const auto outages = port.Outages();
    ASSERT_EQ(outages.size(), 1u);
    EXPECT_TRUE(outages[0].Returned);
    EXPECT_GT(outages[0].Seconds(), 0.3);
    EXPECT_EQ(outages[0].Reason, "Input/output error");
    // rfind with position 0 tests for a prefix; the duration that follows varies from run to run
    // and is not compared.
    EXPECT_EQ(OutageSummary(outages).rfind("away 1 time, ", 0), 0u);
    port.CloseComm();
    EXPECT_EQ(Owner.WarningCount(), 1u);
}

TEST_F(PortReconnectTest, WithReconnectOffTheLossIsFinal) {
    TSerialPort port;
    ASSERT_TRUE(Open(port, Owner, false));
    TConnectionWatch watch;
    watch.Reset(port);
    Device.Pty().Write(RandomBytes(1000, 13));
    ASSERT_TRUE(WaitUntil([&] { return port.GetRxTotal() == 1000; }));
    Device.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return port.DeviceLost(); }));
    // The same loss that reads as Lost with reconnecting on is reported as GaveUp here, because no
    // return will follow.
    EXPECT_EQ(watch.Check(port), TConnectionWatch::TChange::GaveUp);
    Device.Plug();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // three reconnect intervals
    EXPECT_EQ(port.LinkState(), TLinkState::Lost);
    EXPECT_EQ(port.ConnectionCount(), 1u);
    TBytes received;
    // Data received before the loss can still be fetched after the port has given up.
    EXPECT_EQ(Drain(port, received, 1000).size(), 1000u);
    port.CloseComm();
    EXPECT_EQ(Owner.WarningCount(), 1u);
}

TEST_F(PortReconnectTest, ClosingWhileAwayEndsTheWaitAndTheOutage) {
    TSerialPort port;
    // The interval is one second so that a close which sat out the wait would show: it has to
    // finish in under 900 ms.
    ASSERT_TRUE(Open(port, Owner, true, 1000));
    Device.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return port.LinkState() == TLinkState::Reconnecting; }));
    const auto start = std::chrono::steady_clock::now();
    port.CloseComm();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(port.LinkState(), TLinkState::Closed);
    const auto outages = port.Outages();
    ASSERT_EQ(outages.size(), 1u);
    // Neither ongoing nor returned: the close ended the outage, not the device. The text for it
    // must say so.
    EXPECT_FALSE(outages[0].Ongoing);
    EXPECT_FALSE(outages[0].Returned);
    EXPECT_NE(OutageText(outages[0]).find("still away at the end"), std::string::npos);
}

TEST(PortReconnectNetwork, ServerConnectionLostAndBackKeepsEveryByteInOrder) {
    TTcpServer server;
    TRecordingOwner owner(server.Url());
    TSerialPort port;
    ASSERT_TRUE(Open(port, owner, true));
    ASSERT_TRUE(server.Accept());
    const TBytes before = RandomBytes(200000, 21), after = RandomBytes(100000, 22);
    // The server writes and closes without waiting for the port, so the port may see the end of
    // the connection only after reading all 200000 bytes. Treating the close as a loss too early
    // would cut the stream.
    server.Write(before);
    server.CloseClient(); // what was sent before the close still arrives
    ASSERT_TRUE(WaitUntil([&] { return port.LinkState() == TLinkState::Reconnecting; }));
    // The port connects again by itself; the server only has to accept it, as its listening socket
    // stayed open.
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(WaitUntil([&] { return port.IsConnected(); }));
    server.Write(after);
    TBytes received;
    Drain(port, received, before.size() + after.size());
    EXPECT_TRUE(received == Concat({before, after}));
    EXPECT_EQ(port.GetRxTotal(), 300000);
    EXPECT_EQ(owner.WarningCount(), 1u);
    // An orderly close by the server ends the stream without an error number, so this text takes
    // the place of a system message such as "Input/output error".
    EXPECT_EQ(owner.Warning(0),
              CommErrorText("ReadFile()", "the connection was closed by the other end", 3));

    const TBytes command = Ascii("#RS\r\n");
    ASSERT_TRUE(port.SendBytes(command.data(), 5));
    EXPECT_EQ(server.Read(5), command);
    port.CloseComm();
}

TEST(PortReconnectNetwork, RefusedAndMalformedAddressesSayWhy) {
    TTcpServer server;
    const std::string url = server.Url();
    // The server is started just to obtain a port number and then stops listening, so a connection
    // to that number is refused.
    server.StopListening();
    const struct {
        std::string Path, Error;
    } cases[] = {
        {url, url + ": Connection refused"},
        {"tcp://127.0.0.1", "tcp://127.0.0.1: not a network port (write tcp://HOST:PORT)"},
        {"tcp://127.0.0.1:70000", "tcp://127.0.0.1:70000: not a network port (write tcp://HOST:PORT)"},
        {"tcp://no-such-host.invalid:4001", "tcp://no-such-host.invalid:4001: cannot find host no-such-host.invalid"},
    };
    for (const auto& c : cases) {
        TRecordingOwner owner(c.Path);
        TSerialPort port;
        EXPECT_FALSE(port.OpenComm(&owner, 3, 115200, 'N', 8, 1, EV_RXCHAR, 65536)) << c.Path;
        // A prefix test, as the text may go on after the compared part, for example with the
        // resolver's own reason in brackets.
        EXPECT_EQ(port.OpenError().rfind(c.Error, 0), 0u) << port.OpenError();
    }
    std::string host;
    int number = 0;
    // The scheme is accepted in capitals, and the square brackets that keep the colons of an IPv6
    // address apart from the port number are removed from the host.
    ASSERT_TRUE(SplitNetworkPort("TCP://[::1]:4001", host, number));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(number, 4001);
}

// A host name is looked up on a thread of its own, so the connection can be cancelled while the
// resolver waits; a numeric address needs no lookup.
TEST(PortReconnectNetwork, HostNamesAreLookedUpAndTheWaitCanBeCancelled) {
    TTcpServer server;
    const std::string byName = "tcp://localhost:" + std::to_string(server.Port());
    for (const std::string& path : {server.Url(), byName}) {
        TPortDevice device;
        std::string error;
        // The -1 stands for no cancel descriptor: these two connections are left to run to their
        // end.
        EXPECT_TRUE(device.Open(path, -1, error)) << error;
        EXPECT_TRUE(server.Accept()) << path;
        server.CloseClient();
    }
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    // The byte stays in the pipe, so its read end is readable before Open begins and the
    // cancellation does not depend on how fast the resolver answers.
    ASSERT_EQ(::write(cancel[1], "x", 1), 1); // the port is asked to stop before the name is known
    TPortDevice device;
    std::string error;
    EXPECT_FALSE(device.Open(byName, cancel[0], error));
    // The ECANCELED text is what tells a cancelled lookup from a name that does not exist.
    EXPECT_EQ(error, byName + ": cannot find host localhost (" + std::strerror(ECANCELED) + ")");
    ::close(cancel[0]);
    ::close(cancel[1]);
}

// A lock file as another program leaves it: the PID in ten characters and a newline.
void WriteLock(const std::string& Path, int Pid) {
    // PID 1234 is written as six spaces and the four digits. The PID may have at most ten digits,
    // or the count of spaces would wrap around. The temporary stream closes at the end of the
    // statement, so the file is complete on return.
    std::ofstream(Path) << std::string(10 - std::to_string(Pid).size(), ' ') << Pid << "\n";
}

// Gives the PID of a process that has ended and been reaped, so kill() no longer finds it. The
// child leaves by _exit, which skips the exit handlers and buffered output it inherited from the
// test program.
int DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(PortLockFile, HonouredWhenLiveTakenOverWhenStaleAndRemovedAtClose) {
    const struct {
        const char* Name;
        // No value means that no lock file is written at all; 0 writes a file whose content names
        // no usable process.
        std::optional<int> Holder;
        bool Opens;
    } cases[] = {
        {"free", std::nullopt, true},
        {"held by a live process", static_cast<int>(::getppid()), false},
        {"stale: its process has ended", DeadPid(), true},
        {"unreadable: taken over", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPty pty;
        const std::string lock = UucpLockPath(pty.SlavePath());
        ASSERT_EQ(lock.rfind(UucpLockFolder() + "/LCK..", 0), 0u) << lock;
        // The tests write and delete lock files, so they must run with a lock folder other than
        // the system's.
        ASSERT_NE(UucpLockFolder(), "/var/lock");
        if (c.Holder) WriteLock(lock, *c.Holder);
        TRecordingOwner owner(pty.SlavePath());
        TSerialPort port;
        EXPECT_EQ(port.OpenComm(&owner, 3, 115200, 'N', 8, 1, EV_RXCHAR, 65536), c.Opens);
        if (c.Opens) {
            EXPECT_EQ(UucpLockOwner(lock), ::getpid());
            port.CloseComm();
            EXPECT_FALSE(fs::exists(lock));
        } else {
            EXPECT_EQ(port.OpenError(), pty.SlavePath() + ": in use by another program (process " +
                                            std::to_string(*c.Holder) + " holds " + lock + ")");
            EXPECT_EQ(UucpLockOwner(lock), *c.Holder); // another program's lock stays
            // A refused open leaves the other program's lock in place, so the test has to remove
            // the file it wrote.
            fs::remove(lock);
        }
    }
}

// Whether another user's process is alive is only seen by a user without root rights as "not
// permitted": such a lock is honoured; a lock whose process has ended is taken over.
TEST(PortLockFile, AnotherUsersLockSeenWithoutRoot) {
    const struct {
        const char* Name;
        // The table is filled before the fork, so getpid() gives the test process, which still
        // runs as root while the child has become another user. To the child that process is alive
        // but may not be signalled.
        int Holder;
        bool Opens;
    } cases[] = {
        {"held by a live process of another user", static_cast<int>(::getpid()), false},
        {"stale: its process has ended", DeadPid(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir locks;
        // Taking over a stale lock means removing a file that belongs to root. The child can do
        // that as nobody because the folder is writable for all and has no sticky bit.
        ASSERT_EQ(::chmod(locks.Path().c_str(), 0777), 0);
        TPty pty;
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
        // Dropping root rights cannot be undone, so it happens in a child process. Test failures
        // recorded there would be lost to the parent; the child reports by exit code instead.
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("QMX_LOCK_DIR", locks.Path().c_str(), 1);
            // The path is worked out after the lock folder was set, in the child, so both the file
            // written here and the port's own lookup use the temporary folder. The parent's
            // environment stays as it was.
            const std::string lock = UucpLockPath(pty.SlavePath());
            WriteLock(lock, c.Holder); // left by root
            // The groups go first and the user last: once the user ID is given up, the process may
            // no longer change its groups. Setting the real, effective and saved IDs together
            // leaves no way back to root.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(10);
            TRecordingOwner owner(pty.SlavePath());
            TSerialPort port;
            const bool opened = port.OpenComm(&owner, 3, 115200, 'N', 8, 1, EV_RXCHAR, 65536);
            if (opened != c.Opens) {
                std::fprintf(stderr, "%s\n", opened ? "opened" : port.OpenError().c_str());
                ::_exit(20);
            }
            if (!opened && port.OpenError().find("in use by another program (process " +
                                                 std::to_string(c.Holder) + " holds " + lock + ")") ==
                               std::string::npos)
                ::_exit(21);
            if (opened && UucpLockOwner(lock) != static_cast<int>(::getpid())) ::_exit(22);
            if (!opened && UucpLockOwner(lock) != c.Holder) ::_exit(23);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code has a meaning only after a normal exit; a child ended by a signal must
        // fail here first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "10: cannot become nobody; 20: opened or refused wrongly; 21: wrong text; 22, 23: wrong lock owner";
    }
}

TEST(PortLockFile, WithoutALockFolderThePortStillOpens) {
    TTempDir dir;
    // The setting applies to the whole process and is put back at the end. The checks in between
    // are EXPECTs, which do not return early; an ASSERT failing there would leave later tests
    // without a lock folder.
    const std::string saved = UucpLockFolder();
    ::setenv("QMX_LOCK_DIR", (dir / "missing").c_str(), 1);
    TPty pty;
    TRecordingOwner owner(pty.SlavePath());
    TSerialPort port;
    EXPECT_TRUE(port.OpenComm(&owner, 3, 115200, 'N', 8, 1, EV_RXCHAR, 65536));
    port.CloseComm();
    ::setenv("QMX_LOCK_DIR", saved.c_str(), 1);
}

// Root ignores the exclusive flag of a terminal; a normal user is kept out by it until it is
// cleared, so this runs as the unprivileged user "nobody".
TEST(PortWithoutRoot, OpenCloseAndOpenAgain) {
    TPty pty; // the other side stays, as a simulator or a virtual port driver would
    // Opens the device to all users, so that a refusal in the child comes from the port's state
    // and not from file permissions.
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0666), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        TRecordingOwner owner(pty.SlavePath());
        // Each round uses a new TSerialPort, so nothing but the terminal itself carries over. An
        // exclusive flag left by the close in round 0 would make round 1 fail, with exit code 21.
        for (int round = 0; round < 3; ++round) {
            TSerialPort port;
            if (!port.OpenComm(&owner, 3, 115200, 'N', 8, 1, EV_RXCHAR, 65536)) {
                std::fprintf(stderr, "round %d: %s\n", round, port.OpenError().c_str());
                ::_exit(20 + round);
            }
            // The worker is started so that the close also has to stop a running thread and still
            // leave the device free for the next round.
            port.StartWorker();
            port.CloseComm();
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot become nobody; 2n: open n failed";
}

} // namespace
