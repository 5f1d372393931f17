#pragma once
// A recording as the program loads it, piece by piece: a raw file, or each entry of an archive,
// decoded from its first byte into a node buffer that grows as a loaded file needs.

#include "decode/LaserNode.h"
#include "files/ArchiveReader.h"
#include "files/NodeBuffer.h"
#include "InputFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One piece of a recording: a raw file, or one entry of an archive.
struct TPiece {
    std::string Path;
    int Entry = -1; // -1: the whole file
    std::string Name() const {
        return Entry < 0 ? InputName(Path) : Path + " (entry " + std::to_string(Entry) + ")";
    }
};

// Raw files and standard input ("-") stand for themselves; archives for their entries. False
// with Error set when an archive cannot be opened.
inline bool ExpandPieces(const std::vector<std::string>& Files, std::vector<TPiece>& Pieces,
                         std::string& Error) {
    for (const std::string& path : Files) {
        if (!IsArchiveName(path)) {
            Pieces.push_back({path, -1});
            continue;
        }
        TArchiveReader archive;
        if (!archive.Open(path)) {
            Error = archive.ErrorText();
            return false;
        }
        for (int i = 0; i < archive.EntryCount(); ++i)
            Pieces.push_back({path, i});
    }
    return true;
}

// Decodes pieces one at a time into one node buffer that grows as a loaded file needs.
class TPieceDecoder {
public:
    // Decodes piece Index; false with Error set when it cannot be read.
    bool Decode(size_t Index, const TPiece& Piece, int MaxDistance) {
        if (Index == Decoded) return true;
        if (!Read(Piece)) return false;
        const int64_t size = static_cast<int64_t>(Bytes.size());
        int room = TNodeBuffer::kInitialCapacity;
        if (static_cast<int64_t>(room) * 5 < size) room = static_cast<int>(size / 3 + 1);
        if (!Buffer.Reserve(room)) {
            Error = Piece.Name() + ": not enough memory for " + std::to_string(room) + " records";
            return false;
        }
        Buffer.Clear(room); // fields a record does not carry read as 0
        Count = Decoder.DecodeBuffer(Buffer.Nodes(), room, Bytes.data(), static_cast<int>(size), MaxDistance);
        Decoded = Index;
        if (Count == room)
            std::fprintf(stderr,
                         "qmxtool: %s: the node buffer is full after %d records; "
                         "the rest of the file is not decoded\n",
                         Piece.Name().c_str(), Count);
        return true;
    }

    const TLaserNode* Nodes() const { return Buffer.Nodes(); }
    int RecordCount() const { return Count; }
    const std::string& ErrorText() const { return Error; }

private:
    bool Read(const TPiece& Piece) {
        if (Piece.Entry < 0) return ReadInputFile(Piece.Path, Bytes, Error);
        if (Archive.Open(Piece.Path) && Archive.ReadEntry(Piece.Entry, Bytes)) return true;
        Error = Archive.ErrorText();
        return false;
    }

    TLaserDecode Decoder{3};
    TArchiveReader Archive;
    TNodeBuffer Buffer;
    std::vector<uint8_t> Bytes;
    size_t Decoded = SIZE_MAX;
    int Count = 0;
    std::string Error;
};
