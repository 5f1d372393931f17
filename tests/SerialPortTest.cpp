// The serial port on real pseudo-terminals: order, counts, the receive ring at its limits,
// sending, closing mid-stream, a device that goes away, and refused opens.

#include "TestSupport.h"

#include "serial/PortChoice.h"
#include "serial/SerialBaud.h"
#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

namespace {

// The owner the port reports to. Warnings are kept under a mutex and notifications in an atomic,
// so they may arrive on another thread while the test reads them. Paths has no lock and is filled
// before the open that needs it.
class TTestOwner : public TSerialPortOwner {
public:
    std::string PortDevicePath(unsigned PortNr) override {
        const auto it = Paths.find(PortNr);
        // An unmapped number gives an empty path; the refused opens use this with port 4.
        return it == Paths.end() ? std::string() : it->second;
    }
    void ShowPortWarning(const std::string& Text) override {
        std::lock_guard<std::mutex> lock(Mutex);
        Warnings.push_back(Text);
    }
    void PortNotification(unsigned Message, unsigned) override {
        // Adds 1 for this message and 0 for others.
        Notifications.fetch_add(Message == WM_USER + 2);
    }

    // Returns a copy and does not clear the list, so a second call returns the same warnings
    // again.
    std::vector<std::string> TakeWarnings() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Warnings;
    }
    size_t WarningCount() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Warnings.size();
    }

    std::map<unsigned, std::string> Paths;
    std::atomic<int> Notifications{0};

private:
    std::mutex Mutex;
    std::vector<std::string> Warnings;
};

// Polls until at least Count bytes have come or WaitUntil gives up. The result can therefore be
// short, and also longer than Count because blocks are appended whole, so callers compare size or
// contents.
TBytes FetchAll(TSerialPort& Port, size_t Count) {
    TBytes out;
    uint8_t block[10000];
    WaitUntil([&] {
        const int n = Port.FetchBytes(block, sizeof block);
        out.insert(out.end(), block, block + n);
        return out.size() >= Count;
    });
    return out;
}

class SerialPortTest : public testing::Test {
protected:
    void SetUp() override { Owner.Paths[3] = Pty.SlavePath(); }

    // The last argument is the send buffer size, the most that one SendBytes call may carry.
    bool Open(TSerialPort& Port, int Baud = 115200, char Parity = 'N') {
        return Port.OpenComm(&Owner, 3, Baud, Parity, 8, 1, EV_CTS | EV_RXCHAR, 65536);
    }

    TPty Pty;
    TTestOwner Owner;
};

// The 1,048,576 bytes are fewer than the 2,000,000 the ring holds, so no drops are expected even
// if fetching lags behind the writer.
TEST_F(SerialPortTest, AMegabyteAtFullSpeedArrivesInOrder) {
    TSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(port.StartWorker());
    const TBytes sent = RandomBytes(1 << 20, 1);
    std::thread writer([&] { Pty.Write(sent); });
    const TBytes received = FetchAll(port, sent.size());
    writer.join();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_EQ(port.GetRxTotal(), static_cast<int64_t>(sent.size()));
    EXPECT_EQ(port.GetDroppedTotal(), 0);
    EXPECT_GT(Owner.Notifications.load(), 0);
    port.CloseComm();
    EXPECT_EQ(Owner.WarningCount(), 0u);
}

TEST_F(SerialPortTest, FullRingDropsAndCountsThenTakesMoreAfterAFetch) {
    TSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(port.StartWorker());
    // 50 bytes more than the ring holds. The received total counts dropped bytes too, so it
    // reaches 2000050 while the dropped total is 50.
    const TBytes first = RandomBytes(2000050, 2);
    Pty.Write(first);
    ASSERT_TRUE(WaitUntil([&] { return port.GetRxTotal() == 2000050; }));
    EXPECT_EQ(port.GetDroppedTotal(), 50);

    uint8_t block[10000];
    ASSERT_EQ(port.FetchBytes(block, 10000), 10000);
    EXPECT_TRUE(std::equal(block, block + 10000, first.begin()));

    const TBytes second = RandomBytes(10000, 3); // lands across the ring's wrap point
    Pty.Write(second);
    ASSERT_TRUE(WaitUntil([&] { return port.GetRxTotal() == 2010050; }));
    EXPECT_EQ(port.GetDroppedTotal(), 50);

    // The fetch left 1,990,000 bytes and the second block filled the ring to exactly 2,000,000, so
    // nothing more was dropped. The rest is first from 10,000 up to 2,000,000, then second at
    // offset 1,990,000: the 50 dropped bytes were the newest of the first block.
    const TBytes rest = FetchAll(port, 2000000);
    ASSERT_EQ(rest.size(), 2000000u);
    EXPECT_TRUE(std::equal(first.begin() + 10000, first.begin() + 2000000, rest.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), rest.begin() + 1990000));
    EXPECT_EQ(port.FetchBytes(block, 10000), 0);
    port.CloseComm();
}

TEST_F(SerialPortTest, SendWritesTheBytesAndDiscardsQueuedInput) {
    TSerialPort port;
    ASSERT_TRUE(Open(port));
    // Written before the worker starts, so the bytes still wait in the terminal when the send is
    // requested. A running worker could have received them first, and the total below would not be
    // 0.
    Pty.Write(Ascii("stale input"));
    const TBytes command = Ascii("#RS\r\n");
    ASSERT_TRUE(port.SendBytes(command.data(), static_cast<int>(command.size())));
    ASSERT_TRUE(port.StartWorker());
    EXPECT_EQ(Pty.Read(command.size()), command);
    uint8_t block[64];
    EXPECT_EQ(port.FetchBytes(block, sizeof block), 0);
    // A total of 0 shows that the stale bytes were never received, not merely removed from the
    // ring.
    EXPECT_EQ(port.GetRxTotal(), 0);

    // Replies after the command are received as usual.
    Pty.Write(Ascii("#RSOK\r\n"));
    EXPECT_EQ(FetchAll(port, 7), Ascii("#RSOK\r\n"));
    port.CloseComm();
}

TEST_F(SerialPortTest, SendLargerThanTheBufferIsRefusedWhole) {
    TSerialPort port;
    // A 16-byte send buffer puts the limit between the two sends: 17 bytes are refused, 16 are
    // accepted.
    ASSERT_TRUE(port.OpenComm(&Owner, 3, 115200, 'N', 8, 1, EV_RXCHAR, 16));
    ASSERT_TRUE(port.StartWorker());
    const TBytes big(17, 'A'), fits(16, 'B');
    EXPECT_FALSE(port.SendBytes(big.data(), 17));
    EXPECT_TRUE(port.SendBytes(fits.data(), 16));
    // Asks for one byte more than was accepted, so any part of the refused block that reached the
    // device would make the comparison fail.
    EXPECT_EQ(Pty.Read(17, 500), fits);
    port.CloseComm();
    EXPECT_FALSE(port.SendBytes(fits.data(), 1)); // closed
}

TEST_F(SerialPortTest, CloseDuringAStreamReturnsAndThePortOpensAgain) {
    TSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(port.StartWorker());
    std::atomic<bool> streaming{true};
    std::thread writer([&] {
        const TBytes block = RandomBytes(4096, 4);
        while (streaming) {
            // A failed write is simply tried again, so the stream keeps pressing while the port
            // closes.
            if (::write(Pty.Master(), block.data(), block.size()) < 0) std::this_thread::yield();
        }
    });
    // More than 24 whole blocks have arrived by then, so the close meets a worker that is really
    // in mid-stream.
    ASSERT_TRUE(WaitUntil([&] { return port.GetRxTotal() > 100000; }));
    const TBytes command = Ascii("#ST\r\n");
    // Requested right before the close so that it may meet unsent output as well; whether the
    // command gets out does not matter here.
    port.SendBytes(command.data(), 5);
    port.CloseComm();
    EXPECT_FALSE(port.IsOpen());
    // Cleared only after CloseComm has returned, so the close cannot succeed merely because the
    // input ran dry.
    streaming = false;
    writer.join();

    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(port.StartWorker());
    port.CloseComm();
    EXPECT_EQ(Owner.WarningCount(), 0u);
}

TEST_F(SerialPortTest, DeviceThatGoesAwayIsReportedOnceAndKeepsItsBytes) {
    TSerialPort port;
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(port.StartWorker());
    const TBytes sent = RandomBytes(5000, 5);
    Pty.Write(sent);
    ASSERT_TRUE(WaitUntil([&] { return port.GetRxTotal() == 5000; }));
    Pty.CloseMaster();
    ::close(Pty.Slave()); // no other opener keeps the terminal alive

    ASSERT_TRUE(WaitUntil([&] { return Owner.WarningCount() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a busy loop would report again by now
    // Taken after the pause, so a repeated report would be in the list as well.
    const auto warnings = Owner.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    // rfind from position 0 can match only at the start, so this checks the prefix. The system's
    // own error text between prefix and port line is left open.
    EXPECT_EQ(warnings[0].rfind("WARNING:  ReadFile() Failed with the following error: \n", 0), 0u)
        << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with("\nPort: 3\n")) << warnings[0];
    EXPECT_TRUE(port.DeviceLost());
    // Losing the device does not close the port: the 5000 bytes received earlier can still be
    // fetched, and the caller still has to call CloseComm.
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(FetchAll(port, 5000), sent);
    port.CloseComm();
}

TEST_F(SerialPortTest, OpenIsRefusedForBadNumbersMissingAndBusyDevices) {
    TSerialPort port;
    EXPECT_FALSE(port.OpenComm(&Owner, 0, 115200, 'N', 8, 1, 9, 65536));
    EXPECT_FALSE(port.OpenComm(&Owner, 100, 115200, 'N', 8, 1, 9, 65536));
    // Same values as the fixture's Open apart from the missing owner, so that alone causes the
    // refusal.
    EXPECT_FALSE(port.OpenComm(nullptr, 3, 115200, 'N', 8, 1, 9, 65536));
    EXPECT_FALSE(port.OpenComm(&Owner, 4, 115200, 'N', 8, 1, 9, 65536)); // no device mapped
    Owner.Paths[5] = "/dev/does-not-exist";
    EXPECT_FALSE(port.OpenComm(&Owner, 5, 115200, 'N', 8, 1, 9, 65536));
    EXPECT_FALSE(port.IsOpen());

    TSerialPort holder;
    ASSERT_TRUE(Open(holder));
    EXPECT_FALSE(Open(port)); // held by another opener
    holder.CloseComm();
    // The same object has been refused six times by now, so this also shows that a refused open
    // leaves nothing behind that blocks a later one.
    EXPECT_TRUE(Open(port));
    uint8_t byte;
    TSerialPort never;
    EXPECT_EQ(never.FetchBytes(&byte, 1), 0);
}

TEST_F(SerialPortTest, EveryAcceptedBaudRateIsApplied) {
    for (int baud : kAcceptedBauds) {
        TSerialPort port;
        ASSERT_TRUE(Open(port, baud)) << baud;
        // Read through the test's own descriptor: line settings belong to the terminal, not to one
        // opener, so this is the rate really in force.
        EXPECT_EQ(GetDeviceBaud(Pty.Slave()), baud);
        port.CloseComm();
    }
    EXPECT_EQ(Owner.WarningCount(), 0u);
}

TEST_F(SerialPortTest, FailedSetUpStepIsNamedAndThePortStaysOpen) {
    TSerialPort port;
    // 'X' is no valid parity, yet the open succeeds: a failed set-up step gives one warning that
    // names the step, and the port remains usable enough to need closing.
    EXPECT_TRUE(Open(port, 115200, 'X'));
    const auto warnings = Owner.TakeWarnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], CommErrorText("BuildCommDCB()", "Invalid argument", 3));
    EXPECT_TRUE(port.IsOpen());
    port.CloseComm();
}

} // namespace
