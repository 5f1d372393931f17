/*
 * Reads a recording into memory, decodes it into records and words what went wrong.
 * ReadRecordingFile fills the byte buffer, and DecodeRecording walks such bytes stretch by
 * stretch, appending to one node buffer and reporting progress between stretches. Both describe a
 * failure in a TLoadResult, whose Detail LoadProblemText adds to the message shown.
 */
#include "files/timeline/HistoryLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {
constexpr int kStepShift = 18; // decoded in stretches of one progress step, 256 KiB
}

TLoadResult ReadRecordingFile(const std::string& Path, std::vector<uint8_t>& Contents) {
    TLoadResult result;
    struct stat st {};
    // Only a path that does not exist is settled here; when stat fails for another reason,
    // ReadWholeFile is still tried and gives its own error text.
    if (::stat(Path.c_str(), &st) != 0 && errno == ENOENT) {
        result.Outcome = TLoadOutcome::Missing;
        result.Detail = Path + ": " + std::strerror(ENOENT);
        return result;
    }
    try {
        if (!ReadWholeFile(Path, Contents, result.Detail)) result.Outcome = TLoadOutcome::CannotOpen;
    } catch (const std::bad_alloc&) {
        // Running out of memory is kept apart from a file that cannot be opened, and the exception
        // goes no further.
        result.Outcome = TLoadOutcome::NoMemoryForFile;
        result.Detail = Path + ": not enough memory for its contents";
    }
    return result;
}

void DecodeRecording(const std::string& Path, TNodeBuffer& Nodes, TLaserDecode& Decoder, const uint8_t* Data,
                     int Length, int MaxDistance, TLoadResult& Result) {
    TProgressListener* const progress = Decoder.ProgressListener();
    const int totalSteps = Length >> kStepShift;
    int pos = 0, count = 0, lastStep = 0;
    while (pos < Length) {
        // A stretch ends just after the first end byte past the next step boundary, so every
        // frame in it is complete and the decode moves at least to that boundary.
        const int64_t target = ((static_cast<int64_t>(pos >> kStepShift) + 1) << kStepShift) + 4;
        // From pos 0 the target is 262,148; an end byte found 10 bytes after it makes end 262,159,
        // one past that byte. With none found, the rest of the file is one last stretch.
        int end = Length;
        if (target < Length) {
            const int e = TLaserDecode::FindFrameEnd(Data + target, Length - static_cast<int>(target));
            end = e < Length - target ? static_cast<int>(target) + e + 1 : Length;
        }
        const bool last = end == Length;
        // Room is reckoned as one record for every two bytes, plus one: 262,159 bytes need
        // 131,080. The test covers this stretch alone, but Grow asks for the whole rest of the
        // file, so that it need not be repeated at each stretch.
        const int needed = (last ? Length - pos : end - pos) / 2 + 1;
        if (Nodes.Capacity() - count < needed && !Nodes.Grow(count + (Length - pos) / 2 + 1, count)) {
            // The records decoded before this point are kept: the loop ends and Count still
            // receives their number.
            Result.Outcome = TLoadOutcome::NoMemoryForNodes;
            Result.Detail = Path + ": not enough memory for more records; the file is decoded up to byte " +
                            std::to_string(pos) + " of " + std::to_string(Length);
            break;
        }
        int used = 0;
        count += Decoder.DecodePart(Nodes.Nodes() + count, Nodes.Capacity() - count, Data + pos, end - pos,
                                    MaxDistance, used);
        pos += used;
        if (last) {
            // The file's end: what is left is decoded as the end of a buffer is, without progress.
            Decoder.SetProgressListener(nullptr);
            count += Decoder.DecodeBuffer(Nodes.Nodes() + count, Nodes.Capacity() - count, Data + pos,
                                          Length - pos, MaxDistance);
            // The caller's listener goes back on the decoder, which outlives this call.
            Decoder.SetProgressListener(progress);
            pos = Length;
        }
        const int step = pos >> kStepShift;
        // Progress is shown once per step reached, and not at the end of the file.
        if (step != lastStep && pos < Length) {
            lastStep = step;
            if (progress) progress->ShowProgress(kDecodeProgressText, step, totalSteps);
        }
    }
    Result.Count = count;
}

QString LoadProblemText(const char* TextUtf8, const TLoadResult& Result) {
    // Without a Detail nothing goes to stderr and the text stands alone.
    if (Result.Detail.empty()) return QString::fromUtf8(TextUtf8);
    std::fprintf(stderr, "qmx: %s\n", Result.Detail.c_str());
    return QString::fromUtf8(TextUtf8) + "\n" + QString::fromStdString(Result.Detail);
}
