/*
 * Bytes collect in one fixed buffer and go to the descriptor when it is full, on Flush or on
 * Close. The first failure is kept as text and makes later Write and Flush calls return false
 * until Create or Attach clears it.
 */
#include "files/export/FileWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TFileWriter::TFileWriter(size_t BufferSize) : Room(BufferSize), Buffer(new char[BufferSize]) {}

TFileWriter::~TFileWriter() {
    Close();
}

bool TFileWriter::Create(const std::string& Path) {
    Close();
    Error.clear();
    Used = 0;
    Name = Path;
    Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    Owned = Fd >= 0;
    if (Fd < 0) Fail("cannot create", errno);
    return Fd >= 0;
}

void TFileWriter::Attach(int NewFd, const std::string& NewName) {
    Close();
    Error.clear();
    Used = 0;
    Fd = NewFd;
    Owned = false;
    Name = NewName;
}

bool TFileWriter::Write(const void* Data, size_t Size) {
    if (Failed() || Fd < 0) return false;
    const char* src = static_cast<const char*>(Data);
    while (Size > 0) {
        if (Used == Room && !Flush()) return false;
        // A block larger than the free room is split: with Room 8, Used 6 and Size 5, 2 bytes are
        // copied, the buffer is flushed and the other 3 follow.
        const size_t n = Size < Room - Used ? Size : Room - Used;
        std::memcpy(Buffer.get() + Used, src, n);
        Used += n;
        src += n;
        Size -= n;
    }
    return true;
}

bool TFileWriter::Flush() {
    if (Failed() || Fd < 0) return false;
    size_t done = 0;
    while (done < Used) {
        const ssize_t n = ::write(Fd, Buffer.get() + done, Used - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Fail("cannot write", n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    Used = 0;
    return true;
}

bool TFileWriter::Close() {
    if (Fd < 0) return !Failed();
    if (Used > 0) Flush();
    // An owned descriptor is closed even after a failed flush, whose error stays the one reported.
    if (Owned && ::close(Fd) != 0 && !Failed()) Fail("cannot close", errno);
    Fd = -1;
    Owned = false;
    return !Failed();
}

void TFileWriter::Fail(const char* What, int Errno) {
    if (Error.empty()) Error = Name + ": " + What + ": " + std::strerror(Errno);
}
