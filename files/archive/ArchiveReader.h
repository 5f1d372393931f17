#pragma once
// Reading recorded archives: entries by index, read to their end so their checksum is checked.
// Archives are opened for reading only and never changed, so write-protected recordings and
// recordings being made can be browsed. An archive whose directory is missing or cut (an append
// under way, or one a crash interrupted) is read from its local headers: every complete entry.

#include "decode/LaserNode.h"

#include <cstdint>
#include <string>
#include <vector>

struct zip;

// Text shown while an archive entry is unpacked.
inline constexpr const char* kUnpackProgressText = "解压数据文件...";

class TArchiveReader {
public:
    TArchiveReader() = default;
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    // False with ErrorText naming the archive when it cannot be opened, is no zip archive, or
    // holds no complete entry (then naming the loose segment that holds the data, when there is
    // one). A damaged archive opens with its complete entries and DamageText saying what is
    // damaged and where the rest of the data is; nothing is written to it.
    bool Open(const std::string& Path);
    // Empty for a sound archive.
    const std::string& DamageText() const { return Damage; }
    // Of a damaged archive: the entry the interrupted append was writing (empty when unknown) and
    // the bytes after the last complete entry.
    const std::string& TornEntryName() const { return TornName; }
    uint64_t DamagedBytes() const { return TornBytes; }
    // Entry names that occur more than once (archives of older versions): each entry is still
    // read, by its index.
    bool HasDuplicateNames() const { return DuplicateNames; }
    void Close();
    int EntryCount() const;
    std::string EntryName(int Index) const;
    // The size the entry declares; false with ErrorText set when it declares none, or 2 GiB or
    // more (what the program does not load), so nothing is unpacked.
    bool EntrySize(int Index, uint64_t& Size);
    // Opens an entry for reading in parts, once its declared size was checked.
    bool OpenEntry(int Index);
    // The next bytes of the open entry: 0 at its end (its checksum and size then checked), -1
    // with ErrorText set on a read, inflate or checksum error or when the entry holds more or
    // fewer bytes than it declares. No byte beyond the declared size is ever handed out.
    int64_t ReadEntryPart(uint8_t* Dest, size_t Max);
    void CloseEntry();
    // Copies of long entries report their progress here, once per 256 KiB unpacked.
    void SetProgressListener(TProgressListener* Listener) { Progress = Listener; }

    // The whole entry; false with ErrorText set on a read, inflate or checksum error.
    bool ReadEntry(int Index, std::vector<uint8_t>& Contents);
    // Copies the entry into a new temporary file of its own (never named after the entry);
    // false with ErrorText set, and no file left, when anything fails. An entry that declares
    // more than the temporary folder has free is refused before any byte is written.
    bool ExtractToTemporaryFile(int Index, std::string& TemporaryPath);
    // The data of the entry's extra field with header ID Id (central directory first, then the
    // local header); false when the entry has none.
    bool ExtraField(int Index, uint16_t Id, std::vector<uint8_t>& Data) const;
    // The entry's declared size, checksum and modification time (ms since 1970), without reading
    // it; false when they cannot be had.
    bool EntryFacts(int Index, uint64_t& Size, uint32_t& Crc, int64_t& ModifiedMs) const;

    const std::string& ErrorText() const { return Error; }

private:
    template <typename Sink> bool CopyEntry(int Index, Sink&& Write);
    bool OpenFromLocalHeaders(int& Err);

    struct zip* Archive = nullptr;
    struct zip_file* Entry = nullptr;
    int EntryIndex = -1;
    uint64_t EntryDeclared = 0, EntryDone = 0;
    TProgressListener* Progress = nullptr;
    std::string Path;
    std::string Error;
    std::string Damage;
    std::string TornName;
    uint64_t TornBytes = 0;
    bool DuplicateNames = false;
};

// Pieces of 2 GiB or more (raw files and archive entries) are refused: decoding works on counts
// of 32 bits.
inline constexpr uint64_t kMaxPieceBytes = 0x7FFFFFFFu;

// True when the file name's extension is ".zip" in any letter case.
bool IsArchiveName(const std::string& Path);
