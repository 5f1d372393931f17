// qmxtool simulate as a program sees it: over its pseudo-terminal and over TCP, its link, its
// sleep while nobody is connected, whole frames around command answers, replays and the scanner.

#include "TestSupport.h"
#include "ZipDamage.h"

#include "decode/FrameExplain.h"
#include "graph/LaserGraph.h"

#include <QImage>
#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// A simulator in the background; its first line of output is the port to open.
class TSimulator {
public:
    explicit TSimulator(const std::vector<std::string>& Args) : Process(QMXTOOL_PATH, WithCommand(Args)) {}
    std::string Port() {
        EXPECT_TRUE(WaitUntil([&] { return Process.Out().find('\n') != std::string::npos; }))
            << Process.Err();
        const std::string out = Process.Out();
        return out.substr(0, out.find('\n'));
    }
    int Stop() {
        Process.Signal(SIGTERM);
        return Process.Wait();
    }
    // Seconds of processor time the simulator has used.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(Process.ProcessId()) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) { // fields 14 and 15: user and system time
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    TBackgroundProcess Process;

private:
    static std::vector<std::string> WithCommand(std::vector<std::string> Args) {
        Args.insert(Args.begin(), "simulate");
        return Args;
    }
};

// Reads from Fd until Count bytes came (or, with Count 0, for the whole time) or TimeoutMs passed.
TBytes ReadFrom(int Fd, size_t Count, int TimeoutMs) {
    TBytes got;
    const auto end = TClock::now() + std::chrono::milliseconds(TimeoutMs);
    uint8_t block[65536];
    while ((Count == 0 || got.size() < Count) && TClock::now() < end) {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(Fd, block, Count == 0 ? sizeof block : std::min(sizeof block, Count - got.size()));
        if (n > 0) got.insert(got.end(), block, block + n);
        if (n == 0) break; // end of file
    }
    return got;
}

void WriteText(int Fd, const std::string& Text) {
    ASSERT_EQ(::write(Fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
}

std::string Text(const TBytes& Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
}

// True when Bytes are whole 3-byte frames: only every third byte ends a frame.
bool WholeFrames3(const TBytes& Bytes, size_t From, size_t To) {
    if ((To - From) % 3 != 0) return false;
    for (size_t i = From; i < To; ++i)
        if (((Bytes[i] & 0x80) != 0) != ((i - From) % 3 == 2)) return false;
    return true;
}

TLaserNode Node(int Kind, int Distance) {
    TLaserNode n{};
    n.Kind = static_cast<int16_t>(Kind);
    n.Distance = Distance;
    return n;
}

// Scanner records as the polar and installation views read them, straight from the bits of the
// 4-byte frames: a reading for every frame that frames and checks (Bad counts the others), and
// a rotation record (kind 5768) wherever the angle starts again.
std::vector<TLaserNode> ScannerRecords(const TBytes& Bytes, int& Bad) {
    std::vector<TLaserNode> records;
    int last = -1, rotation = 0;
    for (size_t end = 3; end < Bytes.size(); ++end) {
        if (!(Bytes[end] & 0x80)) continue;
        const uint8_t* f = &Bytes[end - 3];
        if (((f[0] | f[1] | f[2]) & 0x80) != 0 || GetCrcPackage4Byte(f) != ((f[0] >> 4) & 7)) {
            ++Bad;
            continue;
        }
        const int angle = ((f[2] & 0x3F) << 7) | (f[3] & 0x7F);
        const int distance = ((f[0] & 0x0F) << 8) | ((f[1] & 0x7F) << 1) | ((f[2] >> 6) & 1);
        if (angle < last) records.push_back(Node(5768, rotation++ % 2048));
        last = angle;
        records.push_back(Node(angle, distance));
    }
    return records;
}

// Bytes at the end of Bytes that a replay holds back as an unfinished frame: those after the last
// unit end (a byte with bit 7 set, a line feed, or 64 bytes without either).
size_t UnfinishedTail(const TBytes& Bytes) {
    size_t open = 0;
    for (const uint8_t byte : Bytes)
        open = (byte & 0x80) || byte == '\n' || open + 1 == 64 ? 0 : open + 1;
    return open;
}

class SimulatorTest : public testing::Test {
protected:
    // The default link, and the program's look for it, stay inside this test's folder.
    SimulatorTest() { ::setenv("XDG_RUNTIME_DIR", Dir.Path().c_str(), 1); }
    ~SimulatorTest() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    int OpenTerminal(const fs::path& Path) {
        const int fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << Path;
        return fd;
    }
    static std::string LinkTarget(const fs::path& Link) {
        std::error_code error;
        return fs::read_symlink(Link, error).string();
    }

    TTempDir Dir;
};

TEST_F(SimulatorTest, TheLinkBelongsToOneLiveSimulator) {
    const fs::path link = Dir / "sensor";
    TSimulator first({"--link", link.string()});
    const std::string firstPort = first.Port();
    ASSERT_EQ(LinkTarget(link), firstPort);
    ASSERT_EQ(LinkTarget(Dir / "qmx-simulator"), firstPort);

    // The same link is refused while its owner runs.
    const auto refused = RunQmxtool({"simulate", "--link", link.string()});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find(link.string() + " belongs to the simulator with process id " +
                               std::to_string(first.Process.ProcessId())),
              std::string::npos)
        << refused.Err;
    EXPECT_EQ(LinkTarget(link), firstPort);

    { // Another link starts; the default link stays with the first simulator.
        TSimulator second({"--link", (Dir / "other").string()});
        const std::string secondPort = second.Port();
        EXPECT_EQ(LinkTarget(Dir / "other"), secondPort);
        EXPECT_EQ(second.Stop(), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(Dir / "other")));
        EXPECT_FALSE(fs::exists(Dir / "other.lock"));
        EXPECT_EQ(LinkTarget(Dir / "qmx-simulator"), firstPort);
        EXPECT_NE(second.Process.Err().find("carrying on with"), std::string::npos) << second.Process.Err();
    }

    // Killed, the first leaves its link behind; the next simulator takes it over.
    first.Process.Signal(SIGKILL);
    first.Process.Wait();
    ASSERT_TRUE(fs::is_symlink(link));
    TSimulator third({"--link", link.string()});
    const std::string thirdPort = third.Port();
    EXPECT_EQ(LinkTarget(link), thirdPort);

    // A link that is no longer its own is left alone when it stops.
    fs::remove(link);
    fs::create_symlink("/dev/null", link);
    EXPECT_EQ(third.Stop(), 0);
    EXPECT_EQ(LinkTarget(link), "/dev/null");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dir / "qmx-simulator")));

    // A file that is no link is never replaced.
    fs::remove(link);
    WriteFileBytes(link, Ascii("mine"));
    const auto notALink = RunQmxtool({"simulate", "--link", link.string()});
    EXPECT_EQ(notALink.ExitCode, 1);
    EXPECT_NE(notALink.Err.find("is not a symbolic link"), std::string::npos) << notALink.Err;
    EXPECT_EQ(ReadFileBytes(link), "mine");
}

// The simulator must sleep in the kernel, not poll in a loop, whenever there is nothing to send.
// The bound is loose so a loaded machine cannot fail it; a busy loop uses a whole core.
TEST_F(SimulatorTest, SleepsWhileNobodyIsConnectedOrTheStreamHasEnded) {
    const fs::path link = Dir / "sensor";
    TSimulator sim({"--link", link.string(), "--bytes", "3000"});
    sim.Port();
    auto cpuOver = [&](int Ms) {
        const double before = sim.CpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
        return (sim.CpuSeconds() - before) * 1000 / Ms; // share of one core
    };
    EXPECT_LT(cpuOver(2000), 0.1) << "nobody connected";

    const int fd = OpenTerminal(link);
    EXPECT_EQ(ReadFrom(fd, 3000, 10000).size(), 3000u);
    EXPECT_LT(cpuOver(1500), 0.1) << "stream ended, the program still connected";
    ::close(fd);
    EXPECT_LT(cpuOver(1500), 0.1) << "the program has gone";

    // And it wakes up for the next program.
    const int again = OpenTerminal(link);
    WriteText(again, "#RS\r\n");
    EXPECT_NE(Text(ReadFrom(again, 0, 1500)).find("#RSDO2,2,1\r\n"), std::string::npos);
    ::close(again);
    EXPECT_EQ(sim.Stop(), 0);
}

// While the program does not read, the terminal fills and writes stop in the middle of frames;
// an answer must still come after a whole frame, and the stream after it start with one.
TEST_F(SimulatorTest, AnswersGoBetweenWholeFrames) {
    const fs::path link = Dir / "sensor";
    TSimulator sim({"--link", link.string(), "--baud", "1382400", "--seed", "3", "--record",
                    (Dir / "sent.bin").string()});
    sim.Port();
    const int fd = OpenTerminal(link);
    TBytes got;
    std::vector<size_t> answers;
    for (int round = 0; round < 2; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400)); // not reading: the terminal fills
        WriteText(fd, "#ST\r\n");
        const size_t from = got.size();
        const TBytes more = ReadFrom(fd, 0, 2600); // the answer, the pause, the stream again
        got.insert(got.end(), more.begin(), more.end());
        const size_t at = Text(got).find("#ST QMX-SIM ready", from);
        ASSERT_NE(at, std::string::npos) << "round " << round;
        answers.push_back(at);
    }
    ::close(fd);
    EXPECT_EQ(sim.Stop(), 0);

    size_t streamFrom = 0;
    for (size_t at : answers) {
        EXPECT_TRUE(WholeFrames3(got, streamFrom, at)) << "before the answer at " << at;
        streamFrom = Text(got).find("\r\n", at) + 2;
    }
    EXPECT_GT(got.size() - streamFrom, 3000u); // the stream went on after the pause
    EXPECT_TRUE(WholeFrames3(got, streamFrom, got.size() - (got.size() - streamFrom) % 3));
    const std::string sent = ReadFileBytes(Dir / "sent.bin");
    EXPECT_TRUE(sent.starts_with(Text(got))) << "the recording holds what was received, answers included";
}

TEST_F(SimulatorTest, ServesOneProgramAtATimeOverTcp) {
    TSimulator sim({"--listen", "0", "--baud", "1382400"});
    const std::string port = sim.Port();
    ASSERT_TRUE(port.starts_with("tcp://127.0.0.1:")) << port;
    auto connectTo = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(port.substr(port.rfind(':') + 1))));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        return fd;
    };
    const int first = connectTo();
    const TBytes stream = ReadFrom(first, 6000, 10000);
    ASSERT_EQ(stream.size(), 6000u);
    EXPECT_TRUE(WholeFrames3(stream, 0, 6000)); // a connection starts with a whole frame

    const int second = connectTo(); // turned away while the first is served
    EXPECT_TRUE(ReadFrom(second, 1, 10000).empty());
    ::close(second);

    WriteText(first, "#RS\r\n");
    const std::string answer = Text(ReadFrom(first, 0, 1500));
    EXPECT_NE(answer.find("#RSBA,1382400\r\n#RSAV,8\r\n"), std::string::npos)
        << answer.size() << sim.Process.Err();
    ::close(first);

    const int third = connectTo(); // the next program after the first has gone
    EXPECT_EQ(ReadFrom(third, 3000, 10000).size(), 3000u);
    ::close(third);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_NE(sim.Process.Err().find("turned away: another program is connected"), std::string::npos)
        << sim.Process.Err();
}

TEST_F(SimulatorTest, ReplaySendsTheRecordingByteForByte) {
    const TBytes segment = RandomBytes(150000, 7);
    WriteFileBytes(Dir / "run.000", segment);
    const fs::path link = Dir / "sensor";
    {
        TSimulator sim({"--link", link.string(), "--replay", (Dir / "run.000").string(), "--baud", "1382400"});
        sim.Port();
        const int fd = OpenTerminal(link);
        const TBytes first = ReadFrom(fd, 1, 10000);
        const auto start = TClock::now();
        TBytes got = ReadFrom(fd, segment.size() - 1, 30000);
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        got.insert(got.begin(), first.begin(), first.end());
        EXPECT_TRUE(got == segment) << got.size();
        EXPECT_TRUE(ReadFrom(fd, 0, 300).empty()); // the recording has ended
        // At 138,240 bytes a second, less what the pace makes up after a stall (0.2 s) and what
        // is queued (0.1 s): never much faster than the line.
        EXPECT_GT(seconds, 0.6);
        ::close(fd);
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_NE(sim.Process.Err().find("the stream has ended after 150000 bytes"), std::string::npos);
    }

    // Looping, the recording's end is not joined to its start: the unfinished frame at the end of
    // a pass is left out.
    const TBytes a = RandomBytes(60000, 8), b = RandomBytes(40000, 9);
    WriteZip(Dir / "run.Zip", {{"run.000", a}, {"run.001", b}});
    TSimulator looping({"--link", link.string(), "--replay", (Dir / "run.Zip").string(), "--loop", "--baud",
                        "1382400"});
    looping.Port();
    const int fd = OpenTerminal(link);
    const TBytes finished(b.begin(), b.end() - static_cast<long>(UnfinishedTail(b)));
    const TBytes got = ReadFrom(fd, a.size() + finished.size() + a.size() + b.size(), 30000);
    EXPECT_TRUE(got == Concat({a, finished, a, b})) << got.size();
    ::close(fd);
    EXPECT_EQ(looping.Stop(), 0);
}

// The pieces of a recording go out as one stream: a frame cut between two entries whole, a
// segment found twice (its entry and its loose file) once. Where a segment is missing the
// unfinished frame before the gap is left out, so the receiver makes no frame of both sides.
// The files are only read.
TEST_F(SimulatorTest, ReplaySendsTheRecordingAsOneStream) {
    TBytes stream;
    for (int i = 0; i < 200; ++i) {
        const TBytes frame = Frame3(300 + i * 37 % 400);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    auto slice = [&](size_t From, size_t To) {
        return TBytes(stream.begin() + static_cast<long>(From), stream.begin() + static_cast<long>(To));
    };
    // Segment 2 is missing: the frame at bytes 300..302 lost its middle.
    WriteZip(Dir / "run.Zip", {{"run.000", slice(0, 100)}, {"run.001", slice(100, 301)}, {"run.003", slice(302, 600)}});
    WriteFileBytes(Dir / "run.001", slice(100, 301));
    for (const char* name : {"run.Zip", "run.001"})
        ASSERT_EQ(::chmod((Dir / name).c_str(), 0444), 0);
    const std::string archive = ReadFileBytes(Dir / "run.Zip");

    const fs::path link = Dir / "sensor";
    TSimulator sim({"--link", link.string(), "--replay", (Dir / "run.Zip").string(), (Dir / "run.001").string(),
                    "--baud", "1382400"});
    sim.Port();
    const int fd = OpenTerminal(link);
    const TBytes expected = Concat({slice(0, 300), slice(302, 600)});
    const TBytes got = ReadFrom(fd, expected.size(), 30000);
    EXPECT_TRUE(got == expected) << got.size();
    EXPECT_TRUE(ReadFrom(fd, 0, 300).empty()); // the recording has ended
    ::close(fd);
    EXPECT_EQ(sim.Stop(), 0);
    const std::string err = sim.Process.Err();
    EXPECT_NE(err.find("run.001: the same segment as"), std::string::npos) << err;
    EXPECT_NE(err.find("1 byte left out: frames cut by breaks in the recording"), std::string::npos) << err;
    EXPECT_EQ(ReadFileBytes(Dir / "run.Zip"), archive);
    EXPECT_EQ(ReadFileBytes(Dir / "run.001"), std::string(stream.begin() + 100, stream.begin() + 301));
}

// Of a damaged entry only what can be read goes out: nothing of one whose check sum is wrong
// (where the damage lies cannot be told), the bytes before the damage of one whose data stops
// inflating (an exact prefix of its segment), and the stream breaks after them.
TEST_F(SimulatorTest, ReplaySendsOnlyWhatItCouldRead) {
    const auto frames = [](int Count, int Seed) {
        TBytes out;
        uint32_t state = static_cast<uint32_t>(Seed);
        for (int i = 0; i < Count; ++i) {
            state = state * 1103515245u + 12345u;
            const TBytes frame = Frame3(100 + static_cast<int>((state >> 8) % 8000));
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    };
    const TBytes a = frames(2000, 1), b = frames(40000, 2), c = frames(2000, 3);
    const auto dataOf = [](const std::string& Zip, const std::string& Name) {
        const size_t at = Zip.find(Name) - 30;
        return at + 30 + Name.size() + (static_cast<uint8_t>(Zip[at + 28]) | static_cast<uint8_t>(Zip[at + 29]) << 8);
    };
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        WriteZip(Dir / "run.Zip", {{"run.000", a}, {"run.001", b}, {"run.002", c}}, stored);
        std::string zip = ReadFileBytes(Dir / "run.Zip");
        const size_t at = dataOf(zip, "run.001");
        const size_t next = dataOf(zip, "run.002") - 30 - 7;
        if (stored)
            zip[at + 5000] ^= 0x01;
        else
            ASSERT_NE(FlipANoticedByte(zip, at, next - at, (next - at) * 3 / 4), std::string::npos);
        WriteFileBytes(Dir / "run.Zip", TBytes(zip.begin(), zip.end()));

        const fs::path link = Dir / "sensor";
        TSimulator sim({"--link", link.string(), "--replay", (Dir / "run.Zip").string(), "--baud", "1382400"});
        sim.Port();
        const int fd = OpenTerminal(link);
        const TBytes got = ReadFrom(fd, a.size() + b.size() + c.size(), 8000);
        ::close(fd);
        EXPECT_EQ(sim.Stop(), 0);
        const std::string err = sim.Process.Err();
        ASSERT_GE(got.size(), a.size() + c.size()) << err;
        EXPECT_TRUE(std::equal(a.begin(), a.end(), got.begin()));
        EXPECT_TRUE(std::equal(c.begin(), c.end(), got.end() - static_cast<long>(c.size())));
        const size_t middle = got.size() - a.size() - c.size();
        if (stored) {
            EXPECT_EQ(middle, 0u);
            EXPECT_NE(err.find("run.001: damaged (check sum wrong): not sent"), std::string::npos) << err;
        } else {
            EXPECT_GT(middle, 0u);
            EXPECT_LT(middle, b.size());
            EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(a.size()), got.end() - static_cast<long>(c.size()),
                                   b.begin()));
            EXPECT_NE(err.find("run.001: damaged (data "), std::string::npos) << err;
            EXPECT_NE(err.find("bytes sent"), std::string::npos) << err;
        }
    }
}

TEST_F(SimulatorTest, ScannerFramesAreTurnsThePolarAndInstallationViewsDraw) {
    const fs::path link = Dir / "sensor";
    TSimulator sim({"--link", link.string(), "--scanner", "--baud", "1382400", "--bytes", "200000"});
    sim.Port();
    const int fd = OpenTerminal(link);
    const TBytes got = ReadFrom(fd, 200000, 30000);
    ASSERT_EQ(got.size(), 200000u);
    ::close(fd);
    EXPECT_EQ(sim.Stop(), 0);

    int bad = 0;
    const std::vector<TLaserNode> records = ScannerRecords(got, bad);
    EXPECT_LT(bad, 250); // a damaged frame now and then

    int rotations = 0, readings = 0, lastAngle = -1, vehicleBelow = 0;
    for (const TLaserNode& r : records) {
        if (r.Kind == 5768) {
            lastAngle = -1;
            ++rotations;
            continue;
        }
        ++readings;
        ASSERT_LT(r.Kind, 5760);
        EXPECT_EQ(r.Kind % 16, 0); // a reading every degree
        EXPECT_GT(r.Kind, lastAngle); // within one turn the angle grows
        lastAngle = r.Kind;
        if (r.Kind == 0) { // straight down: the road 4 m below, a vehicle on it, or no echo
            EXPECT_LE(r.Distance, 402);
            vehicleBelow += r.Distance > 0 && r.Distance < 380;
        }
    }
    EXPECT_GT(readings, 49700);
    EXPECT_GE(rotations, 137); // 50,000 frames, 360 a turn
    EXPECT_GT(vehicleBelow, 0);

    for (int mode : {gvPolar, gvInstall}) {
        QImage target(1100, 580, QImage::Format_RGB32);
        TLaserGraph graph(&target, 2, mode);
        graph.Layout(mode, 1, 1100, 580);
        graph.Plot(records.data(), 0, static_cast<int>(records.size()));
        const QImage& picture = graph.GetBitmap();
        int red = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                red += picture.pixel(x, y) == ToRgb(clRed);
        EXPECT_GT(red, 200) << "mode " << mode;
    }
}

TEST_F(SimulatorTest, OptionsThatDoNotGoTogether) {
    struct TCase {
        std::vector<std::string> Args;
        int ExitCode;
        const char* Message;
    };
    const TCase cases[] = {
        {{"--loop"}, 2, "--loop needs --replay"},
        {{"--scanner", "--format", "2"}, 2, "--scanner and --format do not go together"},
        {{"--listen", "0", "--link", "x"}, 2, "--link and --listen do not go together"},
        {{"--replay", "x.000", "--vehicles"}, 2, "--replay and --vehicles do not go together"},
        {{"--listen", "localhost:http"}, 2, "--listen localhost:http is not PORT"},
        {{"--listen", "::1:5000"}, 2, "is not PORT, HOST:PORT or [IPv6]:PORT"},
        {{"--replay", "/nonexistent/run.000"}, 1, "/nonexistent/run.000"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"simulate"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, c.ExitCode) << testing::PrintToString(c.Args) << r.Err;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    }
}

} // namespace
