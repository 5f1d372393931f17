// qmxtool decode run as a process on small recordings.

#include "TestSupport.h"

#include "common/Cp936.h"
#include "files/archive/ArchiveReader.h"

#include <csignal>
#include <sys/stat.h>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>

namespace {

// Five records come out of the two files when they are read in order: 1000, 250, the vehicle with
// 12, 5 and 42. By default the sample of 31000 is dropped for its distance and the one of 77 for
// its check, and the two stray bytes at the start of Second yield nothing.
class QmxtoolDecode : public testing::Test {
protected:
    void SetUp() override {
        // Two samples, a vehicle record, a sample beyond 30000 cm and a frame with a bad check.
        WriteFileBytes(First, Concat({Frame3(1000), Frame3(250, 2), Ascii("#CARTF4,12,0x1A2B,3,4\r\n"),
                                      Frame3(31000), FlipBit(Frame3(77), 1, 0), Frame3(5)}));
        // Starts with the last two bytes of a frame that began in the first file.
        WriteFileBytes(Second, Concat({Hex("07 E8"), Frame3(42, 1)}));
    }

    // Has to be declared before the two paths, whose initializers use it.
    TTempDir Dir;
    std::string First = (Dir / "run.000").string();
    std::string Second = (Dir / "run.001").string();
};

TEST_F(QmxtoolDecode, RecordsListsEveryFieldTabSeparated) {
    const auto r = RunQmxtool({"decode", "--records", First, Second});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The columns are Kind, LaserNo, Distance, Param2, Param3 and Param4. The vehicle line
    // #CARTF4,12,0x1A2B,3,4 becomes kind 244 (0xF4) with distance 12, and its last three fields
    // come out in reverse order: 4, 3 and 6699, which is 0x1A2B.
    EXPECT_EQ(r.Out, "7\t0\t1000\t0\t0\t0\n"
                     "7\t2\t250\t0\t0\t0\n"
                     "244\t0\t12\t4\t3\t6699\n"
                     "7\t0\t5\t0\t0\t0\n"
                     "7\t1\t42\t0\t0\t0\n");
}

TEST_F(QmxtoolDecode, MaxDistanceKeepsFartherSamples) {
    // The limit is inclusive: with 31000 given, a sample of exactly 31000 stays.
    const auto r = RunQmxtool({"decode", "--records", "--max-distance", "31000", First});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Out.find("7\t0\t31000\t0\t0\t0\n"), std::string::npos);
}

TEST_F(QmxtoolDecode, ExportFormatToOutputFile) {
    const std::string out = (Dir / "out.txt").string();
    const auto r = RunQmxtool({"decode", "-o", out, First, Second});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    const std::string bytes = ReadFileBytes(out);
    // The count line is in code page 936 and stands before the values, so the number of records
    // has to be known before the first value is written. The vehicle record counts too and gives
    // its distance, 12.
    EXPECT_TRUE(bytes.ends_with(Utf8ToCp936("共 5 条数据\r\n") + "1000\r\n250\r\n12\r\n5\r\n42\r\n"))
        << bytes;
    EXPECT_TRUE(bytes.starts_with("\r\n\r\n"));
}

TEST_F(QmxtoolDecode, ExportFormatToStandardOutput) {
    const auto r = RunQmxtool({"decode", Second});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(r.Out.ends_with(Utf8ToCp936("共 1 条数据\r\n") + "42\r\n"));
}

TEST_F(QmxtoolDecode, MissingFileWritesNothing) {
    const std::string out = (Dir / "out.txt").string();
    const std::string missing = (Dir / "missing.000").string();
    // The first input is good and the second missing. A failure that comes after a readable input
    // must still leave no output file behind.
    const auto r = RunQmxtool({"decode", "-o", out, First, missing});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(missing), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("No such file"), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(QmxtoolDecode, UnreadableFileIsNamed) {
    // On Linux a directory can be opened for reading and fails at the first read, so this reaches
    // the read error and not the failure to open.
    const auto r = RunQmxtool({"decode", Dir.Path().string()});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(Dir.Path().string()), std::string::npos) << r.Err;
}

TEST_F(QmxtoolDecode, UnwritableOutputIsReported) {
    // /dev/full opens normally and refuses the data with "no space left", so the error shows up
    // when the output is written or flushed, not when it is opened.
    const auto r = RunQmxtool({"decode", "-o", "/dev/full", First});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("/dev/full"), std::string::npos) << r.Err;
}

TEST(QmxtoolUsage, BadUsageExitsWithTwo) {
    // The last case ends in an option that lacks its value; the one before it gives a distance
    // that is no number.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"decode"},
        {"decode", "--bogus", "x"},
        {"decode", "--max-distance", "far", "x"},
        {"decode", "x", "-o"},
    };
    for (const auto& args : cases) {
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(r.Err.find("usage:"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
}

TEST(QmxtoolUsage, HelpExplainsTheCommands) {
    const auto top = RunQmxtool({"--help"});
    EXPECT_EQ(top.ExitCode, 0);
    EXPECT_NE(top.Out.find("decode"), std::string::npos);
    const auto decode = RunQmxtool({"decode", "--help"});
    EXPECT_EQ(decode.ExitCode, 0);
    EXPECT_NE(decode.Out.find("--max-distance"), std::string::npos);
    EXPECT_NE(decode.Out.find("--records"), std::string::npos);
}

} // namespace

namespace {

TEST(QmxtoolDecodeArchives, EntriesAreOneStreamInArchiveOrder) {
    TTempDir dir;
    // The second entry begins with the tail of a frame cut by the segment boundary: it is decoded
    // whole. The loose file of another recording is a stream of its own.
    const TBytes cut = Frame3(777);
    WriteZip(dir / "run.ZIP", {{"run.000", Concat({Frame3(10), Frame3(20), TBytes{cut[0]}})},
                               {"run.001", Concat({TBytes{cut[1], cut[2]}, Frame3(30)})}});
    WriteFileBytes(dir / "more.000", Frame3(40));
    const auto r =
        RunQmxtool({"decode", "--records", (dir / "run.ZIP").string(), (dir / "more.000").string()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "7\t0\t10\t0\t0\t0\n7\t0\t20\t0\t0\t0\n7\t0\t777\t0\t0\t0\n7\t0\t30\t0\t0\t0\n7\t0\t40\t0\t0\t0\n");

    // Frame bytes under a .zip name: the file must be reported as a bad archive, not decoded as a
    // raw recording.
    WriteFileBytes(dir / "bad.zip", Frame3(1));
    const auto bad = RunQmxtool({"decode", (dir / "bad.zip").string()});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_NE(bad.Err.find("bad.zip"), std::string::npos) << bad.Err;
}

TEST(QmxtoolCapture, RecordsExactlyWhatArrives) {
    TTempDir dir;
    TPty pty;
    const std::string base = (dir / "cap").string();
    // 30000 bytes in segments of 10000 make three segments. The buffer of 4096 does not divide the
    // segment size, so segment ends do not line up with whole buffers.
    TBackgroundProcess capture(QMXTOOL_PATH,
                               {"capture", "--port", pty.SlavePath(), "--baud", "115200", "--out", base,
                                "--bytes", "30000", "--segment-size", "10000", "--buffer-size", "4096"});
    // Bytes written before capture has opened and set up the port could be lost or altered by the
    // terminal, so the test waits for its message first.
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; }))
        << capture.Err();
    TBytes sent;
    // The cast keeps the low eight bits, so i = 10 gives 310 + 1 = 311, stored as 55. Every byte
    // value occurs, among them the control characters that a terminal not in raw mode would act
    // on.
    for (int i = 0; i < 30000; ++i)
        sent.push_back(static_cast<uint8_t>(i * 31 + i / 7));
    pty.Write(sent);
    // No signal is needed here: capture ends by itself once --bytes is reached.
    EXPECT_EQ(capture.Wait(), 0) << capture.Err();
    EXPECT_NE(capture.Out().find("received 30000 bytes, recorded 30000 bytes"), std::string::npos)
        << capture.Out();
    std::string recorded;
    // The entries are joined in archive order, which has to be the order in which the bytes
    // arrived.
    for (const auto& [name, data] : ZipEntries(dir / "cap.Zip"))
        recorded += data;
    EXPECT_TRUE(recorded == std::string(sent.begin(), sent.begin() + 30000)) << recorded.size();
    // A second opinion from unzip, so that the archive is not judged by the project's own reader
    // alone.
    const auto test = RunProcess("/usr/bin/unzip", {"-t", (dir / "cap.Zip").string()});
    EXPECT_EQ(test.ExitCode, 0) << test.Out;
}

TEST(QmxtoolCapture, EndingSignalsPackTheLastSegment) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TTempDir dir;
        TPty pty;
        // There is no --bytes, so the signal is what ends the recording. The name is given with
        // its extension, and the archive must appear under just that name, without a second .Zip.
        TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", pty.SlavePath(), "--baud", "9600", "--out",
                                                  (dir / "int.Zip").string()});
        ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; }));
        const TBytes sent = Concat({Frame3(100), Frame3(200), Ascii("#CARTF0,1,2,3,4\r\n")});
        pty.Write(sent);
        // Gives the bytes time to cross the port; the signal could otherwise overtake them and the
        // archive would lack data.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        capture.Signal(signal);
        EXPECT_EQ(capture.Wait(), 0) << capture.Err();
        EXPECT_TRUE(ZipEntries(dir / "int.Zip").at(0).second == std::string(sent.begin(), sent.end()));
    }
}

TEST(QmxtoolCapture, EarlierRecordingIsRefusedUnlessOverwriteIsGiven) {
    // An archive, a numbered archive and a loose segment each count as an earlier recording under
    // the name "cap", even when cap.Zip itself does not exist.
    for (const char* earlier : {"cap.Zip", "cap.003.Zip", "cap.042"}) {
        SCOPED_TRACE(earlier);
        TTempDir dir;
        TPty pty;
        WriteFileBytes(dir / earlier, Ascii("earlier"));
        // Three bytes are one frame, so the run with --overwrite below ends after a single Frame3.
        const std::vector<std::string> args = {"capture", "--port", pty.SlavePath(), "--baud", "9600",
                                               "--out",   (dir / "cap").string(), "--bytes", "3"};
        const auto refused = RunQmxtool(args);
        EXPECT_EQ(refused.ExitCode, 1);
        EXPECT_NE(refused.Err.find((dir / earlier).string() + " already exists"), std::string::npos) << refused.Err;
        // The refusal must come before anything is written: the earlier file still has its
        // contents.
        EXPECT_EQ(ReadFileBytes(dir / earlier), "earlier");

        std::vector<std::string> overwrite = args;
        overwrite.push_back("--overwrite");
        TBackgroundProcess capture(QMXTOOL_PATH, overwrite);
        ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; }));
        pty.Write(Frame3(300));
        EXPECT_EQ(capture.Wait(), 0) << capture.Err();
        EXPECT_EQ(ZipEntries(dir / "cap.Zip").size(), 1u);
        // The numbered pieces must be gone, or they would mix with the new recording. cap.Zip is
        // left out because the new archive has that name.
        if (std::string(earlier) != "cap.Zip") EXPECT_FALSE(std::filesystem::exists(dir / earlier));
    }
}

TEST(QmxtoolCapture, SegmentThatCannotBePackedIsKeptNamedAndFails) {
    TTempDir dir;
    TPty pty;
    TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", pty.SlavePath(), "--baud", "9600", "--out",
                                              (dir / "up").string(), "--bytes", "6"});
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; }));
    // Made after the recording has started; at the start it could be taken for an earlier
    // recording and refused before any data was read.
    std::filesystem::create_directory(dir / "up.Zip"); // in the archive's way
    const TBytes sent = Concat({Frame3(100), Frame3(200)});
    pty.Write(sent);
    EXPECT_EQ(capture.Wait(), 1);
    EXPECT_NE(capture.Err().find("6 bytes could not be packed"), std::string::npos) << capture.Err();
    EXPECT_NE(capture.Err().find("kept unpacked: " + (dir / "up.000.unpacked").string()), std::string::npos)
        << capture.Err();
    // Received and recorded are counted apart: bytes that reached the program but not the archive
    // show up as the difference, here 6 and 0.
    EXPECT_NE(capture.Out().find("received 6 bytes, recorded 0 bytes"), std::string::npos) << capture.Out();
    EXPECT_TRUE(ReadFileBytes(dir / "up.000.unpacked") == std::string(sent.begin(), sent.end()));
}

TEST(QmxtoolCapture, KillNineLosesNothingThatWaitedASecond) {
    TTempDir dir;
    TPty pty;
    // No --bytes and no ending signal: the process is still recording when it is killed.
    TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", pty.SlavePath(), "--baud", "9600", "--out",
                                              (dir / "k").string(), "--segment-size", "20000"});
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; }));
    const TBytes sent = RandomBytes(400000, 11); // 20 segments: the packer is still busy at the kill
    pty.Write(sent);
    // The promise under test is a time bound: what arrived a second ago is on disk (with room for
    // a loaded machine to deliver the bytes first).
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    // SIGKILL cannot be caught, so no closing work runs and just what is already on disk counts.
    capture.Signal(SIGKILL);
    // Waits for the process to be gone before its files are read. The status is not checked, since
    // a killed process has no exit code of its own to judge.
    capture.Wait();
    // What is on disk: the archive (repaired on opening when the kill cut an append) and the loose
    // segments still waiting; a segment both packed and still loose was killed before its delete.
    TArchiveReader archive;
    ASSERT_TRUE(archive.Open((dir / "k.Zip").string())) << archive.ErrorText();
    // Sorted by name, and the three-digit numbers make that the order of recording: k.002 comes
    // before k.010. Joining the values therefore gives the stream.
    std::map<std::string, std::string> segments;
    for (int i = 0; i < archive.EntryCount(); ++i) {
        std::vector<uint8_t> data;
        ASSERT_TRUE(archive.ReadEntry(i, data)) << archive.ErrorText();
        segments[archive.EntryName(i)] = std::string(data.begin(), data.end());
    }
    // The archive's copy takes precedence. Adding a loose file of the same name as well would
    // count its bytes twice. The bound of 100 is well above the 20 segments expected.
    for (int s = 0; s < 100; ++s) {
        char name[16];
        std::snprintf(name, sizeof name, "k.%03d", s);
        if (!segments.count(name) && std::filesystem::exists(dir / name)) segments[name] = ReadFileBytes(dir / name);
    }
    std::string all;
    for (const auto& [name, data] : segments)
        all += data;
    // The size is compared first, so a loss is reported as two numbers together with the state of
    // the archive.
    EXPECT_EQ(all.size(), sent.size()) << archive.EntryCount() << " entries, " << archive.DamageText();
    EXPECT_TRUE(all == std::string(sent.begin(), sent.end()));
}

TEST(QmxtoolCapture, LostDataAndBadPortsFail) {
    TTempDir dir;
    TPty pty;
    // The folder named in --out does not exist, so capture must fail at the start instead of
    // waiting for its 10 bytes.
    const auto noFolder = RunQmxtool({"capture", "--port", pty.SlavePath(), "--baud", "9600", "--out",
                                      (dir / "nofolder" / "x").string(), "--bytes", "10"});
    EXPECT_EQ(noFolder.ExitCode, 1);
    EXPECT_NE(noFolder.Err.find("cannot record into"), std::string::npos) << noFolder.Err;

    const auto missing = RunQmxtool({"capture", "--port", "/dev/qmx-none", "--baud", "9600", "--out", "x"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Err.find("/dev/qmx-none"), std::string::npos) << missing.Err;
    // The port exists here but 1234 is no accepted speed, which makes it bad usage (2); a port
    // that is absent is a runtime error (1).
    EXPECT_EQ(RunQmxtool({"capture", "--port", pty.SlavePath(), "--baud", "1234", "--out", "x"}).ExitCode, 2);
    EXPECT_EQ(RunQmxtool({"capture", "--baud", "9600"}).ExitCode, 2);
}

} // namespace

namespace {

TEST(QmxtoolExplain, ValidInvalidAndUnreadable) {
    const auto valid = RunQmxtool({"explain", "70", "07", "E8"});
    EXPECT_EQ(valid.ExitCode, 0);
    EXPECT_TRUE(valid.Out.ends_with("解析距离:1000\n")) << valid.Out;
    const auto joined = RunQmxtool({"explain", "30 09 00 80"});
    EXPECT_EQ(joined.ExitCode, 0);
    EXPECT_TRUE(joined.Out.ends_with("解析距离:18 角度 0\n"));
    // The message asks for the top bit of the third byte to be set, and 1F has it clear. The
    // reason goes to standard output, as the result of explain.
    const auto bad = RunQmxtool({"explain", "70", "01", "1F"});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(bad.Out.ends_with("A7,B7必须为0，C7必须为1\n"));
    EXPECT_EQ(RunQmxtool({"explain", "60 01 9F"}).ExitCode, 1);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"explain", "70", "0G", "9F"},
                                               {"explain", "70", "07"},
                                               {"explain", "700", "07", "E8"},
                                               {"explain"}})
        EXPECT_EQ(RunQmxtool(args).ExitCode, 2) << testing::PrintToString(args);
}

TEST(QmxtoolSend, PrintsRepliesAndTheirSettings) {
    TPty pty;
    // Plays the sensor on its own thread, because RunQmxtool does not return until the program has
    // ended. "#rs" must arrive in upper case with a line end, five bytes; for anything else the
    // thread sends nothing and the checks on the output fail.
    std::thread sensor([&] {
        const TBytes asked = pty.Read(5, 5000);
        if (std::string(asked.begin(), asked.end()) == "#RS\r\n")
            pty.Write(Ascii("#RSAV,16\r\n#RSDIS,30,1500\r\n#RSOT,5\r\n#RSDO2,1,3\r\n"));
    });
    const auto r =
        RunQmxtool({"send", "--port", pty.SlavePath(), "--baud", "115200", "--wait", "700", "#rs"});
    sensor.join();
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // Each reply is followed by the settings read from it: #RSDIS,30,1500 gives min=30 and
    // max=1500.
    EXPECT_EQ(r.Out, "#RSAV,16\naverage=16\n#RSDIS,30,1500\nmin=30\nmax=1500\n#RSOT,5\noutput_type=5\n"
                     "#RSDO2,1,3\ndo1=1\ndo2=3\n");
}

TEST(QmxtoolSend, ExitsWith4WhenALineGetsNoReply) {
    TPty pty;
    std::thread sensor([&] { // answers the first line only
        const TBytes asked = pty.Read(5, 5000);
        if (std::string(asked.begin(), asked.end()) == "#RS\r\n") pty.Write(Ascii("#RSAV,16\r\n"));
        // Takes in the second line, also five bytes with its line end, and leaves it unanswered.
        pty.Read(5, 5000);
    });
    const auto r = RunQmxtool(
        {"send", "--port", pty.SlavePath(), "--baud", "115200", "--wait", "1000", "#rs", "#st"});
    sensor.join();
    EXPECT_EQ(r.ExitCode, 4) << r.Err;
    // The reply to the first line is still printed although the run as a whole fails.
    EXPECT_EQ(r.Out, "#RSAV,16\naverage=16\n");
    // The line is named as it was typed, "#st", not in the form that is sent.
    EXPECT_EQ(r.Err, "qmxtool send: no reply to #st from " + pty.SlavePath() + " within 1000 ms\n");

    // The sensor thread has ended, so nobody answers and even the first line times out.
    const auto silent = RunQmxtool({"send", "--port", pty.SlavePath(), "--baud", "9600", "--wait", "200", "#rs"});
    EXPECT_EQ(silent.ExitCode, 4) << silent.Err;
    EXPECT_EQ(silent.Out, "");
}

} // namespace

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// qmxtool decode with its standard output on a terminal (raw, so line ends arrive as written).
std::string DecodeToTerminal(const std::vector<std::string>& Args) {
    // The caller must keep the output small. Nothing reads the terminal while the child runs, so a
    // long output would fill its buffer and the child would not end.
    TPty pty;
    // Raw mode switches off output processing. Without it the terminal would turn each line feed
    // into a carriage return and line feed, and the test could not tell what qmxtool wrote.
    termios mode{};
    ::tcgetattr(pty.Slave(), &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(pty.Slave(), TCSANOW, &mode);
    // The child's standard output becomes the slave side, which makes it a terminal to qmxtool;
    // 127 reports that the program could not be started.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pty.Slave(), STDOUT_FILENO);
        // execv wants pointers to non-const char but does not write through them, so the casts are
        // allowed. The strings in Args outlive the call.
        std::vector<char*> argv{const_cast<char*>(QMXTOOL_PATH), const_cast<char*>("decode")};
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(QMXTOOL_PATH, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The slave is still open in this process, so a blocking read would wait for more after the
    // last byte. In non-blocking mode it returns -1 and ends the loop.
    std::string out;
    ::fcntl(pty.Master(), F_SETFL, O_NONBLOCK);
    char block[4096];
    for (ssize_t n; (n = ::read(pty.Master(), block, sizeof block)) > 0;)
        out.append(block, static_cast<size_t>(n));
    return out;
}

TEST_F(QmxtoolDecode, TerminalGetsUtf8WithLineFeedsAndFilesTheExportBytes) {
    const std::string utf8 = DecodeToTerminal({Second});
    EXPECT_TRUE(utf8.ends_with("共 1 条数据\n42\n")) << utf8;
    EXPECT_EQ(utf8.find('\r'), std::string::npos);
    // --encoding overrides the choice made by the kind of output: gbk puts the export bytes on a
    // terminal, and utf8 below puts the terminal's text into a pipe.
    EXPECT_EQ(DecodeToTerminal({"--encoding", "gbk", Second}), RunQmxtool({"decode", Second}).Out);
    const auto forced = RunQmxtool({"decode", "--encoding", "utf8", Second});
    EXPECT_EQ(forced.Out, utf8);
    EXPECT_TRUE(RunQmxtool({"decode", Second}).Out.ends_with(Utf8ToCp936("共 1 条数据\r\n") + "42\r\n"));
}

TEST_F(QmxtoolDecode, RecordsHeaderOnlyWhenAsked) {
    const auto plain = RunQmxtool({"decode", "--records", Second});
    EXPECT_EQ(plain.Out, "7\t1\t42\t0\t0\t0\n");
    const auto header = RunQmxtool({"decode", "--records", "--header", Second});
    EXPECT_EQ(header.Out, "Kind\tLaserNo\tDistance\tParam2\tParam3\tParam4\n7\t1\t42\t0\t0\t0\n");
}

TEST_F(QmxtoolDecode, StandardInputInBothFormats) {
    const std::string tool = QMXTOOL_PATH;
    // The paths go into the shell command unquoted, so they must not contain blanks. Here the dash
    // is the second input; in the next command it is the first and comes from a pipe, which cannot
    // be rewound.
    const auto records = RunProcess("/bin/sh", {"-c", tool + " decode --records " + First + " - < " + Second});
    EXPECT_EQ(records.ExitCode, 0) << records.Err;
    EXPECT_EQ(records.Out, RunQmxtool({"decode", "--records", First, Second}).Out);
    const auto exported = RunProcess("/bin/sh", {"-c", "cat " + First + " | " + tool + " decode - " + Second});
    EXPECT_EQ(exported.ExitCode, 0) << exported.Err;
    EXPECT_EQ(exported.Out, RunQmxtool({"decode", First, Second}).Out);
}

TEST_F(QmxtoolDecode, RefusedArgumentsAreUsageErrors) {
    const std::string out = (Dir / "out.txt").string();
    WriteFileBytes(out, Ascii("keep"));
    const std::string link = (Dir / "link.000").string();
    // A second name for First. Comparing the paths as text would not notice that the output is
    // also an input.
    std::filesystem::create_symlink(First, link);
    const std::vector<std::vector<std::string>> cases = {
        {"decode", "-o", First, First},
        {"decode", "-o", link, Second, First},
        {"decode", "--max-distance", "-5", First},
        {"decode", "--encoding", "latin1", First},
        {"decode", "--header", First},
    };
    for (const auto& args : cases) {
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 2) << testing::PrintToString(args) << r.Err;
        EXPECT_NE(r.Err.find("usage:"), std::string::npos);
    }
    // The first two cases named First as output, directly and through the link. Its unchanged size
    // shows that it was not truncated before the refusal.
    EXPECT_EQ(ReadFileBytes(First).size(), Concat({Frame3(1000), Frame3(250, 2), Ascii("#CARTF4,12,0x1A2B,3,4\r\n"),
                                                   Frame3(31000), FlipBit(Frame3(77), 1, 0), Frame3(5)})
                                               .size());
}

} // namespace

namespace {

// Where an entry's data begins in a zip written by WriteZip: after its local header.
size_t EntryDataOffset(const std::string& Zip, const std::string& Name) {
    // The first match is the local header, since the directory with its copy of the name comes at
    // the end. The name follows 30 fixed bytes, so the header starts 30 before it.
    const size_t name = Zip.find(Name);
    const size_t header = name - 30;
    // Reads two bytes, low one first. The cast to uint8_t keeps values from 0x80 up from being
    // sign-extended where char is signed.
    const auto u16 = [&](size_t At) { return static_cast<size_t>(static_cast<uint8_t>(Zip[At])) |
                                             static_cast<size_t>(static_cast<uint8_t>(Zip[At + 1])) << 8; };
    // Offsets 26 and 28 hold the lengths of the name and the extra field. For "r.003" without an
    // extra field the data begins at header + 35.
    return header + 30 + u16(header + 26) + u16(header + 28);
}

// One flipped byte in entry 3 of 7: that entry is named, the stream breaks there, and every
// record of the other six is read; the exit status says that not everything could be read.
TEST(QmxtoolDecodeDamage, AFlippedByteInOneEntryHidesNoOtherEntry) {
    namespace fs = std::filesystem;
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        TTempDir dir;
        std::vector<std::pair<std::string, TBytes>> entries;
        std::string wanted; // the records of every entry but the damaged one
        for (int k = 0; k < 7; ++k) {
            TBytes data;
            for (int i = 0; i < 60; ++i) {
                // Entry k holds the distances from 1000 * (k + 1) upward, so a record tells which
                // entry it came from: entry 3 has 4000 to 4059.
                const TBytes frame = Frame3(1000 * (k + 1) + i);
                data.insert(data.end(), frame.begin(), frame.end());
                if (k != 3) wanted += "7\t0\t" + std::to_string(1000 * (k + 1) + i) + "\t0\t0\t0\n";
            }
            char name[16];
            std::snprintf(name, sizeof name, "r.%03d", k);
            entries.emplace_back(name, data);
        }
        const fs::path zip = dir / "r.Zip";
        WriteZip(zip, entries, stored);
        std::string bytes = ReadFileBytes(zip);
        // Changes a byte within the entry's data and leaves the file's length alone, so the
        // offsets in the directory still hold.
        bytes[EntryDataOffset(bytes, "r.003") + 20] ^= 0x5A;
        WriteFileBytes(zip, TBytes(bytes.begin(), bytes.end()));

        const auto decoded = RunQmxtool({"decode", "--records", zip.string()});
        EXPECT_EQ(decoded.ExitCode, 1) << decoded.Err;
        EXPECT_NE(decoded.Err.find("r.003"), std::string::npos) << decoded.Err;
        std::string kept; // the lines of the intact entries, in order
        for (size_t at = 0, end; (end = decoded.Out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = decoded.Out.substr(at, end + 1 - at);
            // Drops the records with distances from 4000 to 4099, which belong to the damaged
            // entry. The test leaves open how many of those are printed and is strict about the
            // other six entries.
            if (line.find("\t0\t40") == std::string::npos) kept += line;
        }
        EXPECT_EQ(kept, wanted);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"vehicles", zip.string()},
              std::vector<std::string>{"render", "--mode", "160", zip.string(), "-o", (dir / "r.png").string()}}) {
            const auto r = RunQmxtool(command);
            EXPECT_EQ(r.ExitCode, 1) << command[0] << ": " << r.Err;
            EXPECT_NE(r.Err.find("r.003"), std::string::npos) << command[0] << ": " << r.Err;
        }
        // Status 1 does not mean that there is no result: the picture is still drawn from what
        // could be read.
        EXPECT_TRUE(fs::exists(dir / "r.png"));
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"info", zip.string()}, std::vector<std::string>{"info", "--check", zip.string()},
              std::vector<std::string>{"info", "--check", "--format", "json", zip.string()}}) {
            const auto r = RunQmxtool(command);
            EXPECT_EQ(r.ExitCode, 1) << r.Out << r.Err;
            // If the name is missing this is npos, the search from there finds nothing, and the
            // next check fails as well.
            const size_t named = r.Out.find("r.003");
            EXPECT_NE(r.Out.find("damaged", named), std::string::npos) << r.Out;
            EXPECT_EQ(r.Out.find("r.006"), r.Out.rfind("r.006")) << r.Out; // every entry listed, once
            // Needed beside the check above, which also holds when r.006 does not appear at all.
            EXPECT_NE(r.Out.find("r.006"), std::string::npos) << r.Out;
        }
        // Repair rebuilds it without the damaged entry, and the rebuilt archive reads whole.
        const auto repair = RunQmxtool({"repair", "-o", (dir / "mended.Zip").string(), zip.string()});
        // Leaving out a damaged entry counts as a successful repair, so the status is 0 although
        // decode gave 1 for the same file.
        EXPECT_EQ(repair.ExitCode, 0) << repair.Out << repair.Err;
        EXPECT_NE(repair.Out.find("dropped  r.003"), std::string::npos) << repair.Out;
        EXPECT_EQ(repair.Out.find("sound"), std::string::npos) << repair.Out;
        const auto mended = RunQmxtool({"decode", "--records", (dir / "mended.Zip").string()});
        EXPECT_EQ(mended.ExitCode, 0) << mended.Err;
        EXPECT_EQ(mended.Out, wanted);
    }
}

// Exit statuses a script can trust: 0 when everything was read, 1 when bytes could not be read
// or the file is no recording; a lost directory whose entries were all read is no loss.
TEST(QmxtoolDecodeDamage, ExitStatusesSayWhetherEverythingWasRead) {
    namespace fs = std::filesystem;
    TTempDir dir;
    std::vector<std::pair<std::string, TBytes>> entries;
    for (int k = 0; k < 3; ++k) {
        TBytes data;
        for (int i = 0; i < 200; ++i) {
            const TBytes frame = Frame3(500 + 10 * k + i % 10);
            data.insert(data.end(), frame.begin(), frame.end());
        }
        // Each entry is 200 frames of three bytes, 600 bytes, and is stored without compression
        // below, so an offset into its data is an offset into the frames.
        entries.emplace_back("r.00" + std::to_string(k), data);
    }
    WriteZip(dir / "sound.Zip", entries, true);
    const std::string sound = ReadFileBytes(dir / "sound.Zip");
    // PK 01 02 opens a directory entry and PK 05 06 the end record. Searching backwards from the
    // end record gives the last directory entry.
    const size_t directory = sound.rfind(std::string("PK\x01\x02", 4), sound.find(std::string("PK\x05\x06", 4)));
    const size_t firstDirectoryEntry = sound.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(directory, std::string::npos);
    // Stops 20 bytes into the last directory entry: the end record is gone, but the data of the
    // three entries is whole and can be found by the local headers.
    WriteFileBytes(dir / "nodir.Zip", TBytes(sound.begin(), sound.begin() + static_cast<long>(directory) + 20));
    // Keeps 100 of the 600 bytes of the last entry, so here records really are lost.
    WriteFileBytes(dir / "cut.Zip", TBytes(sound.begin(), sound.begin() + static_cast<long>(EntryDataOffset(sound, "r.002") + 100)));
    WriteFileBytes(dir / "text.Zip", Ascii("this is no archive at all\n"));
    // Proves that the directory has more than one entry, so that nodir.Zip is cut inside the
    // directory and not at its start.
    ASSERT_LT(firstDirectoryEntry, directory);
    struct TCase {
        std::string File;
        int Status;
    };
    for (const TCase& c : std::vector<TCase>{{"sound.Zip", 0}, {"nodir.Zip", 0}, {"cut.Zip", 1}, {"text.Zip", 1}}) {
        for (const std::string command : {"info", "decode", "vehicles"}) {
            SCOPED_TRACE(command + " " + c.File);
            const auto r = RunQmxtool({command, (dir / c.File).string()});
            EXPECT_EQ(r.ExitCode, c.Status) << r.Out.substr(0, 300) << r.Err;
        }
    }
}

} // namespace

namespace {

// Inputs that can be read only once are read once and whole: a process substitution, a named
// pipe, standard input, and an archive on standard input read as the archive it is.
TEST(QmxtoolDecodeInputs, EveryInputIsReadOnceAndWhole) {
    namespace fs = std::filesystem;
    TTempDir dir;
    TBytes segment; // larger than a pipe holds, so a first look at it would lose bytes
    std::string wanted;
    // 40000 frames make 120000 bytes, more than the 65536 a Linux pipe holds by default. The
    // distances run from 100 to 20099, below the default limit of 30000, so none is dropped.
    for (int i = 0; i < 40000; ++i) {
        const TBytes frame = Frame3(100 + i % 20000);
        segment.insert(segment.end(), frame.begin(), frame.end());
        wanted += "7\t0\t" + std::to_string(100 + i % 20000) + "\t0\t0\t0\n";
    }
    const fs::path raw = dir / "run.000", zip = dir / "run.Zip", fifo = dir / "pipe";
    WriteFileBytes(raw, segment);
    WriteZip(zip, {{"run.000", segment}});
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct TCase {
        std::string Name, Shell;
    };
    const std::string tool = QMXTOOL_PATH;
    // The writer to the named pipe runs in the background because opening a pipe waits for the
    // other end. Process substitution is a feature of bash, so plain sh would not do.
    const std::vector<TCase> cases = {
        {"process substitution", tool + " decode --records <(cat " + raw.string() + ")"},
        {"named pipe", "cat " + raw.string() + " > " + fifo.string() + " & " + tool + " decode --records " +
                           fifo.string()},
        {"standard input", tool + " decode --records - < " + raw.string()},
        {"archive on standard input", "cat " + zip.string() + " | " + tool + " decode --records -"},
        {"export of standard input", tool + " decode --encoding utf8 - < " + raw.string()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A program that opened the pipe a second time would wait for a writer that is gone;
        // timeout turns that into a failure after 60 seconds.
        const auto r = RunProcess("/usr/bin/timeout", {"60", "/bin/bash", "-c", c.Shell});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        // For the export the count line is enough: 40000 shows that nothing was lost between
        // counting and writing.
        if (c.Name.starts_with("export"))
            EXPECT_NE(r.Out.find("共 40000 条数据"), std::string::npos) << r.Out.substr(0, 200);
        else
            EXPECT_TRUE(r.Out == wanted) << r.Out.size() << " bytes instead of " << wanted.size() << "; " << r.Err;
    }
}

} // namespace
