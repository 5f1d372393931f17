// The time index: the rule for its points, the look-up of a byte's time, its packed form inside a
// zip entry, its side file (cut short as a crash leaves it), frame starts from the decoder, and
// the CSV that carries the times.

#include "TestSupport.h"
#include "TimeSupport.h"

#include "decode/LaserNode.h"
#include "files/archive/ArchiveReader.h"
#include "files/export/CsvExport.h"
#include "files/timeline/NodeTimes.h"
#include "files/timeline/RecordTimes.h"
#include "files/time/TimeIndex.h"
#include "files/time/TimeIndexBuilder.h"
#include "files/time/TimeSideFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <random>

TEST(TimeIndex, TimeOfAByte) {
    // 1000 bytes a second from offset 0, a gap of 5 s after byte 1999, then 500 bytes a second,
    // then 3 bytes in 2 ms, where a byte's time falls between whole milliseconds.
    const TTimeIndex index = MakeIndex({{0, T0}, {1000, T0 + 1000}, {1999, T0 + 1999}, {2000, T0 + 7000},
                                        {2500, T0 + 8000}, {2503, T0 + 8002}});
    struct {
        uint64_t Offset;
        int64_t Expected;
        const char* What;
    } cases[] = {
        {0, T0, "first point"},
        {1000, T0 + 1000, "inner point"},
        {2500, T0 + 8000, "point before the last"},
        {2503, T0 + 8002, "last point"},
        {2501, T0 + 8001, "0.67 ms after a point: the nearer millisecond"},
        {2502, T0 + 8001, "1.33 ms after a point: the nearer millisecond"},
        {500, T0 + 500, "between points"},
        {1, T0 + 1, "just after a point"},
        {1998, T0 + 1998, "just before the gap"},
        {1999, T0 + 1999, "last byte before the gap"},
        {2000, T0 + 7000, "first byte after the gap"},
        {2250, T0 + 7500, "between points after the gap"},
        {2504, kNoTime, "after the last point"},
        {1u << 30, kNoTime, "far after the last point"},
    };
    TTimeCursor cursor(index);
    for (const auto& c : cases) {
        EXPECT_EQ(index.TimeAt(c.Offset), c.Expected) << c.What;
        EXPECT_EQ(cursor.TimeAt(c.Offset), c.Expected) << c.What << " (cursor, offsets out of order)";
    }
    EXPECT_EQ(TTimeIndex().TimeAt(0), kNoTime);
    EXPECT_EQ(MakeIndex({{100, T0}}).TimeAt(99), kNoTime) << "before the first point";
    EXPECT_EQ(MakeIndex({{100, T0}}).TimeAt(100), T0);
}

TEST(TimeIndex, CursorAgreesWithSearch) {
    TTimeIndex index;
    std::mt19937 random(7);
    uint64_t offset = 0;
    int64_t ms = T0;
    for (int i = 0; i < 300; ++i) {
        index.Add(offset, ms);
        offset += 1 + random() % 3000;
        ms += static_cast<int64_t>(random() % 5000) - 200; // now and then the clock steps back
    }
    TTimeCursor cursor(index);
    for (uint64_t o = 0; o <= offset; o += 1 + random() % 700)
        ASSERT_EQ(cursor.TimeAt(o), index.TimeAt(o)) << o;
}

TEST(TimeIndexBuilder, PointsAtFirstByteEverySecondGapsAndLastByte) {
    struct TArrival {
        uint64_t Count;
        int64_t At; // ms after T0; -1: a break (reconnect or pause)
    };
    struct {
        const char* What;
        std::vector<TArrival> Arrivals;
        std::vector<TTimePoint> Expected; // times relative to T0
    } cases[] = {
        {"one block", {{100, 0}}, {{0, 0}, {99, 0}}},
        {"one byte", {{1, 0}}, {{0, 0}}},
        {"steady reads, a point a second",
         {{150, 150}, {150, 300}, {150, 450}, {150, 600}, {150, 750}, {150, 900}, {150, 1050}, {150, 1200},
          {150, 1350}},
         {{0, 150}, {1199, 1200}, {1349, 1350}}},
        {"a gap of more than a second",
         {{100, 0}, {100, 150}, {100, 1300}, {100, 1450}},
         {{0, 0}, {199, 150}, {200, 1300}, {399, 1450}}},
        {"a pause of exactly a second is no gap", {{100, 0}, {100, 1000}}, {{0, 0}, {199, 1000}}},
        {"a reconnect", {{100, 0}, {0, -1}, {100, 300}, {100, 450}}, {{0, 0}, {99, 0}, {100, 300}, {299, 450}}},
        {"the wall clock set back", {{100, 0}, {100, 150}, {100, -50000}}, {{0, 0}, {199, 150}, {200, -50000}, {299, -50000}}},
    };
    for (const auto& c : cases) {
        TTimeIndexBuilder builder;
        builder.Begin();
        uint64_t offset = 0;
        for (const TArrival& a : c.Arrivals) {
            if (a.At == -1) {
                builder.Break();
                continue;
            }
            builder.Arrive(offset, a.Count, T0 + a.At);
            offset += a.Count;
        }
        builder.Finish();
        std::vector<TTimePoint> expected;
        for (const TTimePoint& p : c.Expected)
            expected.push_back({p.Offset, T0 + p.UtcMs});
        EXPECT_EQ(builder.Index().GetPoints(), expected) << c.What;
    }
}

TEST(TimeIndexPacking, RoundTripAndThinning) {
    TTimeIndex small = MakeIndex({{0, T0}, {1999, T0 + 1999}, {2000, T0 + 7000}, {5000, T0 - 3}});
    TTimeIndex back;
    const std::vector<uint8_t> packed = small.Pack();
    ASSERT_TRUE(back.Unpack(packed.data(), packed.size()));
    EXPECT_EQ(back.GetPoints(), small.GetPoints());

    // Ten hours at 960 bytes a second with reads every 150 ms (a few ms late now and then) and a
    // gap of a minute every hour: too many points for one field, so they are thinned, and the
    // thinned index still tells every byte's time within 10 ms.
    TTimeIndexBuilder builder;
    builder.Begin();
    std::mt19937 random(3);
    uint64_t offset = 0;
    int64_t ms = T0;
    for (int tick = 0; tick < 240000; ++tick) {
        ms += 150 + static_cast<int64_t>(random() % 4);
        if (tick % 24000 == 23999) ms += 60000;
        builder.Arrive(offset, 144, ms);
        offset += 144;
    }
    builder.Finish();
    const TTimeIndex& full = builder.Index();
    ASSERT_GT(full.Size(), 30000u);
    const std::vector<uint8_t> thin = full.Pack();
    EXPECT_LE(thin.size(), kTimeIndexMaxPacked);
    ASSERT_TRUE(back.Unpack(thin.data(), thin.size()));
    EXPECT_EQ(back.GetPoints().front(), full.GetPoints().front());
    EXPECT_EQ(back.GetPoints().back(), full.GetPoints().back());
    int64_t worst = 0;
    for (const TTimePoint& p : full.GetPoints())
        worst = std::max<int64_t>(worst, std::llabs(back.TimeAt(p.Offset) - p.UtcMs));
    EXPECT_LE(worst, 10);

    // Damaged or hostile fields: an index comes from a recording someone else made.
    const auto field = [](std::vector<std::pair<uint64_t, int64_t>> Steps) { // (offset step, time step)
        std::vector<uint8_t> out = {'Q', 'M', 'T', 'I', 1};
        const auto put = [&out](uint64_t v) {
            for (; v >= 0x80; v >>= 7)
                out.push_back(static_cast<uint8_t>(v | 0x80));
            out.push_back(static_cast<uint8_t>(v));
        };
        put(Steps.size());
        for (const auto& [offset, ms] : Steps) {
            put(offset);
            put((static_cast<uint64_t>(ms) << 1) ^ static_cast<uint64_t>(ms >> 63));
        }
        return out;
    };
    const struct {
        const char* What;
        std::vector<uint8_t> Field;
    } bad[] = {
        {"empty", {}},
        {"unknown version", {'Q', 'M', 'T', 'I', 9, 0}},
        {"cut short", std::vector<uint8_t>(packed.begin(), packed.end() - 1)},
        {"offsets that wrap", field({{10, T0}, {UINT64_MAX - 5, 1000}})},
        {"a time that overflows", field({{0, T0}, {1, INT64_MAX}})},
        {"a time after the year 9999", field({{0, T0}, {1000, 300000000000000}})},
        {"a time before the year 0", field({{0, -70000000000000}})},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(back.Unpack(c.Field.data(), c.Field.size())) << c.What;
        EXPECT_TRUE(back.Empty()) << c.What;
    }
    const std::vector<uint8_t> sound = field({{10, T0}, {1000, 1000}});
    ASSERT_TRUE(back.Unpack(sound.data(), sound.size()));
    EXPECT_EQ(back.TimeAt(510), T0 + 500);
}

TEST(TimeSideFile, WrittenAsPointsAreMadeAndReadAfterACut) {
    TTempDir dir;
    const std::string side = TTimeSideFile::PathFor((dir / "run1.000").string());
    EXPECT_EQ(side, (dir / "run1.000.time").string());
    TTimeIndexBuilder builder;
    ASSERT_TRUE(builder.Begin(side));
    for (int i = 0; i < 20; ++i)
        builder.Arrive(static_cast<uint64_t>(i) * 600, 600, T0 + i * 600);
    // Not finished: as a crash leaves it. A point reaches the disk once the bytes it describes
    // are written, never before.
    TTimeIndex read;
    std::string error;
    ASSERT_TRUE(TTimeSideFile::Read(side, read, error)) << error;
    EXPECT_TRUE(read.Empty());
    builder.Written(10 * 600);
    ASSERT_TRUE(TTimeSideFile::Read(side, read, error)) << error;
    ASSERT_FALSE(read.Empty());
    EXPECT_LT(read.GetPoints().back().Offset, 10u * 600);
    builder.Written(20 * 600);
    ASSERT_TRUE(TTimeSideFile::Read(side, read, error)) << error;
    EXPECT_EQ(read.GetPoints(), builder.Index().GetPoints());
    builder.Finish();
    ASSERT_TRUE(TTimeSideFile::Read(side, read, error));
    EXPECT_EQ(read.GetPoints(), builder.Index().GetPoints());

    // Cut anywhere: the points before the cut are kept, the cut one is dropped.
    const std::string whole = ReadFileBytes(side);
    const size_t points = builder.Index().Size();
    for (size_t length = 0; length <= whole.size(); ++length) {
        std::filesystem::resize_file(side, length);
        const bool ok = TTimeSideFile::Read(side, read, error);
        EXPECT_EQ(ok, length >= 8) << length;
        const size_t kept = length < 8 ? 0 : (length - 8) / 16;
        ASSERT_EQ(read.Size(), std::min(kept, points)) << length;
        WriteFileBytes(side, TBytes(whole.begin(), whole.end()));
    }
    // A power cut can leave zeroed blocks at the end, and a damaged point can hold any time: from
    // there on the file is not read.
    const auto point = [](uint64_t Offset, int64_t Ms) {
        TBytes out;
        for (const uint64_t v : {Offset, static_cast<uint64_t>(Ms)})
            for (int i = 0; i < 8; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return out;
    };
    const TBytes original(whole.begin(), whole.end());
    const uint64_t end = builder.Index().GetPoints().back().Offset;
    for (const TBytes& tail : {TBytes(64, 0), point(end + 10, INT64_MAX), point(end + 10, 253402300800000),
                               point(end - 1, T0 + 100000)}) {
        WriteFileBytes(side, Concat({original, tail, point(end + 20, T0 + 200000)}));
        ASSERT_TRUE(TTimeSideFile::Read(side, read, error));
        EXPECT_EQ(read.Size(), points);
    }

    EXPECT_FALSE(TTimeSideFile::Read((dir / "none.time").string(), read, error));
    EXPECT_NE(error.find("none.time"), std::string::npos);
    WriteFileBytes(dir / "other.time", Ascii("not an index"));
    EXPECT_FALSE(TTimeSideFile::Read((dir / "other.time").string(), read, error));
}


TEST(TimeIndexInArchive, ReadBackWhileOtherReadersSeeTheSameEntries) {
    TTempDir dir;
    const TBytes first = RandomBytes(5000, 1), second = RandomBytes(3000, 2), third = RandomBytes(10, 3);
    const TTimeIndex index0 = MakeIndex({{0, T0}, {4999, T0 + 4000}});
    const TTimeIndex index2 = MakeIndex({{0, T0 + 9000}, {9, T0 + 9001}});
    WriteZip(dir / "run1.Zip", {{"run1.000", first}, {"run1.001", second}, {"run1.002", third}});
    SetZipExtraField(dir / "run1.Zip", 0, kTimeIndexExtraId, index0.Pack());
    SetZipExtraField(dir / "run1.Zip", 2, kTimeIndexExtraId, index2.Pack());

    const TProcessResult test = RunProcess("/usr/bin/unzip", {"-t", (dir / "run1.Zip").string()});
    EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
    EXPECT_NE(test.Out.find("No errors detected"), std::string::npos) << test.Out;
    const TBytes* contents[] = {&first, &second, &third};
    for (int i = 0; i < 3; ++i) {
        const auto r = RunProcess("/usr/bin/unzip", {"-p", (dir / "run1.Zip").string(), "run1.00" + std::to_string(i)});
        EXPECT_EQ(r.Out, std::string(contents[i]->begin(), contents[i]->end())) << i;
    }

    TArchiveReader archive;
    ASSERT_TRUE(archive.Open((dir / "run1.Zip").string())) << archive.ErrorText();
    TRecordTimes times;
    ASSERT_TRUE(times.LoadForEntry(archive, 0));
    EXPECT_EQ(times.GetIndex().GetPoints(), index0.GetPoints());
    EXPECT_FALSE(times.LoadForEntry(archive, 1)) << "an entry without index has no times";
    EXPECT_FALSE(times.HasTimes());
    ASSERT_TRUE(times.LoadForEntry(archive, 2));
    EXPECT_EQ(times.GetIndex().GetPoints(), index2.GetPoints());
    std::vector<uint8_t> read;
    ASSERT_TRUE(archive.ReadEntry(0, read));
    EXPECT_EQ(read, first);
}

TEST(FrameStarts, EachRecordKnowsWhereItsFrameBegins) {
    const TBytes text = Ascii("#CARTE1,1,2,3,4\r\n");
    struct {
        const char* What;
        TBytes Stream;
        std::vector<uint32_t> Starts;
    } cases[] = {
        {"3-byte frames", Concat({Frame3(1000), Frame3(20), Frame3(30), Frame3(40), Frame3(50)}), {0, 3, 6, 9, 12}},
        {"2-byte frames", Concat({Frame2(100), Frame2(200), Frame2(300)}), {0, 2}},
        {"debris before a frame", Concat({Hex("01"), Frame3(10), Hex("02 03"), Frame3(11)}), {1, 6}},
        {"a bad frame is skipped", Concat({Frame3(10), FlipBit(Frame3(11), 1, 0), Frame3(12)}), {0, 6}},
        {"text between frames", Concat({Frame3(10), text, Frame3(12), Frame3(13)}), {0, 3, 20, 23}},
        {"text at the end", Concat({Frame3(10), Frame3(11), text}), {0, 3, 6}},
        {"stray end bytes", Concat({Hex("80 81"), Frame3(10)}), {2}},
    };
    TLaserDecode decoder(3);
    for (const auto& c : cases) {
        std::vector<TLaserNode> nodes(64), plain(64);
        std::vector<uint32_t> starts(64, 0xFFFFFFFF);
        const int n = decoder.DecodeBuffer(nodes.data(), 64, c.Stream.data(), static_cast<int>(c.Stream.size()), 30000,
                                           starts.data());
        starts.resize(static_cast<size_t>(n));
        EXPECT_EQ(starts, c.Starts) << c.What;
        const int m = decoder.DecodeBuffer(plain.data(), 64, c.Stream.data(), static_cast<int>(c.Stream.size()), 30000);
        EXPECT_EQ(m, n) << c.What;
    }

    // On any bytes, the same records with and without frame starts, and every start inside the
    // stream and growing.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const TBytes bytes = seed % 2 ? RandomBytes(20000, seed)
                                      : Concat({Frame3(5), RandomBytes(300, seed), text, Frame3(9), Frame2(7)});
        std::vector<TLaserNode> a(20000, TLaserNode{}), b(20000, TLaserNode{});
        std::vector<uint32_t> starts(20000);
        const int n = decoder.DecodeBuffer(a.data(), 20000, bytes.data(), static_cast<int>(bytes.size()), 30000,
                                           starts.data());
        ASSERT_EQ(decoder.DecodeBuffer(b.data(), 20000, bytes.data(), static_cast<int>(bytes.size()), 30000), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(TLaserNode)), 0) << seed << " record " << i;
            ASSERT_LT(starts[i], bytes.size());
            if (i > 0) {
                ASSERT_GT(starts[i], starts[i - 1]) << seed << " record " << i;
            }
        }
    }
}

TEST(Csv, HeaderTimesAndNumbers) {
    EXPECT_EQ(Utc(T0), "2026-12-15T08:30:01.250Z");
    EXPECT_EQ(Utc(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(Utc(951782400999), "2000-02-29T00:00:00.999Z");
    EXPECT_EQ(Utc(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(Utc(kNoTime), "");
    EXPECT_EQ(Utc(253402300800000), "") << "year 10000";
    EXPECT_EQ(Utc(INT64_MIN + 1), "");
    EXPECT_EQ(Utc(INT64_MAX), "");

    TTempDir dir;
    TLaserNode nodes[3] = {};
    nodes[0].Kind = 7, nodes[0].LaserNo = 2, nodes[0].Distance = 1000;
    nodes[1].Kind = 0xE1, nodes[1].Distance = -5, nodes[1].Param2 = 2, nodes[1].Param3 = 3, nodes[1].Param4 = 4;
    nodes[2].Kind = 7, nodes[2].Distance = 0;
    const TBytes stream = Concat({Frame3(1000, 2), Ascii("#CARTE1,-5,2,3,4\r\n"), Frame3(0)});

    // With an index: times from the frame starts (0, 3 and 21 of 1000 bytes a second).
    TNodeTimes times;
    times.File().SetIndex(MakeIndex({{0, T0}, {1000, T0 + 1000}}));
    TLaserDecode decoder(3);
    TLaserNode decoded[8] = {};
    ASSERT_EQ(times.File().Decode(decoder, decoded, 8, stream.data(), static_cast<int>(stream.size()), 30000), 3);
    times.SetLoaded(3);
    std::string error;
    ASSERT_TRUE(ExportCsv((dir / "a.csv").string(), nodes, 3, times, error)) << error;
    EXPECT_EQ(ReadFileBytes(dir / "a.csv"), "time,kind,laser,distance,param2,param3,param4\n"
                                            "2026-12-15T08:30:01.250Z,7,2,1000,0,0,0\n"
                                            "2026-12-15T08:30:01.253Z,225,0,-5,2,3,4\n"
                                            "2026-12-15T08:30:01.271Z,7,0,0,0,0,0\n");

    // Without an index the time column stays empty; only vehicles when asked.
    ASSERT_TRUE(ExportCsv((dir / "b.csv").string(), nodes, 3, TNodeTimes(), error));
    EXPECT_EQ(ReadFileBytes(dir / "b.csv"), "time,kind,laser,distance,param2,param3,param4\n"
                                            ",7,2,1000,0,0,0\n"
                                            ",225,0,-5,2,3,4\n"
                                            ",7,0,0,0,0,0\n");
    TFileWriter out;
    ASSERT_TRUE(out.Create((dir / "c.csv").string()));
    TCsvExport vehicles(out, true);
    TLaserNode edge[3] = {};
    edge[0].Kind = 0xDF, edge[1].Kind = 0xE0, edge[2].Kind = 0xFF;
    ASSERT_TRUE(vehicles.Begin() && vehicles.Append(edge, 0, 3, nullptr) && vehicles.Append(nodes, 0, 3, &times.File()) &&
                out.Close());
    EXPECT_EQ(ReadFileBytes(dir / "c.csv"), "time,kind,laser,distance,param2,param3,param4\n"
                                            ",224,0,0,0,0,0\n"
                                            ",255,0,0,0,0,0\n"
                                            "2026-12-15T08:30:01.253Z,225,0,-5,2,3,4\n");

    EXPECT_FALSE(ExportCsv((dir / "missing" / "d.csv").string(), nodes, 3, times, error));
    EXPECT_NE(error.find("d.csv"), std::string::npos);

    // Fields a record does not carry are 0 whatever the node's slot held before.
    TLaserNode stale[2];
    std::memset(stale, 0x5A, sizeof stale);
    stale[0].Kind = 7, stale[0].LaserNo = 3, stale[0].Distance = 77;
    stale[1].Kind = 0xE2, stale[1].Distance = 1, stale[1].Param2 = 2, stale[1].Param3 = 3, stale[1].Param4 = 4;
    char line[80];
    EXPECT_EQ(std::string(line, FormatRecordFields(stale[0], ',', line)), "7,3,77,0,0,0");
    EXPECT_EQ(std::string(line, FormatRecordFields(stale[1], '\t', line)), "226\t0\t1\t2\t3\t4");
}

TEST(UtcTimeWriter, WritesWhatFormatUtcTimeWritesInAnyOrder) {
    std::vector<int64_t> probes;
    for (int i = 0; i < 10000; ++i) // in order, across second boundaries
        probes.push_back(T0 - 2500 + i * 7 / 10);
    std::mt19937_64 random(3);
    for (int i = 0; i < 10000; ++i) // jumping about, before and after 1970
        probes.push_back(static_cast<int64_t>(random() >> 19) - (int64_t{1} << 44));
    probes.insert(probes.end(), {kNoTime, INT64_MIN + 1, INT64_MAX, -1, 0, 999, -1000, -1001, 253402300799999,
                               253402300800000, -62167219200000, -62167219200001});
    TUtcTimeWriter writer;
    for (const int64_t at : probes) {
        char text[32];
        ASSERT_EQ(std::string(text, writer.Write(at, text)), Utc(at)) << at;
    }
    for (const int64_t beyond : {INT64_MIN + 1, INT64_MAX, int64_t{253402300800000}})
        EXPECT_EQ(FormatLocalTime(beyond, true), "") << beyond;
}

// The times of a run of records at once are those of each record on its own, before, across and
// past the ends.
void ExpectTimesOfAsTimeOf(const TNodeTimes& Times, int Count) {
    std::vector<int64_t> run(static_cast<size_t>(Count) + 6);
    Times.TimesOf(-3, Count + 6, run.data());
    for (int i = 0; i < Count + 6; ++i)
        EXPECT_EQ(run[static_cast<size_t>(i)], Times.TimeOf(i - 3)) << "record " << i - 3;
}

TEST(NodeTimes, LiveRecordsFromReceiveTimesAndLoadedOnesFromTheIndex) {
    TNodeTimes times;
    EXPECT_EQ(times.TimeOf(0), kNoTime);
    // Reads every 150 ms with 15 records each: the newest record has the receive time.
    for (int read = 1; read <= 20; ++read) {
        times.Received(read * 15, T0 + read * 150);
        EXPECT_EQ(times.TimeOf(read * 15 - 1), T0 + read * 150) << read;
    }
    EXPECT_EQ(times.TimeOf(0), T0 + 150) << "the first record of the run";
    EXPECT_NEAR(static_cast<double>(times.TimeOf(150)), static_cast<double>(T0 + 1510), 10.0);
    EXPECT_EQ(times.TimeOf(300), kNoTime) << "not received yet";
    // A gap of 5 s: no time is smeared over it.
    times.Received(315, T0 + 8000);
    EXPECT_EQ(times.TimeOf(299), T0 + 3000);
    EXPECT_EQ(times.TimeOf(300), T0 + 8000);
    ExpectTimesOfAsTimeOf(times, 315);
    // The buffer drops its older half: the same records keep their times at their new places.
    const int64_t before = times.TimeOf(200);
    times.Dropped(150);
    EXPECT_EQ(times.TimeOf(50), before);
    EXPECT_EQ(times.TimeOf(150), T0 + 8000);
    times.Received(180, T0 + 8150);
    EXPECT_EQ(times.TimeOf(179), T0 + 8150);
    ExpectTimesOfAsTimeOf(times, 180);

    // A loaded piece: its records take the index's times; live records appended behind it take
    // the receive time.
    const TBytes stream = Concat({Frame3(10), Frame3(11), Frame3(12)});
    times.File().SetIndex(MakeIndex({{0, T0}, {8, T0 + 8}}));
    TLaserDecode decoder(3);
    TLaserNode nodes[8];
    const int n = times.File().Decode(decoder, nodes, 8, stream.data(), static_cast<int>(stream.size()), 30000);
    ASSERT_EQ(n, 3);
    times.SetLoaded(n);
    EXPECT_EQ(times.TimeOf(1), T0 + 3);
    EXPECT_EQ(times.TimeOf(3), kNoTime);
    times.Received(5, T0 + 60000);
    EXPECT_EQ(times.TimeOf(2), T0 + 6);
    EXPECT_EQ(times.TimeOf(3), T0 + 60000);
    ExpectTimesOfAsTimeOf(times, 5);
    // The buffer emptied and filled with live records only: the file's times are gone.
    times.Received(2, T0 + 61000);
    EXPECT_EQ(times.TimeOf(0), T0 + 61000);
    times.Clear();
    EXPECT_EQ(times.TimeOf(0), kNoTime);

    // A browsed span hands each record its own time.
    const std::vector<int64_t> own = {T0, T0 + 2, kNoTime, T0 + 9};
    times.UseRecordTimes(&own);
    EXPECT_EQ(times.TimeOf(3), T0 + 9);
    ExpectTimesOfAsTimeOf(times, 4);
}

// A pause is seen while it lasts: the point at the last byte before it is made once the pause is
// longer than a second, and the index is the same as if it had waited for the next bytes. Every
// point is told as it is made, the first one after a break inside the segment marked so.
TEST(TimeIndexBuilder, APauseEndsTheRunAtOnceAndEveryPointIsTold) {
    struct TTold {
        TTimePoint Point;
        bool AfterBreak;
        bool operator==(const TTold&) const = default;
    };
    TTimeIndexBuilder waiting, idle;
    waiting.Begin();
    waiting.Arrive(0, 100, T0);
    waiting.Arrive(100, 100, T0 + 300);
    waiting.Arrive(200, 100, T0 + 2500);
    waiting.Break();
    waiting.Arrive(300, 100, T0 + 2600);
    waiting.Finish();

    std::vector<TTold> told;
    idle.OnPoint([&](const TTimePoint& Point, bool AfterBreak) { told.push_back({Point, AfterBreak}); });
    idle.Begin();
    idle.Arrive(0, 100, T0);
    idle.Arrive(100, 100, T0 + 300);
    idle.Idle(T0 + 1000); // not yet a second after the last byte
    const size_t beforeSecond = told.size();
    idle.Idle(T0 + 1301);
    ASSERT_EQ(told.size(), beforeSecond + 1) << "the run ends once the pause passes a second";
    EXPECT_EQ(told.back().Point, (TTimePoint{199, T0 + 300}));
    idle.Arrive(200, 100, T0 + 2500);
    idle.Break();
    idle.Arrive(300, 100, T0 + 2600);
    idle.Finish();
    EXPECT_EQ(idle.Index().GetPoints(), waiting.Index().GetPoints());
    const std::vector<TTold> expected = {{{0, T0}, false},        {{199, T0 + 300}, false}, {{200, T0 + 2500}, true},
                                         {{299, T0 + 2500}, false}, {{300, T0 + 2600}, true}, {{399, T0 + 2600}, false}};
    EXPECT_EQ(told, expected);
}
