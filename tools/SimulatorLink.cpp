#include "SimulatorLink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(const std::string& What) {
    return What + ": " + std::strerror(errno);
}

std::string OwnerOf(int Fd) {
    char text[32] = {};
    const ssize_t n = ::pread(Fd, text, sizeof text - 1, 0);
    std::string pid = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.empty() ? "another simulator" : "the simulator with process id " + pid;
}

bool SameFile(int Fd, const std::string& Path) {
    struct stat open {}, named {};
    return ::fstat(Fd, &open) == 0 && ::stat(Path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

} // namespace

TLinkClaim::~TLinkClaim() {
    Release();
}

TLinkClaim::TResult TLinkClaim::Claim(const std::string& NewLink, const std::string& NewTarget,
                                      std::string& Message) {
    Release();
    LockPath = NewLink + ".lock";
    // A lock file removed by its owner between our open and our lock is not the lock any more:
    // take the lock again on the file that is there now.
    for (int tries = 0; tries < 10 && LockFd < 0; ++tries) {
        const int fd = ::open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            Message = Reason("cannot create the lock file " + LockPath);
            return TResult::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Message = NewLink + " belongs to " + OwnerOf(fd) + ", which is running";
            ::close(fd);
            return TResult::HeldByLive;
        }
        if (SameFile(fd, LockPath))
            LockFd = fd;
        else
            ::close(fd);
    }
    if (LockFd < 0) {
        Message = "cannot lock " + LockPath;
        return TResult::Failed;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(LockFd, 0) != 0 || ::pwrite(LockFd, pid.data(), pid.size(), 0) < 0) {
        // The lock works without the number; only the refusal message of another simulator misses it.
    }

    struct stat st {};
    if (::lstat(NewLink.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        Message = NewLink + " exists and is not a symbolic link; it is left alone";
        ::unlink(LockPath.c_str());
        ::close(LockFd);
        LockFd = -1;
        return TResult::Failed;
    }
    // A link that is there now was left by a simulator that has ended: replace it in one step.
    const std::string temporary = NewLink + ".new." + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(NewTarget.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), NewLink.c_str()) != 0) {
        Message = Reason("cannot make the link " + NewLink);
        ::unlink(temporary.c_str());
        ::unlink(LockPath.c_str());
        ::close(LockFd);
        LockFd = -1;
        return TResult::Failed;
    }
    Link = NewLink;
    Target = NewTarget;
    return TResult::Made;
}

void TLinkClaim::Release() {
    if (LockFd < 0) return;
    char target[4096];
    const ssize_t n = ::readlink(Link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == Target) ::unlink(Link.c_str());
    ::unlink(LockPath.c_str());
    ::close(LockFd);
    LockFd = -1;
}
