// Publishing from the window: the menu item sets the broker, publishing follows the port, and
// the state shows in the status bar.

#include "BrokerSupport.h"
#include "WindowSupport.h"

#include "app/StatusPanels.h"

#include <QApplication>
#include <QSettings>
#include <sstream>

namespace {

class WindowPublishTest : public TWindowTest {};

size_t RecordCount(const std::vector<TReceived>& Messages, const std::string& Topic) {
    size_t n = 0;
    for (const std::string& batch : PayloadsOn(Messages, Topic))
        n += static_cast<size_t>(std::count(batch.begin(), batch.end(), '\n'));
    return n;
}

TEST_F(WindowPublishTest, TheMenuSetsTheBrokerAndPublishingFollowsThePort) {
    TTestBroker broker;
    TTestSubscriber subscriber(broker.Port(), "site1/#");
    TPty device;
    auto w = Connected(device.SlavePath());
    ASSERT_TRUE(w->ComPort);
    EXPECT_EQ(w->statMain->Text(10), "");

    // A password in the URL is refused and nothing changes.
    Prompts.InputAnswers.push_back("mqtt://ops:secret@127.0.0.1/site1/s6");
    w->mniPublishClick();
    ASSERT_FALSE(Prompts.Messages.isEmpty());
    EXPECT_TRUE(Prompts.Messages.last().contains("holds a password")) << Prompts.Messages.last().toStdString();
    EXPECT_TRUE(w->Publishing.Url.isEmpty());

    Prompts.InputAnswers.push_back(QString::fromStdString(broker.Url("site1/s6")));
    w->mniPublishClick();
    ASSERT_TRUE(WaitUntil([&] {
        w->tmrComportTimer();
        return w->statMain->Text(10) == "MQTT 已连接";
    })) << w->statMain->Text(10).toStdString();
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

    // Closing the port ends publishing with the final status.
    w->btnComConnectClick();
    EXPECT_FALSE(w->ComPort);
    EXPECT_EQ(w->statMain->Text(10), "");
    ASSERT_TRUE(subscriber.WaitFor([](const auto& m) {
        const auto payloads = PayloadsOn(m, "site1/s6/status");
        return !payloads.empty() && JsonField(payloads.back(), "state") == "closed";
    }));
    w.reset();
    EXPECT_EQ(QSettings(Q(Ini()), QSettings::IniFormat).value("Main/PublishUrl").toString().toStdString(),
              broker.Url("site1/s6"));
}

TEST_F(WindowPublishTest, ThePanelNamesTheStateAndEveryKindOfLoss) {
    EXPECT_EQ(TWindowPublishing::PanelText(false, TBrokerState::Connected, {}), "");
    EXPECT_EQ(TWindowPublishing::PanelText(true, TBrokerState::Away, {}), "MQTT 断开，重连中");
    TPublishLosses lost;
    lost.Records = 120;
    lost.Status = 2;
    EXPECT_EQ(TWindowPublishing::PanelText(true, TBrokerState::Connected, lost), "MQTT 已连接，未发出：记录 120 条、状态 2 条");
}

} // namespace
