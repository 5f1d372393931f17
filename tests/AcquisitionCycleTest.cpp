// The acquisition tick fed with blocks: reads, branches, counts, the buffer halving, redraws,
// label smoothing and rates.

#include "TestSupport.h"

#include "app/AcquisitionCycle.h"

#include <deque>
#include <gtest/gtest.h>

namespace {

// Bytes waiting in the port's ring; every read takes up to MaxCount of them.
class TFakePort : public TCyclePort {
public:
    int FetchBytes(uint8_t* Dest, int MaxCount) override {
        const int n = std::min<int>(MaxCount, static_cast<int>(Waiting.size()));
        std::copy(Waiting.begin(), Waiting.begin() + n, Dest);
        Waiting.erase(Waiting.begin(), Waiting.begin() + n);
        Reads.push_back(n);
        Total += n;
        return n;
    }
    int64_t GetRxTotal() const override { return Total; }
    void Queue(const TBytes& Bytes) { Waiting.insert(Waiting.end(), Bytes.begin(), Bytes.end()); }

    std::deque<uint8_t> Waiting;
    std::vector<int> Reads;
    int64_t Total = 0;
};

class TFakeOutputs : public TCycleOutputs {
public:
    bool Recording() const override { return Record; }
    void LogBytes(const uint8_t* Data, int Count) override {
        Logged.insert(Logged.end(), Data, Data + Count);
    }
    bool SetPageShown() const override { return SetPage; }
    bool GraphPageShown() const override { return !SetPage; }
    void ReplyBytes(const uint8_t* Data, int Count) override {
        Replies.insert(Replies.end(), Data, Data + Count);
    }
    void Plot(const TLaserNode*, int FirstIndex, int Count) override { Plots.push_back({FirstIndex, Count}); }
    void SetStatusText(int Panel, const QString& Text) override { Status[Panel] = Text; }
    void SetMessageText(const QString& Text) override { Message = Text; }
    uint32_t TickCount() override { return Now; }

    bool Record = true;
    bool SetPage = false;
    TBytes Logged, Replies;
    std::vector<std::pair<int, int>> Plots;
    std::map<int, QString> Status;
    QString Message;
    uint32_t Now = 0;
};

class AcquisitionCycleTest : public testing::Test {
protected:
    AcquisitionCycleTest() {
        Cycle.DisplayOn = true;
        Cycle.View.VisibleNodes = 1050;
    }
    TLaserDecode Decoder{3};
    TFakeOutputs Out;
    TAcquisitionCycle Cycle{Decoder, Out};
    TFakePort Port;
};

TEST_F(AcquisitionCycleTest, NoPortChangesNothing) {
    Cycle.Tick(nullptr);
    EXPECT_TRUE(Out.Status.empty());
    EXPECT_TRUE(Out.Plots.empty());
}

TEST_F(AcquisitionCycleTest, ReadsFullBlocksUntilAShortRead) {
    Port.Queue(Concat({FrameRun(8333, 1000), TBytes{0x10}})); // 25,000 bytes
    Cycle.Tick(&Port);
    EXPECT_EQ(Port.Reads, (std::vector<int>{10000, 10000, 5000}));
    EXPECT_EQ(Out.Logged.size(), 25000u);

    Port.Reads.clear();
    Port.Queue(TBytes(20000, 0x10));
    Cycle.Tick(&Port);
    EXPECT_EQ(Port.Reads, (std::vector<int>{10000, 10000, 0}));
}

TEST_F(AcquisitionCycleTest, SetPageSendsBytesToTheReplyDisplay) {
    Out.SetPage = true;
    Port.Queue(FrameRun(10, 1000));
    Cycle.Tick(&Port);
    EXPECT_EQ(Out.Replies, FrameRun(10, 1000));
    EXPECT_EQ(Out.Logged, FrameRun(10, 1000));
    EXPECT_EQ(Cycle.NodeCount, 0);
    EXPECT_TRUE(Out.Message.isEmpty());
}

TEST_F(AcquisitionCycleTest, PausedDisplayLogsAndCountsOnly) {
    Cycle.DisplayOn = false;
    Port.Queue(FrameRun(10, 1000));
    Cycle.Tick(&Port);
    EXPECT_EQ(Out.Logged.size(), 30u);
    EXPECT_EQ(Cycle.NodeCount, 0);
    EXPECT_TRUE(Out.Replies.empty());
}

TEST_F(AcquisitionCycleTest, TickDuringALoadLeavesTheBufferAlone) {
    Cycle.LoadInProgress = true;
    Port.Queue(FrameRun(10, 1000));
    Cycle.Tick(&Port);
    EXPECT_EQ(Out.Logged.size(), 30u);
    EXPECT_EQ(Cycle.NodeCount, 0);
    EXPECT_TRUE(Out.Plots.empty());
}

TEST_F(AcquisitionCycleTest, FrameSplitOverTwoReadsIsDecodedOnce) {
    const TBytes split = Frame3(500, 2);
    Port.Queue(Concat({FrameRun(3333, 1000), TBytes{split[0]}})); // the first read ends after the frame's first byte
    Port.Queue(Concat({TBytes{split[1], split[2]}, FrameRun(2, 1000)}));
    Cycle.Tick(&Port);
    EXPECT_EQ(Port.Reads.front(), TAcquisitionCycle::kReadSize);
    ASSERT_EQ(Cycle.NodeCount, 3333 + 1 + 2);
    for (int i = 0; i < Cycle.NodeCount; ++i)
        EXPECT_EQ(Cycle.Nodes.Nodes()[i].Distance, i == 3333 ? 500 : 1000) << i;
    EXPECT_EQ(Cycle.Nodes.Nodes()[3333].LaserNo, 2);
}

TEST_F(AcquisitionCycleTest, UndecodedBlocksBreakTheStream) {
    const TBytes split = Frame3(500);
    Port.Queue(Concat({FrameRun(3333, 1000), TBytes{split[0]}}));
    Cycle.Tick(&Port);
    Cycle.DisplayOn = false; // paused: the rest of the frame arrives while nothing is decoded
    Port.Queue(TBytes{split[1]});
    Cycle.Tick(&Port);
    Cycle.DisplayOn = true;
    Port.Queue(Concat({TBytes{split[2]}, FrameRun(2, 1000)}));
    Cycle.Tick(&Port);
    EXPECT_EQ(Cycle.NodeCount, 3333 + 2);
}

TEST_F(AcquisitionCycleTest, NearlyFullBufferMakesRoomBeforeTheBlock) {
    for (int i = 0; i < 1000000; ++i)
        Cycle.Nodes.Nodes()[i].Distance = i;
    Cycle.NodeCount = 1000000 - 10; // room for ten records, the block brings 3,333
    Port.Queue(FrameRun(3333, 77));
    Cycle.Tick(&Port);
    EXPECT_EQ(Cycle.NodeCount, 500000 + 3333);
    EXPECT_EQ(Cycle.Nodes.Nodes()[0].Distance, 1000000 - 10 - 500000);
    EXPECT_EQ(Cycle.Nodes.Nodes()[499999].Distance, 999989);
    EXPECT_EQ(Cycle.Nodes.Nodes()[500000 + 3332].Distance, 77);
}

TEST_F(AcquisitionCycleTest, FullBufferDropsItsOlderHalf) {
    ASSERT_EQ(Cycle.Nodes.Capacity(), 1000000);
    for (int i = 0; i < 1000000; ++i)
        Cycle.Nodes.Nodes()[i].Distance = i;
    Cycle.NodeCount = 1000000;
    Port.Queue(FrameRun(2, 77));
    Cycle.Tick(&Port);
    EXPECT_EQ(Cycle.NodeCount, 500002);
    EXPECT_EQ(Cycle.Nodes.Nodes()[0].Distance, 500000);
    EXPECT_EQ(Cycle.Nodes.Nodes()[499999].Distance, 999999);
    EXPECT_EQ(Cycle.Nodes.Nodes()[500000].Distance, 77);
}

// Records keep their numbers when the buffer drops its older half, and the view's reference
// point and selection stay on the records they were set on.
TEST_F(AcquisitionCycleTest, RecordNumbersAndViewMarksSurviveADrop) {
    for (int i = 0; i < 1000000; ++i)
        Cycle.Nodes.Nodes()[i].Distance = i;
    Cycle.NodeCount = 1000000;
    Cycle.View.ReferenceIndex = 992315;
    Cycle.View.SelectFirst = 600000;
    Cycle.View.SelectLast = 600100;
    Port.Queue(FrameRun(2, 77));
    Cycle.Tick(&Port);
    EXPECT_EQ(Cycle.Nodes.Dropped(), 500000);
    EXPECT_EQ(Cycle.Nodes.NumberOf(492315), 992315);
    EXPECT_EQ(Cycle.View.ReferenceIndex, 492315);
    EXPECT_EQ(Cycle.Nodes.Nodes()[Cycle.View.ReferenceIndex].Distance, 992315);
    EXPECT_EQ(Cycle.View.SelectFirst, 100000);
    EXPECT_EQ(Cycle.View.SelectLast, 100100);
    // A second drop adds to the first.
    Cycle.NodeCount = 1000000;
    Port.Queue(FrameRun(2, 77));
    Cycle.Tick(&Port);
    EXPECT_EQ(Cycle.Nodes.NumberOf(0), 1000000);
    EXPECT_EQ(Cycle.View.ReferenceIndex, -1); // its record is gone
    Cycle.Nodes.RestartNumbers();
    EXPECT_EQ(Cycle.Nodes.NumberOf(7), 7);
}

TEST_F(AcquisitionCycleTest, RedrawsOncePerTwentyThousandRecordsAndAtTheEnd) {
    for (int i = 0; i < 15; ++i)
        Port.Queue(Concat({FrameRun(3333, 1000), TBytes{0x10}})); // 3,333 records a block
    Cycle.Tick(&Port);
    EXPECT_EQ(Port.Reads.size(), 16u);
    ASSERT_EQ(Out.Plots.size(), 3u); // after the 7th and the 14th block, and after the loop
    EXPECT_EQ(Cycle.NodeCount, 15 * 3333);
    EXPECT_EQ(Out.Plots.back(), std::make_pair(15 * 3333 - 1050, 1050));
    // The newest record's receive time follows the range.
    EXPECT_TRUE(Out.Status[2].startsWith(QString("%1/%2 ").arg(15 * 3333 - 1050).arg(15 * 3333))) << Out.Status[2].toStdString();
}

TEST_F(AcquisitionCycleTest, FewRecordsAreDrawnFromTheStart) {
    Port.Queue(FrameRun(40, 321));
    Cycle.Tick(&Port);
    ASSERT_EQ(Out.Plots.size(), 1u);
    EXPECT_EQ(Out.Plots[0], std::make_pair(0, 40));
    EXPECT_EQ(Out.Message, " 距离： 321cm 速率 :—" + QString(14, ' '));
    EXPECT_EQ(Out.Status[5], "120,—");
    EXPECT_EQ(Out.Status[7], "3");
}

TEST_F(AcquisitionCycleTest, EnergyIsShownForOutputTypeFive) {
    Cycle.OutputType = 5;
    Cycle.SumCount = 0;
    Port.Queue(FrameRun(1, 12345));
    Cycle.Tick(&Port);
    EXPECT_EQ(Out.Message, " 距离：12345cm 能量 7 速率 :—" + QString(14, ' ')); // no rate after one tick
    EXPECT_EQ(Out.Status[7], "5");
}

// The rates are measured over the last seconds: unknown ("—") until a second has been seen,
// true at once after a change of pace, records unknown while paused though bytes still arrive,
// and both unknown again once the port is gone.
TEST_F(AcquisitionCycleTest, RatesOverTheLastSeconds) {
    auto tick = [&](int Records) {
        Port.Queue(FrameRun(Records, 1000));
        Out.Now += 150;
        Cycle.Tick(&Port);
    };
    for (int i = 0; i < 6; ++i)
        tick(1500);
    EXPECT_TRUE(Out.Message.contains("速率 :—")) << Out.Message.toStdString();
    EXPECT_TRUE(Out.Status[5].endsWith(",—")) << Out.Status[5].toStdString();
    for (int i = 0; i < 30; ++i)
        tick(1500);
    EXPECT_TRUE(Out.Message.contains("速率 :10.00K/S")) << Out.Message.toStdString(); // 1,500 in 150 ms
    EXPECT_TRUE(Out.Status[5].endsWith(",30.00k/s ")) << Out.Status[5].toStdString();
    for (int i = 0; i < 25; ++i)
        tick(300); // a fifth of the pace: the last 3 s tell it, not the average since the start
    EXPECT_TRUE(Out.Message.contains("速率 :2.00K/S")) << Out.Message.toStdString();

    Cycle.DisplayOn = false;
    for (int i = 0; i < 10; ++i)
        tick(300);
    EXPECT_FALSE(Cycle.NodeRateKnown); // nothing is decoded while paused
    EXPECT_TRUE(Out.Status[5].endsWith(",6.00k/s ")) << Out.Status[5].toStdString();
    Cycle.DisplayOn = true;
    tick(300);
    EXPECT_TRUE(Out.Message.contains("速率 :—")) << Out.Message.toStdString(); // measured afresh

    Cycle.Tick(nullptr);
    EXPECT_FALSE(Cycle.ByteRateKnown);
    EXPECT_FALSE(Cycle.NodeRateKnown);
    EXPECT_EQ(Cycle.ByteRate, 0.0f);
}

TEST_F(AcquisitionCycleTest, ReceiveCountStartsFromTheBase) {
    Port.Total = 5000;
    Cycle.RecvBase = 4000;
    Port.Queue(FrameRun(1, 1000));
    Cycle.Tick(&Port);
    EXPECT_EQ(Out.Status[5], "1003,—");
}

TEST_F(AcquisitionCycleTest, LabelSmoothing) {
    struct TCase {
        int SumCount;
        std::vector<int> Distances;
        std::vector<int> Shown;
    };
    const TCase cases[] = {
        {2, {100, 0, 200}, {0, 0, 150}},
        {2, {0, 0, 0}, {0, 0, 0}},
        {2, {90, 90, 90, 30, 60, 0}, {0, 0, 90, 90, 90, 45}},
        {1, {100, 0, 200}, {100, 0, 200}},
        {0, {5, 0}, {5, 0}},
    };
    for (const TCase& c : cases) {
        TAcquisitionCycle cycle(Decoder, Out);
        cycle.SumCount = c.SumCount;
        std::vector<int> shown;
        for (int d : c.Distances)
            shown.push_back(cycle.UpdateShownDistance(d, 7));
        EXPECT_EQ(shown, c.Shown) << c.SumCount;
    }
}

} // namespace

namespace {

TEST_F(AcquisitionCycleTest, VehicleRecordsStayOutOfTheShownDistance) {
    // A group of three readings of 600 cm with vehicle records between them: the vehicle numbers
    // (2048) never reach the label.
    Cycle.SumCount = 2;
    Port.Queue(Concat({FrameRun(1, 600), Ascii("#CARTF0,2048,1,2,3\r\n"), FrameRun(1, 600),
                       Ascii("#CARTF0,2048,1,2,3\r\n"), FrameRun(1, 600)}));
    Cycle.Tick(&Port);
    ASSERT_EQ(Cycle.NodeCount, 5);
    EXPECT_EQ(Cycle.ShownDistance, 600u);
    EXPECT_TRUE(Out.Message.startsWith(" 距离： 600cm")) << Out.Message.toStdString();
}

} // namespace

namespace {

// Readings of Lasers lasers in turn, laser l at Distances[l].
TBytes BeamFrames(int Count, std::initializer_list<int> Distances) {
    const std::vector<int> d(Distances);
    TBytes out;
    for (int i = 0; i < Count; ++i) {
        const int laser = i % static_cast<int>(d.size());
        uint8_t frame[3];
        EncodeFrame3(frame, d[static_cast<size_t>(laser)], laser);
        out.insert(out.end(), frame, frame + 3);
    }
    return out;
}

TEST_F(AcquisitionCycleTest, TheLabelShowsEachLasersDistance) {
    // A two-beam unit: one beam on the road, the other on a car roof. Mixed together the label
    // would show a distance neither beam measures.
    struct TCase {
        const char* Name;
        int SumCount;
        TBytes Bytes;
        QString Distances;
    };
    const TCase cases[] = {
        {"two lasers, averaged", 2, BeamFrames(60, {650, 500}), "0:650cm 1:500cm"},
        {"two lasers, as they come", 0, BeamFrames(61, {650, 500}), "0:650cm 1:500cm"},
        {"three lasers", 2, BeamFrames(90, {650, 500, 180}), "0:650cm 1:500cm 2:180cm"},
        {"the second beam sees no echo", 1, BeamFrames(40, {650, 0}), "0:650cm 1:0cm"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAcquisitionCycle cycle{Decoder, Out};
        cycle.DisplayOn = true;
        cycle.View.VisibleNodes = 1050;
        cycle.SumCount = c.SumCount;
        TFakePort port;
        port.Queue(c.Bytes);
        cycle.Tick(&port);
        EXPECT_EQ(Out.Message, " 距离：" + c.Distances + " 速率 :—" + QString(14, ' '));
    }
    // Another unit after the port is gone: a single beam is shown as before.
    Cycle.SumCount = 0;
    Port.Queue(BeamFrames(20, {650, 500}));
    Cycle.Tick(&Port);
    Cycle.Tick(nullptr);
    TFakePort single;
    single.Queue(FrameRun(3, 321));
    Cycle.Tick(&single);
    EXPECT_EQ(Out.Message, " 距离： 321cm 速率 :—" + QString(14, ' '));
}

TEST_F(AcquisitionCycleTest, TwoByteFramesAreOneBeam) {
    // A 2-byte frame carries no laser number: its LaserNo holds distance bits (2 at 600 cm, 1 at
    // 400 cm), which must not split the label.
    Cycle.SumCount = 0;
    Port.Queue(Concat({Frame2(600), Frame2(400), Frame2(600), Frame2(400), Frame2(601), Frame2(601)}));
    Cycle.Tick(&Port);
    ASSERT_GE(Cycle.NodeCount, 5); // the last frame may wait for the bytes that follow
    EXPECT_EQ(Out.Message, " 距离： 601cm 速率 :—" + QString(14, ' '));
}

TEST_F(AcquisitionCycleTest, EachLaserIsAveragedOverItsOwnReadings) {
    // Groups of three readings per laser: laser 0 reads 600, 610, 620 and laser 1 100, 110, 120,
    // interleaved; each label value is the mean of its own beam's group.
    Cycle.SumCount = 2;
    Cycle.OutputType = 5;
    TBytes bytes;
    for (int i = 0; i < 3; ++i)
        for (int laser = 0; laser < 2; ++laser) {
            uint8_t frame[3];
            EncodeFrame3(frame, (laser == 0 ? 600 : 100) + 10 * i, laser);
            bytes.insert(bytes.end(), frame, frame + 3);
        }
    Port.Queue(bytes);
    Cycle.Tick(&Port);
    EXPECT_TRUE(Out.Message.startsWith(" 距离：0:610cm 1:110cm 能量 ")) << Out.Message.toStdString();
}

} // namespace
