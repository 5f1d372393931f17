// qmxtool capture --publish end to end: a device on a pseudo-terminal, a real broker started by
// the test, and a subscriber checking what arrives against the recording.

#include "BrokerSupport.h"
#include "tools/SensorSimulator.h"
#include "vehicles/VehicleClasses.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

constexpr int kPublishedIncompletely = 5; // not 4, which says the device did not reply

// Readings with a "#CART" vehicle line after every Every of them.
TBytes DeviceStream(int Readings, int Every, int Distance) {
    TBytes stream;
    for (int done = 0; done < Readings; done += Every) {
        const TBytes run = FrameRun(std::min(Every, Readings - done), Distance + done % 700, 50);
        stream.insert(stream.end(), run.begin(), run.end());
        const TBytes line = Ascii("#CARTF0," + std::to_string(done) + ",2,3,4\r\n");
        stream.insert(stream.end(), line.begin(), line.end());
    }
    return stream;
}

std::vector<std::string> RecordLines(const std::vector<TReceived>& Messages, const std::string& Topic) {
    std::vector<std::string> lines;
    for (const std::string& batch : PayloadsOn(Messages, Topic))
        for (std::string& line : TextLines(batch))
            lines.push_back(std::move(line));
    return lines;
}

std::string Fields(const std::string& Line) {
    return Line.substr(Line.find(',') + 1);
}

// The time of a CSV line, or of an ISO 8601 time alone.
int64_t TimeMs(const std::string& Line) {
    return QDateTime::fromString(QString::fromStdString(Line.substr(0, Line.find(','))), Qt::ISODateWithMs)
        .toMSecsSinceEpoch();
}

// The recording decoded as CSV lines, without the header.
std::vector<std::string> DecodedRecording(const std::filesystem::path& Archive) {
    const TProcessResult decoded = RunQmxtool({"decode", "--format", "csv", Archive.string()});
    EXPECT_EQ(decoded.ExitCode, 0) << decoded.Err;
    std::vector<std::string> lines = TextLines(decoded.Out);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

std::vector<std::string> StatesOn(const std::vector<TReceived>& Messages, const std::string& Topic) {
    std::vector<std::string> states;
    for (const std::string& p : PayloadsOn(Messages, Topic))
        states.push_back(JsonField(p, "state"));
    return states;
}

size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

std::vector<std::string> CaptureArgs(const TPty& Device, const TTempDir& Dir, size_t Bytes, const std::string& Url) {
    std::vector<std::string> args = {"capture", "--port", Device.SlavePath(), "--baud", "115200",
                                     "--out", (Dir / "cap").string(), "--publish", Url};
    if (Bytes > 0) {
        args.push_back("--bytes");
        args.push_back(std::to_string(Bytes));
    }
    return args;
}

TEST(CapturePublish, EveryRecordArrivesInOrderAsTheRecordingDecodesIt) {
    TTempDir dir;
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "site1/#");
    TPty device;
    const TBytes stream = DeviceStream(12000, 1500, 300);
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, stream.size(), broker.Url("site1/s3")));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    // In pieces that cut frames and vehicle lines, as a port delivers them.
    for (size_t at = 0; at < stream.size(); at += 4097)
        device.Write(TBytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4097)));
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    EXPECT_NE(capture.Out().find("published "), std::string::npos) << capture.Out();
    EXPECT_NE(capture.Err().find("publishing to " + broker.Url("site1/s3")), std::string::npos) << capture.Err();

    const std::vector<std::string> recorded = DecodedRecording(dir / "cap.Zip");
    ASSERT_EQ(recorded.size(), 12000u + 8u);
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const auto& m) { return RecordLines(m, "site1/s3/records").size() >= recorded.size(); }));
    const std::vector<std::string> published = RecordLines(subscriber.Messages(), "site1/s3/records");
    ASSERT_EQ(published.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
        ASSERT_EQ(Fields(published[i]), Fields(recorded[i])) << "record " << i;
        // One time per record: the one the recording's index gives it.
        ASSERT_EQ(published[i], recorded[i]) << "record " << i;
    }

    std::vector<std::string> vehicles;
    for (const std::string& p : PayloadsOn(subscriber.Messages(), "site1/s3/vehicles"))
        if (JsonField(p, "source") == "device") vehicles.push_back(p);
    ASSERT_EQ(vehicles.size(), 8u);
    EXPECT_NE(vehicles[7].find("\"values\":[10500,2,3,4]"), std::string::npos) << vehicles[7];
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto states = StatesOn(m, "site1/s3/status");
        return !states.empty() && states.back() == "closed";
    }));
    const std::string last = PayloadsOn(subscriber.Messages(), "site1/s3/status").back();
    EXPECT_NE(last.find("\"received_bytes\":" + std::to_string(stream.size())), std::string::npos) << last;
    EXPECT_NE(last.find("\"recording\":\"" + (dir / "cap.Zip").string() + "\""), std::string::npos) << last;
    EXPECT_EQ(StatesOn(subscriber.Messages(), "site1/s3/status").front(), "connected");
}

// A device that sends in bursts, with pauses shorter and longer than a second, so records are
// timed between index points made at different moments and across breaks: every record arrives
// with exactly the time the recording gives it.
TEST(CapturePublish, EveryRecordHasTheTimeOfTheRecording) {
    TTempDir dir;
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "t/#");
    TPty device;
    const TBytes stream = DeviceStream(9000, 1000, 500);
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, stream.size(), broker.Url("t/s")));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("publishing to") != std::string::npos; })) << capture.Err();
    // Each run is sent in two pieces cut inside a frame: where the pause between them is longer
    // than a second the recorded stream breaks there and the frame cut is lost, to the recording
    // and to the feed alike.
    const int pausesMs[] = {30, 250, 1500, 80, 700, 1200, 20, 400, 10};
    size_t at = 0;
    for (int i = 0; at < stream.size(); ++i) {
        // Run i: 1000 frames and the line "#CARTF0,<1000 i>,2,3,4".
        const size_t end = at + 3000 + ("#CARTF0," + std::to_string(1000 * i) + ",2,3,4\r\n").size();
        const size_t half = at + 1501;
        device.Write(TBytes(stream.begin() + at, stream.begin() + half));
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[(i + 3) % 9]));
        device.Write(TBytes(stream.begin() + half, stream.begin() + end));
        at = end;
        std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs[i % 9]));
    }
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();

    const std::vector<std::string> recorded = DecodedRecording(dir / "cap.Zip");
    ASSERT_LT(recorded.size(), 9000u + 9u) << "a frame cut by a long pause is lost";
    ASSERT_GE(recorded.size(), 9000u + 9u - 2u);
    ASSERT_TRUE(subscriber.WaitFor([&](const auto& m) {
        const auto states = StatesOn(m, "t/s/status");
        return !states.empty() && states.back() == "closed";
    }));
    const std::vector<std::string> published = RecordLines(subscriber.Messages(), "t/s/records");
    ASSERT_EQ(published.size(), recorded.size());
    std::set<std::string> times;
    for (size_t i = 0; i < recorded.size(); ++i) {
        ASSERT_EQ(published[i], recorded[i]) << "record " << i << " after " << published[i - (i > 0)] << " / "
                                             << recorded[i - (i > 0)] << "; " << published[i - (i > 1) * 2] << " / "
                                             << recorded[i - (i > 1) * 2];
        times.insert(published[i].substr(0, published[i].find(',')));
    }
    EXPECT_GT(times.size(), 100u) << "the records are spread over the seconds they came in";
}

// A port that takes the connection and never answers: said on standard error while the capture
// runs, not only at its end.
TEST(CapturePublish, ABrokerThatDoesNotAnswerIsToldAtOnce) {
    TTempDir dir;
    TTcpServer silent;
    TPty device;
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(silent.Port()) + "/q/s";
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, 0, url));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("recording") != std::string::npos; })) << capture.Err();
    device.Write(DeviceStream(1000, 500, 300));
    ASSERT_TRUE(WaitUntil(
        [&] { return capture.Err().find("cannot publish to " + url + ": no answer within 10 s") != std::string::npos; },
        20000))
        << capture.Err();
    capture.Signal(SIGINT);
    EXPECT_EQ(capture.Wait(), kPublishedIncompletely) << capture.Err();
    const std::string err = capture.Err();
    EXPECT_EQ(err.find("no answer"), err.rfind("no answer")) << "told once while nothing changes:\n" << err;
}

TEST(CapturePublish, KillingTheBrokerLosesNoRecordedByteAndPublishingResumes) {
    TTempDir dir;
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "k/#");
    TPty device;
    const TBytes before = DeviceStream(6000, 2000, 300), during = DeviceStream(6000, 2000, 1000),
                 after = DeviceStream(6000, 2000, 2000);
    const TBytes all = Concat({before, during, after});
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, all.size(), broker.Url("k/s")));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("publishing to") != std::string::npos; })) << capture.Err();
    device.Write(before);
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) { return !PayloadsOn(m, "k/s/records").empty(); }));
    broker.Kill();
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("cannot publish to") != std::string::npos; })) << capture.Err();
    device.Write(during);
    broker.Start();
    ASSERT_TRUE(WaitUntil([&] { return Count(capture.Err(), "publishing to") == 2; }, 30000)) << capture.Err();
    device.Write(after);
    const int status = capture.Wait();
    ASSERT_TRUE(status == 0 || status == 5) << status << capture.Err();
    // Records written into the connection the broker took down with it are counted, not hidden.
    EXPECT_EQ(status == 5, capture.Err().find("could not publish") != std::string::npos) << capture.Err();

    EXPECT_TRUE(RecordedBytes(dir / "cap.Zip") == std::string(all.begin(), all.end()));
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto states = StatesOn(m, "k/s/status");
        return !states.empty() && states.back() == "closed";
    }));
    // What arrived is the recording's records in order, without repeats; the time the broker was
    // away is in it (records queued meanwhile are sent after).
    const std::vector<std::string> recorded = DecodedRecording(dir / "cap.Zip");
    const std::vector<std::string> published = RecordLines(subscriber.Messages(), "k/s/records");
    size_t at = 0;
    for (const std::string& line : published) {
        while (at < recorded.size() && Fields(recorded[at]) != Fields(line))
            ++at;
        ASSERT_LT(at, recorded.size()) << "out of order or unknown: " << line;
        ++at;
    }
    EXPECT_GT(published.size(), recorded.size() / 2);
    EXPECT_NE(std::find_if(published.begin(), published.end(),
                           [](const std::string& l) { return Fields(l) == "7,0,1000,0,0,0"; }),
              published.end())
        << "nothing of what came while the broker was away";
}

TEST(CapturePublish, TheLastWillSaysOfflineWhenThePublisherIsKilled) {
    TTempDir dir;
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "w/#");
    TPty device;
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, 0, broker.Url("w/s")));
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto states = StatesOn(m, "w/s/status");
        return !states.empty() && states.back() == "connected";
    })) << capture.Err();
    capture.Signal(SIGKILL);
    capture.Wait();
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto states = StatesOn(m, "w/s/status");
        return !states.empty() && states.back() == "offline";
    }));
    TTestSubscriber late(broker.Port(), "w/#");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return !m.empty(); }));
    const TReceived retained = late.Messages()[0];
    EXPECT_TRUE(retained.Retained);
    EXPECT_EQ(JsonField(retained.Payload, "state"), "offline");
    EXPECT_EQ(JsonField(retained.Payload, "device"), device.SlavePath());
}

TEST(CapturePublish, ABrokerRefusingTheCredentialsIsNamedAndTheRecordingGoesOn) {
    TTempDir dir;
    TTestBroker broker("site1", "right");
    std::ofstream(dir / "auth") << "user=site1\npassword=wrong\n";
    TPty device;
    const TBytes stream = DeviceStream(3000, 1000, 500);
    std::vector<std::string> args = CaptureArgs(device, dir, stream.size(), broker.Url("r/s"));
    args.insert(args.end(), {"--publish-auth", (dir / "auth").string()});
    TBackgroundProcess capture(QMXTOOL_PATH, args);
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("refused") != std::string::npos; })) << capture.Err();
    device.Write(stream);
    EXPECT_EQ(capture.Wait(), kPublishedIncompletely) << capture.Err();
    const std::string err = capture.Err();
    EXPECT_NE(err.find("the broker at " + broker.Url("r/s") + " refused the connection: "), std::string::npos) << err;
    EXPECT_NE(err.find("authori"), std::string::npos) << err;
    EXPECT_NE(err.find("could not publish 3003 records, 3 vehicle messages"), std::string::npos) << err;
    EXPECT_EQ(err.find("wrong"), std::string::npos) << "the password was shown: " << err;
    EXPECT_TRUE(RecordedBytes(dir / "cap.Zip") == std::string(stream.begin(), stream.end()));
}

// A lane under a sensor 600 cm above the road, at 3,840 readings a second: the road with a few
// centimetres of noise and the odd missing echo, a van that stays under the limit, a raindrop (a
// single reading far above the road), then a truck whose cab climbs over the limit.
struct TLane {
    std::mt19937 Random{7};
    int RoadCm = 600;

    TBytes Readings(int Count, int HeightCm) {
        TBytes out;
        for (int i = 0; i < Count; ++i) {
            const bool noEcho = Random() % 400 == 0;
            const int noise = static_cast<int>(Random() % 7) - 3;
            const TBytes frame = Frame3(noEcho ? 0 : RoadCm - HeightCm + noise);
            out.insert(out.end(), frame.begin(), frame.end());
        }
        return out;
    }
};

int NumberField(const std::string& Payload, const std::string& Field) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(Payload)).object();
    return o.value(QString::fromStdString(Field)).toInt(-1);
}

// The over-height vehicle gives exactly one alarm on PREFIX/alarms, with the time its first reading
// over the limit came; the van and the raindrop give none. The time from that reading reaching the
// port to the alarm at a subscriber is measured and written out.
TEST(CapturePublish, AnOverHeightVehicleGivesOneAlarmMessageAtOnce) {
    TTempDir dir;
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "h/#");
    TPty device;
    TLane lane;
    constexpr int kPerSecond = 3840, kBlock = kPerSecond / 50; // 20 ms of readings
    const TBytes before = Concat({lane.Readings(kPerSecond * 5, 0), lane.Readings(kPerSecond / 2, 180),
                                  lane.Readings(kPerSecond, 0), lane.Readings(1, 500), lane.Readings(kPerSecond, 0)});
    // The truck: 0.1 s of bonnet at 250 cm, then its box at 450 cm for 1 s, in 20 ms blocks.
    std::vector<TBytes> truck;
    for (int i = 0; i < 5; ++i)
        truck.push_back(lane.Readings(kBlock, 250));
    const size_t firstOverBlock = truck.size();
    for (int i = 0; i < 50; ++i)
        truck.push_back(lane.Readings(kBlock, 450));
    const TBytes after = lane.Readings(kPerSecond * 2, 0);
    size_t total = before.size() + after.size();
    for (const TBytes& b : truck)
        total += b.size();

    std::vector<std::string> args = CaptureArgs(device, dir, total, broker.Url("h/s"));
    args.insert(args.end(), {"--height-limit", "400"});
    TBackgroundProcess capture(QMXTOOL_PATH, args);
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("publishing to") != std::string::npos; })) << capture.Err();
    device.Write(before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    using TClock = std::chrono::system_clock;
    std::atomic<TClock::rep> firstOverSent{0};
    // At the line's pace, while the subscriber watches for the alarm.
    std::thread road([&] {
        for (size_t i = 0; i < truck.size(); ++i) {
            if (i == firstOverBlock) firstOverSent = TClock::now().time_since_epoch().count();
            device.Write(truck[i]);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool alarmed =
        subscriber.WaitFor([](const auto& m) { return !PayloadsOn(m, "h/s/alarms").empty(); }, 10000);
    const auto arrived = TClock::now();
    road.join();
    ASSERT_TRUE(alarmed) << capture.Err();
    device.Write(after);
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto states = StatesOn(m, "h/s/status");
        return !states.empty() && states.back() == "closed";
    }));

    const std::vector<std::string> alarms = PayloadsOn(subscriber.Messages(), "h/s/alarms");
    ASSERT_EQ(alarms.size(), 1u) << alarms.back();
    const std::string& alarm = alarms[0];
    EXPECT_EQ(JsonField(alarm, "alarm"), "overheight") << alarm;
    EXPECT_EQ(JsonField(alarm, "device"), device.SlavePath()) << alarm;
    EXPECT_EQ(NumberField(alarm, "limit"), 400) << alarm;
    EXPECT_NE(alarm.find("\"laser\":null"), std::string::npos) << alarm; // every reading watched
    EXPECT_NEAR(NumberField(alarm, "height"), 450, 4) << alarm;
    EXPECT_NEAR(NumberField(alarm, "road"), 600, 4) << alarm;
    const TClock::time_point sent{TClock::duration(firstOverSent.load())};
    const int64_t sentMs = std::chrono::duration_cast<std::chrono::milliseconds>(sent.time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(TimeMs(JsonField(alarm, "time"))), static_cast<double>(sentMs), 500) << alarm;
    EXPECT_NE(capture.Err().find("OVER-HEIGHT"), std::string::npos) << capture.Err();
    std::printf("[ measure  ] first reading over the limit written to the port -> alarm at the subscriber: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(arrived - sent).count()));

    // The truck as the one-laser detector found it carries the two-beam measures, unknown here.
    // (The van came in one burst with the road before it, faster than any line delivers, so the
    // detector's clock had not yet settled the road under it.)
    std::vector<std::string> detected;
    for (const std::string& p : PayloadsOn(subscriber.Messages(), "h/s/vehicles"))
        if (JsonField(p, "source") == "detected" && NumberField(p, "height") > 400) detected.push_back(p);
    ASSERT_EQ(detected.size(), 1u) << ::testing::PrintToString(PayloadsOn(subscriber.Messages(), "h/s/vehicles"));
    for (const char* field : {"\"speed_kmh\":null", "\"length_m\":null", "\"class\":null", "\"direction\":null"})
        EXPECT_NE(detected[0].find(field), std::string::npos) << field << " in " << detected[0];
}

// Bytes written to the device at the line's pace (115,200 baud), in 20 ms blocks, so the recording
// times them as a sensor would.
void WriteAtLinePace(TPty& Device, const TBytes& Stream) {
    constexpr size_t kBlock = 115200 / 10 / 50;
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at < Stream.size(); at += kBlock) {
        Device.Write(TBytes(Stream.begin() + static_cast<std::ptrdiff_t>(at),
                            Stream.begin() + static_cast<std::ptrdiff_t>(std::min(Stream.size(), at + kBlock))));
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
}

double DoubleField(const std::string& Payload, const std::string& Field) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(Payload)).object();
    return o.value(QString::fromStdString(Field)).toDouble(-1);
}

// A two-beam unit (the simulated sensor, beams 150 cm apart) captured with the pair set: every
// vehicle published carries the speed, length, class and direction of the simulator's own truth.
TEST(CapturePublish, TwoBeamsPairedGiveEachVehicleItsSpeedLengthAndClass) {
    std::vector<TSimulatedVehicle> truth;
    TSensorSimulator sensor(11, 3, false);
    sensor.SetBeams(2, 150);
    sensor.KeepTruth(&truth);
    constexpr int64_t kEndUs = 16'000'000;
    TBytes stream;
    while (sensor.NowUs() < kEndUs)
        sensor.NextUnit(stream);
    // The vehicles wholly in the stream, with road after them to end them.
    std::vector<TSimulatedVehicle> passed;
    for (const TSimulatedVehicle& t : truth)
        if (std::max(t.BeamEndUs[0], t.BeamEndUs[1]) < kEndUs - 500'000) passed.push_back(t);
    ASSERT_GE(passed.size(), 2u) << "the simulated traffic is too thin for the test";

    TTempDir dir;
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "b/#");
    TPty device;
    std::vector<std::string> args = CaptureArgs(device, dir, stream.size(), broker.Url("b/s"));
    args.insert(args.end(), {"--pair", "0,1", "--spacing", "150", "--footprint",
                             std::to_string(kSimulatedFootprintCm), "--publish-every", "0"});
    TBackgroundProcess capture(QMXTOOL_PATH, args);
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("publishing to") != std::string::npos; })) << capture.Err();
    WriteAtLinePace(device, stream);
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto states = StatesOn(m, "b/s/status");
        return !states.empty() && states.back() == "closed";
    }));

    std::vector<std::string> detected;
    for (const std::string& p : PayloadsOn(subscriber.Messages(), "b/s/vehicles"))
        if (JsonField(p, "source") == "detected") detected.push_back(p);
    ASSERT_GE(detected.size(), passed.size()) << ::testing::PrintToString(detected);
    const TClassTable classes;
    for (size_t i = 0; i < passed.size(); ++i) {
        const TSimulatedVehicle& t = passed[i];
        const std::string& p = detected[i];
        SCOPED_TRACE(std::to_string(t.SpeedKmh) + " km/h, " + std::to_string(t.LengthM) + " m: " + p);
        EXPECT_NEAR(DoubleField(p, "speed_kmh"), t.SpeedKmh, std::max(2.0, t.SpeedKmh * 0.03));
        EXPECT_NEAR(DoubleField(p, "length_m"), t.LengthM, std::max(0.3, t.LengthM * 0.05));
        EXPECT_EQ(JsonField(p, "class"), VehicleClassName(classes.Classify(t.LengthM)));
        EXPECT_EQ(JsonField(p, "direction"), "forward");
        EXPECT_EQ(NumberField(p, "laser"), 0);
    }
}

// The road moves away for good (the mount slipped): the capture says so on standard error with both
// levels, and the status counts it and tells the newest change, at once.
TEST(CapturePublish, ARoadThatMovesIsToldOnTheTerminalAndInTheStatus) {
    TTempDir dir;
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "r/#");
    TPty device;
    TLane lane;
    // The road, a car (which settles the road as such), the road, then the road 60 cm farther.
    TBytes stream = Concat({lane.Readings(3840 * 3, 0), lane.Readings(3840 / 2, 150), lane.Readings(3840 * 2, 0)});
    lane.RoadCm = 660;
    const TBytes after = lane.Readings(3840 * 2, 0);
    stream.insert(stream.end(), after.begin(), after.end());
    TBackgroundProcess capture(QMXTOOL_PATH, CaptureArgs(device, dir, stream.size(), broker.Url("r/s")));
    ASSERT_TRUE(WaitUntil([&] { return capture.Err().find("publishing to") != std::string::npos; })) << capture.Err();
    WriteAtLinePace(device, stream);
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        for (const std::string& p : PayloadsOn(m, "r/s/status"))
            if (p.find("\"road_changes\":1") != std::string::npos) return true;
        return false;
    })) << capture.Err();
    ASSERT_EQ(capture.Wait(), 0) << capture.Err();
    const std::string err = capture.Err();
    EXPECT_EQ(Count(err, "the road moved"), 1u) << err;
    const size_t told = err.find("warning: the road moved from ");
    ASSERT_NE(told, std::string::npos) << err;
    int from = 0, to = 0;
    char year[3] = {};
    ASSERT_EQ(std::sscanf(err.c_str() + told, "warning: the road moved from %d cm to %d cm at %2s", &from, &to, year), 3)
        << err;
    EXPECT_NEAR(from, 600, 3) << err; // the road's levels with their few centimetres of noise
    EXPECT_NEAR(to, 660, 3) << err;
    EXPECT_STREQ(year, "20") << "the time of the change: " << err;
    std::string status;
    for (const std::string& p : PayloadsOn(subscriber.Messages(), "r/s/status"))
        if (p.find("\"road_changes\":1") != std::string::npos) status = p;
    const QJsonObject change =
        QJsonDocument::fromJson(QByteArray::fromStdString(status)).object().value("road_change").toObject();
    EXPECT_NEAR(change.value("from").toInt(), 600, 3) << status;
    EXPECT_NEAR(change.value("to").toInt(), 660, 3) << status;
    EXPECT_TRUE(change.value("laser").isNull()) << status; // every reading read
    EXPECT_FALSE(change.value("time").toString().isEmpty()) << status;
}

TEST(CapturePublish, BeamOptionsAreCheckedBeforeRecording) {
    TTempDir dir;
    TPty device;
    struct TCase {
        std::vector<std::string> Options;
        const char* Message;
    } cases[] = {
        {{"--pair", "0,1", "--spacing", "100"}, "--pair goes with --publish"},
        {{"--spacing", "100"}, "--spacing needs --pair"},
        {{"--publish", "mqtt://127.0.0.1/p", "--pair", "0,1"}, "--pair needs --spacing"},
        {{"--publish", "mqtt://127.0.0.1/p", "--pair", "1,1", "--spacing", "100"}, "not two different lasers"},
        {{"--publish", "mqtt://127.0.0.1/p", "--pair", "0,1", "--spacing", "100", "--classes", "5,2,7,13"}, "must rise"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"capture", "--port", device.SlavePath(), "--baud", "115200",
                                         "--out", (dir / "cap").string(), "--seconds", "1"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const TProcessResult result = RunQmxtool(args);
        EXPECT_EQ(result.ExitCode, 2) << c.Message << ": " << result.Err;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
        EXPECT_FALSE(std::filesystem::exists(dir / "cap.Zip")) << c.Message;
    }
}

TEST(CapturePublish, WrongPublishingOptionsAreRefusedBeforeRecording) {
    TTempDir dir;
    TPty device;
    struct TCase {
        std::vector<std::string> Options;
        int Status;
        const char* Message;
    };
    const TCase cases[] = {
        {{"--publish", "mqtt://ops:pw@127.0.0.1/p"}, 2, "holds a password"},
        {{"--publish", "mqtt://127.0.0.1"}, 2, "needs a topic prefix"},
        {{"--publish-every", "2"}, 2, "go with --publish"},
        {{"--publish", "mqtt://127.0.0.1/p", "--publish-ca", "/etc/hostname"}, 2, "goes with an mqtts:// URL"},
        {{"--publish", "mqtt://127.0.0.1/p", "--publish-every", "-1"}, 2, "--publish-every"},
        {{"--publish", "mqtt://127.0.0.1/p", "--publish-auth", (dir / "none").string()}, 1,
         "cannot read the publishing credentials"},
        {{"--publish", "mqtts://127.0.0.1/p", "--publish-ca", (dir / "none.pem").string()}, 1,
         "cannot read the certificate authority file"},
    };
    for (const TCase& c : cases) {
        std::vector<std::string> args = {"capture", "--port", device.SlavePath(), "--baud", "115200",
                                         "--out", (dir / "cap").string(), "--seconds", "1"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const TProcessResult result = RunQmxtool(args);
        EXPECT_EQ(result.ExitCode, c.Status) << c.Message << ": " << result.Err;
        EXPECT_NE(result.Err.find(c.Message), std::string::npos) << result.Err;
        EXPECT_FALSE(std::filesystem::exists(dir / "cap.Zip")) << c.Message;
    }
}

} // namespace
