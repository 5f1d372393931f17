// Publishing to a broker: the URL and credentials, and the publisher against a real broker
// (retained status, queueing while the broker is away, bounded queues, refused credentials).

#include "BrokerSupport.h"

#include "decode/LaserNode.h"
#include "files/export/CsvExport.h"
#include "publish/DevicePublishing.h"
#include "publish/MqttPublisher.h"
#include "publish/PublishUrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

struct TUrlCase {
    const char* Url;
    bool Ok;
    const char* Expected; // Text() of the target, or a part of the error
    const char* User = "";
};

TEST(PublishUrl, ParsesOrSaysWhatIsWrong) {
    const TUrlCase cases[] = {
        {"mqtt://broker/site1/sensor3", true, "mqtt://broker:1883/site1/sensor3"},
        {"mqtt://10.0.0.5:1884/s", true, "mqtt://10.0.0.5:1884/s"},
        {"mqtts://broker.example/site1", true, "mqtts://broker.example:8883/site1"},
        {"mqtt://[::1]:1890/p", true, "mqtt://[::1]:1890/p"},
        {"mqtt://ops@broker/p", true, "mqtt://broker:1883/p", "ops"},
        {"mqtt://ops:secret@broker/p", false, "holds a password"},
        {"http://broker/p", false, "begins with mqtt:// or mqtts://"},
        {"mqtt://broker", false, "needs a topic prefix"},
        {"mqtt://broker/", false, "needs a topic prefix"},
        {"mqtt://broker/site/#", false, "needs a topic prefix"},
        {"mqtt://broker/a+b", false, "needs a topic prefix"},
        {"mqtt://broker/a//b", false, "needs a topic prefix"},
        {"mqtt://broker/a/", false, "needs a topic prefix"},
        {"mqtt://:1883/p", false, "names no host"},
        {"mqtt://broker:0/p", false, "no port 1..65535"},
        {"mqtt://broker:65536/p", false, "no port 1..65535"},
        {"mqtt://broker:/p", false, "no port 1..65535"},
        {"mqtt://broker:12x/p", false, "no port 1..65535"},
        {"mqtt://[::1/p", false, "wrong [IPv6] host"},
    };
    for (const TUrlCase& c : cases) {
        TPublishTarget target;
        std::string error;
        const bool ok = ParsePublishUrl(c.Url, target, error);
        ASSERT_EQ(ok, c.Ok) << c.Url << ": " << error;
        if (ok) {
            EXPECT_EQ(target.Text(), c.Expected) << c.Url;
            EXPECT_EQ(target.User, c.User) << c.Url;
        } else {
            EXPECT_NE(error.find(c.Expected), std::string::npos) << c.Url << ": " << error;
        }
    }
}

TEST(PublishUrl, APasswordInTheUrlPointsToTheSafePlaces) {
    TPublishTarget target;
    std::string error;
    ASSERT_FALSE(ParsePublishUrl("mqtt://ops:secret@broker/p", target, error));
    EXPECT_NE(error.find("--publish-auth"), std::string::npos) << error;
    EXPECT_NE(error.find("QMX_PUBLISH_PASSWORD"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "the error repeats the password: " << error;
}

struct TAuthCase {
    const char* Content;
    bool Ok;
    const char* UserOrError;
    const char* Password = "";
};

TEST(PublishAuth, ReadsTheCredentialsFile) {
    const TAuthCase cases[] = {
        {"user=ops\npassword=s3cret\n", true, "ops", "s3cret"},
        {"# site 1\n\n  user = ops \r\npassword= with blanks \r\n", true, "ops", " with blanks "},
        {"user=ops\npassword=a=b#c\n", true, "ops", "a=b#c"},
        {"user=ops\n", true, "ops", ""},
        {"password=x\n", false, "has no user=NAME line"},
        {"user=ops\npass=x\n", false, "line 2: expected user=NAME or password=SECRET"},
    };
    TTempDir dir;
    for (const TAuthCase& c : cases) {
        const std::string path = (dir / "auth").string();
        std::ofstream(path) << c.Content;
        TPublishCredentials credentials;
        std::string error;
        const bool ok = ReadPublishAuthFile(path, credentials, error);
        ASSERT_EQ(ok, c.Ok) << c.Content << ": " << error;
        if (ok) {
            EXPECT_EQ(credentials.User, c.UserOrError);
            EXPECT_EQ(credentials.Password, c.Password);
        } else {
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(c.UserOrError), std::string::npos) << error;
        }
    }
    TPublishCredentials credentials;
    std::string error;
    EXPECT_FALSE(ReadPublishAuthFile((dir / "missing").string(), credentials, error));
    EXPECT_NE(error.find((dir / "missing").string() + ": No such file or directory"), std::string::npos) << error;
}

TEST(PublishAuth, TheFileComesBeforeTheEnvironmentAndAPasswordNeedsAUser) {
    TTempDir dir;
    std::ofstream(dir / "auth") << "user=fromfile\npassword=p1\n";
    TPublishTarget target;
    std::string error;
    ASSERT_TRUE(ParsePublishUrl("mqtt://urluser@b/p", target, error));
    ::setenv(kPublishPasswordVariable, "p2", 1);
    ::unsetenv(kPublishUserVariable);
    TPublishCredentials credentials;
    ASSERT_TRUE(ResolvePublishCredentials((dir / "auth").string(), target, credentials, error)) << error;
    EXPECT_EQ(credentials.User, "fromfile");
    EXPECT_EQ(credentials.Password, "p1");
    ASSERT_TRUE(ResolvePublishCredentials("", target, credentials, error)) << error;
    EXPECT_EQ(credentials.User, "urluser");
    EXPECT_EQ(credentials.Password, "p2");
    ::setenv(kPublishUserVariable, "envuser", 1);
    ASSERT_TRUE(ResolvePublishCredentials("", target, credentials, error)) << error;
    EXPECT_EQ(credentials.User, "envuser");
    ::unsetenv(kPublishUserVariable);
    ASSERT_TRUE(ParsePublishUrl("mqtt://b/p", target, error));
    EXPECT_FALSE(ResolvePublishCredentials("", target, credentials, error));
    EXPECT_NE(error.find("no user name"), std::string::npos) << error;
    ::unsetenv(kPublishPasswordVariable);
}

TPublishSettings SettingsFor(const TTestBroker& Broker, const std::string& Prefix) {
    TPublishSettings settings;
    std::string error;
    EXPECT_TRUE(ParsePublishUrl(Broker.Url(Prefix), settings.Target, error)) << error;
    settings.RetryDelaysMs = {200};
    return settings;
}

std::string Status(const std::string& State) {
    TDeviceStatus status;
    status.Device = "/dev/ttyUSB0";
    status.Baud = 115200;
    status.State = State;
    return StatusJson(status);
}

bool HasEvent(TMqttPublisher& Publisher, std::vector<std::string>& Seen, const std::string& Part) {
    for (std::string& e : Publisher.TakeEvents())
        Seen.push_back(std::move(e));
    for (const std::string& e : Seen)
        if (e.find(Part) != std::string::npos) return true;
    return false;
}

TEST(MqttPublisher, StatusIsRetainedForALateSubscriberAndSaysGoodbye) {
    TTestBroker broker;
    TPublishSettings settings = SettingsFor(broker, "site1/s1");
    settings.WillPayload = OfflineStatusJson("/dev/ttyUSB0", 115200);
    TMqttPublisher publisher(settings);
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    publisher.Publish(TPublishChannel::Status, Status("connected"));
    publisher.Publish(TPublishChannel::Records, "2026-12-16T02:00:00.000Z,7,0,600,0,0,0\n", 1);
    publisher.Publish(TPublishChannel::Status, Status("closed"));
    publisher.Stop();
    EXPECT_EQ(publisher.SentMessages(), 3);
    EXPECT_FALSE(publisher.Losses().Any()) << LossesText(publisher.Losses());

    TTestSubscriber late(broker.Port(), "site1/#");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return !m.empty(); })) << "no retained status";
    const std::vector<TReceived> got = late.Messages();
    ASSERT_EQ(got.size(), 1u) << "only the status is retained";
    EXPECT_EQ(got[0].Topic, "site1/s1/status");
    EXPECT_TRUE(got[0].Retained);
    // A clean goodbye: the last will ("offline") does not replace the final status.
    EXPECT_EQ(JsonField(got[0].Payload, "state"), "closed");
}

TEST(MqttPublisher, StatusAndVehiclesQueuedWhileTheBrokerIsAwayAreSentInOrderAfter) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "p/#");
    broker.Stop();
    TMqttPublisher publisher(SettingsFor(broker, "p"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    std::vector<std::string> events;
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(publisher, events, "cannot publish to " + broker.Url("p")); }));
    EXPECT_EQ(publisher.State(), TBrokerState::Away);
    for (int i = 0; i < 5; ++i)
        publisher.Publish(TPublishChannel::Vehicles, "{\"n\":" + std::to_string(i) + "}");
    publisher.Publish(TPublishChannel::Status, Status("away"));
    broker.Start();
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(publisher, events, "publishing to " + broker.Url("p")); }, 30000));
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) { return PayloadsOn(m, "p/vehicles").size() >= 5; }));
    EXPECT_EQ(PayloadsOn(subscriber.Messages(), "p/vehicles"),
              (std::vector<std::string>{"{\"n\":0}", "{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"}));
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) { return !PayloadsOn(m, "p/status").empty(); }));
    EXPECT_EQ(JsonField(PayloadsOn(subscriber.Messages(), "p/status").back(), "state"), "away");
    publisher.Stop();
    EXPECT_FALSE(publisher.Losses().Any()) << LossesText(publisher.Losses());
    // The away time is told once, not at every attempt.
    int told = 0;
    for (const std::string& e : events)
        told += e.find("cannot publish") != std::string::npos;
    EXPECT_EQ(told, 1);
}

TEST(MqttPublisher, FullQueuesCountWhatTheyCannotTake) {
    TTestBroker broker;
    broker.Stop();
    TPublishSettings settings = SettingsFor(broker, "p");
    settings.MaxQueuedVehicles = 3;
    settings.MaxQueuedStatus = 2;
    settings.MaxQueuedRecordBytes = 100;
    TMqttPublisher publisher(settings);
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    int taken = 0;
    for (int i = 0; i < 5; ++i)
        taken += publisher.Publish(TPublishChannel::Vehicles, "{}");
    for (int i = 0; i < 3; ++i)
        taken += publisher.Publish(TPublishChannel::Status, "{}");
    taken += publisher.Publish(TPublishChannel::Records, std::string(60, 'r'), 6);
    taken += publisher.Publish(TPublishChannel::Records, std::string(60, 'r'), 7); // 120 bytes > 100
    EXPECT_EQ(taken, 3 + 2 + 1);
    TPublishLosses lost = publisher.Losses();
    EXPECT_EQ(lost.Vehicles, 2);
    EXPECT_EQ(lost.Status, 1);
    EXPECT_EQ(lost.Records, 7);
    // What is still queued when publishing stops without a broker is lost too, and counted.
    publisher.Stop(0);
    lost = publisher.Losses();
    EXPECT_EQ(lost.Vehicles, 5);
    EXPECT_EQ(lost.Status, 3);
    EXPECT_EQ(lost.Records, 13);
    EXPECT_EQ(LossesText(lost), "13 records, 5 vehicle messages, 3 status messages");
}

TEST(MqttPublisher, RefusedCredentialsAreNamedAndNotRetriedAtOnce) {
    TTestBroker broker("ops", "right");
    TPublishSettings settings = SettingsFor(broker, "p");
    settings.Credentials = {"ops", "wrong"};
    TMqttPublisher publisher(settings);
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    std::vector<std::string> events;
    ASSERT_TRUE(WaitUntil([&] { return HasEvent(publisher, events, "refused the connection"); })) << publisher.StateText();
    EXPECT_EQ(publisher.State(), TBrokerState::Refused);
    EXPECT_NE(publisher.StateText().find("refused: "), std::string::npos);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("the broker at " + broker.Url("p") + " refused the connection: "), std::string::npos)
        << events[0];
    EXPECT_NE(events[0].find("authori"), std::string::npos) << events[0];
    publisher.Stop(0);

    settings.Credentials = {"ops", "right"};
    TMqttPublisher accepted(settings);
    ASSERT_TRUE(accepted.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return accepted.State() == TBrokerState::Connected; })) << accepted.StateText();
}

TEST(MqttPublisher, AMissingCaFileStopsTheStart) {
    TPublishSettings settings;
    std::string error;
    ASSERT_TRUE(ParsePublishUrl("mqtts://127.0.0.1/p", settings.Target, error));
    settings.CaFile = "/nonexistent/ca.pem";
    TMqttPublisher publisher(settings);
    EXPECT_FALSE(publisher.Start(error));
    EXPECT_NE(error.find("/nonexistent/ca.pem"), std::string::npos) << error;
}

// Lines of the batches without their times.
std::vector<std::string> RecordFields(const std::vector<std::string>& Batches) {
    std::vector<std::string> fields;
    for (const std::string& batch : Batches)
        for (const std::string& line : TextLines(batch))
            fields.push_back(line.substr(line.find(',') + 1));
    return fields;
}

std::string Fields(const TLaserNode& Node) {
    char text[80];
    return std::string(text, FormatRecordFields(Node, ',', text));
}

TEST(DevicePublishing, RecordsCutAcrossReadsArriveWholeThinnedAndInBatches) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "d/#");
    TMqttPublisher publisher(SettingsFor(broker, "d"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    TRecordPublishing options;
    options.Every = 3;
    options.BatchRecords = 4;
    TDevicePublishing device(publisher, "/dev/ttyS9", 115200, options);
    int64_t steady = 0;
    device.SetClocks([] { return int64_t{1765850400000}; }, [&] { return steady; });

    // Ten readings with a vehicle line among them, fed in pieces that cut frames and the line.
    const TBytes stream = Concat({FrameRun(5, 100), Ascii("#CARTF0,11,22,33,44\r\n"), FrameRun(5, 200)});
    for (size_t at = 0; at < stream.size(); at += 4)
        device.Received(stream.data() + at, static_cast<int>(std::min<size_t>(4, stream.size() - at)));
    device.Finish(TDeviceStatus{});
    publisher.Stop();

    std::vector<TLaserNode> nodes(stream.size());
    const int count = TLaserDecode().DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), stream.data(),
                                                  static_cast<int>(stream.size()), 30000);
    ASSERT_EQ(count, 11);
    std::vector<std::string> expected;
    int reading = 0;
    for (int i = 0; i < count; ++i)
        if (IsVehicleRecord(nodes[i]) || reading++ % 3 == 0) expected.push_back(Fields(nodes[i]));
    ASSERT_TRUE(subscriber.WaitFor([&](const auto& m) { return RecordFields(PayloadsOn(m, "d/records")).size() >= expected.size(); }));
    const std::vector<std::string> batches = PayloadsOn(subscriber.Messages(), "d/records");
    EXPECT_EQ(RecordFields(batches), expected);
    for (const std::string& batch : batches) {
        EXPECT_LE(std::count(batch.begin(), batch.end(), '\n'), 4) << batch;
        EXPECT_EQ(batch.rfind("2025-12-16T02:00:00.000Z,", 0), 0u) << batch;
    }
    const auto fromDevice = [](const std::vector<TReceived>& Messages) {
        std::vector<std::string> found;
        for (const std::string& p : PayloadsOn(Messages, "d/vehicles"))
            if (JsonField(p, "source") == "device") found.push_back(p);
        return found;
    };
    ASSERT_TRUE(subscriber.WaitFor([&](const auto& m) { return !fromDevice(m).empty(); }));
    const std::string vehicle = fromDevice(subscriber.Messages())[0];
    EXPECT_NE(vehicle.find("\"code\":240"), std::string::npos) << vehicle;
    EXPECT_NE(vehicle.find("\"values\":[11,22,33,44]"), std::string::npos) << vehicle;
}

TEST(DevicePublishing, VehiclesFoundInTheReadingsArePublishedAsDetected) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "v/#");
    TMqttPublisher publisher(SettingsFor(broker, "v"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    TDevicePublishing device(publisher, "/dev/ttyS9", 115200, TRecordPublishing{});
    int64_t wall = 1765850400000;
    device.SetClocks([&] { return wall; }, [&] { return int64_t{0}; });
    // A road at 600 cm, then a vehicle 4 m high for 300 ms, then the road again; ten readings
    // arrive every 10 ms.
    const TBytes stream = Concat({FrameRun(2000, 600), FrameRun(300, 200), FrameRun(1000, 600)});
    for (size_t at = 0; at < stream.size(); at += 30) {
        wall += 10;
        device.Received(stream.data() + at, static_cast<int>(std::min<size_t>(30, stream.size() - at)));
    }
    device.Finish(TDeviceStatus{});
    publisher.Stop();
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) { return !PayloadsOn(m, "v/vehicles").empty(); }));
    const std::vector<std::string> vehicles = PayloadsOn(subscriber.Messages(), "v/vehicles");
    ASSERT_EQ(vehicles.size(), 1u);
    EXPECT_EQ(JsonField(vehicles[0], "source"), "detected");
    EXPECT_NE(vehicles[0].find("\"height\":400"), std::string::npos) << vehicles[0];
    EXPECT_NE(vehicles[0].find("\"lowest\":200"), std::string::npos) << vehicles[0];
    EXPECT_EQ(JsonField(vehicles[0], "time").substr(0, 20), "2025-12-16T02:00:02.") << vehicles[0];
}

TEST(DevicePublishing, StatusGoesOnChangeAndWhenDueButNotEveryTick) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "s/#");
    TMqttPublisher publisher(SettingsFor(broker, "s"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    TRecordPublishing options;
    TDevicePublishing device(publisher, "/dev/ttyS9", 9600, options);
    int64_t steady = 1000;
    device.SetClocks([] { return int64_t{1765850400000}; }, [&] { return steady; });
    TDeviceStatus status;
    status.State = "connected";
    const auto tick = [&](int64_t Ms, const char* State, int64_t Received) {
        steady = Ms;
        status.State = State;
        status.ReceivedBytes = Received;
        device.Tick(status);
    };
    tick(1000, "connected", 0);     // first: sent
    tick(1500, "connected", 500);   // counters only: not sent
    tick(2000, "away", 1000);       // a change: sent
    tick(9000, "away", 1000);       // not yet due
    tick(12000, "away", 1000);      // 10 s after the last: sent
    status.State = "closed";
    device.Finish(status);
    publisher.Stop();
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) { return PayloadsOn(m, "s/status").size() >= 4; }));
    std::vector<std::string> states;
    for (const std::string& p : PayloadsOn(subscriber.Messages(), "s/status"))
        states.push_back(JsonField(p, "state"));
    EXPECT_EQ(states, (std::vector<std::string>{"connected", "away", "away", "closed"}));
}

} // namespace
