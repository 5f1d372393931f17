/*
 * Turns the pieces of a recording into units for a simulated sensor to send. Open must come first:
 * it loads standard input, if used, and opens the first piece; NextUnit then takes bytes from
 * Block and calls Fill when it is used up. Fill reads on in the current piece or moves to the
 * next, and answers More, Break or End, by which NextUnit decides whether an unfinished unit is
 * continued, discarded or sent as the last one. PieceLimit and PieceSent stop a damaged archive
 * entry where its damage begins.
 */
#include "ReplaySource.h"

#include "InputFile.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr size_t kMaxUnit = 64; // a run without frame ends is sent in pieces of this size
constexpr int kBlockSize = 64 * 1024;
} // namespace

// A first piece that cannot be opened does not fail Open: PieceOpen stays false and the first Fill
// moves on to the next piece.
bool TReplaySource::Open(const std::vector<std::string>& Files, bool NewLoop, std::string& Error) {
    Loop = NewLoop;
    if (!Recording.OpenFiles(Files)) {
        Error = Recording.ErrorText();
        return false;
    }
    if (Recording.Pieces().empty()) {
        Error = Files.front() + ": the archive holds no entries";
        return false;
    }
    // Standard input can be read only once, so it is held whole in Input, and OpenPiece merely
    // sets InputAt back to 0 for another pass.
    for (const TRecordingPiece& piece : Recording.Pieces())
        if (piece.Path == "-" && !ReadInputFile(piece.Path, Input, Error)) return false;
    Block.resize(kBlockSize);
    Position = Filled = 0;
    PieceOpen = OpenPiece(0);
    return true;
}

bool TReplaySource::OpenPiece(size_t Index) {
    Piece = Index;
    const TRecordingPiece& piece = Recording.Pieces()[Index];
    PieceSent = 0;
    // UINT64_MAX stands for no limit; only a damaged archive entry gets a lower one.
    PieceLimit = UINT64_MAX;
    if (piece.Path == "-") {
        InputAt = 0;
        return true;
    }
    if (piece.Entry >= 0 && !ReadableBytes(piece, PieceLimit)) return false;
    if (Reader.Open(piece.AsPiece())) return true;
    std::fprintf(stderr, "qmxtool simulate: %s; skipped\n", Reader.ErrorText().c_str());
    return false;
}

bool TReplaySource::ReadableBytes(const TRecordingPiece& Piece, uint64_t& Bytes) {
    Bytes = UINT64_MAX;
    auto checked = Checked.find(Piece.Path);
    // The result is stored even when the check fails, so a looping replay neither checks the
    // archive again nor repeats that message on each pass.
    if (checked == Checked.end()) {
        checked = Checked.emplace(Piece.Path, TArchiveRebuild()).first;
        if (!CheckArchive(Piece.Path, checked->second)) std::fprintf(stderr, "qmxtool simulate: %s\n", checked->second.Error.c_str());
    }
    const std::vector<TEntryFate>& fates = checked->second.Entries;
    // A fate is used only if both index and name agree with the piece; otherwise the entry is read
    // without a limit.
    if (Piece.Entry >= static_cast<int>(fates.size()) || fates[Piece.Entry].Name != Piece.Name) return true; // the reader tells
    const TEntryFate& fate = fates[Piece.Entry];
    if (fate.What == TEntryFate::Kept) return true;
    if (fate.What == TEntryFate::Dropped) {
        std::fprintf(stderr, "qmxtool simulate: %s: damaged (%s): not sent\n", Piece.Label().c_str(), fate.Reason.c_str());
        return false;
    }
    std::fprintf(stderr, "qmxtool simulate: %s: damaged (%s): only its first %llu bytes sent\n", Piece.Label().c_str(),
                 fate.Reason.c_str(), static_cast<unsigned long long>(fate.KeptBytes));
    Bytes = fate.KeptBytes;
    return true;
}

// Returns the number of bytes read, 0 at the end of what may be sent, or a negative number when
// the reader fails.
int TReplaySource::ReadPiece(uint8_t* Dest, int Max) {
    if (Recording.Pieces()[Piece].Path != "-") {
        const uint64_t room = PieceLimit - PieceSent;
        if (room == 0) return 0; // the damage begins here
        // With 100000 sendable bytes and blocks of 65536, a full first read leaves room for 34464,
        // and after those room is 0.
        const int n = Reader.Read(Dest, static_cast<int>(std::min<uint64_t>(room, static_cast<uint64_t>(Max))));
        if (n > 0) PieceSent += static_cast<uint64_t>(n);
        return n;
    }
    const size_t n = std::min(Input.size() - InputAt, static_cast<size_t>(Max));
    std::copy_n(Input.begin() + static_cast<std::ptrdiff_t>(InputAt), n, Dest);
    InputAt += n;
    return static_cast<int>(n);
}

// More bytes of the current piece; or, where it ends, the next piece: joined on when the
// recording goes on without a break, a break before it otherwise.
TReplaySource::TFill TReplaySource::Fill() {
    if (PieceOpen) {
        const int n = ReadPiece(Block.data(), kBlockSize);
        if (n > 0) {
            Position = 0;
            Filled = static_cast<size_t>(n);
            return TFill::More;
        }
        Reader.Close();
        PieceOpen = false;
        if (n < 0) { // what was not read is missing before the next piece
            std::fprintf(stderr, "qmxtool simulate: %s; the rest of it skipped\n", Reader.ErrorText().c_str());
            return TFill::Break;
        }
        // Without a limit this cannot hold in practice, so a whole piece falls through to the next
        // one and a frame cut at the boundary is joined.
        if (PieceSent == PieceLimit) return TFill::Break; // the bytes after the damage are missing
    }
    size_t next = Piece + 1;
    bool broken = false;
    if (next == Recording.Pieces().size()) {
        if (!Loop || !SentThisPass) return TFill::End; // a loop over nothing would never end
        next = 0;
        SentThisPass = false;
        broken = true; // the recording's end is not followed by its start
    }
    broken = broken || Recording.Pieces()[next].GapBefore;
    PieceOpen = OpenPiece(next);
    // After More the new piece has not been read yet: NextUnit finds Block still empty and calls
    // Fill again. After a failed open that next call goes on to the following piece.
    return broken || !PieceOpen ? TFill::Break : TFill::More;
}

// Appends one unit to Out and leaves what the caller already had there untouched. False means the
// end, with nothing added.
bool TReplaySource::NextUnit(std::vector<uint8_t>& Out) {
    const size_t start = Out.size();
    for (;;) {
        if (Position >= Filled) {
            Position = Filled = 0;
            const TFill fill = Fill();
            if (fill == TFill::End) {
                if (Out.size() == start) return false;
                // Setting the flag also lets a loop go round again when the whole recording is
                // shorter than one unit and has no frame end.
                SentThisPass = true; // the recording's last bytes: nothing follows to join them
                return true;
            }
            if (fill == TFill::Break) {
                LeftOut += Out.size() - start;
                Out.resize(start);
            }
            continue;
        }
        const uint8_t byte = Block[Position++];
        Out.push_back(byte);
        if ((byte & 0x80) || byte == '\n' || Out.size() - start >= kMaxUnit) {
            SentThisPass = true;
            return true;
        }
    }
}
