#pragma once
// Decoding a stream that arrives in blocks (port reads, file reads): the bytes at the end of a
// block that the next block may complete (a frame cut by the read, a text line not yet ended) are
// kept and decoded in front of the next block, so a frame split across reads is decoded once and
// correctly, and no false sample is made from two pieces. The records are those of the whole
// stream decoded in one piece.

#include "decode/LaserNode.h"

#include <cstdint>
#include <vector>

class TStreamDecode {
public:
    // At most this many bytes are kept between blocks. A text line longer than half of it that a
    // block boundary cuts is parsed from the part present; every frame and every shorter line is
    // decoded exactly as in the unbroken stream.
    static constexpr int kMaxCarry = 32 * 1024;

    explicit TStreamDecode(int BlockSize, uint8_t Tag = 3);

    // Where the next block's bytes go: room for BlockSize() bytes behind the kept ones.
    uint8_t* BlockSpace() { return Bytes.data() + Carried; }
    int BlockSize() const { return Block; }

    // Room in nodes that the decode of a block of Count bytes may need.
    int NodesNeeded(int Count) const { return (Carried + Count) / 2 + 1; }

    // Decodes the kept bytes and the Count bytes put at BlockSpace() into Nodes, with room
    // MaxNodes (at least NodesNeeded(Count)); returns the number of records written. With
    // FrameStarts (room as for Nodes), FrameStarts[i] is where record i's frame starts, counted
    // in bytes from the start of the stream (the last Reset), so a frame begun in an earlier block
    // gets the offset of its first byte there. Offsets wrap at 4 GiB.
    int Decode(int Count, TLaserNode* Nodes, int MaxNodes, int MaxDistance, uint32_t* FrameStarts = nullptr);
    // Copies Count bytes (at most BlockSize()) to BlockSpace() and decodes them.
    int Feed(const uint8_t* Data, int Count, TLaserNode* Nodes, int MaxNodes, int MaxDistance,
             uint32_t* FrameStarts = nullptr);
    // The stream has ended: decodes the kept bytes as the end of a file is decoded.
    int Finish(TLaserNode* Nodes, int MaxNodes, int MaxDistance, uint32_t* FrameStarts = nullptr);
    // Forgets the kept bytes: the next block starts a new stream.
    void Reset() {
        Carried = 0;
        Base = 0;
    }

    int CarriedBytes() const { return Carried; }
    // Bytes dropped because a caller gave less room than NodesNeeded.
    int64_t DroppedBytes() const { return Dropped; }
    // Vehicle text records made since this decoder was built (read before and after a block).
    int64_t VehicleRecordsMade() const { return Decoder.VehicleRecordsMade() + TailVehicleRecords; }

private:
    int KeepTail(const uint8_t* Tail, int Count, TLaserNode* Nodes, int MaxNodes, uint32_t* FrameStarts);
    // Frame starts found in Bytes made stream offsets.
    void AddBase(uint32_t* FrameStarts, int Count) const;

    TLaserDecode Decoder;
    int Block;
    std::vector<uint8_t> Bytes;
    int Carried = 0;
    uint64_t Base = 0; // stream offset of Bytes[0]
    int64_t Dropped = 0;
    int64_t TailVehicleRecords = 0; // made from long text kept between blocks
};
