#include "files/record/RecordingLock.h"

#include "files/record/LogFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <utility>

TRecordingLock::~TRecordingLock() {
    Release();
}

TRecordingLock::TRecordingLock(TRecordingLock&& Other) noexcept
    : Fd(std::exchange(Other.Fd, -1)), Path(std::move(Other.Path)) {}

TRecordingLock& TRecordingLock::operator=(TRecordingLock&& Other) noexcept {
    if (this != &Other) {
        Release();
        Fd = std::exchange(Other.Fd, -1);
        Path = std::move(Other.Path);
    }
    return *this;
}

std::string TRecordingLock::PathFor(const std::string& FileName) {
    return ChangeFileExt(FileName, ".lock");
}

bool TRecordingLock::Acquire(const std::string& FileName, std::string& Error) {
    Release();
    const std::string path = PathFor(FileName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 && (errno == ENOENT || errno == EACCES || errno == EROFS || errno == ENOTDIR))
            return true; // no recorder can write a file there: the recorder reports its own losses
        if (fd < 0) {
            Error = path + ": cannot create the recording's lock file: " + std::strerror(errno);
            return false;
        }
        if (BetweenOpenAndLock) BetweenOpenAndLock();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            char text[32] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            ::close(fd);
            std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
            pid.resize(std::min(pid.size(), pid.find_first_not_of("0123456789")));
            Error = FileName + " is being recorded by " + (pid.empty() ? "another process" : "process " + pid) +
                    " (" + path + ")";
            return false;
        }
        // The holder before removes the file as it lets go: a lock on a removed file holds nothing.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
                // The lock holds without the process id in it; a refused recorder then names none.
            }
            Fd = fd;
            Path = path;
            return true;
        }
        ::close(fd);
    }
    Error = path + ": the recording's lock file keeps changing";
    return false;
}

void TRecordingLock::Release() {
    if (Fd < 0) return;
    ::unlink(Path.c_str()); // while still held, so no one locks the removed file
    ::close(Fd);
    Fd = -1;
}
