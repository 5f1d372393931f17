#pragma once
// The zip records that repair and rebuild read and write by hand: local headers, directory
// records, the end record. For the archive library's own units.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZipRecords {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kLocalHeaderSize = 30;
// The same "made by" and attributes as the entries packed while recording.
constexpr uint16_t kMadeBy = 0x033F;
constexpr uint32_t kExternalAttributes = 0100644u << 16;

// One entry found by walking the local headers.
struct TLocalEntry {
    uint64_t HeaderOffset = 0;
    uint64_t DataOffset = 0;
    uint16_t VersionNeeded = 0, Flags = 0, Method = 0, Time = 0, Date = 0;
    uint32_t Crc = 0;
    uint64_t CompressedSize = 0, Size = 0;
    std::vector<uint8_t> Name, Extra;
};

void Put16(std::vector<uint8_t>& Out, uint32_t V);
void Put32(std::vector<uint8_t>& Out, uint32_t V);
// Reads or writes exactly Count bytes at Offset; false on an error or the file's end.
bool ReadAt(int Fd, uint64_t Offset, void* Dest, size_t Count);
bool WriteAt(int Fd, uint64_t Offset, const std::vector<uint8_t>& Bytes);
uint64_t FileSize(int Fd);
// The complete entry whose local header starts at Offset; false when there is none that ends
// before End.
bool ReadLocalEntry(int Fd, uint64_t Offset, uint64_t End, TLocalEntry& Entry);
// Inflates the entry's data and compares length and checksum with its header.
bool EntryDataIsWhole(int Fd, const TLocalEntry& Entry);
// Directory records and end record for Entries, the directory starting at DirectoryOffset.
std::vector<uint8_t> CentralDirectory(const std::vector<TLocalEntry>& Entries, uint64_t DirectoryOffset);
// True when the directory named by the end record lies where it says and its records parse.
bool DirectoryIsSound(int Fd);

} // namespace ZipRecords
