#include "decode/LaserNode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kProgressShift = 18; // progress steps of 256 KiB

bool IsUpperHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool IsHexDigit(uint8_t c) {
    return IsUpperHexDigit(c) || (c >= 'a' && c <= 'f');
}
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

// Decimal number with spaces ignored; ends at the first byte that is neither digit nor space.
// Accumulates modulo 2^32 like the sensor firmware's counters.
int32_t ReadDecimal(const uint8_t* Line, int Length, int& i) {
    uint32_t value = 0;
    for (; i < Length; ++i) {
        const uint8_t c = Line[i];
        if (c == ' ') continue;
        if (c < '0' || c > '9') break;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    return static_cast<int32_t>(value);
}

void SkipPastComma(const uint8_t* Line, int Length, int& i) {
    while (i < Length && Line[i] != ',')
        ++i;
    if (i < Length) ++i;
}

// Second field: decimal, or hexadecimal behind "0x", "0X", "x" or "X"; anything else is 0.
int32_t ReadSecondField(const uint8_t* Line, int Length, int& i) {
    constexpr int kMaxTaken = 10;
    uint8_t text[kMaxTaken];
    int taken = 0;
    for (; i < Length && taken < kMaxTaken; ++i) {
        const uint8_t c = Line[i];
        if (c == ' ') continue;
        if (!IsHexDigit(c) && c != 'x' && c != 'X') break;
        text[taken++] = c;
    }
    if (taken == 0) return 0;

    int digitsFrom = -1;
    if (text[0] == 'x' || text[0] == 'X')
        digitsFrom = 1;
    else if (taken >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        digitsFrom = 2;

    if (digitsFrom < 0) {
        uint64_t value = 0;
        for (int k = 0; k < taken; ++k) {
            if (text[k] < '0' || text[k] > '9') return 0;
            value = value * 10 + (text[k] - '0');
        }
        return value > 2147483647u ? 0 : static_cast<int32_t>(value);
    }
    if (digitsFrom >= taken) return 0;
    uint64_t value = 0;
    for (int k = digitsFrom; k < taken; ++k) {
        if (text[k] == 'x' || text[k] == 'X') return 0;
        value = (value << 4) | static_cast<uint64_t>(HexValue(text[k]));
    }
    return value > 0xFFFFFFFFu ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value));
}

// One "#CART" record starting at Line[0]; Length is the length of its line, so a field whose
// comma is missing is 0 and never taken from the following line.
bool ParseCartRecord(TLaserNode* Node, const uint8_t* Line, int Length) {
    if (Length < 9) return false;
    if (Line[1] != 'C' || Line[2] != 'A' || Line[3] != 'R' || Line[4] != 'T') return false;
    if (Line[5] != 'E' && Line[5] != 'F') return false;
    if (!IsUpperHexDigit(Line[6])) return false;
    const int code = 16 * HexValue(Line[5]) + HexValue(Line[6]);

    int i = 5;
    while (i < Length && Line[i] != ',')
        ++i;
    if (i + 1 >= Length) return false;
    ++i;

    const int32_t n1 = ReadDecimal(Line, Length, i);
    SkipPastComma(Line, Length, i);
    const int32_t n2 = ReadSecondField(Line, Length, i);
    SkipPastComma(Line, Length, i);
    const int32_t n3 = ReadDecimal(Line, Length, i);
    SkipPastComma(Line, Length, i);
    const int32_t n4 = ReadDecimal(Line, Length, i);

    Node->Kind = static_cast<int16_t>(code);
    Node->Distance = n1;
    Node->Param3 = n3;
    if (code == 0xF4) {
        Node->Param2 = n4;
        Node->Param4 = n2;
    } else {
        Node->Param2 = n2;
        Node->Param4 = n4;
    }
    return true;
}

// Kept in this unit so the decode loop inlines it.
inline bool TryFrame3(TLaserNode* Node, const uint8_t* Frame, int MaxDistance) {
    const uint8_t a = Frame[0];
    if (((cbit[Frame[1]] + cbit[Frame[2]]) & 7) != ((a >> 4) & 7)) return false;
    const int32_t distance = ((a & 1) << 14) | ((Frame[1] & 0x7F) << 7) | (Frame[2] & 0x7F);
    // Unsigned comparison: a negative limit drops no 3-byte sample.
    if (static_cast<uint32_t>(distance) > static_cast<uint32_t>(MaxDistance)) return false;
    Node->Distance = distance;
    Node->Kind = 7;
    Node->LaserNo = static_cast<uint8_t>((a >> 1) & 7);
    return true;
}

// Check value of a 3-byte frame from the 14 low bits of B and C (C's end bit counted).
struct TCheckTable {
    uint8_t v[1 << 14];
    constexpr TCheckTable() : v{} {
        for (unsigned i = 0; i < (1u << 14); ++i)
            v[i] = static_cast<uint8_t>((cbit[i >> 7] + cbit[(i & 0x7F) | 0x80]) & 7);
    }
};
constexpr TCheckTable kCheck3;

// A 3-byte frame whose framing bits are known to be right: false when its check or distance
// rejects it, and then nothing is written (the caller's general path takes that frame).
__attribute__((always_inline)) inline bool AcceptFrame3(TLaserNode* Node, const uint8_t* Frame,
                                                        uint32_t MaxDistance) {
    const uint32_t a = Frame[0], b = Frame[1], c = Frame[2];
    const uint32_t low = (b << 7) | (c & 0x7F);
    const uint32_t distance = ((a & 1) << 14) | low;
    const bool ok = (kCheck3.v[low] == ((a >> 4) & 7)) & (distance <= MaxDistance);
    if (__builtin_expect(!ok, 0)) return false;
    Node->Distance = static_cast<int32_t>(distance);
    Node->Kind = 7;
    Node->LaserNo = static_cast<uint8_t>((a >> 1) & 7);
    return true;
}

} // namespace

int ParseTextRun(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Count, uint32_t* FrameStarts,
                 uint32_t StartBase) {
    if (Count < 11) return 0;
    int j = 0;
    int made = 0;
    for (;;) {
        while (j < Count && Data[j] != '#')
            ++j;
        if (j >= Count) return made;

        const int lineStart = j;
        for (;;) {
            const uint8_t c = Data[j++];
            if (c == '\r' || c == '\n') break;
            if (j >= Count || Data[j] == '#') break;
        }
        if (j - lineStart > 8 && made < MaxNodes &&
            ParseCartRecord(Nodes + made, Data + lineStart, j - lineStart)) {
            if (FrameStarts) FrameStarts[made] = StartBase + static_cast<uint32_t>(lineStart);
            if (++made >= MaxNodes) return made;
        }
        if (j >= Count) return made;
    }
}

bool TLaserDecode::DecodeFrame2(TLaserNode* Node, const uint8_t* Frame, int MaxDistance) {
    const uint8_t a = Frame[0];
    if (GetCrcPackage2Byte(Frame) != ((a >> 5) & 3)) return false;
    const int32_t distance = ((a & 0x1F) << 7) | (Frame[1] & 0x7F);
    if (distance > MaxDistance) return false;
    Node->Distance = distance;
    Node->Kind = 7;
    Node->LaserNo = static_cast<uint8_t>((a >> 1) & 7);
    return true;
}

bool TLaserDecode::DecodeFrame3(TLaserNode* Node, const uint8_t* Frame, int MaxDistance) {
    return TryFrame3(Node, Frame, MaxDistance);
}

int TLaserDecode::DecodeBuffer(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length,
                               int MaxDistance) {
    int used = 0;
    return Decode<false>(Nodes, MaxNodes, Data, Length, MaxDistance, nullptr, false, used);
}

int TLaserDecode::DecodeBuffer(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length,
                               int MaxDistance, uint32_t* FrameStarts) {
    int used = 0;
    return Decode<true>(Nodes, MaxNodes, Data, Length, MaxDistance, FrameStarts, false, used);
}

int TLaserDecode::DecodePart(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length,
                             int MaxDistance, int& Used, uint32_t* FrameStarts) {
    if (FrameStarts) return Decode<true>(Nodes, MaxNodes, Data, Length, MaxDistance, FrameStarts, true, Used);
    return Decode<false>(Nodes, MaxNodes, Data, Length, MaxDistance, nullptr, true, Used);
}

// Without frame starts the extra stores are compiled out, so the plain decode stays as fast.
template <bool kStarts>
int TLaserDecode::Decode(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length, int MaxDistance,
                         uint32_t* Starts, bool MoreFollows, int& Used) {
    int p = 0;
    int remaining = Length;
    int count = 0;
    int lastStep = 0;
    const int totalSteps = Length >> kProgressShift;

    while (remaining >= 3 && count < MaxNodes) {
        // Well-formed 3-byte frames within the current progress step take the fast path; each
        // frame yields at most one node, so the room is checked once for the whole run.
        const int64_t stepEnd = static_cast<int64_t>(lastStep + 1) << kProgressShift;
        const int64_t runEnd = std::min<int64_t>(Length, stepEnd + 2);
        int64_t frames = std::min<int64_t>((runEnd - p) / 3, MaxNodes - count);
        const uint8_t* f = Data + p;
        // Two frames at a time while eight bytes can be read: their end bits are tested at once.
        const uint8_t* pairEnd = Data + Length - 8;
        const uint32_t limit = static_cast<uint32_t>(MaxDistance); // a negative limit drops no 3-byte sample
        for (; frames >= 2 && f <= pairEnd; frames -= 2, f += 6) {
            uint64_t word;
            std::memcpy(&word, f, sizeof word);
            if ((word & 0x808080808080ull) != 0x800000800000ull) break;
            if (!AcceptFrame3(Nodes + count, f, limit)) break;
            if constexpr (kStarts) Starts[count] = static_cast<uint32_t>(f - Data);
            if (!AcceptFrame3(Nodes + count + 1, f + 3, limit)) {
                ++count;
                --frames;
                f += 3;
                break;
            }
            if constexpr (kStarts) Starts[count + 1] = static_cast<uint32_t>(f + 3 - Data);
            count += 2;
        }
        for (; frames > 0; --frames, f += 3) {
            if (((f[0] | f[1]) & 0x80) || !(f[2] & 0x80)) break;
            if (!AcceptFrame3(Nodes + count, f, limit)) break;
            if constexpr (kStarts) Starts[count] = static_cast<uint32_t>(f - Data);
            ++count;
        }
        p = static_cast<int>(f - Data);
        remaining = Length - p;
        if (remaining < 3 || count >= MaxNodes) break;

        if (Data[p] & 0x80) { // stray end bytes are skipped one by one
            ++p;
            --remaining;
            continue;
        }
        const int step = (Length - remaining) >> kProgressShift;
        if (step != lastStep) {
            lastStep = step;
            if (Progress && !MoreFollows) Progress->ShowProgress(kDecodeProgressText, step, totalSteps);
        }

        const int e = FindFrameEnd(Data + p, remaining);
        if (e == remaining) {
            // No end byte yet: in a stream these bytes may begin a frame or continue a text line.
            if (MoreFollows) break;
            const int made = ParseTextRun(Nodes + count, MaxNodes - count, Data + p, remaining,
                                          kStarts ? Starts + count : nullptr, static_cast<uint32_t>(p));
            count += made;
            VehicleRecords += made;
            p = Length;
            break;
        }

        int advance;
        bool accepted;
        int start = p;
        switch (e) {
        case 1:
            accepted = DecodeFrame2(Nodes + count, Data + p, MaxDistance);
            advance = 2;
            break;
        case 2:
        case 3:
        case 4: // 1 or 2 bytes of debris before a 3-byte frame
            accepted = TryFrame3(Nodes + count, Data + p + e - 2, MaxDistance);
            start = p + e - 2;
            advance = e + 1;
            break;
        default: // text before the frame's last two bytes
            accepted = false;
            const int made = ParseTextRun(Nodes + count, MaxNodes - count, Data + p, e - 2,
                                          kStarts ? Starts + count : nullptr, static_cast<uint32_t>(p));
            count += made;
            VehicleRecords += made;
            advance = e - 2;
            break;
        }
        if (accepted) {
            if constexpr (kStarts) Starts[count] = static_cast<uint32_t>(start);
            ++count;
        }
        p += advance;
        remaining -= advance;
    }
    Used = p;
    return count;
}

void EncodeFrame3(uint8_t* Out, int Distance, int LaserNo) {
    const uint8_t b = static_cast<uint8_t>((Distance >> 7) & 0x7F);
    const uint8_t c = static_cast<uint8_t>(0x80 | (Distance & 0x7F));
    const uint8_t check = static_cast<uint8_t>((cbit[b] + cbit[c]) & 7);
    Out[0] = static_cast<uint8_t>((check << 4) | ((LaserNo & 7) << 1) | ((Distance >> 14) & 1));
    Out[1] = b;
    Out[2] = c;
}

void EncodeFrame2(uint8_t* Out, int Distance) {
    const uint8_t low = static_cast<uint8_t>((Distance >> 7) & 0x1F);
    const uint8_t b = static_cast<uint8_t>(0x80 | (Distance & 0x7F));
    const uint8_t check = static_cast<uint8_t>((cbit[low] + cbit[b]) & 3);
    Out[0] = static_cast<uint8_t>((check << 5) | low);
    Out[1] = b;
}
