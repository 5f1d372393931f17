// The settings file gives back every value exactly: hostile texts, code page 936 files, lines the
// program does not know, and a file that cannot be written.

#include "TestSupport.h"

#include "app/SettingsFile.h"
#include "common/Cp936.h"
#include "common/IniFile.h"
#include "serial/PortMap.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

QString Q(const std::filesystem::path& Path) {
    return QString::fromStdString(Path.string());
}

// The assertion ends only this helper, not the test that called it, although the failure is still
// recorded. The file is closed, and so flushed, when the function returns.
void WriteBytes(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Bytes);
}

TEST(SettingsFileTest, HostileValuesRoundTripExactly) {
    const QString values[] = {
        "Lidar station 3, north gate; lane 2",
        "; a comment?",
        "# not a comment",
        "a=b=c",
        "\"quoted\"",
        "\"",
        "'single' and \"double\"",
        "  leading blanks",
        "trailing blanks  ",
        " ",
        "",
        "\\",
        "C:\\data\\run1.Zip",
        " C:\\new\\run1.Zip", // quoted for its blank, and its backslashes must not become escapes
        "\tC:\\tmp\\", // quoted, ends with a backslash
        "ends with a backslash\\",
        "\\n is not a line break",
        "line\nbreak",
        "cr\r\nlf",
        "tab\there",
        "[Main]",
        "二号线 测距；北门",
        "激光雷达点云数据采集分析系统V9.20",
        "/data/运行 1/run1.Zip",
        "caption=x",
        "%1 %s %n",
        "@ByteArray(x)",
    };
    TTempDir dir;
    const QString path = Q(dir / "qmx.ini");
    for (const QString& value : values) {
        TMainSettings saved;
        saved.Caption = value;
        // Doubling puts the awkward characters in the middle of a value as well as at its ends:
        // "trailing blanks  " gets blanks inside, and a single quote mark becomes two.
        saved.LaserPath = value + value;
        TPortMap ports;
        QString error;
        ASSERT_TRUE(SaveSettings(path, saved, ports, error)) << error.toStdString();
        TMainSettings read;
        LoadSettings(path, "default", read, ports);
        EXPECT_EQ(read.Caption, value) << value.toStdString();
        EXPECT_EQ(read.LaserPath, value + value) << value.toStdString();
        // This setting was never assigned, so its default has to survive the round trip beside the
        // awkward texts.
        EXPECT_EQ(read.BaudRate, 115200);

        // Saving what was read writes the same file again.
        const QByteArray first = ReadFileBytes(dir / "qmx.ini").c_str();
        ASSERT_TRUE(SaveSettings(path, read, ports, error));
        // The c_str() conversion would stop at a zero byte, which is enough for comparing text
        // files. Comparing whole files also catches quoting that grows with every save, which the
        // values alone might not reveal.
        EXPECT_EQ(QByteArray(ReadFileBytes(dir / "qmx.ini").c_str()), first) << value.toStdString();
    }
}

// Quoted values as a person edits them: the escapes the program writes are read, and a lone
// backslash before the closing quote is part of the value.
TEST(SettingsFileTest, HandEditedQuotedValues) {
    const struct {
        // The line as it stands in the file, with C++ escaping on top: four backslashes here are
        // two in the file and one in the value read.
        const char* Line;
        QString Value;
    } cases[] = {
        {"caption=\"  run1\"", "  run1"},
        {"caption = \"a\\\"b\" ", "a\"b"},
        {"caption=\"C:\\\\data\\\\\"", "C:\\data\\"},
        {"caption=\" run1\\\"", " run1\\"}, // a lone backslash before the closing quote stays
        {"caption=\"\\\"", "\\"},
        {"caption=\"tab\\there\"", "tab\there"},
        {"caption=\"", "\""},
        {"caption=\"not closed", "\"not closed"},
    };
    for (const auto& c : cases) {
        TIniFile ini;
        // Parsed from memory, without a file. In the last two rows the opening quote has no
        // partner, so it is kept as an ordinary character of the value.
        ini.Parse(QByteArray("[Main]\n") + c.Line + "\n");
        EXPECT_EQ(ini.Value("Main", "caption"), c.Value) << c.Line;
    }
}

TEST(SettingsFileTest, ReadsCodePage936AndUtf8) {
    TTempDir dir;
    const QString path = Q(dir / "qmx.ini");
    const std::string gbk = Utf8ToCp936("二号线 测距");
    // Makes sure the conversion changed the bytes. If it had not, the first case below would only
    // test UTF-8 a second time.
    ASSERT_NE(gbk, "二号线 测距");
    // The first file has code page 936 text and Windows line ends, the second a UTF-8 byte order
    // mark and plain line feeds. Nothing tells the loader which is which, so it has to work out
    // the encoding from the bytes.
    for (const QByteArray& bytes :
         {QByteArray("[Main]\r\ncaption=") + QByteArray::fromStdString(gbk) + "\r\nDisMax=12000\r\n",
          QByteArray("\xEF\xBB\xBF[Main]\ncaption=二号线 测距\nDisMax=12000\n")}) {
        WriteBytes(path, bytes);
        TMainSettings read;
        TPortMap ports;
        LoadSettings(path, "default", read, ports);
        EXPECT_EQ(read.Caption, "二号线 测距");
        // Stands after the Chinese text in the file, so it also shows that reading went on
        // correctly past those bytes.
        EXPECT_EQ(read.MaxDistance, 12000);
    }
}

TEST(SettingsFileTest, DefaultsAndNumbers) {
    TTempDir dir;
    const QString path = Q(dir / "qmx.ini");
    WriteBytes(path, "[main]\nBANDRATE = 9600 \nDisMax=abc\nSumCount=\n");
    TMainSettings read;
    TPortMap ports;
    LoadSettings(path, "the caption", read, ports);
    EXPECT_EQ(read.BaudRate, 9600); // names match in any letter case, blanks around dropped
    // "abc" is not a number, so the default applies, just as it does for SumCount, which has
    // nothing after its equals sign.
    EXPECT_EQ(read.MaxDistance, 30000);
    EXPECT_EQ(read.SumCount, 2);
    EXPECT_EQ(read.Caption, "the caption");
    // The same object is loaded again: the 9600 from the first file must give way to the default,
    // not linger because the second file is missing.
    LoadSettings(Q(dir / "missing.ini"), "the caption", read, ports);
    EXPECT_EQ(read.BaudRate, 115200);
}

TEST(SettingsFileTest, KeepsWhatItDoesNotKnow) {
    TTempDir dir;
    const QString path = Q(dir / "qmx.ini");
    WriteBytes(path, "; written by hand\n[Main]\nstat=A1\n# keep me\ncaption=old\n\n[Ports]\nCOM3=/dev/ttyUSB0\n"
                     "[Other]\nx = 1 ; not a comment\n");
    TMainSettings settings;
    TPortMap ports;
    LoadSettings(path, "default", settings, ports);
    EXPECT_EQ(ports.DevicePath(3), "/dev/ttyUSB0");
    EXPECT_EQ(settings.Stat, "A1");
    settings.Caption = "new";
    // COM3 is taken by the entry just loaded, so the new path gets the lowest free number, 1.
    ports.NumberFor("/dev/ttyACM0");
    QString error;
    ASSERT_TRUE(SaveSettings(path, settings, ports, error));
    const std::string text = ReadFileBytes(dir / "qmx.ini");
    // Known keys are changed where they stand and missing ones are added after the last entry of
    // [Main], before the blank line. Comments and [Other] stay as they are. [Ports] is written
    // anew at the end in order of number, so COM1 precedes the older COM3.
    EXPECT_EQ(text, "; written by hand\n[Main]\nstat=A1\n# keep me\ncaption=new\nBandRate=115200\nDisMax=30000\n"
                    "SumCount=2\nLaserPath=\nReconnect=1\n\n[Other]\nx = 1 ; not a comment\n[Ports]\nCOM1=/dev/ttyACM0\n"
                    "COM3=/dev/ttyUSB0\n");
    TIniFile ini;
    ini.Load(path);
    EXPECT_EQ(ini.Value("Other", "x"), "1 ; not a comment");
}

TEST(SettingsFileTest, AFileThatCannotBeWrittenIsReported) {
    TTempDir dir;
    WriteBytes(Q(dir / "plain"), "x");
    // A regular file in place of the folder makes the write fail whatever rights the user running
    // the test has, which a read-only folder would not do for root.
    const QString path = Q(dir / "plain" / "qmx.ini"); // a folder that is a file
    TMainSettings settings;
    TPortMap ports;
    QString error;
    EXPECT_FALSE(SaveSettings(path, settings, ports, error));
    // The message starts with the path, so the user can see which file was not saved.
    EXPECT_TRUE(error.startsWith(path)) << error.toStdString();
}

} // namespace
