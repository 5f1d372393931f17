// The yardstick for qmxtool decode: reads a file and writes one decimal line per three bytes
// (export) or six tab-separated fields per three bytes (--records form), with a hand-rolled digit
// loop into a 1 MiB buffer. It decodes nothing: what decode costs beyond it is the decoding.
//
// usage: DecodeYardstick export|records FILE > OUT

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

char Out[1 << 20];
size_t Used = 0;

void Flush() {
    for (size_t done = 0; done < Used;) {
        const ssize_t n = ::write(STDOUT_FILENO, Out + done, Used - done);
        if (n <= 0) _exit(1);
        done += static_cast<size_t>(n);
    }
    Used = 0;
}

inline void Number(unsigned Value) {
    char text[10];
    int n = 0;
    do {
        text[n++] = static_cast<char>('0' + Value % 10);
        Value /= 10;
    } while (Value);
    while (n)
        Out[Used++] = text[--n];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool records = std::strcmp(argv[1], "records") == 0;
    const int fd = ::open(argv[2], O_RDONLY);
    if (fd < 0) return 1;
    std::vector<unsigned char> in(1 << 20);
    size_t carried = 0;
    for (;;) {
        const ssize_t n = ::read(fd, in.data() + carried, in.size() - carried);
        if (n <= 0) break;
        const size_t have = carried + static_cast<size_t>(n);
        size_t i = 0;
        for (; i + 3 <= have; i += 3) {
            if (Used > sizeof Out - 80) Flush();
            const unsigned value = (in[i + 1] & 0x7Fu) << 7 | (in[i + 2] & 0x7Fu);
            if (records) {
                Out[Used++] = '7';
                Out[Used++] = '\t';
                Number(in[i] >> 1 & 7);
                Out[Used++] = '\t';
                Number(value);
                std::memcpy(Out + Used, "\t0\t0\t0\n", 7);
                Used += 7;
            } else {
                Number(value);
                Out[Used++] = '\r';
                Out[Used++] = '\n';
            }
        }
        carried = have - i;
        std::memmove(in.data(), in.data() + i, carried);
    }
    Flush();
    return 0;
}
