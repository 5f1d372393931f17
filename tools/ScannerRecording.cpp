/*
 * Decodes scanner recordings piece by piece and estimates whether some bytes are scanner frames at
 * all. Decode loads each piece whole, from a loose file or an archive entry, and passes its
 * records to the sink with times where they are known. The decoder is a member and keeps its state
 * between pieces, so they must come in stream order.
 */
#include "ScannerRecording.h"

#include "InputFile.h"

#include "files/archive/ArchiveReader.h"
#include "files/timeline/RecordTimes.h"

bool TScannerRecording::Decode(const std::vector<TPiece>& Pieces, const TSink& Sink) {
    Error.clear();
    for (const TPiece& piece : Pieces)
        if (!DecodePiece(piece, Sink)) return false;
    return true;
}

bool TScannerRecording::DecodePiece(const TPiece& Piece, const TSink& Sink) {
    TRecordTimes times;
    if (Piece.Entry < 0) {
        if (!ReadInputFile(Piece.Path, Bytes, Error)) return false;
        // Standard input has no path by which times could be looked up, so its records go out
        // without them.
        if (TimesWanted && !IsStandardInput(Piece.Path)) times.LoadForFile(Piece.Path);
    } else {
        TArchiveReader archive;
        if (!archive.Open(Piece.Path) || !archive.ReadEntry(Piece.Entry, Bytes)) {
            Error = archive.ErrorText();
            return false;
        }
        if (TimesWanted) times.LoadForEntry(archive, Piece.Entry);
    }
    Records.clear();
    FrameStarts.clear();
    Decoder.Decode(Bytes.data(), Bytes.size(), Records, FrameStarts);
    // A piece without records is no failure: the sink is not called and decoding goes on.
    if (Records.empty()) return true;
    const bool timed = times.HasTimes();
    if (timed) {
        Times.resize(Records.size());
        times.TimesAt(FrameStarts.data(), static_cast<int>(Records.size()), Times.data());
    }
    return Sink(Records.data(), static_cast<int>(Records.size()), timed ? Times.data() : nullptr);
}

// With 50 of 1000 bytes dropped by the decoder the share is 0.95. No bytes at all give 0, which
// avoids a division by zero.
double ScannerFrameShare(const uint8_t* Bytes, size_t Size) {
    if (Size == 0) return 0;
    TScannerDecode decoder;
    std::vector<TLaserNode> records;
    decoder.Decode(Bytes, Size, records);
    return 1.0 - static_cast<double>(decoder.DroppedBytes()) / static_cast<double>(Size);
}

bool LooksLikeScannerFrames(const std::vector<TPiece>& Pieces, std::string& Name) {
    for (const TPiece& piece : Pieces) {
        if (piece.Path == "-") continue; // standard input cannot be looked at twice
        TPieceReader reader;
        std::vector<uint8_t> sample(64 * 1024);
        if (!reader.Open(piece)) return false;
        const int n = reader.Read(sample.data(), static_cast<int>(sample.size()));
        Name = piece.Name();
        // A sample under 400 bytes, or a failed read with its negative count, is never taken for
        // scanner frames. A full sample of 65536 bytes may have at most 6553 dropped.
        return n >= 400 && ScannerFrameShare(sample.data(), static_cast<size_t>(n)) > 0.9;
    }
    return false;
}
