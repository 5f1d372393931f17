// Frame decoder and vehicle text parser over the cases that matter: framing, debris, checks,
// distance limits, node room, split records and the second field's conversions.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Feeds hand-built byte streams and text lines to the frame decoder and the vehicle text parser
// and compares the nodes they write with expected values. Decode and ParseRun own the node buffers
// and hand back only the filled part, which Samples and TRecord reduce to the fields under test.
// Tables of named cases drive the parameterised tests. ReferenceDecode restates the framing rules
// as a slow loop, and random mixed streams must give the same nodes and progress reports from it
// and from the real decoder.
struct TSample {
    int Kind, LaserNo, Distance;
};

// EXPECT_EQ on whole vectors of samples needs this comparison, and the stream operator below lets
// a failure print readable values instead of raw bytes.
bool operator==(const TSample& a, const TSample& b) {
    return a.Kind == b.Kind && a.LaserNo == b.LaserNo && a.Distance == b.Distance;
}
std::ostream& operator<<(std::ostream& os, const TSample& s) {
    return os << "{Kind " << s.Kind << ", LaserNo " << s.LaserNo << ", Distance " << s.Distance << "}";
}

// The buffer holds at least one node even when MaxNodes is 0, so the decoder gets a real pointer
// while still being told there is no room. Cutting the vector to the returned count makes its size
// the number of nodes decoded.
std::vector<TLaserNode> Decode(const TBytes& Bytes, int MaxDistance = 30000, int MaxNodes = 64) {
    std::vector<TLaserNode> nodes(static_cast<size_t>(std::max(MaxNodes, 1)), TLaserNode{});
    TLaserDecode decoder(3);
    const int n = decoder.DecodeBuffer(nodes.data(), MaxNodes, Bytes.data(), static_cast<int>(Bytes.size()),
                                       MaxDistance);
    nodes.resize(static_cast<size_t>(n));
    return nodes;
}

// Drops the parameter fields and the vehicle type, so frame tests state only what a frame carries;
// tests on vehicle records read the nodes directly.
std::vector<TSample> Samples(const std::vector<TLaserNode>& Nodes) {
    std::vector<TSample> out;
    for (const TLaserNode& n : Nodes)
        out.push_back({n.Kind, n.LaserNo, n.Distance});
    return out;
}

// The bytes 70 07 E8: the low seven bits give 7 * 128 + 104 = 1000, and the laser bits of 70 are
// 0. The check in 70 is 7, matching the three set bits of 07 plus the four of E8.
const TSample k1000{7, 0, 1000};

struct TDecodeCase {
    // Becomes part of the generated test name, so it must be unique within its suite and hold only
    // letters, digits and underscores.
    const char* Name;
    TBytes Bytes;
    int MaxDistance;
    int MaxNodes;
    std::vector<TSample> Expected;
};

class DecodeBufferTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeBufferTest, YieldsExpectedSamples) {
    const TDecodeCase& c = GetParam();
    EXPECT_EQ(Samples(Decode(c.Bytes, c.MaxDistance, c.MaxNodes)), c.Expected);
}

// A byte with its top bit set ends a frame, and the bytes before it decide how it is read. One
// byte before it means a 2-byte frame; two to four mean a 3-byte frame with up to two bytes of
// debris in front. Decoding stops with fewer than three bytes left, so 67 E8 alone yields nothing,
// yet 67 E8 00 yields 1000. That sample's laser number 3 is simply bits 8 to 10 of the distance.
INSTANTIATE_TEST_SUITE_P(
    Framing, DecodeBufferTest,
    testing::Values(TDecodeCase{"Empty", {}, 30000, 64, {}}, TDecodeCase{"OneByte", Hex("70"), 30000, 64, {}},
                    TDecodeCase{"TwoBytes", Hex("07 E8"), 30000, 64, {}},
                    TDecodeCase{"Lone2ByteFrameNeedsThreeBytes", Hex("67 E8"), 30000, 64, {}},
                    TDecodeCase{"Frame3", Hex("70 07 E8"), 30000, 64, {k1000}},
                    TDecodeCase{"Frame3Laser2AtLimit", Hex("75 6A B0"), 30000, 64, {{7, 2, 30000}}},
                    TDecodeCase{"Frame2WithOneMoreByte", Hex("67 E8 00"), 30000, 64, {{7, 3, 1000}}},
                    TDecodeCase{
                        "LastFrame2OfBufferNotDecoded", Hex("67 E8 67 E8"), 30000, 64, {{7, 3, 1000}}},
                    TDecodeCase{"OneByteOfDebris", Hex("12 70 07 E8"), 30000, 64, {k1000}},
                    TDecodeCase{"TwoBytesOfDebris", Hex("12 34 70 07 E8"), 30000, 64, {k1000}},
                    TDecodeCase{"StrayEndBytesSkipped", Hex("FF 80 70 07 E8"), 30000, 64, {k1000}},
                    TDecodeCase{"FrameTailAtStartFailsItsCheck", Hex("07 E8 70 07 E8"), 30000, 64, {k1000}},
                    TDecodeCase{"ThreeByteTailWithoutEnd", Hex("70 07 E8 70 07 68"), 30000, 64, {k1000}},
                    TDecodeCase{"FourByteTailWithoutEnd", Hex("70 07 E8 12 70 07 68"), 30000, 64, {k1000}},
                    TDecodeCase{"ZeroIsAValidSample", Frame3(0), 30000, 64, {{7, 0, 0}}},
                    TDecodeCase{"LargestDistance", Frame3(32767, 1), 32767, 64, {{7, 1, 32767}}}),
    [](const auto& info) { return info.param.Name; });

// A distance equal to the limit passes and one above it is dropped. With a negative limit the two
// frame kinds differ: 2-byte frames compare signed and are all dropped, while 3-byte frames
// compare unsigned, where -5 becomes 4294967291 and lets each distance through.
INSTANTIATE_TEST_SUITE_P(
    Limits, DecodeBufferTest,
    testing::Values(TDecodeCase{"Frame3BeyondLimit", Hex("70 07 E8"), 999, 64, {}},
                    TDecodeCase{"Frame3OneBeyondLimit", Hex("75 6A B0"), 29999, 64, {}},
                    TDecodeCase{"Frame2BeyondLimit", Hex("67 E8 00"), 999, 64, {}},
                    TDecodeCase{"NegativeLimitDropsFrame2", Hex("67 E8 67 E8 00"), -1, 64, {}},
                    TDecodeCase{
                        "NegativeLimitKeepsFrame3", Hex("70 07 E8 75 6A B0"), -5, 64, {k1000, {7, 2, 30000}}},
                    TDecodeCase{"RoomForOne", Hex("70 07 E8 70 07 E8"), 30000, 1, {k1000}},
                    TDecodeCase{"NoRoom", Hex("70 07 E8"), 30000, 0, {}}),
    [](const auto& info) { return info.param.Name; });

TEST(DecodeBuffer, OnlyTheGivenRoomIsWritten) {
    std::vector<TLaserNode> nodes(3, TLaserNode{});
    // A marker in the slot just past the room given: it changes if the decoder writes a second
    // node despite being allowed one.
    nodes[1].Distance = -77;
    TLaserDecode decoder(3);
    const TBytes twoFrames = Hex("70 07 E8 70 07 E8");
    EXPECT_EQ(decoder.DecodeBuffer(nodes.data(), 1, twoFrames.data(), 6, 30000), 1);
    EXPECT_EQ(nodes[1].Distance, -77);
}

// Steps of 7 from 0 reach 32767 exactly, as 4681 * 7 = 32767, which gives 4682 frames. The limit
// and the room are raised so that neither cuts the stream, and node i must therefore hold distance
// 7 * i.
TEST(DecodeBuffer, EveryDistanceAndLaserRoundTrips) {
    TBytes stream;
    for (int d = 0; d <= 32767; d += 7) {
        const TBytes f = Frame3(d, d % 3);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const auto nodes = Decode(stream, 32767, 10000);
    ASSERT_EQ(nodes.size(), 32767u / 7 + 1);
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i].Distance, static_cast<int>(i) * 7);
        EXPECT_EQ(nodes[i].LaserNo, static_cast<int>(i * 7 % 3));
        EXPECT_EQ(nodes[i].Kind, 7);
    }
}

// Flipping one data bit changes the count of set bits by one, so it no longer matches the stored
// three-bit check; flipping a check bit breaks the match from the other side. Bit 7 is left out
// because it marks the frame's end rather than data. The limit of 32767 ensures that an empty
// result comes from the check and not from the distance.
TEST(DecodeBuffer, SingleBitErrorsInCheckedBitsAreCaught) {
    std::mt19937 random(42);
    for (int round = 0; round < 200; ++round) {
        const TBytes frame = Frame3(static_cast<int>(random() % 32768), static_cast<int>(random() % 3));
        for (int bit = 0; bit < 7; ++bit) {
            EXPECT_TRUE(Decode(FlipBit(frame, 1, bit), 32767).empty()) << "B" << bit;
            EXPECT_TRUE(Decode(FlipBit(frame, 2, bit), 32767).empty()) << "C" << bit;
        }
        for (int bit = 4; bit <= 6; ++bit)
            EXPECT_TRUE(Decode(FlipBit(frame, 0, bit), 32767).empty()) << "A" << bit;
    }
}

// The check covers the second and third bytes only. The low four bits of the first byte can change
// unnoticed: bit 0 adds 16384 to the distance, and bits 1 to 3 add 1, 2 or 4 to the laser number.
TEST(DecodeBuffer, UncheckedBitsChangeLaserOrDistance) {
    const TBytes frame = Hex("70 07 E8");
    EXPECT_EQ(Samples(Decode(FlipBit(frame, 0, 0), 32767)), (std::vector<TSample>{{7, 0, 1000 + 16384}}));
    EXPECT_EQ(Samples(Decode(FlipBit(frame, 0, 1))), (std::vector<TSample>{{7, 1, 1000}}));
    EXPECT_EQ(Samples(Decode(FlipBit(frame, 0, 2))), (std::vector<TSample>{{7, 2, 1000}}));
    EXPECT_EQ(Samples(Decode(FlipBit(frame, 0, 3))), (std::vector<TSample>{{7, 4, 1000}}));
}

TEST(DecodeBuffer, FrameTailDecodesAsFrame2WhenItsCheckMatches) {
    // 2-byte frame for 1000 (67 E8) seen as the tail of a 3-byte frame whose first byte was lost
    const auto nodes = Samples(Decode(Concat({Hex("67 E8"), Frame3(500)})));
    EXPECT_EQ(nodes, (std::vector<TSample>{{7, 3, 1000}, {7, 0, 500}}));
}

// The run before the end byte holds the text plus the first two bytes of the frame. The decoder
// must leave those two out of the text and read them again with E8 as a 3-byte frame.
TEST(DecodeBuffer, VehicleRecordFollowedByFrameAtEnd) {
    const auto nodes = Decode(Concat({Ascii("#CARTF0,100,200,300,400\r\n"), Hex("70 07 E8")}));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].Kind, 0xF0);
    EXPECT_EQ(nodes[0].Distance, 100);
    EXPECT_EQ(Samples({nodes[1]}), std::vector<TSample>{k1000});
}

// With no end byte after the text there is no frame to hold back two bytes for, so the whole rest
// of the buffer goes to the parser.
TEST(DecodeBuffer, TextWithoutEndByteIsParsedToTheEnd) {
    const auto nodes = Decode(Concat({Hex("70 07 E8"), Ascii("#CARTE1,5,6,7,8\r\n")}));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].Kind, 0xE1);
    EXPECT_EQ(nodes[1].Param4, 8);
}

class TCountingListener : public TProgressListener {
public:
    void ShowProgress(const char* Text, int Position, int Max) override {
        Texts.push_back(Text);
        Positions.push_back(Position);
        Maxima.push_back(Max);
    }
    // Holds copies of the reported texts, so the comparison does not depend on how long the
    // decoder's pointer stays valid.
    std::vector<std::string> Texts;
    std::vector<int> Positions, Maxima;
};

// A step is 2^18 bytes consumed. For 32 MiB the maximum is 128, but the last report is 127,
// because position 128 would need the whole buffer consumed before another frame starts. 300 KiB
// passes one boundary, and 200 KiB none.
TEST(DecodeBuffer, ReportsProgressOncePerQuarterMebibyte) {
    struct TCase {
        int Bytes, Reports, Max;
    };
    for (const TCase c : {TCase{32 << 20, 127, 128}, TCase{300 << 10, 1, 1}, TCase{200 << 10, 0, 0}}) {
        TBytes stream;
        stream.reserve(static_cast<size_t>(c.Bytes));
        while (stream.size() + 3 <= static_cast<size_t>(c.Bytes)) {
            const TBytes f = Frame3(static_cast<int>(stream.size() % 5000));
            stream.insert(stream.end(), f.begin(), f.end());
        }
        // Fills the one or two bytes left when the size is not a multiple of three. They carry no
        // end bit and are too few for another round, so they add neither node nor report.
        stream.resize(static_cast<size_t>(c.Bytes), 0x10);
        // Room for one node per three bytes plus one, so a full buffer cannot end the decoding
        // before the later reports.
        std::vector<TLaserNode> nodes(stream.size() / 3 + 1);
        TLaserDecode decoder(3);
        TCountingListener listener;
        decoder.SetProgressListener(&listener);
        decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), stream.data(), c.Bytes, 30000);
        ASSERT_EQ(listener.Positions.size(), static_cast<size_t>(c.Reports)) << c.Bytes;
        for (int i = 0; i < c.Reports; ++i) {
            EXPECT_EQ(listener.Positions[i], i + 1);
            EXPECT_EQ(listener.Maxima[i], c.Max);
            EXPECT_EQ(listener.Texts[i], "解析数据文件...");
        }
    }
}

// The frame rules written out plainly, one round at a time, to hold the decoder's fast path against.
int ReferenceDecode(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length, int MaxDistance,
                    std::vector<int>& Reports) {
    // p + remaining equals Length throughout: each path that moves p forward lowers remaining by
    // the same amount, and the progress step relies on it.
    int p = 0, remaining = Length, count = 0, lastStep = 0;
    auto frame2 = [&](const uint8_t* f) {
        // Five bits from the first byte and seven from the second, so 67 E8 gives 7 * 128 + 104 =
        // 1000 and the largest distance is 4095.
        const int d = ((f[0] & 0x1F) << 7) | (f[1] & 0x7F);
        // The end byte is counted with its top bit, while the first byte counts only its five data
        // bits. For 67 E8 that is 3 + 4 = 7, whose low two bits, 3, equal the check in bits 5 and
        // 6 of 67.
        if (((cbit[f[0] & 0x1F] + cbit[f[1]]) & 3) != ((f[0] >> 5) & 3) || d > MaxDistance) return;
        Nodes[count++] = TLaserNode{0, static_cast<uint8_t>((f[0] >> 1) & 7), 7, d, 0, 0, 0};
    };
    auto frame3 = [&](const uint8_t* f) {
        const int d = ((f[0] & 1) << 14) | ((f[1] & 0x7F) << 7) | (f[2] & 0x7F);
        // The check is the bit count of the last two bytes modulo 8. The casts matter for negative
        // limits only: signed comparison here would drop every frame instead of keeping them.
        if (((cbit[f[1]] + cbit[f[2]]) & 7) != ((f[0] >> 4) & 7) ||
            static_cast<unsigned>(d) > static_cast<unsigned>(MaxDistance))
            return;
        Nodes[count++] = TLaserNode{0, static_cast<uint8_t>((f[0] >> 1) & 7), 7, d, 0, 0, 0};
    };
    while (remaining >= 3 && count < MaxNodes) {
        // An end byte with nothing before it belongs to no frame and is skipped alone, before any
        // progress is reported for this position.
        if (Data[p] & 0x80) {
            ++p, --remaining;
            continue;
        }
        const int step = (Length - remaining) >> 18;
        // Compares for difference rather than counting, so a long text run that crosses several
        // boundaries at once gives one report with the latest step.
        if (step != lastStep) Reports.push_back(lastStep = step);
        int e = 0;
        while (e < remaining && !(Data[p + e] & 0x80))
            ++e;
        if (e == remaining) return count + ParseTextRun(Nodes + count, MaxNodes - count, Data + p, remaining);
        // The run is consumed with its end byte whether or not the frame passes its check, so a
        // damaged frame is not searched again for a shorter one.
        int advance = e + 1;
        if (e == 1)
            frame2(Data + p);
        else if (e <= 4)
            frame3(Data + p + e - 2);
        else {
            // Five or more bytes before the end byte are taken as text, except the last two, which
            // stay for the next round as the start of a possible 3-byte frame. That round then
            // finds e equal to 2.
            count += ParseTextRun(Nodes + count, MaxNodes - count, Data + p, e - 2);
            advance = e - 2;
        }
        p += advance, remaining -= advance;
    }
    return count;
}

class TStepRecorder : public TProgressListener {
public:
    void ShowProgress(const char*, int Position, int) override { Positions.push_back(Position); }
    std::vector<int> Positions;
};

void Append(TBytes& Stream, const TBytes& More) {
    Stream.insert(Stream.end(), More.begin(), More.end());
}

// The seed is fixed so a failing round can be run again. Rounds vary in length, node room and
// distance limit, and both decoders get the same input and equally initialised buffers.
TEST(DecodeBuffer, AgreesWithThePlainRulesOnMixedStreams) {
    std::mt19937 random(2024);
    for (int round = 0; round < 12; ++round) {
        TBytes stream;
        // The first four rounds are short; the later ones span at least two progress steps' worth
        // of bytes, so that reports can be compared as well.
        const size_t size = round < 4 ? 2000 + random() % 2000 : (1u << 18) * 2 + random() % 300000;
        while (stream.size() < size) {
            const unsigned pick = random() % 100;
            // Out of 100 picks, 80 are good 3-byte frames, 5 have one checked bit flipped, 3 are
            // 2-byte frames, 4 are a random byte, 2 are vehicle text and 6 are stray end bytes.
            // Neighbouring pieces can merge into one run, which is where the framing rules get
            // tested hardest.
            if (pick < 80)
                Append(stream, Frame3(static_cast<int>(random() % 32768), random() % 3));
            else if (pick < 85)
                Append(stream,
                       FlipBit(Frame3(static_cast<int>(random() % 32768)), 1 + random() % 2, random() % 7));
            else if (pick < 88)
                Append(stream, Frame2(static_cast<int>(random() % 4096)));
            else if (pick < 92)
                stream.push_back(static_cast<uint8_t>(random() % 256));
            else if (pick < 94)
                Append(stream, Ascii("#CARTF" + std::to_string(random() % 10) + ",1,2,3,4\r\n"));
            else
                stream.push_back(0x80 | (random() % 128));
        }
        // Every third round gets a seventh of the stream size, which 3-byte frames can overfill:
        // 2100 bytes could hold 700 of them against room for 300. The other rounds have more room
        // than the stream can use.
        const int maxNodes = round % 3 == 0 ? static_cast<int>(size / 7) : static_cast<int>(size);
        const int maxDistance = round % 4 == 1 ? 20000 : round % 4 == 2 ? -3 : 30000;
        // One slot more than the decoders are told about, so the node after the last can be
        // compared even when the room is full.
        std::vector<TLaserNode> expected(static_cast<size_t>(maxNodes) + 1, TLaserNode{}), actual = expected;
        std::vector<int> expectedReports;
        const int n = ReferenceDecode(expected.data(), maxNodes, stream.data(),
                                      static_cast<int>(stream.size()), maxDistance, expectedReports);
        TLaserDecode decoder(3);
        TStepRecorder recorder;
        decoder.SetProgressListener(&recorder);
        ASSERT_EQ(decoder.DecodeBuffer(actual.data(), maxNodes, stream.data(),
                                       static_cast<int>(stream.size()), maxDistance),
                  n)
            << "round " << round;
        EXPECT_EQ(recorder.Positions, expectedReports) << "round " << round;
        // Runs up to and including n: the slot after the last node must still be as it was
        // initialised. Comparing whole nodes also covers the fields a frame sets to zero.
        for (int i = 0; i <= n && i < static_cast<int>(expected.size()); ++i) {
            ASSERT_EQ(std::memcmp(&expected[i], &actual[i], sizeof(TLaserNode)), 0)
                << "round " << round << " node " << i;
        }
    }
}

// ReferenceDecode reads the same table as the code it is compared with, so a wrong entry could
// pass unnoticed there; this test holds the table against an independent count.
TEST(Cbit, HoldsTheBitCountOfEveryByte) {
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(cbit[i], __builtin_popcount(i)) << i;
}

// Vehicle text records

struct TRecord {
    int Kind, Distance, Param2, Param3, Param4;
};
bool operator==(const TRecord& a, const TRecord& b) {
    return a.Kind == b.Kind && a.Distance == b.Distance && a.Param2 == b.Param2 && a.Param3 == b.Param3 &&
           a.Param4 == b.Param4;
}
std::ostream& operator<<(std::ostream& os, const TRecord& r) {
    return os << "{Kind " << r.Kind << ", " << r.Distance << ", " << r.Param2 << ", " << r.Param3 << ", "
              << r.Param4 << "}";
}

// The buffer is fixed at 16 nodes, so MaxNodes must not exceed that.
std::vector<TRecord> ParseRun(const std::string& Text, int MaxNodes = 16) {
    std::vector<TLaserNode> nodes(16, TLaserNode{});
    const int n = ParseTextRun(nodes.data(), MaxNodes, reinterpret_cast<const uint8_t*>(Text.data()),
                               static_cast<int>(Text.size()));
    std::vector<TRecord> out;
    for (int i = 0; i < n; ++i)
        out.push_back({nodes[i].Kind, nodes[i].Distance, nodes[i].Param2, nodes[i].Param3, nodes[i].Param4});
    return out;
}

struct TTextCase {
    const char* Name;
    std::string Text;
    std::vector<TRecord> Expected;
};

class ParseTextRunTest : public testing::TestWithParam<TTextCase> {};

TEST_P(ParseTextRunTest, YieldsExpectedRecords) {
    EXPECT_EQ(ParseRun(GetParam().Text), GetParam().Expected);
}

// Points that are easy to break: code F4 swaps the second and fourth fields, so 0x1A2B (6699) ends
// up in Param4. The first number wraps at 32 bits, turning 4294967297 into 1. Missing fields
// become 0 and are never borrowed from the next line or past the next hash. An 11-byte run can
// hold a record cut short, while a 10-byte run yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseTextRunTest,
    testing::Values(
        TTextCase{"Plain", "#CARTF0,100,200,300,400\r\n", {{0xF0, 100, 200, 300, 400}}},
        TTextCase{"F4SwapsSecondAndFourth", "#CARTF4,12,0x1A2B,3,4\r\n", {{0xF4, 12, 4, 3, 6699}}},
        TTextCase{"CodeE0", "#CARTE0,5,0,0,0\r\n", {{0xE0, 5, 0, 0, 0}}},
        TTextCase{"CodeE1", "#CARTE1,5,0,0,0\r\n", {{0xE1, 5, 0, 0, 0}}},
        TTextCase{"CodeEA", "#CARTEA,5,0,0,0\r\n", {{0xEA, 5, 0, 0, 0}}},
        TTextCase{"LowerCaseCode", "#CARTe1,5,0,0,0\r\n", {}}, TTextCase{"CodeG1", "#CARTG1,5,0,0,0\r\n", {}},
        TTextCase{"LowerCaseSecondChar", "#CARTFa,5,0,0,0\r\n", {}},
        TTextCase{"SpaceBeforeCode", "#CART F0,5,0,0,0\r\n", {}},
        TTextCase{"NotCart", "#CARXF0,5,0,0,0\r\n", {}},
        TTextCase{"SpacesInsideNumbers", "#CARTF0,1 2, 3 4 ,5 6,7 8\r\n", {{0xF0, 12, 34, 56, 78}}},
        TTextCase{"FirstNumberWraps", "#CARTF0,4294967297,0,0,0\r\n", {{0xF0, 1, 0, 0, 0}}},
        TTextCase{"TwoRecordsWithoutLineBreak",
                  "#CARTF0,1,2,3,4#CARTF1,5,6,7,8",
                  {{0xF0, 1, 2, 3, 4}, {0xF1, 5, 6, 7, 8}}},
        TTextCase{"CutByEndOfRun", "xx#CARTF0,5", {{0xF0, 5, 0, 0, 0}}},
        TTextCase{"NoByteAfterFirstComma", "xx#CARTF01,", {}},
        TTextCase{"RunOfTenHoldsNothing", "#CARTF0,5\r", {}},
        TTextCase{"LineOfEightIgnored", "#CARTF0\r,5,6,7,8\r\n", {}},
        TTextCase{"MissingFieldsAreNotTakenFromTheNextLine",
                  "#CARTF0,7\r\n#CARTF1,1,2,3,4\r\n",
                  {{0xF0, 7, 0, 0, 0}, {0xF1, 1, 2, 3, 4}}},
        TTextCase{"ShortRecordBeforeAFullOne",
                  "#CARTF0,1\r\n#CARTF1,5,6,7,8",
                  {{0xF0, 1, 0, 0, 0}, {0xF1, 5, 6, 7, 8}}},
        TTextCase{"MissingFieldsEndBeforeTheNextHash",
                  "#CARTF0,1#CARTF1,5,6,7,8\r\n",
                  {{0xF0, 1, 0, 0, 0}, {0xF1, 5, 6, 7, 8}}},
        TTextCase{"CommaOnlyInTheNextLine", "#CARTF0 none\r\n,5,6,7,8\r\n", {}},
        TTextCase{"CommaLessLinesBeforeARecord",
                  "#CARTE0 no fields\r\n#CARTE1 none either\n#CARTF2,9,8,7,6\r\n",
                  {{0xF2, 9, 8, 7, 6}}},
        TTextCase{"NoiseAroundRecord", "abc#x\r\n#CARTF2,9,8,7,6\r\nzz", {{0xF2, 9, 8, 7, 6}}}),
    [](const auto& info) { return info.param.Name; });

struct TSecondFieldCase {
    const char* Name;
    const char* Text;
    int32_t Expected;
};

class SecondFieldTest : public testing::TestWithParam<TSecondFieldCase> {};

// Wraps the text as the second field of an F0 record, because F0 keeps the field order and the
// result lands in Param2.
TEST_P(SecondFieldTest, Converts) {
    const auto records = ParseRun(std::string("#CARTF0,1,") + GetParam().Text + ",3,4\r\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Param2, GetParam().Expected);
}

// An x marks hexadecimal; without it 1A2B gives 0. Decimal above 2147483647 gives 0, but
// hexadecimal may use all 32 bits, so 0xFFFFFFFF reads as -1. Text is cut to ten characters first:
// 0x123456789 loses its 9 and fits, whereas x123456789 is exactly ten, keeps all nine digits and
// overflows to 0.
INSTANTIATE_TEST_SUITE_P(Conversions, SecondFieldTest,
                         testing::Values(TSecondFieldCase{"Decimal", "12345", 12345},
                                         TSecondFieldCase{"DecimalMax", "2147483647", 2147483647},
                                         TSecondFieldCase{"DecimalTooLarge", "2147483648", 0},
                                         TSecondFieldCase{"HexWithoutPrefix", "1A2B", 0},
                                         TSecondFieldCase{"PrefixLowerX", "x1A2B", 6699},
                                         TSecondFieldCase{"PrefixUpperZeroX", "0X1A2B", 6699},
                                         TSecondFieldCase{"PrefixLowerCaseDigits", "0xff", 255},
                                         TSecondFieldCase{"HexNegativeAsInt32", "0xFFFFFFFF", -1},
                                         TSecondFieldCase{"HexCutToTenCharacters", "0x123456789", 0x12345678},
                                         TSecondFieldCase{"HexTooLargeForUint32", "x123456789", 0},
                                         TSecondFieldCase{"PrefixWithoutDigits", "0x", 0},
                                         TSecondFieldCase{"SecondX", "0x1x2", 0},
                                         TSecondFieldCase{"Empty", "", 0},
                                         TSecondFieldCase{"SpacesIgnored", "0x 1 0", 16}),
                         [](const auto& info) { return info.param.Name; });

TEST(ParseTextRun, StopsWhenTheRoomIsFull) {
    EXPECT_EQ(ParseRun("#CARTF0,1,2,3,4\r\n#CARTF1,1,2,3,4\r\n#CARTF2,1,2,3,4\r\n", 1).size(), 1u);
}

// The parser fills a node's record fields without clearing the rest, so LaserNo and VehicleType of
// a vehicle record are whatever the slot held before. Code that reads them must look at Kind
// first.
TEST(ParseTextRun, LeavesLaserNoAndVehicleTypeAlone) {
    TLaserNode node{};
    node.LaserNo = 5;
    node.VehicleType = 9;
    const std::string text = "#CARTF0,1,2,3,4\r\n";
    ASSERT_EQ(
        ParseTextRun(&node, 1, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size())),
        1);
    EXPECT_EQ(node.LaserNo, 5);
    EXPECT_EQ(node.VehicleType, 9);
}

} // namespace
