#pragma once
// The check made before a recording starts, before the device is opened: the name a recording
// is made under must name a file in an existing folder that takes new files and has room for at
// least one segment. A name that cannot work is refused at once rather than found out when the
// first segment is written (which may be hours later).

#include <cstdint>
#include <string>

enum class TRecordTargetStatus {
    Usable,
    // The name itself is wrong (it names a folder, or has no name before its extension): a
    // usage error of the command line.
    BadName,
    // The folder is missing, not writable or too full.
    Unusable,
};

struct TRecordTargetCheck {
    TRecordTargetStatus Status = TRecordTargetStatus::Usable;
    // Why it cannot be used, naming the folder or the name; empty when usable.
    std::string Reason;
    bool Usable() const { return Status == TRecordTargetStatus::Usable; }
};

// Checks that a recording under BaseName (the name given to the recorder, its extension
// replaced by the recording's own) can start with segments of SegmentBytes. Creates and removes
// one small probe file in the folder to learn whether it really takes new files.
TRecordTargetCheck CheckRecordTarget(const std::string& BaseName, int64_t SegmentBytes);
