#pragma once
// Node record shared by the decoder, the graph, the history loader and the export,
// and the decoder that turns a raw serial stream into node records.

#include <array>
#include <cstdint>

// Distance sample (Kind 7) or vehicle text record (Kind 0xE0..0xFF).
// Fields the decoder does not write keep the slot's earlier contents.
struct TLaserNode {
    uint8_t VehicleType; // never written by the decoder; the graph stores into it
    uint8_t LaserNo;     // laser number of a distance sample
    int16_t Kind;        // below 128: distance sample; 128..255: vehicle record code
    int32_t Distance;    // centimetres, or the first number of a vehicle record
    int32_t Param4;
    int32_t Param2;
    int32_t Param3;
};

constexpr std::array<uint8_t, 256> MakeBitCountTable() {
    std::array<uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned v = i; v != 0; v >>= 1)
            table[i] = static_cast<uint8_t>(table[i] + (v & 1));
    return table;
}

// Number of 1-bits of every byte value; every frame check value is a sum of entries.
inline constexpr std::array<uint8_t, 256> cbit = MakeBitCountTable();

// Receives progress while a long buffer is decoded; position and maximum are in 256 KiB steps.
class TProgressListener {
public:
    virtual ~TProgressListener() = default;
    virtual void ShowProgress(const char* TextUtf8, int Position, int Max) = 0;
};

// Text shown while a file is decoded.
inline constexpr const char* kDecodeProgressText = "解析数据文件...";

// Vehicle text records ("#CART..." lines) found in a run of bytes that is not a frame.
// Writes at most MaxNodes nodes from Nodes[0] on and returns how many. With FrameStarts, the
// offset of each record's '#' (plus StartBase) is stored beside it.
int ParseTextRun(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Count,
                 uint32_t* FrameStarts = nullptr, uint32_t StartBase = 0);

class TLaserDecode {
public:
    explicit TLaserDecode(uint8_t Tag = 3) : Tag(Tag) {}

    // Decodes Length bytes on their own (no state is kept between calls) into at most MaxNodes
    // nodes from Nodes[0] on; returns the number written. Samples farther than MaxDistance are dropped.
    int DecodeBuffer(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length, int MaxDistance);
    // The same, and FrameStarts[i] is the offset in Data of the first byte of record i's frame
    // (its '#' for a vehicle text record): what a record's time is looked up by.
    int DecodeBuffer(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length, int MaxDistance,
                     uint32_t* FrameStarts);

    // Decodes one part of a longer stream, from Data[0], with the same rules. It stops before
    // the bytes at the end that the next part may complete: the last one or two bytes, or a run
    // that no end byte closes yet. Used tells how many bytes were decoded; the rest goes in front
    // of the next part, and after the last part DecodeBuffer decodes what is left. Room must be
    // at least Length / 2 + 1 nodes, or decoding stops early (Used then shows where). No progress.
    // FrameStarts, when given, as for DecodeBuffer.
    int DecodePart(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length, int MaxDistance,
                   int& Used, uint32_t* FrameStarts = nullptr);

    // Progress of long decodes goes here; with none set, nothing is reported.
    void SetProgressListener(TProgressListener* Listener) { Progress = Listener; }
    TProgressListener* ProgressListener() const { return Progress; }

    uint8_t GetTag() const { return Tag; }

    // Vehicle text records made since this decoder was built. A caller that reads it before and
    // after a decode knows whether those records hold any, without looking at each.
    int64_t VehicleRecordsMade() const { return VehicleRecords; }

    static int FindFrameEnd(const uint8_t* Data, int Count) {
        int i = 0;
        while (i < Count && !(Data[i] & 0x80))
            ++i;
        return i;
    }
    static uint8_t GetCrcPackage2Byte(const uint8_t* Frame) {
        return static_cast<uint8_t>((cbit[Frame[0] & 0x1F] + cbit[Frame[1]]) & 3);
    }
    static uint8_t GetCrcPackage3Byte(const uint8_t* Frame) {
        return static_cast<uint8_t>((cbit[Frame[1]] + cbit[Frame[2]]) & 7);
    }
    static bool DecodeFrame2(TLaserNode* Node, const uint8_t* Frame, int MaxDistance);
    static bool DecodeFrame3(TLaserNode* Node, const uint8_t* Frame, int MaxDistance);

private:
    template <bool kStarts>
    int Decode(TLaserNode* Nodes, int MaxNodes, const uint8_t* Data, int Length, int MaxDistance,
               uint32_t* Starts, bool MoreFollows, int& Used);

    uint8_t Tag;
    TProgressListener* Progress = nullptr;
    int64_t VehicleRecords = 0;
};

// Frame builders: the byte layout a sensor sends for a distance and laser number.
// EncodeFrame3 writes 3 bytes (distance 0..32767, laser 0..7), EncodeFrame2 writes 2 (0..4095).
void EncodeFrame3(uint8_t* Out, int Distance, int LaserNo);
void EncodeFrame2(uint8_t* Out, int Distance);
