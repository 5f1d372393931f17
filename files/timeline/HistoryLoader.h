#pragma once
// Loading one recorded raw file into the node buffer: read whole, decoded from its first byte
// into the buffer, which grows as the decode needs, so no record of the file is ever cut off.

#include "decode/LaserNode.h"
#include "files/timeline/NodeBuffer.h"

#include <QString>
#include <string>

enum class TLoadOutcome {
    Loaded,           // records decoded (Count of them, possibly 0)
    Missing,          // the file does not exist
    CannotOpen,       // it cannot be opened or read, or is 2 GiB or more
    NoMemoryForFile,  // no memory for its contents
    NoMemoryForNodes, // no memory for a larger node buffer: Count records of the file's start
                      // were decoded (none, with the buffer empty and without room, when it
                      // could not even be made ready)
};

struct TLoadResult {
    TLoadOutcome Outcome = TLoadOutcome::Loaded;
    int Count = 0;
    std::string Detail; // the file and the system's reason, for the failures
};

// Decodes the file into Nodes from index 0. The buffer's old records are kept when the file
// cannot be read; BeforeDecode runs once the decode is certain to start. Contents is the
// caller's block for the file's bytes, kept between loads so it is not allocated each time.
// Progress goes to the decoder's progress listener, once per 256 KiB of the file.
template <typename F>
TLoadResult LoadRecordingFile(const std::string& Path, TNodeBuffer& Nodes, TLaserDecode& Decoder,
                              int MaxDistance, std::vector<uint8_t>& Contents, F&& BeforeDecode);

TLoadResult ReadRecordingFile(const std::string& Path, std::vector<uint8_t>& Contents);

// Decodes Length bytes from their first byte into Nodes from index 0 as one stream, growing the
// buffer before a stretch could overfill it. Sets Result's Count, and its Outcome and Detail when
// a larger buffer cannot be had.
void DecodeRecording(const std::string& Path, TNodeBuffer& Nodes, TLaserDecode& Decoder, const uint8_t* Data,
                     int Length, int MaxDistance, TLoadResult& Result);

// The message shown for a failed or cut load: the fixed text and, on a second line, the reason.
// The reason also goes to standard error.
QString LoadProblemText(const char* TextUtf8, const TLoadResult& Result);

template <typename F>
TLoadResult LoadRecordingFile(const std::string& Path, TNodeBuffer& Nodes, TLaserDecode& Decoder,
                              int MaxDistance, std::vector<uint8_t>& contents, F&& BeforeDecode) {
    TLoadResult result = ReadRecordingFile(Path, contents);
    if (result.Outcome != TLoadOutcome::Loaded) return result;
    if (!Nodes.EnlargeForFile(static_cast<int64_t>(contents.size()))) {
        result.Outcome = TLoadOutcome::NoMemoryForNodes;
        result.Detail = Path + ": not enough memory for the records of " + std::to_string(contents.size()) +
                        " bytes";
    }
    BeforeDecode();
    if (Nodes.Capacity() > 0)
        DecodeRecording(Path, Nodes, Decoder, contents.data(), static_cast<int>(contents.size()), MaxDistance,
                        result);
    return result;
}
