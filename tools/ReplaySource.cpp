#include "ReplaySource.h"

#include "InputFile.h"

#include "files/NodeBuffer.h"

#include <cstdio>

namespace {
constexpr size_t kMaxUnit = 64; // a run without frame ends is sent in pieces of this size
}

bool TReplaySource::Open(const std::string& Path, bool NewLoop, std::string& Error) {
    Loop = NewLoop;
    Pieces.clear();
    if (!ExpandPieces({Path}, Pieces, Error)) return false;
    if (Pieces.empty()) {
        Error = Path + ": the archive holds no entries";
        return false;
    }
    return Load(0, Error);
}

bool TReplaySource::Load(size_t Index, std::string& Error) {
    Piece = Index;
    Position = 0;
    Bytes.clear();
    const TPiece& piece = Pieces[Index];
    if (piece.Entry < 0) return ReadInputFile(piece.Path, Bytes, Error);
    if (Archive.Open(piece.Path) && Archive.ReadEntry(piece.Entry, Bytes)) return true;
    Error = Archive.ErrorText();
    return false;
}

bool TReplaySource::NextUnit(std::vector<uint8_t>& Out) {
    while (Position >= Bytes.size()) { // the next piece that holds bytes
        size_t next = Piece + 1;
        if (next == Pieces.size()) {
            if (!Loop || !SentThisPass) return false; // a loop over nothing would never end
            next = 0;
            SentThisPass = false;
        }
        std::string error;
        if (!Load(next, error)) std::fprintf(stderr, "qmxtool simulate: %s; skipped\n", error.c_str());
    }
    const size_t start = Position;
    while (Position < Bytes.size() && Position - start < kMaxUnit) {
        const uint8_t byte = Bytes[Position++];
        if ((byte & 0x80) || byte == '\n') break;
    }
    Out.insert(Out.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(start),
               Bytes.begin() + static_cast<std::ptrdiff_t>(Position));
    SentThisPass = true;
    return true;
}
