// What the publisher delivers across the life of a connection: more acknowledged messages than
// may be unacknowledged at once, messages in flight when the broker dies, the newest status on a
// broker that came back without it, and stopping while the broker refuses the credentials.

#include "BrokerSupport.h"

#include "publish/MqttPublisher.h"
#include "publish/PublishUrl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TPublishSettings SettingsFor(const TTestBroker& Broker, const std::string& Prefix) {
    TPublishSettings settings;
    std::string error;
    EXPECT_TRUE(ParsePublishUrl(Broker.Url(Prefix), settings.Target, error)) << error;
    settings.RetryDelaysMs = {200};
    return settings;
}

std::string StatusWith(const std::string& State) {
    TDeviceStatus status;
    status.Device = "/dev/ttyUSB0";
    status.Baud = 115200;
    status.State = State;
    return StatusJson(status);
}

std::vector<std::string> Numbered(const char* Key, int Count) {
    std::vector<std::string> payloads;
    for (int i = 0; i < Count; ++i)
        payloads.push_back("{\"" + std::string(Key) + "\":" + std::to_string(i) + "}");
    return payloads;
}

// Hours of vehicles and status go over one connection: each acknowledgement makes room for the
// next message, so the publisher never stops after its first batch of unacknowledged ones.
TEST(PublisherDelivery, ManyMoreMessagesThanMayBeUnacknowledgedAtOnceAllArrive) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "m/#");
    TMqttPublisher publisher(SettingsFor(broker, "m"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    const std::vector<std::string> vehicles = Numbered("n", 50);
    const std::vector<std::string> states = Numbered("s", 30);
    for (size_t i = 0; i < vehicles.size(); ++i) {
        publisher.Publish(TPublishChannel::Vehicles, vehicles[i]);
        if (i < states.size()) publisher.Publish(TPublishChannel::Status, states[i]);
        // Spread out, so most go over the open connection rather than in one queued burst.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const auto& m) {
            return PayloadsOn(m, "m/vehicles").size() >= vehicles.size() &&
                   PayloadsOn(m, "m/status").size() >= states.size();
        },
        20000))
        << PayloadsOn(subscriber.Messages(), "m/vehicles").size() << " vehicle messages arrived";
    EXPECT_EQ(PayloadsOn(subscriber.Messages(), "m/vehicles"), vehicles);
    EXPECT_EQ(PayloadsOn(subscriber.Messages(), "m/status"), states);
    publisher.Stop();
    EXPECT_EQ(publisher.Connections(), 1);
    EXPECT_EQ(publisher.SentMessages(), static_cast<int64_t>(vehicles.size() + states.size()));
    EXPECT_FALSE(publisher.Losses().Any()) << LossesText(publisher.Losses());
}

// Written to a broker that stopped reading and then died: not acknowledged, so sent again, in
// their order, once it is back.
TEST(PublisherDelivery, VehiclesAlarmsAndStatusInFlightWhenTheBrokerDiesGoAgainAfterItsRestart) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "f/#");
    TMqttPublisher publisher(SettingsFor(broker, "f"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return publisher.State() == TBrokerState::Connected; }))
        << publisher.StateText();
    // The subscriber's session is saved before the broker stops reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    broker.Freeze();
    const std::vector<std::string> vehicles = Numbered("n", 5);
    const std::vector<std::string> alarms = Numbered("a", 3);
    for (const std::string& v : vehicles)
        publisher.Publish(TPublishChannel::Vehicles, v);
    for (const std::string& a : alarms)
        publisher.Publish(TPublishChannel::Alarms, a);
    publisher.Publish(TPublishChannel::Status, StatusWith("frozen"));
    // Written into the connection, where they wait for an acknowledgement that never comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    broker.Kill();
    broker.Start();
    ASSERT_TRUE(subscriber.WaitFor(
        [&](const auto& m) {
            return PayloadsOn(m, "f/vehicles").size() >= vehicles.size() &&
                   PayloadsOn(m, "f/alarms").size() >= alarms.size() && !PayloadsOn(m, "f/status").empty();
        },
        20000))
        << PayloadsOn(subscriber.Messages(), "f/vehicles").size() << " vehicle messages arrived";
    EXPECT_EQ(PayloadsOn(subscriber.Messages(), "f/vehicles"), vehicles);
    EXPECT_EQ(PayloadsOn(subscriber.Messages(), "f/alarms"), alarms);
    EXPECT_EQ(JsonField(PayloadsOn(subscriber.Messages(), "f/status").back(), "state"), "frozen");
    publisher.Stop();
    EXPECT_GE(publisher.Connections(), 2);
    EXPECT_FALSE(publisher.Losses().Any()) << LossesText(publisher.Losses());
}

// Records go without acknowledgement: those still waiting to be written when the connection
// breaks are gone, and counted as lost; those queued behind them go on the next connection.
TEST(PublisherDelivery, RecordsCaughtInABrokenConnectionAreCountedLost) {
    TTestBroker broker;
    TPublishSettings settings = SettingsFor(broker, "r");
    settings.MaxQueuedRecordBytes = 64u << 20;
    TMqttPublisher publisher(settings);
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return publisher.State() == TBrokerState::Connected; }))
        << publisher.StateText();
    broker.Freeze();
    // Far more than the sockets between the two hold (48 MB), so some wait inside the client.
    const std::string batch(16 * 1024, 'r');
    constexpr int kBatches = 3000, kRecordsPerBatch = 100;
    for (int i = 0; i < kBatches; ++i)
        ASSERT_TRUE(publisher.Publish(TPublishChannel::Records, batch, kRecordsPerBatch));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    broker.Kill();
    broker.Start();
    ASSERT_TRUE(WaitUntil([&] { return publisher.Connections() >= 2; }, 30000)) << publisher.StateText();
    publisher.Stop(30000);
    const TPublishLosses lost = publisher.Losses();
    EXPECT_GT(lost.Records, 0) << "records written into the dead connection were not counted";
    EXPECT_LT(lost.Records, int64_t{kBatches} * kRecordsPerBatch)
        << "the queued batches were not sent after the restart";
    EXPECT_EQ(lost.Vehicles + lost.Status, 0);
}

// A broker that restarted without its saved state no longer holds the retained status: the
// publisher's new connection starts by sending the newest one again, so a subscriber arriving
// then does not find the topic empty (or the last will's "offline").
TEST(PublisherDelivery, TheNewestStatusIsRetainedAgainOnABrokerThatLostIt) {
    TTestBroker broker;
    TMqttPublisher publisher(SettingsFor(broker, "n"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    publisher.Publish(TPublishChannel::Status, StatusWith("connected"));
    ASSERT_TRUE(WaitUntil([&] { return publisher.SentMessages() == 1; })) << publisher.StateText();
    broker.Kill();
    broker.ForgetSaved();
    broker.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return publisher.Connections() >= 2 && publisher.SentMessages() >= 2; }, 30000))
        << publisher.StateText() << ", sent " << publisher.SentMessages();
    TTestSubscriber late(broker.Port(), "n/#");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return !PayloadsOn(m, "n/status").empty(); }, 5000))
        << "no retained status after the restart";
    EXPECT_EQ(JsonField(PayloadsOn(late.Messages(), "n/status").back(), "state"), "connected");
    publisher.Stop();
    EXPECT_FALSE(publisher.Losses().Any()) << LossesText(publisher.Losses());
}

// A status made while the broker was away is newer than the one sent before: the new connection
// does not send the older one again after it, so the status retained is the newest.
TEST(PublisherDelivery, AStatusQueuedWhileAwayIsNotOvertakenByTheOneSentBefore) {
    TTestBroker broker;
    TMqttPublisher publisher(SettingsFor(broker, "o"));
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    publisher.Publish(TPublishChannel::Status, StatusWith("connected"));
    ASSERT_TRUE(WaitUntil([&] { return publisher.SentMessages() == 1; })) << publisher.StateText();
    broker.Kill();
    broker.ForgetSaved();
    ASSERT_TRUE(WaitUntil([&] { return publisher.State() == TBrokerState::Away; })) << publisher.StateText();
    publisher.Publish(TPublishChannel::Status, StatusWith("away"));
    broker.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return publisher.Connections() >= 2 && publisher.SentMessages() >= 2; }, 30000))
        << publisher.StateText();
    publisher.Stop();
    TTestSubscriber late(broker.Port(), "o/#");
    ASSERT_TRUE(late.WaitFor([](const auto& m) { return !PayloadsOn(m, "o/status").empty(); }, 5000));
    EXPECT_EQ(JsonField(PayloadsOn(late.Messages(), "o/status").back(), "state"), "away");
    EXPECT_EQ(publisher.SentMessages(), 2) << "the older status was sent again";
}

// A broker that refuses the credentials will not take what is queued: stopping does not wait
// for the flush time, and what was queued is counted as lost.
TEST(PublisherDelivery, StoppingWhileRefusedEndsAtOnceAndCountsTheQueue) {
    TTestBroker broker("ops", "right");
    TPublishSettings settings = SettingsFor(broker, "p");
    settings.Credentials = {"ops", "wrong"};
    TMqttPublisher publisher(settings);
    std::string error;
    ASSERT_TRUE(publisher.Start(error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return publisher.State() == TBrokerState::Refused; }))
        << publisher.StateText();
    publisher.Publish(TPublishChannel::Status, StatusWith("closed"));
    publisher.Publish(TPublishChannel::Vehicles, "{}");
    publisher.Publish(TPublishChannel::Alarms, "{}");
    const auto before = std::chrono::steady_clock::now();
    publisher.Stop(60000);
    const auto waited = std::chrono::steady_clock::now() - before;
    // Far below the flush time allowed, even on a loaded machine.
    EXPECT_LT(waited, std::chrono::seconds(20));
    EXPECT_EQ(publisher.State(), TBrokerState::Stopped);
    EXPECT_EQ(publisher.Losses().Status, 1);
    EXPECT_EQ(publisher.Losses().Vehicles, 1);
    EXPECT_EQ(publisher.Losses().Alarms, 1);
}

} // namespace
