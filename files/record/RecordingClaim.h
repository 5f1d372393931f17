#pragma once
// What every recorder does before it records under a name, in this order and in one place: the
// name and its folder are checked, the name's lock is taken (so a second recorder is refused for
// as long as this one may record, also while it waits for its device), and the files of an
// earlier recording under the name are found. Whether those may be replaced is the caller's
// choice; nothing is removed here.

#include "files/record/RecordTarget.h"
#include "files/record/RecordingLock.h"

#include <cstdint>
#include <string>
#include <vector>

struct TRecordingClaim {
    TRecordingLock Lock;
    TRecordTargetStatus Status = TRecordTargetStatus::Usable;
    std::string Reason;               // why the name cannot be recorded under; empty when it can
    bool LockRefused = false;         // Reason is the lock's: another recorder holds the name
    std::vector<std::string> Earlier; // files of an earlier recording under the name, sorted
};

// Claims BaseName for a recording in segments of SegmentBytes. A lock Claim already holds (taken
// by an earlier claim of the same name) is kept. False with Claim.Reason set when the name is
// wrong, its folder cannot take the recording, or another recorder holds the name.
bool ClaimRecording(const std::string& BaseName, int64_t SegmentBytes, TRecordingClaim& Claim);

// "run.Zip already exists (and 3 more of its files)" for the earlier files of a claim.
std::string EarlierRecordingText(const std::vector<std::string>& Earlier);
