// Repair of an archive from arbitrary bytes, on a copy in a folder of its own: the bytes it keeps
// are the very bytes it was given, a repaired archive is sound (a second repair changes nothing),
// and a file it does not repair is left as it was. A rebuild without the damaged entries leaves
// its source as it was and makes an archive whose every entry reads whole.

#include "files/archive/ArchiveReader.h"
#include "files/archive/ArchiveRebuild.h"
#include "files/archive/ArchiveRepair.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadAll(const std::string& Path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(Path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

std::string Folder() {
    char name[] = "/tmp/qmx-fuzz-repair-XXXXXX";
    return ::mkdtemp(name) ? std::string(name) : std::string("/tmp");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const std::string path = Folder() + "/copy.Zip";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(Data, 1, Size, f);
    std::fclose(f);

    static const std::string rebuilt = Folder() + "/rebuilt.Zip";
    std::remove(rebuilt.c_str());
    TArchiveRebuild rebuild;
    if (RebuildArchive(path, rebuilt, rebuild)) {
        TArchiveRebuild again;
        if (!CheckArchive(rebuilt, again) || !again.Sound()) __builtin_trap();
    }
    const std::vector<uint8_t> read = ReadAll(path);
    if (read.size() != Size || (Size && std::memcmp(read.data(), Data, Size) != 0)) __builtin_trap();

    TArchiveRepair repair;
    const bool sound = RepairArchive(path, repair);
    const std::vector<uint8_t> after = ReadAll(path);
    if (!repair.Repaired) {
        if (after.size() != Size || (Size && std::memcmp(after.data(), Data, Size) != 0)) __builtin_trap();
        return 0;
    }
    if (!sound || repair.CutBytes > Size || repair.KeptEntries < 1) __builtin_trap();
    const size_t kept = Size - repair.CutBytes;
    if (after.size() < kept || std::memcmp(after.data(), Data, kept) != 0) __builtin_trap();
    TArchiveRepair second;
    if (!RepairArchive(path, second) || second.Repaired) __builtin_trap();
    TArchiveReader reader;
    if (reader.Open(path) && reader.EntryCount() != repair.KeptEntries) __builtin_trap();
    return 0;
}
