// qmxtool ports over pseudo-terminals: a device folder of links to them, a by-id folder of
// links to those, a settings file with a port map, and a simulated sensor's link.

#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

class QmxtoolPorts : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(Devices);
        std::filesystem::create_directory(ById);
        std::filesystem::create_directory(Runtime);
        std::filesystem::create_symlink(Usb.SlavePath(), Devices / "ttyUSB0");
        std::filesystem::create_symlink(Acm.SlavePath(), Devices / "ttyACM0");
        // As udev makes them: relative links named after maker, model and serial number.
        std::filesystem::create_symlink("../dev/ttyUSB0", ById / "usb-Acme_Laser_Bridge_A1B2-if00-port0");
        WriteFileBytes(Settings, Ascii("[Ports]\nCOM5=" + (Devices / "ttyACM0").string() +
                                       "\nCOM2=/dev/qmx-test-unplugged\n"));
    }

    std::vector<std::string> Lines(const std::vector<std::string>& Prefix = {}) {
        std::vector<std::string> args = Prefix;
        for (const std::string& a :
             {std::string("XDG_RUNTIME_DIR=") + Runtime.string(), std::string(QMXTOOL_PATH),
              std::string("ports"), std::string("--settings"), Settings.string(), std::string("--devices"),
              Devices.string(), std::string("--by-id"), ById.string()})
            args.push_back(a);
        const auto r = RunProcess("/usr/bin/env", args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        std::vector<std::string> lines;
        std::istringstream out(r.Out);
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return lines;
    }

    static std::vector<std::string> Fields(const std::string& Line) {
        std::vector<std::string> fields;
        std::istringstream in(Line);
        for (std::string f; in >> f;)
            fields.push_back(f);
        return fields;
    }

    TTempDir Dir;
    std::filesystem::path Devices = Dir / "dev", ById = Dir / "by-id", Runtime = Dir / "run";
    std::filesystem::path Settings = Dir / "qmx.ini";
    TPty Usb, Acm;
};

TEST_F(QmxtoolPorts, NumbersPathsByIdNamesAndState) {
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    // The new device gets the lowest free number, as the window gives it; the mapped one keeps
    // its number; the unplugged one is not offered.
    EXPECT_EQ(Fields(lines[0]),
              (std::vector<std::string>{"COM1", (Devices / "ttyUSB0").string(),
                                        "usb-Acme_Laser_Bridge_A1B2-if00-port0", "free", "pseudo-terminal"}));
    EXPECT_EQ(Fields(lines[1]), (std::vector<std::string>{"COM5", (Devices / "ttyACM0").string(), "-", "free",
                                                          "pseudo-terminal"}));
    // The columns line up.
    EXPECT_EQ(lines[0].find((Devices / "ttyUSB0").string()), lines[1].find((Devices / "ttyACM0").string()));
}

TEST_F(QmxtoolPorts, APortHeldByAnotherProgramIsInUse) {
    const int held = ::open(Acm.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto lines = Lines();
    ::close(held);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Fields(lines[1])[3] + " " + Fields(lines[1])[4], "in use");
}

TEST_F(QmxtoolPorts, TheRunningSimulatorComesFirst) {
    TPty simulator;
    std::filesystem::create_symlink(simulator.SlavePath(), Runtime / "qmx-simulator");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    // It is numbered before the devices, as the window numbers it: COM1; COM2 stays the
    // unplugged device's, so the new device gets COM3.
    EXPECT_TRUE(lines[0].starts_with("COM1  " + (Runtime / "qmx-simulator").string())) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("simulated sensor (qmxtool simulate)")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("COM3  " + (Devices / "ttyUSB0").string())) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("COM5  ")) << lines[2];
}

TEST_F(QmxtoolPorts, APortNotOpenToTheUserSaysSo) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    ::chmod(Dir.Path().c_str(), 0755);
    ::chmod(Settings.c_str(), 0644);
    ASSERT_EQ(::chmod(Usb.SlavePath().c_str(), 0600), 0);
    const auto lines =
        Lines({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env"});
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("  no permission  "), std::string::npos) << lines[0];
}

TEST_F(QmxtoolPorts, NoPortsIsNoError) {
    std::filesystem::remove_all(Devices);
    std::filesystem::create_directory(Devices);
    EXPECT_TRUE(Lines().empty());
}

} // namespace
