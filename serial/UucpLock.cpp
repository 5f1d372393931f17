#include "serial/UucpLock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool ProcessAlive(int Pid) {
    return Pid > 0 && (::kill(Pid, 0) == 0 || errno == EPERM);
}

// Writes our PID into a fresh file beside the lock and links it to the lock's name, so the lock
// appears whole or not at all. EEXIST when another lock is there.
int CreateLock(const std::string& LockPath) {
    const std::string temp = LockPath + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    const bool written = ::write(fd, text, static_cast<size_t>(n)) == n;
    ::close(fd);
    int result = 0;
    if (!written)
        result = EIO;
    else if (::link(temp.c_str(), LockPath.c_str()) != 0)
        result = errno;
    ::unlink(temp.c_str());
    return result;
}

} // namespace

std::string UucpLockFolder() {
    const char* folder = std::getenv("QMX_LOCK_DIR");
    return folder && *folder ? folder : "/var/lock";
}

std::string UucpLockPath(const std::string& Device) {
    char resolved[PATH_MAX];
    const std::string real = ::realpath(Device.c_str(), resolved) ? std::string(resolved) : Device;
    return UucpLockFolder() + "/LCK.." + real.substr(real.find_last_of('/') + 1);
}

int UucpLockOwner(const std::string& LockPath) {
    FILE* file = std::fopen(LockPath.c_str(), "re");
    if (!file) return 0;
    int pid = 0;
    if (std::fscanf(file, "%d", &pid) != 1) pid = 0; // binary PIDs of very old programs are not read
    std::fclose(file);
    return pid;
}

int UucpLockHolder(const std::string& Device) {
    const int pid = UucpLockOwner(UucpLockPath(Device));
    return ProcessAlive(pid) ? pid : 0;
}

TUucpLock::~TUucpLock() {
    Release();
}

TLockResult TUucpLock::Acquire(const std::string& Device, int& Holder) {
    Release();
    Holder = 0;
    const std::string lock = UucpLockPath(Device);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int err = CreateLock(lock);
        if (err == 0) {
            LockPath = lock;
            return TLockResult::Locked;
        }
        if (err != EEXIST) break; // no rights in the folder, or no folder
        const int pid = UucpLockOwner(lock);
        if (ProcessAlive(pid)) {
            Holder = pid;
            return TLockResult::InUse;
        }
        ::unlink(lock.c_str()); // stale: its process has ended
    }
    // Without rights to lock we still honour a live lock of another program.
    const int pid = UucpLockOwner(lock);
    if (pid != ::getpid() && ProcessAlive(pid)) {
        Holder = pid;
        return TLockResult::InUse;
    }
    return TLockResult::NotLockable;
}

void TUucpLock::Release() {
    if (LockPath.empty()) return;
    if (UucpLockOwner(LockPath) == ::getpid()) ::unlink(LockPath.c_str());
    LockPath.clear();
}
