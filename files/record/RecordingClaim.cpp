/*
 * Runs the target check, the lock and the search for earlier files, stopping at the first refusal,
 * and words the files found for a message.
 */
#include "files/record/RecordingClaim.h"

#include "files/record/RecordingFiles.h"

bool ClaimRecording(const std::string& BaseName, int64_t SegmentBytes, TRecordingClaim& Claim) {
    // Claim may carry results of an earlier try, so they are cleared; its lock is kept.
    Claim.Earlier.clear();
    Claim.LockRefused = false;
    const TRecordTargetCheck target = CheckRecordTarget(BaseName, SegmentBytes);
    Claim.Status = target.Status;
    Claim.Reason = target.Reason;
    if (!target.Usable()) return false;
    // Before the earlier files are looked at: a second recorder must not remove or join them.
    if (!Claim.Lock.Held() && !Claim.Lock.Acquire(BaseName, Claim.Reason)) {
        Claim.Status = TRecordTargetStatus::Unusable;
        Claim.LockRefused = true;
        return false;
    }
    Claim.Earlier = RecordingFiles(BaseName);
    // True does not prove that the lock is held: Acquire also succeeds without one when the lock
    // file's folder refuses it.
    return true;
}

std::string EarlierRecordingText(const std::vector<std::string>& Earlier) {
    if (Earlier.empty()) return {};
    std::string text = Earlier.front() + " already exists";
    if (Earlier.size() > 1) text += " (and " + std::to_string(Earlier.size() - 1) + " more of its files)";
    return text;
}
