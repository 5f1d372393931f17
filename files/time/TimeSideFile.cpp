/*
 * Keeps a segment's time points in a file as they are made and loads them back into a TTimeIndex.
 * Create leaves a descriptor open behind the header, Append adds to it, and Close ends it; all
 * three share Fd, and a failure leaves its text in Error. Read works apart from that state, with
 * its own descriptor, and keeps the leading points that pass its checks.
 */
#include "files/time/TimeSideFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kHeader[8] = {'Q', 'M', 'X', 'T', 'I', 'M', 'E', '1'};
constexpr size_t kPointBytes = 16;
// Times before 2000-01-01 are no wall-clock times: zeroed blocks after a power cut read so.
constexpr int64_t kEarliestMs = 946684800000;
constexpr int64_t kEndMs = 253402300800000; // 10000-01-01: no recorder writes later times

// Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 and six zeros.
void PutLittle(uint8_t* Out, uint64_t Value) {
    for (int i = 0; i < 8; ++i)
        Out[i] = static_cast<uint8_t>(Value >> (8 * i));
}

uint64_t GetLittle(const uint8_t* In) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | In[i];
    return value;
}

// A write may take only part of the data, so the rest is offered again, and a call interrupted by
// a signal is repeated. On false errno holds the reason, and some of the bytes may already be in
// the file.
bool WriteAll(int Fd, const void* Data, size_t Size) {
    const char* p = static_cast<const char*>(Data);
    while (Size > 0) {
        const ssize_t n = ::write(Fd, p, Size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, yet the callers build their message from it.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        Size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

TTimeSideFile::~TTimeSideFile() {
    Close();
}

std::string TTimeSideFile::PathFor(const std::string& SegmentPath) {
    return SegmentPath + ".time";
}

bool TTimeSideFile::Create(const std::string& NewPath) {
    Close();
    Path = NewPath;
    Error.clear();
    Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (Fd < 0 || !WriteAll(Fd, kHeader, sizeof kHeader)) {
        // The message is built before Close, since closing may change errno.
        Error = Path + ": cannot create: " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

bool TTimeSideFile::Append(const TTimePoint& Point) {
    if (Fd < 0) return false;
    uint8_t record[kPointBytes];
    PutLittle(record, Point.Offset);
    PutLittle(record + 8, static_cast<uint64_t>(Point.UtcMs));
    if (WriteAll(Fd, record, sizeof record)) return true;
    Error = Path + ": cannot write: " + std::strerror(errno);
    return false;
}

void TTimeSideFile::Close() {
    if (Fd >= 0) ::close(Fd);
    // Marks the file closed, so a second Close, as from the destructor, does nothing and Append
    // returns false.
    Fd = -1;
}

bool TTimeSideFile::Read(const std::string& Path, TTimeIndex& Index, std::string& Error) {
    Index.Clear();
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error = Path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 14];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    if (bytes.size() < sizeof kHeader || std::memcmp(bytes.data(), kHeader, sizeof kHeader) != 0) {
        Error = Path + ": not a time index file";
        return false;
    }
    // Whole points only: in 45 bytes those at 8 and 24 are read, and the 5 bytes from 40 are left
    // out. A header alone gives true and an empty index.
    for (size_t at = sizeof kHeader; at + kPointBytes <= bytes.size(); at += kPointBytes) {
        const uint64_t offset = GetLittle(bytes.data() + at);
        const int64_t ms = static_cast<int64_t>(GetLittle(bytes.data() + at + 8));
        // A zeroed point after one at offset 500 fails here; as the first point it passes, and its
        // time of 0 stops the loop instead.
        const bool ordered = Index.Empty() || offset >= Index.GetPoints().back().Offset;
        if (!ordered || ms < kEarliestMs || ms >= kEndMs) break; // damaged from here on
        Index.Add(offset, ms);
    }
    return true;
}
