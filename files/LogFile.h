#pragma once
// The raw log: every received byte, in order, cut into segment files of a fixed size; each full
// segment is packed into a zip archive (up to 100 segments an archive, a ring of 20 archives)
// and its loose file deleted.

#include <cstdint>
#include <memory>
#include <string>

class TLogFile {
public:
    static constexpr int kSegmentsPerArchive = 100;

    // Opens a log named after FileName; no file is created until data arrives.
    TLogFile(const std::string& FileName, int BufferSize, int SegmentSize, int ArchiveCount);
    // Flushes, packs the last segment and closes.
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Appends Count bytes; false (nothing stored) only when the log is closed. Bytes that cannot
    // reach the disk are counted in LostBytes.
    bool Write(const uint8_t* Data, uint32_t Count);
    // Flushes, packs the last segment and accepts no more data.
    void Close();

    const std::string& GetArchivePath() const { return ArchivePath; }
    const std::string& GetSegmentPath() const { return SegmentPath; }
    // Bytes accepted by Write and bytes of those that could not be written.
    int64_t AcceptedBytes() const { return Accepted; }
    int64_t LostBytes() const { return Lost; }
    // The last reason data was lost or a segment could not be packed; empty when none.
    const std::string& LastError() const { return Error; }

    // File names of the log: ".000".."099" segments, ".Zip" and ".001.Zip".. archives.
    static std::string SegmentName(const std::string& BaseName, int Segment);
    static std::string ArchiveName(const std::string& BaseName, int Archive);

private:
    enum class THandle { NotCreated, Open, Closed };

    void Open(const std::string& FileName);
    bool PackFile(const std::string& Path);
    void ChangeArchive();
    void CreateSegment();
    void WriteToSegment(const uint8_t* Data, uint32_t Count);
    void CloseAndPackSegment();
    void Lose(uint64_t Count, const std::string& Reason);

    int SegmentNo = 0;
    THandle SegmentHandle = THandle::Closed;
    int SegmentFd = -1;
    std::string SegmentPath;
    std::string ArchivePath;
    std::string BaseName;
    int BufferedBytes = 0;
    int BufferSize;
    std::unique_ptr<uint8_t[]> Buffer;
    int64_t SegmentBytes = 0;
    int SegmentSize;
    int ArchiveCount;
    int ArchiveNo = 0;
    int64_t Accepted = 0;
    int64_t Lost = 0;
    std::string Error;
};

// Replaces the extension of the file-name part of Path (from its last dot) by Extension.
std::string ChangeFileExt(const std::string& Path, const std::string& Extension);
