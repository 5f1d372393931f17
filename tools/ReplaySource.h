#pragma once
// A recording played back as the simulated sensor's stream: a raw segment as it is, an archive
// entry by entry, in order, optionally over and over.

#include "RecordingPieces.h"
#include "StreamSource.h"

#include <string>
#include <vector>

class TReplaySource : public TStreamSource {
public:
    // False with Error naming the file and the reason when it cannot be read.
    bool Open(const std::string& Path, bool Loop, std::string& Error);

    // Units end after a byte with bit 7 set (a frame's end) or a line feed, so frames stay whole
    // around command answers; a piece that cannot be read is reported on stderr and skipped.
    bool NextUnit(std::vector<uint8_t>& Out) override;

private:
    bool Load(size_t Index, std::string& Error);

    std::vector<TPiece> Pieces;
    size_t Piece = 0;
    std::vector<uint8_t> Bytes; // of the current piece
    size_t Position = 0;
    bool Loop = false;
    bool SentThisPass = false;
    TArchiveReader Archive;
};
