#pragma once
// The time index of a recorded segment: pairs (byte offset within the segment, UTC wall-clock
// time in milliseconds). A record's time is that of the byte where its frame starts: exact at a
// point, interpolated between two points (the line rate is taken as constant between them), and
// unknown before the first point, after the last one, or without an index.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TTimePoint {
    uint64_t Offset; // byte offset within the segment
    int64_t UtcMs;   // milliseconds since 1970-01-01 00:00 UTC
    bool operator==(const TTimePoint&) const = default;
};

inline constexpr int64_t kNoTime = INT64_MIN;

// The private header ID of the zip extra field that carries a segment's index inside its entry.
inline constexpr uint16_t kTimeIndexExtraId = 0x4D51;
// Largest packed index stored in one extra field (the field and all others of an entry share a
// 16-bit length); a longer index is thinned to fit.
inline constexpr size_t kTimeIndexMaxPacked = 32768;

class TTimeIndex {
public:
    // Appends a point; offsets never go back (a point below the last offset is ignored), and a
    // second point at the last offset replaces its time.
    void Add(uint64_t Offset, int64_t UtcMs);
    void Clear() { Points.clear(); }
    void DropLast() { Points.pop_back(); }
    // Removes the points before Offset except the last of them (still needed to interpolate).
    void DropBefore(uint64_t Offset);
    bool Empty() const { return Points.empty(); }
    size_t Size() const { return Points.size(); }
    const std::vector<TTimePoint>& GetPoints() const { return Points; }

    // The time of the byte at Offset, or kNoTime outside the index.
    int64_t TimeAt(uint64_t Offset) const;
    // Where the stream broke inside the segment (a reconnect, a pause, no bytes for more than a
    // second): the recorder puts a point at the last byte before and one at the first byte after.
    struct TBreak {
        TTimePoint Before, After;
    };
    std::vector<TBreak> Breaks() const;

    // The packed form (the extra field's data): at most MaxBytes, thinned when it needs to be.
    std::vector<uint8_t> Pack(size_t MaxBytes = kTimeIndexMaxPacked) const;
    // Reads a packed form; false (and an empty index) when it is not one.
    bool Unpack(const uint8_t* Data, size_t Size);

private:
    std::vector<TTimePoint> Points;
};

// Times of byte offsets asked in growing order, as records come: a look-up that stays between
// the same two points as the last one needs no search.
class TTimeCursor {
public:
    explicit TTimeCursor(const TTimeIndex& Index) : Points(Index.GetPoints()) {}
    int64_t TimeAt(uint64_t Offset);

private:
    const std::vector<TTimePoint>& Points;
    size_t Next = 0; // first point whose offset may still be >= the offsets asked for
};

// The whole zip extra field (header ID, length, packed index) for a zip writer.
std::vector<uint8_t> TimeIndexExtraField(const TTimeIndex& Index);

// Bytes received that could not be written (a full disk, a lost folder): the segment goes on at
// Offset with the bytes after them, and the time index breaks there.
struct THole {
    uint64_t Offset; // in the segment, where the bytes after the hole begin
    uint64_t Lost;   // bytes that could not be written
    bool operator==(const THole&) const = default;
};
// The private header ID of the zip extra field that lists a segment's holes.
inline constexpr uint16_t kHolesExtraId = 0x4851;
// The whole zip extra field of Holes (16 bytes a hole, little-endian offset and count).
std::vector<uint8_t> HolesExtraField(const std::vector<THole>& Holes);
// Reads the data of a holes extra field; false (and no holes) when it is not one.
bool UnpackHoles(const uint8_t* Data, size_t Size, std::vector<THole>& Holes);

// "2026-12-15T08:30:01.250Z" for a UTC time in ms; writes 24 characters and returns the end, or
// writes nothing for kNoTime or a year outside 0000..9999.
char* FormatUtcTime(int64_t UtcMs, char* Out);
// FormatUtcTime for times that mostly fall in the same second as the one before, as records in
// order do: the text of the last second is kept, and only the milliseconds are written anew.
class TUtcTimeWriter {
public:
    char* Write(int64_t UtcMs, char* Out);

private:
    int64_t Second = kNoTime;
    size_t SecondLength = 0; // 20 ("2026-12-15T08:30:01."), or 0 outside the years 0000..9999
    char SecondText[24];
};

// Local clock time with milliseconds, "2026-12-15 09:30:01.250" (without the date "09:30:01.250");
// empty for kNoTime.
std::string FormatLocalTime(int64_t UtcMs, bool WithDate = true);
// Now, as UTC milliseconds from the system's wall clock.
int64_t WallClockMs();
