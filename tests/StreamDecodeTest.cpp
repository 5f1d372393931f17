// Streams decoded in blocks: whatever the read boundaries, the records, and the stream offsets
// where their frames start, are those of the unbroken stream decoded in one piece, and each decode
// counts the vehicle records it made; and the distance limit at its exact boundary.

#include "TestSupport.h"

#include "decode/StreamDecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// The six fields of each record and the offset where its frame starts.
using TRecords = std::vector<std::array<int64_t, 7>>;

TRecords Fields(const TLaserNode* Nodes, const uint32_t* Starts, int Count) {
    TRecords out;
    for (int i = 0; i < Count; ++i) {
        const TLaserNode& n = Nodes[i];
        out.push_back({n.Kind, n.LaserNo, n.Distance, n.Param2, n.Param3, n.Param4, Starts[i]});
    }
    return out;
}

int VehicleRecordsIn(const TLaserNode* Nodes, int Count) {
    return static_cast<int>(std::count_if(Nodes, Nodes + Count, [](const TLaserNode& n) { return n.Kind >= 128; }));
}

TRecords DecodeWhole(const TBytes& Bytes, int MaxDistance = 30000) {
    std::vector<TLaserNode> nodes(Bytes.size() / 2 + 1, TLaserNode{});
    std::vector<uint32_t> starts(nodes.size());
    TLaserDecode decoder(3);
    const int n = decoder.DecodeBuffer(nodes.data(), static_cast<int>(nodes.size()), Bytes.data(),
                                       static_cast<int>(Bytes.size()), MaxDistance, starts.data());
    EXPECT_EQ(decoder.VehicleRecordsMade(), VehicleRecordsIn(nodes.data(), n));
    return Fields(nodes.data(), starts.data(), n);
}

// Feeds the bytes in blocks that end at the given cut positions, then ends the stream.
TRecords DecodeCut(const TBytes& Bytes, const std::vector<size_t>& Cuts, int BlockSize = 10000) {
    TStreamDecode stream(BlockSize);
    std::vector<TLaserNode> nodes(Bytes.size() + 2, TLaserNode{});
    std::vector<uint32_t> starts(nodes.size());
    int count = 0;
    size_t from = 0;
    std::vector<size_t> ends = Cuts;
    ends.push_back(Bytes.size());
    for (size_t end : ends) {
        while (from < end) {
            const int n = static_cast<int>(std::min<size_t>(end - from, static_cast<size_t>(BlockSize)));
            EXPECT_LE(stream.NodesNeeded(n), static_cast<int>(nodes.size()) - count);
            const int64_t counted = stream.VehicleRecordsMade();
            const int made = stream.Feed(Bytes.data() + from, n, nodes.data() + count,
                                         static_cast<int>(nodes.size()) - count, 30000, starts.data() + count);
            EXPECT_EQ(stream.VehicleRecordsMade() - counted, VehicleRecordsIn(nodes.data() + count, made));
            count += made;
            EXPECT_LE(stream.CarriedBytes(), TStreamDecode::kMaxCarry);
            from += static_cast<size_t>(n);
        }
    }
    const int64_t counted = stream.VehicleRecordsMade();
    const int made = stream.Finish(nodes.data() + count, static_cast<int>(nodes.size()) - count, 30000,
                                   starts.data() + count);
    EXPECT_EQ(stream.VehicleRecordsMade() - counted, VehicleRecordsIn(nodes.data() + count, made));
    count += made;
    EXPECT_EQ(stream.DroppedBytes(), 0);
    return Fields(nodes.data(), starts.data(), count);
}

// Every kind of piece a stream holds, each cut at every position by the test below.
TBytes MixedStream() {
    return Concat({Frame3(1000), Frame2(1000), Frame2(77), Frame3(20007, 2), Hex("12"), Frame3(500, 1),
                   Hex("12 34"), Frame3(42), Hex("30 09 00 80"), Ascii("#CARTF4,12,0x1A2B,3,4\r\n"),
                   Frame3(5), Ascii("#CARTF0,1,2,3,4#CARTF1,5,6,7,8"), Frame3(6), Hex("FF 80"),
                   Ascii("noise #CARTE0,5 5,0,0,0\r\n"), Frame2(4095), Frame3(32767, 1), Frame3(0)});
}

TEST(StreamDecode, EveryCutPositionGivesTheRecordsOfTheUnbrokenStream) {
    const TBytes stream = MixedStream();
    const TRecords whole = DecodeWhole(stream);
    ASSERT_GE(whole.size(), 12u);
    for (size_t cut = 0; cut <= stream.size(); ++cut)
        EXPECT_EQ(DecodeCut(stream, {cut}), whole) << "cut at " << cut;
    // Every pair of cuts: a block may be shorter than a frame.
    for (size_t a = 0; a <= stream.size(); ++a)
        for (size_t b = a; b <= stream.size(); b += 1)
            ASSERT_EQ(DecodeCut(stream, {a, b}), whole) << "cuts at " << a << " and " << b;
}

TEST(StreamDecode, FrameSplitByAReadIsNeitherLostNorMadeIntoAFalseSample) {
    // The first read ends one byte into a frame of laser 2 at 20007 cm.
    const TBytes first = Hex("70 07 E8 01"), second = Hex("1C A7 70 07 E8");
    const TRecords records = DecodeCut(Concat({first, second}), {first.size()});
    const TRecords expected = {{7, 0, 1000, 0, 0, 0, 0}, {7, 0, 20007, 0, 0, 0, 3}, {7, 0, 1000, 0, 0, 0, 6}};
    EXPECT_EQ(records, expected);
}

TEST(StreamDecode, RandomStreamsInRandomBlocks) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        TBytes stream;
        while (stream.size() < 3000) {
            switch (random() % 6) {
            case 0: stream = Concat({stream, Frame2(static_cast<int>(random() % 4096))}); break;
            case 1: stream = Concat({stream, Ascii("#CARTF" + std::to_string(random() % 10) + ",1,2,3,4\r\n")}); break;
            case 2: stream = Concat({stream, RandomBytes(random() % 12, static_cast<unsigned>(random()))}); break;
            default: stream = Concat({stream, Frame3(static_cast<int>(random() % 32768), static_cast<int>(random() % 3))});
            }
        }
        std::vector<size_t> cuts;
        for (size_t at = 0; at < stream.size(); at += 1 + random() % 40)
            cuts.push_back(at);
        ASSERT_EQ(DecodeCut(stream, cuts), DecodeWhole(stream)) << "round " << round;
    }
}

TEST(StreamDecode, LongTextRunsKeepTheCarryBoundedAndTheRecords) {
    // 200 KiB of text without an end byte: records among long comma-less lines.
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += i % 7 == 0 ? "#CARTF1," + std::to_string(i) + ",2,3,4\r\n" : "#CARTE0 no fields here at all\r\n";
    const TBytes lines = Concat({Frame3(10), Ascii(text), Frame3(20), Ascii(text)});
    // Over half the carry of text with no line start, then a frame whose first two bytes (both
    // below 0x80, so text-like) end a block.
    const TBytes noLineStart = Concat({Frame3(10), Ascii(std::string(20000, 'x')), Frame3(1000), Frame3(30)});
    const size_t twoBytesIntoTheFrame = 3 + 20000 + 2;
    const struct {
        const char* What;
        const TBytes& Stream;
        std::vector<size_t> Cuts;
        int BlockSize;
    } cases[] = {
        {"lines, blocks of 10000", lines, {}, 10000},
        {"lines, blocks of 4099", lines, {}, 4099},
        {"no line start, a frame cut after two bytes", noLineStart, {twoBytesIntoTheFrame}, 30000},
        {"no line start, a frame cut after one byte", noLineStart, {twoBytesIntoTheFrame - 1}, 30000},
    };
    for (const auto& c : cases) {
        const TRecords whole = DecodeWhole(c.Stream);
        EXPECT_EQ(DecodeCut(c.Stream, c.Cuts, c.BlockSize), whole) << c.What;
    }
    ASSERT_EQ(DecodeWhole(noLineStart).size(), 3u);
}

TEST(StreamDecode, ResetStartsANewStream) {
    TStreamDecode stream(100);
    TLaserNode nodes[8]{};
    const TBytes frame = Frame3(300);
    EXPECT_EQ(stream.Feed(frame.data(), 1, nodes, 8, 30000), 0);
    stream.Reset();
    EXPECT_EQ(stream.CarriedBytes(), 0);
    const TBytes next = Concat({TBytes{frame[1], frame[2]}, Frame3(400), Frame3(500)});
    uint32_t starts[8]{};
    const int n = stream.Feed(next.data(), static_cast<int>(next.size()), nodes, 8, 30000, starts);
    // The frame's first byte is gone: its last two bytes make at most a 2-byte frame.
    ASSERT_GE(n, 2);
    ASSERT_LE(n, 3);
    EXPECT_EQ(nodes[n - 2].Distance, 400);
    EXPECT_EQ(nodes[n - 1].Distance, 500);
    EXPECT_EQ(starts[n - 2], 2u) << "offsets count from the reset";
    EXPECT_EQ(starts[n - 1], 5u);
}

// The limit is inclusive: a sample at exactly MaxDistance is kept, one centimetre more is dropped,
// for both frame sizes, on the fast path of frame runs and on the general path alike.
TEST(DistanceLimit, ExactBoundaryForEachFrameSize) {
    struct TCase {
        const char* Name;
        TBytes (*Make)(int);
        int Distance;
    };
    const TCase cases[] = {
        {"Frame3", [](int d) { return Frame3(d); }, 30000},
        {"Frame3Small", [](int d) { return Frame3(d); }, 1},
        {"Frame3Top", [](int d) { return Frame3(d); }, 32766},
        {"Frame2", [](int d) { return Frame2(d); }, 3000},
        {"Frame2Small", [](int d) { return Frame2(d); }, 1},
        {"Frame2Top", [](int d) { return Frame2(d); }, 4094},
        {"Frame3AfterDebris", [](int d) { return Concat({Hex("12"), Frame3(d)}); }, 20000},
    };
    for (const TCase& c : cases) {
        // Runs of eight frames take the fast path; a run with a frame ahead takes the general one.
        for (int frames : {1, 8}) {
            TBytes bytes;
            for (int i = 0; i < frames; ++i)
                bytes = Concat({bytes, c.Make(c.Distance)});
            bytes.push_back(0x00); // three bytes must be left for the last frame to be decoded
            EXPECT_EQ(DecodeWhole(bytes, c.Distance).size(), static_cast<size_t>(frames)) << c.Name << " at limit";
            EXPECT_EQ(DecodeWhole(bytes, c.Distance - 1).size(), 0u) << c.Name << " one over the limit";
            EXPECT_EQ(DecodeWhole(bytes, c.Distance + 1).size(), static_cast<size_t>(frames)) << c.Name;
        }
    }
}

} // namespace
