// How qmxtool and qmx take their arguments: versions, help, standard input, exit statuses and
// the forms of frame bytes that explain reads.

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The help tests walk this list, so a command missing from it goes unchecked there. The order does
// not matter, since each name is run by itself.
const std::vector<std::string> kCommands = {"decode", "capture",  "explain", "send",
                                            "ports",  "simulate", "render", "repair", "info", "vehicles"};

TEST(QmxtoolArguments, VersionOfBothPrograms) {
    const auto tool = RunQmxtool({"--version"});
    EXPECT_EQ(tool.ExitCode, 0) << tool.Err;
    // Just the start is compared, so the rest of the version line may vary; the count below holds
    // the output to a single line.
    EXPECT_TRUE(tool.Out.starts_with("qmxtool 9.20")) << tool.Out;
    EXPECT_EQ(std::count(tool.Out.begin(), tool.Out.end(), '\n'), 1) << tool.Out;
    // Works without a display, and both name the same build.
    const auto program = RunProcess("/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                                     "QT_QPA_PLATFORM", QMX_PATH, "--version"});
    EXPECT_EQ(program.ExitCode, 0) << program.Err;
    // "qmxtool" has seven characters, so substr(7) leaves the blank and the version. With "qmx" in
    // front, that must be the whole output of the other program, line end included.
    EXPECT_EQ(program.Out, "qmx" + tool.Out.substr(7));
    const auto help = RunProcess("/usr/bin/env", {"-u", "DISPLAY", QMX_PATH, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.starts_with("usage: qmx")) << help.Out;
}

TEST(QmxtoolArguments, HelpCommandIsTheCommandsOwnHelp) {
    for (const std::string& command : kCommands) {
        const auto own = RunQmxtool({command, "--help"});
        const auto viaHelp = RunQmxtool({"help", command});
        EXPECT_EQ(own.ExitCode, 0) << command << own.Err;
        EXPECT_EQ(viaHelp.ExitCode, 0) << command;
        EXPECT_TRUE(own.Out.starts_with("usage: qmxtool " + command)) << own.Out;
        EXPECT_EQ(viaHelp.Out, own.Out) << command;
    }
    const auto general = RunQmxtool({"help"});
    EXPECT_EQ(general.ExitCode, 0);
    EXPECT_EQ(general.Out, RunQmxtool({"--help"}).Out);
    // The two blanks before the name and the one after it match an entry of the command list, not
    // a mention of the word within a sentence.
    for (const std::string& command : kCommands)
        EXPECT_NE(general.Out.find("  " + command + " "), std::string::npos) << command;
}

TEST(QmxtoolArguments, TheHelpHoldsTheExitStatusTable) {
    const std::string help = RunQmxtool({"--help"}).Out;
    const std::vector<std::string> table = {"  0  success\n", "  1  runtime error", "  2  bad usage",
                                            "  3  the device was lost", "  4  the device did not reply",
                                            "  5  recorded completely, but published incompletely"};
    for (const std::string& line : table)
        EXPECT_NE(help.find(line), std::string::npos) << line;
    // Every command's help ends with the same table.
    const std::string shared = help.substr(help.find("Exit status (every command):"));
    // The shared text runs from the heading to the end of the general help, so nothing may follow
    // the table there. If the heading were gone, find would give npos and substr would throw,
    // failing the test before this loop.
    for (const std::string& command : kCommands) {
        const std::string own = RunQmxtool({command, "--help"}).Out;
        EXPECT_TRUE(own.ends_with("\n" + shared)) << command << ":\n" << own;
    }
}

struct TStatusCase {
    std::vector<std::string> Args;
    int Status;
    const char* ErrorNames; // a text the message on standard error holds
};

TEST(QmxtoolArguments, ExitStatuses) {
    // Status 2 means the arguments themselves are wrong, 1 that well-formed arguments led to a
    // failure. So "zz" gives 2 because it is no byte, while 70 01 1F can be read but is no valid
    // frame and gives 1. In the same way mode 163 is refused with 2, and a listing that does not
    // exist gives 1.
    const std::vector<TStatusCase> cases = {
        {{"help", "frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"help", "decode", "render"}, 2, "give one command"},
        {{"--frobnicate"}, 2, "unknown command"},
        {{}, 2, "usage:"},
        {{"explain", "zz"}, 2, "\"zz\""},
        {{"explain", "70", "01", "1F"}, 1, ""},
        {{"explain", "70", "07", "E8"}, 0, ""},
        {{"ports", "extra"}, 2, "takes no arguments"},
        {{"ports", "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"decode", "/no/such/recording.000"}, 1, "/no/such/recording.000"},
        {{"render", "--mode", "160", "/no/such/listing.txt", "-o", "x.png"}, 1, "/no/such/listing.txt"},
        {{"render", "--mode", "163", "x", "-o", "x.png"}, 2, "--mode takes"},
        {{"capture", "--port", "COM77", "--baud", "9600", "--out", "x"}, 1, "qmxtool ports"},
    };
    for (const TStatusCase& c : cases) {
        const auto r = RunQmxtool(c.Args);
        EXPECT_EQ(r.ExitCode, c.Status) << testing::PrintToString(c.Args) << r.Err;
        EXPECT_NE(r.Err.find(c.ErrorNames), std::string::npos) << testing::PrintToString(c.Args) << r.Err;
    }
}

// The two files hold five records: two samples and a vehicle line in the first, two samples in the
// second. The counts that render reports below follow from this.
class QmxtoolStandardInput : public testing::Test {
protected:
    void SetUp() override {
        WriteFileBytes(First, Concat({Frame3(1000), Frame3(250, 2), Ascii("#CARTF4,12,0x1A2B,3,4\r\n")}));
        WriteFileBytes(Second, Concat({Frame3(5), Frame3(42, 1)}));
    }
    // Must stay ahead of First and Second: members are initialized in the order of declaration,
    // and both paths are built from Dir.
    TTempDir Dir;
    std::string First = (Dir / "run.000").string();
    std::string Second = (Dir / "run.001").string();
};

TEST_F(QmxtoolStandardInput, DecodeReadsADash) {
    const auto fromFiles = RunQmxtool({"decode", "--records", First, Second});
    ASSERT_EQ(fromFiles.ExitCode, 0) << fromFiles.Err;
    // decode reads its inputs twice (the export's count line comes first): standard input too.
    const auto fromInput = RunQmxtool({"decode", "--records", "-", Second}, First);
    EXPECT_EQ(fromInput.ExitCode, 0) << fromInput.Err;
    EXPECT_EQ(fromInput.Out, fromFiles.Out);
    const auto exported = RunQmxtool({"decode", "-"}, Second);
    EXPECT_EQ(exported.ExitCode, 0) << exported.Err;
    EXPECT_EQ(exported.Out, RunQmxtool({"decode", Second}).Out);
}

TEST_F(QmxtoolStandardInput, RenderReadsADash) {
    const std::string listing = (Dir / "list.txt").string();
    WriteFileBytes(listing, Ascii(RunQmxtool({"decode", "--records", First, Second}).Out));
    const auto fromListing =
        RunQmxtool({"render", "--mode", "160", "-", "-o", (Dir / "a.png").string()}, listing);
    EXPECT_EQ(fromListing.ExitCode, 0) << fromListing.Err;
    // Three records from First and two from Second, carried over by the listing.
    EXPECT_NE(fromListing.Out.find("(5 of 5)"), std::string::npos) << fromListing.Out;
    // The arguments have the same form as for the listing, but the input is now a raw recording,
    // so render has to tell the two apart by their content.
    const auto fromRaw = RunQmxtool({"render", "--mode", "160", "-", "-o", (Dir / "b.png").string()}, First);
    EXPECT_EQ(fromRaw.ExitCode, 0) << fromRaw.Err;
    EXPECT_NE(fromRaw.Out.find("(3 of 3)"), std::string::npos) << fromRaw.Out;
}

struct TExplainCase {
    std::vector<std::string> Args;
    const char* LastLine;
};

TEST(QmxtoolExplainForms, EveryWayOfWritingTheBytes) {
    // 70 07 E8 carries seven bits in each of its last two bytes: 7 * 128 + 0x68 = 896 + 104 =
    // 1000.
    const char* distance = "解析距离:1000\n";
    const char* scanner = "解析距离:18 角度 0\n";
    // Prefix, letter case, separators and the split into arguments must not change the result. A
    // lone digit such as "7" or "0x7" counts as a byte.
    const std::vector<TExplainCase> cases = {
        {{"70", "07", "E8"}, distance},
        {{"70 07 E8"}, distance},
        {{"0x70", "0x07", "0xE8"}, distance},
        {{"0X70 0x7 0xe8"}, distance},
        {{"7007E8"}, distance},
        {{"0x7007e8"}, distance},
        {{"70:07:E8"}, distance},
        {{"70-07-E8"}, distance},
        {{"70", "07E8"}, distance},
        {{"70", "7", "e8"}, distance},
        {{"30 09 00 80"}, scanner},
        {{"30090080"}, scanner},
        {{"30:09:00:80"}, scanner},
        {{"0x30", "0x09", "0x00", "0x80"}, scanner},
    };
    for (const TExplainCase& c : cases) {
        std::vector<std::string> args = {"explain"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 0) << testing::PrintToString(c.Args) << r.Err;
        // Just the ending is compared, so explain may print other lines ahead of the result.
        EXPECT_TRUE(r.Out.ends_with(c.LastLine)) << testing::PrintToString(c.Args) << r.Out;
    }
}

struct TRefusedCase {
    std::vector<std::string> Args;
    const char* Message;
};

TEST(QmxtoolExplainForms, ABadTokenIsNamed) {
    // Tokens are judged before the number of bytes: a bad one is quoted as typed, and bytes that
    // can be read but are too few or too many are reported by their count. A run of joined digits
    // needs an even number, so "7007E" fails although a lone "7" passes. A semicolon is no
    // separator, which is why the whole token is quoted.
    const std::vector<TRefusedCase> cases = {
        {{"zz"}, "\"zz\" is not a byte in hexadecimal"},
        {{"70", "0G", "E8"}, "\"0G\" is not a byte"},
        {{"70", "07", "E8G"}, "\"E8G\" is not a byte"},
        {{"0x", "07", "E8"}, "\"0x\" is not a byte"},
        {{"7007E"}, "\"7007E\" has an odd number of digits"},
        {{"70", "07"}, "not 2"},
        {{"70 07 E8 00 11"}, "not 5"},
        {{}, "not 0"},
        {{"70;07;E8"}, "\"70;07;E8\""},
    };
    for (const TRefusedCase& c : cases) {
        std::vector<std::string> args = {"explain"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const auto r = RunQmxtool(args);
        EXPECT_EQ(r.ExitCode, 2) << testing::PrintToString(c.Args);
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << testing::PrintToString(c.Args) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
}

} // namespace
