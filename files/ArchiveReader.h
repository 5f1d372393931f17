#pragma once
// Reading recorded archives: entries by index, read to their end so their checksum is checked.
// Archives are opened for reading only, so write-protected recordings can be browsed.

#include <cstdint>
#include <string>
#include <vector>

struct zip;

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
    // The whole entry; false with ErrorText set on a read, inflate or checksum error.
    bool ReadEntry(int Index, std::vector<uint8_t>& Contents);
    // Copies the entry into a new temporary file of its own (never named after the entry);
    // false with ErrorText set, and no file left, when anything fails.
    bool ExtractToTemporaryFile(int Index, std::string& TemporaryPath);
    // The data of the entry's extra field with header ID Id (central directory first, then the
    // local header); false when the entry has none.
    bool ExtraField(int Index, uint16_t Id, std::vector<uint8_t>& Data) const;

    const std::string& ErrorText() const { return Error; }

private:
    template <typename Sink> bool CopyEntry(int Index, Sink&& Write);

    struct zip* Archive = nullptr;
    std::string Path;
    std::string Error;
    std::string Repair;
};

// True when the file name's extension is ".zip" in any letter case.
bool IsArchiveName(const std::string& Path);
