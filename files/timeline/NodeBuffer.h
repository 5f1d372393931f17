#pragma once
// The node buffer: records decoded from the live stream or from a loaded file.

#include "decode/LaserNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TNodeBuffer {
public:
    static constexpr int kInitialCapacity = 1000000;

    explicit TNodeBuffer(int Capacity = kInitialCapacity);

    TLaserNode* Nodes() { return Data.get(); }
    const TLaserNode* Nodes() const { return Data.get(); }
    int Capacity() const { return Room; }

    // A file of Size bytes is decoded into a buffer of at least Size / 3 + 1 records once it is
    // more than five times the record count in bytes; the buffer never shrinks. False when the
    // larger buffer cannot be had (the buffer is then empty, with no room).
    bool EnlargeForFile(int64_t Size);
    // Makes room for at least Count records; the records held are lost when it has to grow.
    bool Reserve(int64_t Count);
    // Makes room for at least Count records keeping the first Keep; false, with the buffer as it
    // was, when the larger buffer cannot be had.
    bool Grow(int64_t Count, int Keep);
    // Sets every field of the first Count records to zero.
    void Clear(int Count);

    // Drops the oldest Count of the Held records, moving the rest to the front in one block move.
    // Records keep their numbers: the dropped ones are counted.
    void DropOldest(int Count, int Held);
    // The number of the record at Index: stable while live records are dropped from the front.
    int64_t NumberOf(int Index) const { return DroppedRecords + Index; }
    int64_t Dropped() const { return DroppedRecords; }
    // The buffer now holds records of another origin (emptied, or a file): numbers start at 0.
    void RestartNumbers() { DroppedRecords = 0; }

private:
    std::unique_ptr<TLaserNode[]> Data;
    int Room = 0;
    int64_t DroppedRecords = 0;
};

// Reads the whole file; on failure Error names the file and the reason.
bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Contents, std::string& Error);
