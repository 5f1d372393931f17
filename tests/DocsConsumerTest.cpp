// The consumer of docs/mqtt.md, taken from the Markdown as it stands, run against a real broker
// fed by qmxtool capture --publish: the table it fills answers questions on kinds and distances
// right (numbers stored as numbers), and its times are the recording's.

#include "BrokerSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// The first ```python block after Heading in the Markdown file Path.
std::string PythonBlockAfter(const std::string& Path, const std::string& Heading) {
    std::ifstream in(Path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t heading = text.find(Heading);
    if (heading == std::string::npos) return {};
    const size_t start = text.find("```python\n", heading);
    if (start == std::string::npos) return {};
    const size_t body = start + 10;
    return text.substr(body, text.find("```", body) - body);
}

void Replace(std::string& Text, const std::string& From, const std::string& To) {
    const size_t at = Text.find(From);
    ASSERT_NE(at, std::string::npos) << "the example no longer holds " << From;
    Text.replace(at, From.size(), To);
}

std::string Sql(const std::filesystem::path& Db, const std::string& Query) {
    const std::string script = "import sqlite3, sys\nprint(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])\n";
    const TProcessResult r = RunProcess("/usr/bin/python3", {"-c", script, Db.string(), Query});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    return r.Out.substr(0, r.Out.find('\n'));
}

TEST(DocsConsumer, StoresTypedRecordsThatAnswerRight) {
    TTempDir dir;
    TTestBroker broker;
    std::string consumer = PythonBlockAfter(QMX_SOURCE_DIR "/docs/mqtt.md", "### A consumer that stores the records");
    ASSERT_FALSE(consumer.empty());
    WriteFileBytes(dir / "reader.password", Ascii("secret\n"));
    const std::filesystem::path db = dir / "records.db";
    Replace(consumer, "/srv/records.db", db.string());
    Replace(consumer, "/etc/qmx/reader.password", (dir / "reader.password").string());
    Replace(consumer, "\"broker.example\", 1883", "\"127.0.0.1\", " + std::to_string(broker.Port()));
    // The harness learns when the consumer listens.
    Replace(consumer, "client.loop_forever()",
            "client.on_subscribe = lambda *args: print('subscribed', flush=True)\nclient.loop_forever()");
    WriteFileBytes(dir / "consumer.py", Ascii(consumer));
    TBackgroundProcess store("/usr/bin/python3", {(dir / "consumer.py").string()});
    ASSERT_TRUE(WaitUntil([&] { return store.Out().find("subscribed") != std::string::npos; }, 20000))
        << store.Out() << store.Err();

    // Distances up to 9999 cm, and vehicle records: text comparisons would get both wrong.
    TPty device;
    TBytes stream;
    for (int i = 0; i < 12; ++i) {
        const TBytes run = FrameRun(500, 900 + 800 * i, 7);
        stream.insert(stream.end(), run.begin(), run.end());
        if (i % 3 == 2) {
            const TBytes line = Ascii("#CARTF" + std::to_string(i % 10) + "," + std::to_string(i) + ",2,3,4\r\n");
            stream.insert(stream.end(), line.begin(), line.end());
        }
    }
    TBackgroundProcess capture(QMXTOOL_PATH, {"capture", "--port", device.SlavePath(), "--baud", "115200", "--out",
                                              (dir / "cap").string(), "--bytes", std::to_string(stream.size()),
                                              "--publish", broker.Url("site1/s3")});
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("publishing to") != std::string::npos; })) << capture.Err();
    device.Write(stream);
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    const std::string expected = std::to_string(12 * 500 + 4);
    EXPECT_TRUE(WaitUntil([&] { return Sql(db, "select count(*) from records") == expected; }, 20000))
        << Sql(db, "select count(*) from records") << " rows\n" << store.Err();
    store.Signal(SIGTERM);
    store.Wait();

    EXPECT_EQ(Sql(db, "select count(*) from records where kind >= 224"), "4");
    EXPECT_EQ(Sql(db, "select max(distance) from records where kind < 224"), std::to_string(900 + 800 * 11 + 6));
    EXPECT_EQ(Sql(db, "select min(distance) from records where kind < 224"), "900");
    EXPECT_EQ(Sql(db, "select count(distinct sensor) || sensor from records"), "1s3");
    EXPECT_EQ(Sql(db, "select typeof(distance) || typeof(kind) from records limit 1"), "integerinteger");
    // The times are the recording's: the first and last record's time from the decoded recording.
    const TProcessResult decoded = RunQmxtool({"decode", "--format", "csv", (dir / "cap.Zip").string()});
    ASSERT_EQ(decoded.ExitCode, 0) << decoded.Err;
    const std::string first = decoded.Out.substr(decoded.Out.find('\n') + 1, 24);
    EXPECT_EQ(Sql(db, "select min(time) from records"), first);
    EXPECT_EQ(Sql(db, "select count(*) from records where time is null"), "0");
}

} // namespace
