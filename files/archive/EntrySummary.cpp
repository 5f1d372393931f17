/*
 * Condenses decoded laser records into counts and extremes per stretch of time and packs them into
 * a compact form for a zip extra field. BuildForFile reads a segment, has TStreamDecode turn it
 * into records and TTimeCursor time them, and passes each batch to Add, which finds the right
 * stretch through StretchAt. Pack encodes the list, widening the stretches while the result is too
 * long, and Unpack reverses the encoding. List stays sorted by StartMs without duplicates, and the
 * starts are multiples of Width; the encoding depends on both.
 */
#include "files/archive/EntrySummary.h"

#include "decode/StreamDecode.h"
#include "files/time/Varint.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'Q', 'M', 'S', 'U'};
constexpr uint8_t kVersion = 1;
constexpr int kVehicleFirst = 224;
constexpr int kBlock = 256 * 1024;
constexpr int kMaxDistance = 30000; // the program's default: farther samples are no readings

// A C++ remainder takes the sign of the dividend, so times before 1970 need the extra step down:
// with a width of 1000, 2500 gives 2000 and -1 gives -1000.
int64_t FloorTo(int64_t Ms, int64_t Width) {
    const int64_t r = Ms % Width;
    return r < 0 ? Ms - r - Width : Ms - r;
}

void Merge(TSummaryStretch& Into, const TSummaryStretch& From) {
    // Without an echo Min and Max are 0 but are no readings: merging such a stretch into one with
    // Min 1200 must leave 1200. Both flags have to be taken before the counts are added up.
    const bool intoEcho = Into.Readings > Into.NoEcho, fromEcho = From.Readings > From.NoEcho;
    if (fromEcho) {
        Into.Min = intoEcho ? std::min(Into.Min, From.Min) : From.Min;
        Into.Max = intoEcho ? std::max(Into.Max, From.Max) : From.Max;
    }
    Into.Readings += From.Readings;
    Into.NoEcho += From.NoEcho;
    Into.Vehicles += From.Vehicles;
}

std::vector<uint8_t> Encode(const TEntrySummary& Summary) {
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    out.push_back(kVersion);
    PutVarint(out, static_cast<uint64_t>(Summary.WidthMs()));
    PutVarint(out, Summary.Stretches().size());
    int64_t last = 0;
    for (const TSummaryStretch& s : Summary.Stretches()) {
        // Starts are stored as whole widths from the previous start, the first one from 0: at
        // width 1000, starts of 5000, 6000 and 9000 become 5, 1 and 3.
        PutVarint(out, ZigZag((s.StartMs - last) / Summary.WidthMs()));
        last = s.StartMs;
        PutVarint(out, s.Readings);
        PutVarint(out, s.NoEcho);
        PutVarint(out, s.Vehicles);
        PutVarint(out, ZigZag(s.Min));
        // Max is stored as its distance from Min, which is not negative; the 64-bit subtraction
        // cannot overflow.
        PutVarint(out, static_cast<uint64_t>(static_cast<int64_t>(s.Max) - s.Min));
    }
    return out;
}

} // namespace

uint64_t TEntrySummary::Readings() const {
    uint64_t n = 0;
    for (const TSummaryStretch& s : List)
        n += s.Readings;
    return n;
}

uint64_t TEntrySummary::Vehicles() const {
    uint64_t n = 0;
    for (const TSummaryStretch& s : List)
        n += s.Vehicles;
    return n;
}

void TEntrySummary::Clear(int64_t WidthMs) {
    Width = WidthMs;
    List.clear();
}

// The reference points into List and is good only until the next call, which may move the
// elements.
TSummaryStretch& TEntrySummary::StretchAt(int64_t UtcMs) {
    const int64_t start = FloorTo(UtcMs, Width);
    if (List.empty() || List.back().StartMs < start) {
        List.push_back({});
        List.back().StartMs = start;
        return List.back();
    }
    if (List.back().StartMs == start) return List.back();
    // A clock set back: the stretch is found among the earlier ones, or made in its place.
    auto at = std::lower_bound(List.begin(), List.end(), start,
                               [](const TSummaryStretch& S, int64_t T) { return S.StartMs < T; });
    if (at == List.end() || at->StartMs != start) {
        at = List.insert(at, TSummaryStretch{});
        at->StartMs = start;
    }
    return *at;
}

void TEntrySummary::Add(const TLaserNode* Nodes, int Count, const int64_t* Times) {
    for (int i = 0; i < Count; ++i) {
        if (Times[i] == kNoTime) continue;
        const TLaserNode& n = Nodes[i];
        // Kinds 128 to 223 are neither readings nor vehicles. Skipping them before StretchAt keeps
        // them from creating an empty stretch.
        if (n.Kind >= 128 && n.Kind < kVehicleFirst) continue;
        TSummaryStretch& s = StretchAt(Times[i]);
        if (n.Kind >= kVehicleFirst) {
            ++s.Vehicles;
            continue;
        }
        const bool echo = n.Distance > 0;
        if (echo) {
            // Equal counts mean no echo so far, so Min and Max still hold their initial 0 and are
            // replaced, not compared. This must be read before Readings goes up.
            const bool first = s.Readings == s.NoEcho;
            s.Min = first ? n.Distance : std::min(s.Min, n.Distance);
            s.Max = first ? n.Distance : std::max(s.Max, n.Distance);
        }
        ++s.Readings;
        if (!echo) ++s.NoEcho;
    }
}

TEntrySummary TEntrySummary::Widened(int64_t WidthMs) const {
    TEntrySummary wide;
    wide.Clear(WidthMs);
    for (const TSummaryStretch& s : List) {
        TSummaryStretch& into = wide.StretchAt(s.StartMs);
        Merge(into, s);
    }
    return wide;
}

std::vector<uint8_t> TEntrySummary::Pack(size_t MaxBytes) const {
    std::vector<uint8_t> packed = Encode(*this);
    // Each attempt widens the original list, not the previous attempt. 7200 consecutive seconds
    // starting on a multiple of 10 s make 3600 stretches at 2000 and 1440 at 5000. Once the result
    // fits, the remaining widths are passed over.
    for (int64_t width : {2000, 5000, 10000, 30000, 60000, 300000, 900000, 3600000, 86400000}) {
        if (packed.size() <= MaxBytes || width <= Width) continue;
        packed = Encode(Widened(width));
    }
    return packed;
}

bool TEntrySummary::Unpack(const uint8_t* Data, size_t Size) {
    Clear();
    const uint8_t* p = Data;
    const uint8_t* const end = Data + Size;
    uint64_t width = 0, count = 0;
    if (Size < sizeof kMagic + 1 || std::memcmp(p, kMagic, sizeof kMagic) != 0 || p[sizeof kMagic] != kVersion)
        return false;
    p += sizeof kMagic + 1;
    if (!GetVarint(p, end, width) || width == 0 || width > 86400000 || !GetVarint(p, end, count) || count > Size)
        return false;
    // Every stretch takes at least six bytes: a count beyond that is damage.
    if (count > (Size - static_cast<size_t>(p - Data)) / 6) return false;
    std::vector<TSummaryStretch> list(static_cast<size_t>(count));
    const int64_t stepHigh = INT64_MAX / static_cast<int64_t>(width) / 2;
    const int64_t stepLow = INT64_MIN / static_cast<int64_t>(width) / 2;
    int64_t last = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t step = 0, readings = 0, noEcho = 0, vehicles = 0, min = 0, span = 0;
        if (!GetVarint(p, end, step) || !GetVarint(p, end, readings) || !GetVarint(p, end, noEcho) ||
            !GetVarint(p, end, vehicles) || !GetVarint(p, end, min) || !GetVarint(p, end, span))
            return false;
        const int64_t minValue = UnZigZag(min);
        // minValue is known to fit 32 bits before INT32_MAX - minValue is formed, and the span
        // limit then keeps Max in range. noEcho is bounded through readings.
        if (readings > UINT32_MAX || noEcho > readings || vehicles > UINT32_MAX || minValue < INT32_MIN ||
            minValue > INT32_MAX || span > static_cast<uint64_t>(INT32_MAX - minValue))
            return false;
        const int64_t steps = UnZigZag(step);
        // The first step may be zero or negative, for a start at or before 1970. Later ones must
        // move forward, because the binary search in StretchAt needs ascending starts.
        if ((i > 0 && steps <= 0) || steps > stepHigh || steps < stepLow) return false;
        TSummaryStretch& s = list[static_cast<size_t>(i)];
        s.StartMs = last + steps * static_cast<int64_t>(width);
        last = s.StartMs;
        s.Readings = static_cast<uint32_t>(readings);
        s.NoEcho = static_cast<uint32_t>(noEcho);
        s.Vehicles = static_cast<uint32_t>(vehicles);
        s.Min = static_cast<int32_t>(minValue);
        s.Max = static_cast<int32_t>(minValue + static_cast<int64_t>(span));
    }
    // Nothing is taken over until the whole list has been checked, so a failed return leaves the
    // summary cleared.
    Width = static_cast<int64_t>(width);
    List = std::move(list);
    return true;
}

bool TEntrySummary::BuildForFile(const std::string& Path, const TTimeIndex& Index) {
    Clear();
    if (Index.Empty()) return false;
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    TStreamDecode stream(kBlock);
    std::vector<TLaserNode> nodes(static_cast<size_t>(stream.NodesNeeded(kBlock)));
    std::vector<uint32_t> starts(nodes.size());
    std::vector<int64_t> times(nodes.size());
    TTimeCursor cursor(Index);
    const int room = static_cast<int>(nodes.size());
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, stream.BlockSpace(), kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // The file's end and a read error both lead to Finish, and what it yields is timed and
        // counted like any other batch before the loop ends.
        const int made = n > 0 ? stream.Decode(static_cast<int>(n), nodes.data(), room, kMaxDistance, starts.data())
                               : stream.Finish(nodes.data(), room, kMaxDistance, starts.data());
        for (int i = 0; i < made; ++i)
            times[static_cast<size_t>(i)] = cursor.TimeAt(starts[static_cast<size_t>(i)]);
        Add(nodes.data(), made, times.data());
        if (n <= 0) break;
    }
    ::close(fd);
    // After a read error the counts cover only part of the file, so they are thrown away.
    if (!ok) Clear();
    return ok && !List.empty();
}

std::vector<uint8_t> SummaryExtraField(const TEntrySummary& Summary) {
    return ZipExtraField(kSummaryExtraId, Summary.Pack());
}
