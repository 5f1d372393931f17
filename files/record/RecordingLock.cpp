#include "files/record/RecordingLock.h"

#include "files/record/LogFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/sysmacros.h>
#include <utility>

namespace {

// The process id written at the start of a lock file; 0 when it holds none.
long PidIn(int Fd) {
    char text[32] = {};
    const ssize_t n = ::pread(Fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    long pid = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pid = pid * 10 + (text[i] - '0');
    return pid;
}

// 1 when the kernel's table of file locks has an flock on the file (device and inode), 0 when it
// has none, -1 when the table cannot be read.
int FlockedInTable(const struct stat& File) {
    std::ifstream table("/proc/locks");
    if (!table) return -1;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(File.st_dev), minor(File.st_dev),
                  static_cast<unsigned long long>(File.st_ino));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        fields >> number >> kind;
        if (kind == "->") fields >> kind; // a waiter, listed under the holder
        fields >> mode >> access >> pid >> where;
        if (kind == "FLOCK" && where == id) return 1;
    }
    return 0;
}

} // namespace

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

TLockStatus TRecordingLock::Inspect(const std::string& FileName) {
    TLockStatus status;
    status.Path = PathFor(FileName);
    const int fd = ::open(status.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return status;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return status;
    }
    status.Pid = PidIn(fd);
    status.SinceMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    int held = FlockedInTable(st);
    if (held < 0) {
        // Without the kernel's table: a shared lock that cannot be had shows a holder.
        held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        if (!held) ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    status.State = held ? TLockStatus::Held : TLockStatus::Stale;
    return status;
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
