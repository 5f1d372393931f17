#pragma once
// UUCP lock files (<folder>/LCK..<device name>, holding the owner's PID as ten characters and a
// newline), the convention Linux serial programs share to keep out of each other's way. A lock
// whose process no longer exists is stale and taken over.

#include <string>

enum class TLockResult { Locked, NotLockable, InUse };

class TUucpLock {
public:
    TUucpLock() = default;
    ~TUucpLock();
    TUucpLock(const TUucpLock&) = delete;
    TUucpLock& operator=(const TUucpLock&) = delete;

    // Locks Device (a path; links are followed to the device's own name). NotLockable when the
    // folder cannot be written: the device is then used without a lock file, as other programs
    // without rights do. InUse with Holder set when a live process holds the lock.
    TLockResult Acquire(const std::string& Device, int& Holder);
    // Removes the lock file when it is this process's own.
    void Release();
    bool Held() const { return !LockPath.empty(); }
    const std::string& Path() const { return LockPath; }

private:
    std::string LockPath;
};

// The lock folder: $QMX_LOCK_DIR when set (tests use their own), else /var/lock.
std::string UucpLockFolder();
// <folder>/LCK..<name>: the last path element of Device after links are resolved.
std::string UucpLockPath(const std::string& Device);
// The PID a lock file names, 0 when unreadable.
int UucpLockOwner(const std::string& LockPath);
// The live process whose lock file holds Device (this process included), 0 when none does.
int UucpLockHolder(const std::string& Device);
