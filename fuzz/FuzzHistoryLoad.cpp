// Loading arbitrary bytes as a recorded archive (every entry, from its directory or, when that is
// missing, from its local headers, with its summary field) and as a raw file; the bytes as a
// packed summary too.

#include "files/archive/ArchiveReader.h"
#include "files/archive/EntrySummary.h"
#include "files/timeline/HistoryLoader.h"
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

    TEntrySummary summary;
    summary.Unpack(Data, Size);

    TArchiveReader archive;
    if (archive.Open(path)) {
        const int count = archive.EntryCount();
        for (int i = 0; i < count && i < 8; ++i) {
            std::vector<uint8_t> entry;
            if (archive.ReadEntry(i, entry) && entry.size() > (64u << 20)) __builtin_trap();
            if (archive.ExtraField(i, kSummaryExtraId, entry)) summary.Unpack(entry.data(), entry.size());
        }
    }
    return 0;
}
