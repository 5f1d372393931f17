#pragma once
// Reading recorded archives: entries by index, read to their end so their checksum is checked.
// Archives are opened for reading only, so write-protected recordings can be browsed.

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

    // False with ErrorText naming the archive when it cannot be opened or is no zip archive. An
    // archive whose last append was cut short (a crash while recording) is repaired first and
    // RepairText says what was done.
    bool Open(const std::string& Path);
    const std::string& RepairText() const { return Repair; }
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

    const std::string& ErrorText() const { return Error; }

private:
    template <typename Sink> bool CopyEntry(int Index, Sink&& Write);

    struct zip* Archive = nullptr;
    struct zip_file* Entry = nullptr;
    int EntryIndex = -1;
    uint64_t EntryDeclared = 0, EntryDone = 0;
    TProgressListener* Progress = nullptr;
    std::string Path;
    std::string Error;
    std::string Repair;
};

// Pieces of 2 GiB or more (raw files and archive entries) are refused: decoding works on counts
// of 32 bits.
inline constexpr uint64_t kMaxPieceBytes = 0x7FFFFFFFu;

// True when the file name's extension is ".zip" in any letter case.
bool IsArchiveName(const std::string& Path);
