#pragma once
// A symbolic link to the simulator's terminal that belongs to one simulator at a time. Ownership
// is a lock held on "LINK.lock" for the simulator's life (the system lets go of it when the
// process ends, however it ends), so a link left by a simulator that was killed is replaced,
// and the link of a running one is never taken over or removed by another.

#include <string>

class TLinkClaim {
public:
    enum class TResult { Made, HeldByLive, Failed };

    TLinkClaim() = default;
    ~TLinkClaim();
    TLinkClaim(const TLinkClaim&) = delete;
    TLinkClaim& operator=(const TLinkClaim&) = delete;

    // Makes Link point to Target. HeldByLive when a running simulator owns Link; Failed when the
    // link or its lock cannot be made, or Link is not a symbolic link. Message says why.
    TResult Claim(const std::string& Link, const std::string& Target, std::string& Message);
    // Removes the link if it still points to the target, and the lock.
    void Release();

private:
    std::string Link, Target, LockPath;
    int LockFd = -1;
};
