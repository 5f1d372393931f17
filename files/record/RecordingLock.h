#pragma once
// One recorder per name: a recording holds an flock on a lock file named after its stem
// ("road.lock" for "road.south" and "road.north" alike, which write the same files) for its
// whole life, so a second recorder of the same files is refused with the holder's process id,
// and no file of a running recording is ever deleted or overwritten by a second start.

#include <cstdint>
#include <string>

// What the lock of a recording tells without being taken: whether a recorder holds it, which
// one and since when, or whether a recorder left it behind without closing its recording (a
// crash: a recorder that ends removes its lock file).
struct TLockStatus {
    enum TState { NoLock, Held, Stale } State = NoLock;
    long Pid = 0;         // the recorder's process id from the lock file; 0 when it names none
    int64_t SinceMs = 0;  // when the recorder took the lock (the file's last write), UTC ms
    std::string Path;     // the lock file
};

class TRecordingLock {
public:
    TRecordingLock() = default;
    ~TRecordingLock();
    TRecordingLock(TRecordingLock&& Other) noexcept;
    TRecordingLock& operator=(TRecordingLock&& Other) noexcept;
    TRecordingLock(const TRecordingLock&) = delete;
    TRecordingLock& operator=(const TRecordingLock&) = delete;

    // The lock file of a recording named FileName (as given to the recorder).
    static std::string PathFor(const std::string& FileName);

    // The status of the lock of a recording named FileName, found by looking in the kernel's
    // table of locks: the lock is not taken, not even for a moment, so a recorder starting
    // meanwhile is not refused (only where the table cannot be read is a shared lock tried).
    static TLockStatus Inspect(const std::string& FileName);

    // Takes the lock; false with Error set when another recorder holds it ("... is being recorded
    // by process 1234") or the lock file cannot be made. True without a lock where no file can be
    // made at all (a missing or read-only folder): no recorder can write there either.
    bool Acquire(const std::string& FileName, std::string& Error);
    void Release();
    bool Held() const { return Fd >= 0; }

    // Tests only: called between opening the lock file and locking it, where another recorder
    // may let go of the lock and a third take it.
    static inline void (*BetweenOpenAndLock)() = nullptr;

private:
    int Fd = -1;
    std::string Path;
};
