// The docs run: every command example of README.md and of the Markdown files in docs/ is taken
// from its code block as it stands and run by a shell in a scratch folder that holds the
// recordings the examples name, with a simulated sensor behind every port and a real broker
// behind every MQTT URL; each must succeed. New examples are found by themselves; one that
// cannot run on a test machine says why in a "not run" marker (see DocExamples.h).

#include "DocExamples.h"
#include "BrokerSupport.h"
#include "TimeSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

const std::filesystem::path kSource = QMX_SOURCE_DIR;

// README.md and every Markdown file of docs/, so that new guides are run too.
std::vector<std::filesystem::path> DocFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kSource / "docs"))
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    files.insert(files.begin(), kSource / "README.md");
    return files;
}

// A process that ended and was not waited for yet is still there, as a zombie.
bool Ended(int Pid) {
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

TBytes Readings(int Count, int Distance, int Laser) {
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const TBytes frame = Frame3(Distance + i % 5, Laser);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// A road at 600 cm with two vehicles: one the sensor reports ("#CART") and one only the
// readings show.
TBytes RoadTraffic(int Laser) {
    return Concat({Readings(4000, 600, Laser), Ascii("#CARTF0,17,0x1011,250,300\r\n"), Readings(1000, 350, Laser),
                   Readings(4000, 600, Laser), Readings(800, 450, Laser), Readings(4000, 600, Laser)});
}

// 2026-12-15 05:58:00 UTC: 13:58 on the examples' local clock (UTC+8), so that their ranges of
// 14:00 and of that day hold records.
constexpr int64_t kRecordingStart = 1797314280000;
constexpr const char* kLocalZone = "CST-8";
constexpr int64_t kEntryMs = 5 * 60'000;

// An archive whose entries (road traffic each) follow each other, each over five minutes, the
// first from StartMs.
void WriteTimedArchive(const std::filesystem::path& Archive, const std::vector<std::string>& Entries, int64_t StartMs) {
    const TBytes traffic = RoadTraffic(0);
    std::vector<std::pair<std::string, TBytes>> contents;
    for (const std::string& name : Entries)
        contents.emplace_back(name, traffic);
    WriteZip(Archive, contents, true);
    for (size_t k = 0; k < Entries.size(); ++k) {
        const int64_t start = StartMs + static_cast<int64_t>(k) * kEntryMs;
        SetZipExtraField(Archive, static_cast<int>(k), kTimeIndexExtraId,
                         MakeIndex({{0, start}, {traffic.size(), start + kEntryMs}}).Pack());
    }
}

struct TRun {
    int Exit = -1;
    std::string Out, Err;
    bool Stopped = false;
};

// What the examples need of a machine: recordings of the names they use, a sensor on a
// pseudo-terminal and one on TCP (simulated), a broker when an example publishes.
class TDocsMachine {
public:
    TDocsMachine() {
        std::filesystem::create_directories(Own / "run");
        Sensor = Simulate({"--vehicles", "--link", (Own / "sensor").string()});
        NetworkSensor = Simulate({"--vehicles", "--listen", "0"});
        const std::regex url(R"(tcp://127\.0\.0\.1:\d+)");
        std::smatch match;
        WaitUntil([&] {
            const std::string out = NetworkSensor->Out();
            return std::regex_search(out, match, url);
        });
        const std::string out = NetworkSensor->Out();
        if (std::regex_search(out, match, url)) NetworkUrl = match.str();
        WaitUntil([&] { return std::filesystem::exists(Own / "sensor"); });
        MakeRecordings();
    }

    bool Ready(std::string& Why) const {
        Why = "the simulated sensors did not start: " + Sensor->Err() + NetworkSensor->Err() + Trouble;
        return std::filesystem::exists(Own / "sensor") && !NetworkUrl.empty() && Trouble.empty();
    }

    // Fills Dir with the recordings, qmxtool on the PATH and as ./build/tools/qmxtool, and the
    // project's samples.
    void Prepare(const std::filesystem::path& Dir) const {
        std::filesystem::copy(Own / "recordings", Dir, std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(Dir / "bin");
        std::filesystem::create_directories(Dir / "build" / "tools");
        std::filesystem::create_directories(Dir / "run");
        std::filesystem::permissions(Dir / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_symlink(QMXTOOL_PATH, Dir / "bin" / "qmxtool");
        std::filesystem::create_symlink(QMXTOOL_PATH, Dir / "build" / "tools" / "qmxtool");
        std::filesystem::create_directory_symlink(kSource / "samples", Dir / "samples");
    }

    // The command with the sensors and brokers of this machine in place of the reader's: every
    // --port is a simulated sensor (tcp:// ones on TCP), every MQTT URL the test broker.
    std::string ForThisMachine(std::string Command) {
        Command = std::regex_replace(Command, std::regex(R"(--port\s+tcp://\S+)"), "--port " + NetworkUrl);
        Command = std::regex_replace(Command, std::regex(R"(--port\s+(?!tcp://)\S+)"), "--port " + (Own / "sensor").string());
        if (std::regex_search(Command, std::regex(R"(mqtts?://)"))) {
            if (!Broker) Broker = std::make_unique<TTestBroker>();
            Command = std::regex_replace(Command, std::regex(R"(mqtts?://[^/\s]+)"),
                                         "mqtt://127.0.0.1:" + std::to_string(Broker->Port()));
        }
        return Command;
    }

private:
    std::unique_ptr<TBackgroundProcess> Simulate(std::vector<std::string> Options) const {
        std::vector<std::string> args = {"XDG_RUNTIME_DIR=" + (Own / "run").string(), QMXTOOL_PATH, "simulate"};
        args.insert(args.end(), Options.begin(), Options.end());
        return std::make_unique<TBackgroundProcess>("/usr/bin/env", args);
    }

    void MakeRecordings() {
        const std::filesystem::path dir = Own / "recordings";
        std::filesystem::create_directories(dir);
        WriteTimedArchive(dir / "run1.Zip", {"run1.000", "run1.001"}, kRecordingStart);
        WriteTimedArchive(dir / "run1.001.Zip", {"run1.002"}, kRecordingStart + 2 * kEntryMs);
        WriteTimedArchive(dir / "run.Zip", {"run.000", "run.001"}, kRecordingStart);
        WriteTimedArchive(dir / "run.001.Zip", {"run.002"}, kRecordingStart + 2 * kEntryMs);
        WriteTimedArchive(dir / "run2.Zip", {"run2.000"}, kRecordingStart + 12 * kEntryMs);
        // Raw segments of laser 1, without times.
        WriteFileBytes(dir / "seg.000", RoadTraffic(1));
        WriteFileBytes(dir / "seg.001", RoadTraffic(1));
        // Scanner recordings, captured from the simulated scanner.
        std::unique_ptr<TBackgroundProcess> scanner =
            Simulate({"--scanner", "--baud", "921600", "--link", (Own / "scanner").string()});
        WaitUntil([&] { return std::filesystem::exists(Own / "scanner"); });
        for (const char* name : {"scan", "scanner"}) {
            const TProcessResult r = RunQmxtool({"capture", "-q", "--port", (Own / "scanner").string(), "--baud", "921600",
                                                 "--out", (dir / name).string(), "--bytes", "100000"});
            if (r.ExitCode != 0) Trouble += std::string("capture of ") + name + ": " + r.Err;
        }
        scanner->Signal(SIGTERM);
        scanner->Wait();
        // A unit of two lasers with traffic, captured from the simulated sensor.
        std::unique_ptr<TBackgroundProcess> beams = Simulate({"--lasers", "2", "--spacing", "100", "--vehicles", "--baud",
                                                              "921600", "--link", (Own / "beams-port").string()});
        WaitUntil([&] { return std::filesystem::exists(Own / "beams-port"); });
        const TProcessResult r = RunQmxtool({"capture", "-q", "--port", (Own / "beams-port").string(), "--baud",
                                             "921600", "--out", (dir / "beams").string(), "--bytes", "200000"});
        if (r.ExitCode != 0) Trouble += "capture of beams: " + r.Err;
        beams->Signal(SIGTERM);
        beams->Wait();
    }

    TTempDir Own;
    std::unique_ptr<TBackgroundProcess> Sensor, NetworkSensor;
    std::string NetworkUrl;
    std::unique_ptr<TTestBroker> Broker;
    std::string Trouble;
};

// Programs that run until they are stopped: a capture without a byte count, a simulated sensor.
// They get a few seconds, then SIGTERM as from Ctrl-C, and must end well.
bool RunsUntilStopped(const std::string& Command) {
    return Command.find("qmxtool simulate") != std::string::npos ||
           (Command.find("qmxtool capture") != std::string::npos && Command.find("--bytes") == std::string::npos);
}

TRun RunExample(const std::filesystem::path& Dir, const std::string& Command) {
    const std::string d = Dir.string();
    const std::string environment = "cd '" + d + "' && export PATH='" + d + "/bin':\"$PATH\" HOME='" + d +
                                    "' XDG_RUNTIME_DIR='" + d + "/run' TZ=" + kLocalZone +
                                    " QT_QPA_PLATFORM=offscreen && ";
    // A single command is run in the shell's place, so that a signal reaches it.
    const bool single = Command.find_first_of("|;&") == std::string::npos;
    TBackgroundProcess shell("/bin/sh", {"-c", environment + (single ? "exec " : "") + Command});
    const int pid = shell.ProcessId();
    TRun run;
    if (!WaitUntil([&] { return Ended(pid); }, RunsUntilStopped(Command) ? 3000 : 120000)) {
        run.Stopped = true;
        shell.Signal(SIGTERM);
        if (!WaitUntil([&] { return Ended(pid); }, 30000)) shell.Signal(SIGKILL);
    }
    run.Exit = shell.Wait();
    run.Out = shell.Out();
    run.Err = shell.Err();
    return run;
}

std::string Cut(const std::string& Text) {
    return Text.size() <= 1500 ? Text : Text.substr(0, 1500) + "\n[...]";
}

TEST(DocExamples, FindsTheCommandsOfCodeBlocksAndTheReasonsNotToRunThem) {
    const std::string markdown = "# A guide\n"                                        // 1
                                 "\n"                                                 // 2
                                 "    qmxtool decode run1.Zip\n"                      // 3
                                 "    # a comment\n"                                  // 4
                                 "    qmxtool capture: the port went away\n"          // 5
                                 "    ./build/tools/qmxtool vehicles \\\n"            // 6
                                 "        --counts 15 run1.Zip\n"                     // 7
                                 "\n"                                                 // 8
                                 "<!-- not run: installs the package -->\n"           // 9
                                 "\n"                                                 // 10
                                 "    sudo apt install ./qmx.deb\n"                   // 11
                                 "\n"                                                 // 12
                                 "Text between.\n"                                    // 13
                                 "\n"                                                 // 14
                                 "    $ qmxtool info run1.Zip\n"                      // 15
                                 "    qmxtool info: run1.Zip is damaged\n"            // 16
                                 "    ./run1: 3 pieces\n"                             // 17
                                 "\n"                                                 // 18
                                 "```sh\n"                                            // 19
                                 "qmxtool explain 70 07 E8   # a frame\n"             // 20
                                 "PORT=/dev/ttyUSB0\n"                                // 21
                                 "```\n"                                              // 22
                                 "\n"                                                 // 23
                                 "```ini\n"                                           // 24
                                 "ExecStart=/usr/bin/qmxtool capture\n"               // 25
                                 "qmxtool capture --port COM3\n"                      // 26
                                 "```\n"                                              // 27
                                 "\n"                                                 // 28
                                 "- an item, then its example:\n"                     // 29
                                 "\n"                                                 // 30
                                 "      qmxtool repair run1.Zip -o fixed.Zip\n"       // 31
                                 "\n"                                                 // 32
                                 "    time,kind,laser,distance\n"                     // 33
                                 "\n"                                                 // 34
                                 "<!-- not run -->\n"                                 // 35
                                 "\n"                                                 // 36
                                 "    qmxtool ports\n"                                // 37
                                 "\n"                                                 // 38
                                 "<!-- not run: nothing follows -->\n"                // 39
                                 "\n"                                                 // 40
                                 "Text.\n";                                           // 41
    const TDocExamples found = FindDocExamples(markdown);
    struct TExpected {
        int Line;
        const char* Command;
        const char* NotRun;
    } expected[] = {
        {3, "qmxtool decode run1.Zip", ""},
        {6, "./build/tools/qmxtool vehicles  --counts 15 run1.Zip", ""},
        {11, "sudo apt install ./qmx.deb", "installs the package"},
        {15, "qmxtool info run1.Zip", ""},
        {20, "qmxtool explain 70 07 E8   # a frame", ""},
        {31, "qmxtool repair run1.Zip -o fixed.Zip", ""},
        {37, "qmxtool ports", ""},
    };
    ASSERT_EQ(found.Examples.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(found.Examples[i].Line, expected[i].Line) << expected[i].Command;
        EXPECT_EQ(found.Examples[i].Command, expected[i].Command);
        EXPECT_EQ(found.Examples[i].NotRun, expected[i].NotRun) << expected[i].Command;
    }
    ASSERT_EQ(found.Problems.size(), 2u);
    EXPECT_EQ(found.Problems[0], "35: a \"not run\" marker without a reason");
    EXPECT_EQ(found.Problems[1], "39: a \"not run\" marker before no block of commands");
}

TEST(DocsExamples, EveryCommandExampleRuns) {
    TDocsMachine machine;
    std::string why;
    ASSERT_TRUE(machine.Ready(why)) << why;
    for (const std::filesystem::path& doc : DocFiles()) {
        const std::string name = std::filesystem::relative(doc, kSource).string();
        const TDocExamples found = FindDocExamples(ReadFileBytes(doc));
        for (const std::string& problem : found.Problems)
            ADD_FAILURE() << name << ":" << problem;
        TTempDir scratch;
        machine.Prepare(scratch.Path());
        for (const TDocExample& example : found.Examples) {
            if (!example.NotRun.empty()) continue;
            const std::string command = machine.ForThisMachine(example.Command);
            const TRun run = RunExample(scratch.Path(), command);
            EXPECT_EQ(run.Exit, 0) << name << ":" << example.Line << ": " << example.Command
                                   << (run.Stopped ? "\n(stopped with SIGTERM after 3 s, as with Ctrl-C)" : "")
                                   << "\nran as: " << command << "\nstandard output:\n"
                                   << Cut(run.Out) << "\nstandard error:\n"
                                   << Cut(run.Err);
        }
    }
}

// The README's first run: its sample recording shows the three vehicles the script that makes it
// put there (heights 260, 380 and 190 cm), each paired with the sensor's own record.
TEST(DocsExamples, TheReadmeSampleShowsItsVehicles) {
    const TProcessResult r = RunQmxtool({"vehicles", (kSource / "samples" / "vehicles.000").string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::vector<int> heights = {260, 380, 190};
    std::istringstream lines(r.Out);
    std::string line;
    std::getline(lines, line); // the header
    std::vector<int> found;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, ',');)
            fields.push_back(field);
        ASSERT_GT(fields.size(), 8u) << line;
        EXPECT_EQ(fields[3], "both") << line;
        found.push_back(std::stoi(fields[7]));
    }
    ASSERT_EQ(found.size(), heights.size()) << r.Out << r.Err;
    for (size_t i = 0; i < heights.size(); ++i)
        EXPECT_NEAR(found[i], heights[i], 5) << r.Out;
}

} // namespace
