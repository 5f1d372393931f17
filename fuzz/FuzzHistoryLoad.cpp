// Loading arbitrary bytes as a recorded archive (every entry) and as a raw file.

#include "files/ArchiveReader.h"
#include "files/HistoryLoader.h"
#include <cstddef>
#include <cstdint>

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::string path = "/tmp/qmx-fuzz-" + std::to_string(::getpid()) + ".zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(Data, 1, Size, f);
    std::fclose(f);

    static TLaserDecode decoder(3);
    static TNodeBuffer nodes(4096);
    std::vector<uint8_t> contents;
    LoadRecordingFile(path, nodes, decoder, 30000, contents, [] {});

    TArchiveReader archive;
    if (archive.Open(path)) {
        const int count = archive.EntryCount();
        for (int i = 0; i < count && i < 8; ++i) {
            std::vector<uint8_t> entry;
            if (archive.ReadEntry(i, entry) && entry.size() > (64u << 20)) __builtin_trap();
        }
    }
    return 0;
}
