/*
 * Turns recordings into blocks of decoded records in memory of fixed size. ExpandPieces lists what
 * is to be read; TPieceStream::Decode then opens a piece through TPieceReader, reads a block into
 * the stream decoder's own space, decodes it into the reused node block, looks up times if there
 * are any and calls the sink. A read of 0 bytes ends the piece through Finish. Errors are passed
 * up as text, and an empty text after a failed Decode means that the sink stopped it.
 */
#include "files/timeline/PieceReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string TPiece::Name() const {
    if (!Shown.empty()) return Shown;
    if (Entry >= 0) return Path + " (entry " + std::to_string(Entry) + ")";
    return Path == "-" ? "standard input" : Path;
}

bool ExpandPieces(const std::vector<std::string>& Files, std::vector<TPiece>& Pieces, std::string& Error) {
    for (const std::string& path : Files) {
        if (path == "-" || !IsArchiveName(path)) {
            Pieces.push_back({path, -1, {}});
            continue;
        }
        // Opened here only to count its entries; the reader opens it again by path. On failure,
        // the pieces of the files before it stay in Pieces.
        TArchiveReader archive;
        if (!archive.Open(path)) {
            Error = archive.ErrorText();
            return false;
        }
        for (int i = 0; i < archive.EntryCount(); ++i)
            Pieces.push_back({path, i, {}});
    }
    return true;
}

TPieceReader::~TPieceReader() {
    Close();
}

bool TPieceReader::Open(const TPiece& Piece) {
    Close();
    Name = Piece.Name();
    Done = 0;
    if (Piece.Entry >= 0) {
        FromArchive = true;
        // The entries of one archive are read one after the other: it is opened once for them.
        if (ArchivePath != Piece.Path) {
            // Forgotten before the attempt: after a failed Open, a later piece of the former
            // archive must not take it for still open.
            ArchivePath.clear();
            if (!Archive.Open(Piece.Path)) {
                Error = Archive.ErrorText();
                return false;
            }
            ArchivePath = Piece.Path;
        }
        if (Archive.OpenEntry(Piece.Entry)) return true;
        Error = Archive.ErrorText();
        return false;
    }
    FromArchive = false;
    if (Piece.Path == "-") {
        // OwnFd stays false, so Close leaves standard input open.
        Fd = STDIN_FILENO;
        return true;
    }
    Fd = ::open(Piece.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        Error = Name + ": " + std::strerror(errno);
        return false;
    }
    OwnFd = true;
    // Only a regular file's size is judged here; other input, such as a pipe, is held to the limit
    // by the running count in Read.
    struct stat st {};
    if (::fstat(Fd, &st) != 0) {
        Error = Name + ": " + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        Error = Name + ": is a folder, not a file";
    } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxPieceBytes) {
        Error = Name + ": file too large (2 GiB or more)";
    } else {
        return true;
    }
    Close();
    return false;
}

int TPieceReader::Read(uint8_t* Dest, int Max) {
    int64_t n;
    if (FromArchive) {
        n = Archive.ReadEntryPart(Dest, static_cast<size_t>(Max));
        if (n < 0) Error = Archive.ErrorText();
    } else {
        do
            n = ::read(Fd, Dest, static_cast<size_t>(Max));
        while (n < 0 && errno == EINTR);
        if (n < 0) Error = Name + ": " + std::strerror(errno);
    }
    if (n < 0) return -1;
    Done += static_cast<uint64_t>(n);
    if (Done > kMaxPieceBytes) {
        Error = Name + ": file too large (2 GiB or more)";
        return -1;
    }
    return static_cast<int>(n);
}

void TPieceReader::Close() {
    if (OwnFd && Fd >= 0) ::close(Fd);
    Fd = -1;
    OwnFd = false;
    Archive.CloseEntry();
}

// Stream is declared before Nodes and so is ready when asked for the number of records one block
// may need.
TPieceStream::TPieceStream() : Stream(kBlockSize), Nodes(static_cast<size_t>(Stream.NodesNeeded(kBlockSize))) {}

void TPieceStream::WithTimes() {
    TimesWanted = true;
    FrameStarts.resize(Nodes.size());
    BlockTimes.resize(Nodes.size());
}

bool TPieceStream::LoadTimes(const TPiece& Piece) {
    // Cleared first, so a piece without an index cannot get the times of the piece before it. An
    // entry's index comes from the archive open in Reader, which is why Decode calls this after
    // Reader.Open.
    Times.Clear();
    if (!TimesWanted) return false;
    if (Piece.Entry >= 0) return Times.LoadForEntry(Reader.GetArchive(), Piece.Entry);
    return Piece.Path != "-" && Times.LoadForFile(Piece.Path);
}

bool TPieceStream::Decode(const TPiece& Piece, int MaxDistance, const TSink& Sink) {
    Error.clear();
    Stream.Reset();
    if (!Reader.Open(Piece)) {
        Error = Reader.ErrorText();
        return false;
    }
    uint32_t* const starts = LoadTimes(Piece) ? FrameStarts.data() : nullptr;
    const int room = static_cast<int>(Nodes.size());
    for (;;) {
        const int n = Reader.Read(Stream.BlockSpace(), kBlockSize);
        if (n < 0) {
            Error = Reader.ErrorText();
            Reader.Close();
            return false;
        }
        // The count before decoding, compared with the one after it, tells whether this block
        // added vehicle records.
        const int64_t vehicleRecords = Stream.VehicleRecordsMade();
        const int made = n > 0 ? Stream.Decode(n, Nodes.data(), room, MaxDistance, starts)
                               : Stream.Finish(Nodes.data(), room, MaxDistance, starts);
        BlockVehicleRecords = Stream.VehicleRecordsMade() != vehicleRecords;
        if (made > 0 && starts) Times.TimesAt(starts, made, BlockTimes.data());
        if (made > 0 && !Sink(Nodes.data(), made, starts ? BlockTimes.data() : nullptr)) {
            Reader.Close();
            return false;
        }
        // Tested only after the sink has run, so the records Finish makes at the end of the piece
        // are handed over too.
        if (n == 0) break;
    }
    Reader.Close();
    return true;
}
