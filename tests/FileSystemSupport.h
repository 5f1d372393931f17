#pragma once
// Folders that refuse files for real: a small file system of its own, and a child process that
// has given up root (root may write anywhere, which would hide a read-only folder).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// A tmpfs of Bytes mounted on Folder (created if missing) for the life of the object. Mounting
// needs the right to mount; Mounted() says whether it worked.
class TSmallFileSystem {
public:
    TSmallFileSystem(const std::filesystem::path& Folder, long Bytes) : Where(Folder) {
        std::filesystem::create_directories(Where);
        const std::string options = "size=" + std::to_string(Bytes) + ",mode=0777";
        if (::mount("tmpfs", Where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            Done = true;
        else
            Why = std::strerror(errno);
    }
    ~TSmallFileSystem() {
        if (Done) ::umount2(Where.c_str(), MNT_DETACH);
    }
    TSmallFileSystem(const TSmallFileSystem&) = delete;
    TSmallFileSystem& operator=(const TSmallFileSystem&) = delete;

    bool Mounted() const { return Done; }
    const std::string& Failure() const { return Why; }
    // Fills the file system until no byte is left (the file stays until the end).
    void Fill() const {
        FILE* f = std::fopen((Where / "filler").c_str(), "wb");
        if (!f) return;
        static const char block[4096] = {};
        while (std::fwrite(block, 1, sizeof block, f) == sizeof block) {}
        std::fclose(f);
    }

private:
    std::filesystem::path Where;
    bool Done = false;
    std::string Why;
};

// The user id of "nobody", which owns nothing here.
constexpr uid_t kNobody = 65534;

// Runs Work in a child process as the user nobody; the child's exit status, or 100 + errno
// when it could not give up root. Work returns the child's exit status.
inline int RunAsNobody(const std::function<int()>& Work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(100 + errno % 100);
        ::_exit(Work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
