#pragma once
// A recording as the program loads it, piece by piece: a raw file, or each entry of an archive,
// decoded from its first byte; the records of one piece collected for the commands that need
// them all at once.

#include "decode/LaserNode.h"
#include "files/PieceReader.h"

#include <cstdint>
#include <string>
#include <vector>

// Decodes pieces one at a time and keeps the records of the last one.
class TPieceDecoder {
public:
    // Decodes piece Index; false with Error set when it cannot be read.
    bool Decode(size_t Index, const TPiece& Piece, int MaxDistance) {
        if (Index == Decoded) return true;
        Records.clear();
        Decoded = SIZE_MAX;
        const bool ok = Stream.Decode(Piece, MaxDistance, [&](const TLaserNode* Nodes, int Count, const int64_t*) {
            for (int i = 0; i < Count; ++i) {
                // Fields a record does not carry read as 0.
                TLaserNode n{};
                n.Kind = Nodes[i].Kind;
                n.Distance = Nodes[i].Distance;
                if (n.Kind < 128) {
                    n.LaserNo = Nodes[i].LaserNo;
                } else {
                    n.Param2 = Nodes[i].Param2;
                    n.Param3 = Nodes[i].Param3;
                    n.Param4 = Nodes[i].Param4;
                }
                Records.push_back(n);
            }
            return true;
        });
        if (ok) Decoded = Index;
        return ok;
    }

    const TLaserNode* Nodes() const { return Records.data(); }
    int RecordCount() const { return static_cast<int>(Records.size()); }
    const std::string& ErrorText() const { return Stream.ErrorText(); }

private:
    TPieceStream Stream;
    std::vector<TLaserNode> Records;
    size_t Decoded = SIZE_MAX;
};
