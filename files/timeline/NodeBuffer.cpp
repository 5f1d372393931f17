/*
 * Holds one block of records and the number it has room for; how many of them are in use is known
 * only to the caller, who passes it in as Keep, Held or Count. A load sizes the block with
 * EnlargeForFile before decoding, while Grow enlarges it without losing the records in use. Growth
 * replaces the block, so pointers taken from Nodes() before it are dangling afterwards.
 * ReadWholeFile stands apart and only fetches bytes.
 */
#include "files/timeline/NodeBuffer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

TNodeBuffer::TNodeBuffer(int Capacity) : Data(new TLaserNode[Capacity]()), Room(Capacity) {}

bool TNodeBuffer::EnlargeForFile(int64_t Size) {
    // Room for 1000000 records serves a file of up to 5000000 bytes as it is; one of 6000000 bytes
    // asks for 2000001 records.
    if (static_cast<int64_t>(Room) * 5 >= Size) return true;
    return Reserve(Size / 3 + 1);
}

bool TNodeBuffer::Reserve(int64_t wanted) {
    if (wanted <= Room) return true;
    // The old block goes first, so the two never take memory together; Room is zeroed with it, so
    // a failure below leaves an empty but consistent buffer.
    Data.reset();
    Room = 0;
    if (wanted > INT_MAX) return false;
    Data.reset(new (std::nothrow) TLaserNode[wanted]);
    if (!Data) return false;
    Room = static_cast<int>(wanted);
    return true;
}

bool TNodeBuffer::Grow(int64_t wanted, int Keep) {
    if (wanted <= Room) return true;
    if (wanted > INT_MAX) return false;
    std::unique_ptr<TLaserNode[]> larger(new (std::nothrow) TLaserNode[wanted]);
    if (!larger) return false;
    if (Keep > 0)
        std::memcpy(static_cast<void*>(larger.get()), Data.get(), sizeof(TLaserNode) * static_cast<size_t>(Keep));
    Data = std::move(larger);
    Room = static_cast<int>(wanted);
    return true;
}

void TNodeBuffer::Clear(int Count) {
    if (Count > 0)
        std::memset(static_cast<void*>(Data.get()), 0, sizeof(TLaserNode) * static_cast<size_t>(Count));
}

void TNodeBuffer::DropOldest(int Count, int Held) {
    if (Count <= 0 || Held <= 0) return;
    Count = std::min(Count, Held);
    // The ranges may overlap, hence memmove: with Held 10 and Count 3, records 3 to 9 land at 0 to
    // 6, and 7 to 9 keep stale data.
    std::memmove(static_cast<void*>(Data.get()), Data.get() + Count,
                 sizeof(TLaserNode) * static_cast<size_t>(Held - Count));
    DroppedRecords += Count;
}

bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Contents, std::string& Error) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error = Path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        Error = Path + ": " + (S_ISDIR(st.st_mode) ? "is a folder, not a file" : std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (st.st_size >= INT_MAX) {
        Error = Path + ": file too large (2 GiB or more)";
        ::close(fd);
        return false;
    }
    if (Contents.capacity() < static_cast<size_t>(st.st_size) + 65536)
        Contents.reserve(static_cast<size_t>(st.st_size) + 65536);
    Contents.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        // A read into zero bytes would return 0 and pass for the end of the file, so there must be
        // room before each read.
        if (done == Contents.size()) Contents.resize(done + 65536); // the file may have grown
        const ssize_t n = ::read(fd, Contents.data() + done, Contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = Path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
        if (done >= static_cast<size_t>(INT_MAX)) break;
    }
    Contents.resize(done);
    ::close(fd);
    return true;
}
