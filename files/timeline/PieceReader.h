#pragma once
// A recording read piece by piece, in blocks: a raw file (or standard input, "-"), or each entry
// of an archive. Memory does not grow with the size of a piece.

#include "files/archive/ArchiveReader.h"

#include <cstdint>
#include <string>
#include <vector>

// One piece of a recording: a raw file, or one entry of an archive.
struct TPiece {
    std::string Path;
    int Entry = -1;    // -1: the whole file
    std::string Shown; // the name in messages when not Path
    std::string Name() const;
};

// Raw files stand for themselves; archives for their entries. False with Error set when an
// archive cannot be opened.
bool ExpandPieces(const std::vector<std::string>& Files, std::vector<TPiece>& Pieces, std::string& Error);

class TPieceReader {
public:
    TPieceReader() = default;
    ~TPieceReader();
    TPieceReader(const TPieceReader&) = delete;
    TPieceReader& operator=(const TPieceReader&) = delete;

    // False with ErrorText naming the piece: missing, unreadable, a folder, 2 GiB or more
    // (declared, for an entry), or a damaged archive.
    bool Open(const TPiece& Piece);
    // Up to Max bytes: 0 at the end, -1 with ErrorText set on a read error, a damaged entry, or
    // a piece that reaches 2 GiB while it is read.
    int Read(uint8_t* Dest, int Max);
    // Closes the piece; an archive stays open for the next entry of it.
    void Close();
    const std::string& ErrorText() const { return Error; }
    // The archive of an open archive entry (its extra fields, for the entry's time index).
    const TArchiveReader& GetArchive() const { return Archive; }

private:
    TArchiveReader Archive;
    std::string ArchivePath; // the archive open in Archive, kept open for its next entries
    std::string Name;
    int Fd = -1;
    bool OwnFd = false;
    bool FromArchive = false;
    uint64_t Done = 0;
    std::string Error;
};

#include "decode/StreamDecode.h"
#include "files/timeline/RecordTimes.h"

#include <functional>

// Decodes pieces from their first byte, as the program loads them, in blocks through one reused
// node block, and hands the records over block by block; when asked, with the time of each
// record from the piece's time index (the entry's extra field, or a raw file's side file).
class TPieceStream {
public:
    static constexpr int kBlockSize = 256 * 1024;
    // Records of one block, and their times (kNoTime where unknown) or null when times were not
    // asked for or the piece has no index; returns false to stop.
    using TSink = std::function<bool(const TLaserNode* Nodes, int Count, const int64_t* Times)>;

    TPieceStream();
    // Hands the records' times to the sink from the next piece on.
    void WithTimes();
    // False with ErrorText set when the piece cannot be read, or with it empty when Sink stopped.
    bool Decode(const TPiece& Piece, int MaxDistance, const TSink& Sink);
    const std::string& ErrorText() const { return Error; }
    // Whether the block handed to the sink holds a vehicle record, from the decoder's count of them.
    bool BlockHoldsVehicleRecords() const { return BlockVehicleRecords; }

private:
    bool LoadTimes(const TPiece& Piece);

    TPieceReader Reader;
    TStreamDecode Stream;
    std::vector<TLaserNode> Nodes;
    bool TimesWanted = false;
    TRecordTimes Times;
    std::vector<uint32_t> FrameStarts; // of the records of a block, from the start of the piece
    std::vector<int64_t> BlockTimes;
    bool BlockVehicleRecords = true;
    std::string Error;
};
