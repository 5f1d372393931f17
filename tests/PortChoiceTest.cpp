// Typed ports and baud rates, and the port map's numbering.

#include "serial/PortChoice.h"
#include "TestSupport.h"
#include "serial/PortListing.h"
#include "serial/PortMap.h"
#include "serial/UucpLock.h"

#include <QSettings>
#include "common/IniFile.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In the table -1 stands for refused text. COM0 is accepted and gives 0, so the returned flag, not
// the number, tells success from failure.
TEST(ParseComPortText, AcceptsComAndOneOrTwoDigits) {
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1},  {"com7", 7},   {"COM07", 7},   {"Com39", 39},      {"COM99", 99},
        {"COM0", 0},  {"COM", -1},   {"COM100", -1}, {"COM1a", -1},      {"COMx", -1},
        {"CON1", -1}, {"COM 1", -1}, {"", -1},       {"/dev/ttyS0", -1},
    };
    for (const auto& [text, expected] : cases) {
        // 200 lies outside the numbers in the table, so a parser that returned true without
        // setting the port would fail the comparison.
        uint8_t port = 200;
        const bool ok = ParseComPortText(text, port);
        EXPECT_EQ(ok ? port : -1, expected) << text;
    }
}

TEST(ParseBaudText, AcceptsTheEighteenRates) {
    for (int baud : kAcceptedBauds) {
        int out = 0;
        EXPECT_TRUE(ParseBaudText(QString::number(baud), out));
        EXPECT_EQ(out, baud);
    }
    // 115201 is a well-formed positive number and is still refused: the rate has to be in the
    // list, not just within a range.
    for (const char* bad : {"115201", "abc", "", "9600x", "0", "-9600"}) {
        int out = 0;
        EXPECT_FALSE(ParseBaudText(bad, out)) << bad;
    }
}

TEST(PortMap, NumbersNewDevicesWithTheLowestFreeNumberAndKeepsThem) {
    TTempDir dir;
    const QString ini = QString::fromStdString((dir / "qmx.ini").string());
    {
        // The inner scope matters: QSettings writes its changes to disk at the latest when
        // destroyed, and the file must be complete before TIniFile reads it.
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue("Ports/COM2", "/dev/ttyUSB0");
        settings.setValue("Ports/COM3", "not a path");
    }
    TPortMap map;
    {
        TIniFile settings;
        settings.Load(ini);
        map.Load(settings);
    }
    EXPECT_EQ(map.DevicePath(2), "/dev/ttyUSB0");
    EXPECT_EQ(map.DevicePath(3), "");
    // COM2 is taken by ttyUSB0 from the file. ttyACM0 comes next and gets 1, the lowest free
    // number; ttyS0 then gets 3, which is free because the entry "not a path" was dropped on
    // loading.
    map.AddDevices({"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0"});
    EXPECT_EQ(map.NumberFor("/dev/ttyACM0"), 1);
    EXPECT_EQ(map.NumberFor("/dev/ttyS0"), 3);
    EXPECT_EQ(map.NumberFor("/dev/ttyUSB0"), 2);
    {
        TIniFile settings;
        settings.Load(ini);
        map.Save(settings);
        QString error;
        ASSERT_TRUE(settings.Save(ini, error)) << error.toStdString();
    }
    // A second map filled from the saved file must equal the first, so that a device keeps its
    // number from one run to the next.
    TPortMap again;
    TIniFile settings;
    settings.Load(ini);
    again.Load(settings);
    EXPECT_EQ(again.Entries(), map.Entries());
}

TEST(PortMap, RunsOutOfNumbersAfterNinetyNine) {
    TPortMap map;
    // NumberFor assigns a number on the first request, without AddDevices: ttyX0 gets 1 and ttyX98
    // gets 99. After that 0 means that no number is left.
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ(map.NumberFor(QString("/dev/ttyX%1").arg(i)), i + 1);
    EXPECT_EQ(map.NumberFor("/dev/one-too-many"), 0);
}

// Whether a dialog entry shows free, in use or missing, for each way another program can hold a
// device: its flock, or a lock file of a live process (a stale one does not count).
TEST(ProbePortAccess, TellsMissingFreeAndInUse) {
    TPty pty;
    const QString path = QString::fromStdString(pty.SlavePath());
    EXPECT_EQ(ProbePortAccess("/dev/does-not-exist"), TPortAccess::Missing);
    // A network address has no device file, yet it must not be shown as missing.
    EXPECT_EQ(ProbePortAccess("tcp://127.0.0.1:9"), TPortAccess::Free);
    EXPECT_EQ(ProbePortAccess(path), TPortAccess::Free);
    {
        // A flock belongs to the open file description, so a separate open of the device meets the
        // conflict even within this same process. Closing the descriptor releases the lock again.
        const int held = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(ProbePortAccess(path), TPortAccess::InUse);
        ::close(held);
    }
    // The child must be reaped with waitpid: as a zombie its PID would still count as existing for
    // kill(), and the lock would not look stale.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string lockFile = UucpLockPath(pty.SlavePath());
    const auto writeLock = [&](int Pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", Pid);
        WriteFileBytes(lockFile, Ascii(text));
    };
    writeLock(::getppid());
    EXPECT_EQ(ProbePortAccess(path), TPortAccess::InUse);
    writeLock(ended);
    EXPECT_EQ(ProbePortAccess(path), TPortAccess::Free);
    // Pseudo-terminal names are reused, so a lock file left here could meet a later test that gets
    // the same device.
    std::filesystem::remove(lockFile);
}

} // namespace
