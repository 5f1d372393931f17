#pragma once
// A recording played back as the simulated sensor's stream: the bytes of its pieces (raw
// segments, archive entries) in the order of their times, each piece once, optionally over and
// over. A frame cut at a segment boundary goes out whole; where the recording breaks (a pause, a
// reconnect, a missing piece, the end of a pass before the next) the unfinished frame before the
// break is left out, so the receiver never makes a frame of bytes from both sides.

#include "StreamSource.h"

#include "files/archive/ArchiveRebuild.h"
#include "files/timeline/PieceReader.h"
#include "files/timeline/Recording.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TReplaySource : public TStreamSource {
public:
    // The files of one recording ("-": standard input, on its own). False with Error naming the
    // file and the reason when it cannot be read.
    bool Open(const std::vector<std::string>& Files, bool Loop, std::string& Error);

    // Units end after a byte with bit 7 set (a frame's end) or a line feed, so frames stay whole
    // around command answers; a piece that cannot be read is reported on stderr and skipped. Of
    // a damaged archive entry only the bytes before its damage are sent (none when the damage
    // cannot be placed), as a repair keeps them, and the stream breaks after them.
    bool NextUnit(std::vector<uint8_t>& Out) override;

    // What the recording's reader found damaged or read once, for the user.
    const std::vector<std::string>& Notes() const { return Recording.Notes(); }
    // Bytes of unfinished frames left out before breaks.
    uint64_t LeftOutBytes() const { return LeftOut; }

private:
    enum class TFill { More, Break, End };
    TFill Fill();
    // Opens piece Index; false (reported, and the piece skipped) when it cannot be read.
    bool OpenPiece(size_t Index);
    // The bytes of an archive entry that can be sent: all of a whole one, those before the
    // damage of a damaged one (reported); false when none can.
    bool ReadableBytes(const TRecordingPiece& Piece, uint64_t& Bytes);
    int ReadPiece(uint8_t* Dest, int Max);

    TRecording Recording;
    TPieceReader Reader;
    std::vector<uint8_t> Input; // standard input, read once, for every pass
    size_t InputAt = 0;
    size_t Piece = 0;
    bool PieceOpen = false;
    std::vector<uint8_t> Block;
    size_t Position = 0, Filled = 0;
    bool Loop = false;
    bool SentThisPass = false;
    uint64_t LeftOut = 0;
    std::map<std::string, TArchiveRebuild> Checked; // each archive's entries, checked once
    uint64_t PieceLimit = 0, PieceSent = 0;
};
