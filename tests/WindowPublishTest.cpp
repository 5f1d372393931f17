// Publishing from the window: the menu item sets the broker, publishing follows the port, and
// the state shows in the status bar.

#include "BrokerSupport.h"
#include "WindowSupport.h"

#include "app/StatusPanels.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

class WindowPublishTest : public TWindowTest {};

size_t RecordCount(const std::vector<TReceived>& Messages, const std::string& Topic) {
    size_t n = 0;
    for (const std::string& batch : PayloadsOn(Messages, Topic))
        n += static_cast<size_t>(std::count(batch.begin(), batch.end(), '\n'));
    return n;
}

std::vector<std::string> States(const std::vector<TReceived>& Messages, const std::string& Topic) {
    std::vector<std::string> states;
    for (const std::string& p : PayloadsOn(Messages, Topic))
        states.push_back(JsonField(p, "state"));
    return states;
}

TEST_F(WindowPublishTest, TheMenuSetsTheBrokerAndPublishingFollowsThePort) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "site1/#");
    TPty device;
    auto w = Connected(device.SlavePath());
    ASSERT_TRUE(w->ComPort);

    // A password in the URL is refused and nothing changes.
    Prompts.InputAnswers.push_back("mqtt://ops:secret@127.0.0.1/site1/s6");
    w->mniPublishClick();
    ASSERT_FALSE(Prompts.Messages.isEmpty());
    EXPECT_TRUE(Prompts.Messages.last().contains("holds a password")) << Prompts.Messages.last().toStdString();
    EXPECT_TRUE(w->Publishing.Url.isEmpty());

    Prompts.InputAnswers.push_back(QString::fromStdString(broker.Url("site1/s6")));
    w->mniPublishClick();
    device.Write(FrameRun(300, 500));
    ASSERT_TRUE(WaitUntil(
        [&] {
            w->tmrComportTimer();
            return RecordCount(subscriber.Messages(), "site1/s6/records") >= 300;
        },
        30000))
        << "records from the window";
    const std::string status = PayloadsOn(subscriber.Messages(), "site1/s6/status").front();
    EXPECT_EQ(JsonField(status, "state"), "connected");
    EXPECT_EQ(JsonField(status, "device"), device.SlavePath());

    // The broker goes away: the message line says so for as long as it lasts.
    broker.Kill();
    ASSERT_TRUE(WaitUntil([&] {
        w->tmrComportTimer();
        return w->LabelGraphData->text().startsWith("MQTT 断开，重连中：");
    })) << w->LabelGraphData->text().toStdString();
    for (int i = 0; i < 3; ++i)
        w->tmrComportTimer();
    EXPECT_TRUE(w->LabelGraphData->text().startsWith("MQTT 断开，重连中：")) << w->LabelGraphData->text().toStdString();
    // Back: the newest status goes out again at once.
    const size_t before = PayloadsOn(subscriber.Messages(), "site1/s6/status").size();
    broker.Start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            w->tmrComportTimer();
            return PayloadsOn(subscriber.Messages(), "site1/s6/status").size() > before;
        },
        30000));
    EXPECT_FALSE(w->LabelGraphData->text().startsWith("MQTT 断开")) << w->LabelGraphData->text().toStdString();

    // Closing the port ends publishing with the final status.
    w->btnComConnectClick();
    EXPECT_FALSE(w->ComPort);
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto states = States(m, "site1/s6/status");
        return !states.empty() && states.back() == "closed";
    }));
    w.reset();
    EXPECT_EQ(QSettings(Q(Ini()), QSettings::IniFormat).value("Main/PublishUrl").toString().toStdString(),
              broker.Url("site1/s6"));
}

// The CSV lines of the records that arrived on Topic, by their distance field.
std::map<std::string, std::string> LinesByDistance(const std::vector<std::string>& Lines) {
    std::map<std::string, std::string> byDistance;
    for (const std::string& line : Lines) {
        std::istringstream in(line);
        std::string field;
        for (int i = 0; i < 4; ++i)
            std::getline(in, field, ',');
        byDistance[field] = line;
    }
    return byDistance;
}

std::vector<std::string> PublishedLines(const std::vector<TReceived>& Messages, const std::string& Topic) {
    std::vector<std::string> lines;
    for (const std::string& batch : PayloadsOn(Messages, Topic))
        for (std::string& line : TextLines(batch))
            lines.push_back(std::move(line));
    return lines;
}

// A record from the window's feed and the same record read back from the window's recording carry
// the same time, also for a recording begun and ended while publishing goes on.
TEST_F(WindowPublishTest, RecordsPublishedWhileRecordingHaveTheTimesOfTheRecording) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "site2/#");
    TPty device;
    auto w = Connected(device.SlavePath());
    ASSERT_TRUE(w->ComPort);
    Prompts.InputAnswers.push_back(QString::fromStdString(broker.Url("site2/s1")));
    w->mniPublishClick();
    const auto published = [&] { return PublishedLines(subscriber.Messages(), "site2/s1/records").size(); };
    device.Write(FrameRun(500, 100));
    ASSERT_TRUE(WaitUntil([&] { w->tmrComportTimer(); return published() >= 500; }, 30000)) << published();

    Prompts.FileAnswers.push_back(Q(Dir / "rec"));
    w->btnOpenSaveLogFileClick();
    ASSERT_TRUE(w->LogWriter);
    // Bursts with pauses between them, each record with a distance of its own (1000 to 8999).
    const int pausesMs[] = {30, 250, 80, 600, 10, 400, 120, 50};
    for (int burst = 0; burst < 8; ++burst) {
        device.Write(FrameRun(1000, 1000 + 1000 * burst, 1000));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pausesMs[burst]);
        while (std::chrono::steady_clock::now() < until) {
            w->tmrComportTimer();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { w->tmrComportTimer(); return w->Cycle.NodeCount >= 8500; }, 30000));
    w->btnOpenSaveLogFileClick();
    ASSERT_FALSE(w->LogWriter);
    device.Write(FrameRun(500, 200));
    ASSERT_TRUE(WaitUntil([&] { w->tmrComportTimer(); return published() >= 9000 && w->FinishingWriters.empty(); }, 30000))
        << published();

    const TProcessResult decoded = RunQmxtool({"decode", "--format", "csv", (Dir / "rec.Zip").string()});
    ASSERT_EQ(decoded.ExitCode, 0) << decoded.Err;
    std::vector<std::string> recorded = TextLines(decoded.Out);
    ASSERT_FALSE(recorded.empty());
    recorded.erase(recorded.begin());
    ASSERT_EQ(recorded.size(), 8000u);
    const auto feed = LinesByDistance(PublishedLines(subscriber.Messages(), "site2/s1/records"));
    std::set<std::string> times;
    for (const auto& [distance, line] : LinesByDistance(recorded)) {
        const auto fed = feed.find(distance);
        ASSERT_NE(fed, feed.end()) << "not published: " << line;
        ASSERT_EQ(fed->second, line);
        times.insert(line.substr(0, line.find(',')));
    }
    EXPECT_GT(times.size(), 8u) << "the records are spread over the time they came in";
}

// The window's message line names why a TLS connection fails: here a broker whose certificate no
// authority of the system vouches for.
TEST_F(WindowPublishTest, ATlsFailureNamesItsCause) {
    const TTestCertificates certificates;
    TTestBroker broker(certificates.Broker());
    TPty device;
    auto w = Connected(device.SlavePath());
    ASSERT_TRUE(w->ComPort);
    Prompts.InputAnswers.push_back(QString("mqtts://127.0.0.1:%1/site3/s1").arg(broker.TlsPort()));
    w->mniPublishClick();
    device.Write(FrameRun(300, 500));
    const QString expected = "MQTT 断开，重连中：TLS certificate: the broker's certificate is not signed by a trusted "
                             "certificate authority";
    EXPECT_TRUE(WaitUntil([&] {
        w->tmrComportTimer();
        return w->LabelGraphData->text().startsWith(expected);
    }, 30000)) << w->LabelGraphData->text().toStdString();
}

TEST_F(WindowPublishTest, TheMessageLineNamesTheTroubleAndEveryKindOfLoss) {
    EXPECT_EQ(TWindowPublishing::TroubleText(TBrokerState::Connected, "", {}), "");
    EXPECT_EQ(TWindowPublishing::TroubleText(TBrokerState::Away, "Connection refused", {}),
              "MQTT 断开，重连中：Connection refused");
    TPublishLosses lost;
    lost.Records = 120;
    lost.Status = 2;
    EXPECT_EQ(TWindowPublishing::TroubleText(TBrokerState::Connected, "", lost), "MQTT；未发出：记录 120 条、状态 2 条");
    lost.Vehicles = 1;
    EXPECT_EQ(TWindowPublishing::TroubleText(TBrokerState::Refused, "not authorised", lost),
              "MQTT 被拒绝：not authorised；未发出：记录 120 条、车辆 1 条、状态 2 条");
}

} // namespace
