/*
 * Lets commands treat standard input and pipes like ordinary files. ReadInputFile keeps standard
 * input in memory for repeated reads, while TSpooledInputs copies each read-once input to a
 * temporary file, puts the copy's path in the caller's list and can translate that path back for
 * messages. Two further helpers protect files when output is written: one detects an output that
 * is also an input, the other deletes an unfinished result.
 */
#include "InputFile.h"

#include "files/timeline/NodeBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string InputName(const std::string& Path) {
    return IsStandardInput(Path) ? std::string("standard input") : Path;
}

bool ReadInputFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error) {
    if (!IsStandardInput(Path)) return ReadWholeFile(Path, Bytes, Error);
    // These outlive the call, so the outcome of the first read, good or bad, is repeated for each
    // later "-": after a failure the same message comes back and nothing is read again.
    static std::vector<uint8_t> input;
    static std::string inputError;
    static bool read = false;
    if (!read) {
        read = true;
        if (!ReadWholeFile("/dev/stdin", input, inputError))
            inputError = "standard input: " + inputError.substr(inputError.find(": ") + 2);
    }
    if (!inputError.empty()) {
        Error = inputError;
        return false;
    }
    Bytes = input;
    return true;
}

namespace {

// An input that cannot be read twice: standard input, a pipe, a socket, a character device.
bool ReadableOnce(const std::string& Path) {
    if (IsStandardInput(Path)) return true;
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return false; // the command names the missing file itself
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

// write may take only part of the data, so the loop advances by what was accepted: 10 bytes with 4
// taken leaves 6 for the next round. An interrupted call is retried; a result of 0 counts as
// failure, which avoids looping forever.
bool WriteAll(int Fd, const uint8_t* Data, size_t Size) {
    while (Size > 0) {
        const ssize_t n = ::write(Fd, Data, Size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        Data += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TSpooledInputs::~TSpooledInputs() {
    for (const TCopy& copy : List)
        ::unlink(copy.Path.c_str());
}

// Ordinary files keep their names. On failure the list may already be partly replaced, as earlier
// entries then name their copies.
bool TSpooledInputs::Spool(std::vector<std::string>& Files, std::string& Error) {
    for (std::string& file : Files) {
        if (!ReadableOnce(file)) continue;
        const auto done = std::find_if(List.begin(), List.end(), [&](const TCopy& c) { return c.Input == file; });
        if (done != List.end()) {
            file = done->Path; // named twice: read once
            continue;
        }
        if (!SpoolOne(file, Error)) return false;
        file = List.back().Path;
    }
    return true;
}

// Error must be empty on entry, because its being empty at the end is what counts as success.
bool TSpooledInputs::SpoolOne(const std::string& Input, std::string& Error) {
    const int in = IsStandardInput(Input) ? STDIN_FILENO : ::open(Input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Error = Input + ": " + std::strerror(errno);
        return false;
    }
    const char* dir = std::getenv("TMPDIR");
    // The name gets ".zip" once the first bytes show an archive: renamed then, never opened again.
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qmxtool-input-XXXXXX";
    // mkstemp creates the file and writes the chosen name over the X characters in place, so from
    // here on path is the real name.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        Error = path + ": cannot create: " + std::strerror(errno);
        if (in != STDIN_FILENO) ::close(in);
        return false;
    }
    TCopy copy{Input, path, 0, false};
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = InputName(Input) + ": " + std::strerror(errno);
            break;
        }
        if (n == 0) break;
        // The test on copy.Bytes limits the check to the start of the input; the same four bytes
        // further on do not make it an archive.
        if (copy.Bytes == 0 && n >= 4 && std::memcmp(block.data(), "PK\x03\x04", 4) == 0) copy.Archive = true;
        if (!WriteAll(fd, block.data(), static_cast<size_t>(n))) {
            Error = path + ": cannot write: " + std::strerror(errno);
            break;
        }
        copy.Bytes += static_cast<uint64_t>(n);
    }
    if (in != STDIN_FILENO) ::close(in);
    // close can report a write error that earlier calls did not, so it is checked too, but an
    // error already noted is kept.
    if (::close(fd) != 0 && Error.empty()) Error = path + ": cannot write: " + std::strerror(errno);
    if (Error.empty() && copy.Archive) {
        const std::string named = path + ".zip";
        if (::rename(path.c_str(), named.c_str()) == 0)
            copy.Path = named;
        else
            Error = named + ": cannot rename: " + std::strerror(errno);
    }
    // Recorded even after a failed read, write or rename, so that the destructor removes the
    // partial file.
    List.push_back(copy);
    return Error.empty();
}

std::string TSpooledInputs::ShownName(const std::string& Path) const {
    for (const TCopy& copy : List)
        if (copy.Path == Path) return InputName(copy.Input);
    return {};
}

bool OutputIsAnInput(const std::string& Out, const std::vector<std::string>& Files) {
    struct stat out {};
    if (::stat(Out.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    for (const std::string& file : Files) {
        struct stat in {};
        // Device and inode identify the file itself, so a link or another spelling of the path is
        // recognised as well.
        if (file != "-" && ::stat(file.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
            return true;
    }
    return false;
}

void RemovePartialOutput(const std::string& Path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link given as output is not a regular file
    // here and stays.
    if (!Path.empty() && ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(Path.c_str());
}
