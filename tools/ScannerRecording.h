#pragma once
// A recording of 4-byte scanner frames read piece by piece, each piece whole, through one scanner
// decoder (a rotation goes on from one piece into the next); decode --scanner and render
// --scanner read recordings this way.

#include "decode/ScannerFrames.h"
#include "files/timeline/PieceReader.h"

#include <functional>
#include <string>
#include <vector>

class TScannerRecording {
public:
    // The records of one piece, and their times (kNoTime where unknown) or null when times were
    // not asked for or the piece has none; returns false to stop.
    using TSink = std::function<bool(const TLaserNode* Nodes, int Count, const int64_t* Times)>;

    void WithTimes() { TimesWanted = true; }
    // False with ErrorText set when a piece cannot be read, or with it empty when Sink stopped.
    bool Decode(const std::vector<TPiece>& Pieces, const TSink& Sink);
    const std::string& ErrorText() const { return Error; }
    uint64_t DroppedBytes() const { return Decoder.DroppedBytes(); }

private:
    bool DecodePiece(const TPiece& Piece, const TSink& Sink);

    TScannerDecode Decoder;
    bool TimesWanted = false;
    std::vector<uint8_t> Bytes;
    std::vector<TLaserNode> Records;
    std::vector<uint32_t> FrameStarts;
    std::vector<int64_t> Times;
    std::string Error;
};

// The share of Bytes that lies in valid scanner frames, 0..1: a recording of scanner frames is
// near 1, one of distance frames near 0.
double ScannerFrameShare(const uint8_t* Bytes, size_t Size);
// Whether the first piece that can be looked at (not standard input) is mostly scanner frames,
// from its first 64 KiB; Name is then its name, for the warning.
bool LooksLikeScannerFrames(const std::vector<TPiece>& Pieces, std::string& Name);
