#pragma once
// Buffered writes to a file descriptor through one fixed buffer, with the first error kept
// as a message that names the file.

#include <cstddef>
#include <memory>
#include <string>

class TFileWriter {
public:
    static constexpr size_t kBufferSize = 64 * 1024;

    explicit TFileWriter(size_t BufferSize = kBufferSize);
    ~TFileWriter();
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    // Creates or truncates Path (mode 0666 less the umask).
    bool Create(const std::string& Path);
    // Writes to an descriptor the caller owns (standard output); Name appears in messages.
    void Attach(int Fd, const std::string& Name);

    bool Write(const void* Data, size_t Size);
    bool Write(const std::string& Text) { return Write(Text.data(), Text.size()); }
    // Room for Count bytes (at most BufferSize) to format into in place, then Commit what was
    // used; null after a failure.
    char* Space(size_t Count) {
        if (Room - Used < Count && !Flush()) return nullptr;
        return Buffer.get() + Used;
    }
    void Commit(size_t Count) { Used += Count; }
    size_t BufferSize() const { return Room; }
    bool Flush();
    // Flushes and closes an owned descriptor; false when anything failed since Create.
    bool Close();

    bool Failed() const { return !Error.empty(); }
    const std::string& ErrorText() const { return Error; }

private:
    void Fail(const char* What, int Errno);

    int Fd = -1;
    bool Owned = false;
    std::string Name;
    std::string Error;
    size_t Used = 0;
    size_t Room;
    std::unique_ptr<char[]> Buffer;
};
