#pragma once
// Loading one recorded raw file into the node buffer: read whole, the buffer enlarged when the
// file needs it, decoded from its first byte.

#include "decode/LaserNode.h"
#include "files/NodeBuffer.h"

#include <string>

enum class TLoadOutcome {
    Loaded,           // records decoded (Count of them, possibly 0)
    Missing,          // the file does not exist
    CannotOpen,       // it cannot be opened or read
    NoMemoryForFile,  // no memory for its contents
    NoMemoryForNodes, // no memory for the enlarged node buffer: the buffer is now empty, with no room
};

struct TLoadResult {
    TLoadOutcome Outcome = TLoadOutcome::Loaded;
    int Count = 0;
    std::string Detail; // the file and the system's reason, for the failures
};

// Decodes the file into Nodes from index 0. The buffer's old records are kept when the file
// cannot be read; BeforeDecode runs once the decode is certain to start. Contents is the
// caller's block for the file's bytes, kept between loads so it is not allocated each time.
template <typename F>
TLoadResult LoadRecordingFile(const std::string& Path, TNodeBuffer& Nodes, TLaserDecode& Decoder,
                              int MaxDistance, std::vector<uint8_t>& Contents, F&& BeforeDecode);

TLoadResult ReadRecordingFile(const std::string& Path, std::vector<uint8_t>& Contents);

template <typename F>
TLoadResult LoadRecordingFile(const std::string& Path, TNodeBuffer& Nodes, TLaserDecode& Decoder,
                              int MaxDistance, std::vector<uint8_t>& contents, F&& BeforeDecode) {
    TLoadResult result = ReadRecordingFile(Path, contents);
    if (result.Outcome != TLoadOutcome::Loaded) return result;
    if (!Nodes.EnlargeForFile(static_cast<int64_t>(contents.size())))
        result.Outcome = TLoadOutcome::NoMemoryForNodes;
    BeforeDecode();
    if (Nodes.Capacity() > 0)
        result.Count = Decoder.DecodeBuffer(Nodes.Nodes(), Nodes.Capacity(), contents.data(),
                                            static_cast<int>(contents.size()), MaxDistance);
    return result;
}
