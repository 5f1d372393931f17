// qmxtool repair: mends an archive whose directory an interrupted append left missing or cut,
// into a copy or in place, and says what it kept and what it dropped. Reading commands never
// change an archive; this one does, when asked.

#include "CommandLine.h"
#include "Commands.h"

#include "files/archive/ArchiveReader.h"
#include "files/archive/ArchiveRepair.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

const char* const kUsage =
    "usage: qmxtool repair FILE (-o OUT | --in-place)\n"
    "\n"
    "Mends a recording's zip archive whose last append was interrupted (a crash, a power cut, a\n"
    "full disk): its directory is missing or cut. Every complete entry is kept, byte for byte; the\n"
    "torn tail is dropped. Each kept and dropped entry is listed. A sound archive is left alone.\n"
    "\n"
    "  -o OUT      write the repaired archive to the new file OUT; FILE stays as it is\n"
    "  --in-place  repair FILE itself (refused while a recording is appending to it)\n"
    "\n"
    "The data of a dropped entry is normally still in its loose segment beside the archive\n"
    "(NAME.003 for the entry NAME.003), which 'qmxtool decode' and the program read too.\n"
    "\n"
    "An archive whose directory is sound has the data of each entry checked: each damaged entry\n"
    "(check sum wrong, data not inflating, bad header) is named; such an archive is not mended\n"
    "yet, and the readers read every other entry of it.\n"
    "\n"
    "Exits with 0 when the archive is sound or was repaired, 1 when it cannot be (no complete\n"
    "entry, damaged entries, a file that cannot be read or written), 2 on bad usage.\n";

int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool repair: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

bool SameFile(const std::string& A, const std::string& B) {
    struct stat a {}, b {};
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void Report(const std::string& File, const std::string& Into, const TArchiveRepair& Repair) {
    for (const std::string& name : Repair.Kept)
        std::printf("kept     %s\n", name.c_str());
    if (!Repair.TornName.empty())
        std::printf("dropped  %s (an interrupted append)\n", Repair.TornName.c_str());
    std::printf("%s: repaired%s: %d complete entries kept, %llu bytes of an interrupted append dropped\n",
                File.c_str(), Into.empty() ? " in place" : (" into " + Into).c_str(), Repair.KeptEntries,
                static_cast<unsigned long long>(Repair.CutBytes));
}

// Reads the data of every entry of the archive at Path: the damaged ones (check sum wrong,
// data not inflating, bad header), each "NAME: reason".
std::vector<std::string> DamagedEntries(const std::string& Path) {
    std::vector<std::string> damaged;
    TArchiveReader archive;
    if (!archive.Open(Path)) return damaged; // the repair itself names what is wrong with it
    std::vector<uint8_t> block(1 << 18);
    for (int i = 0; i < archive.EntryCount(); ++i) {
        uint64_t size = 0;
        bool ok = archive.EntrySize(i, size) && archive.OpenEntry(i);
        for (int64_t n = 1; ok && n > 0;) {
            n = archive.ReadEntryPart(block.data(), block.size());
            ok = n >= 0;
        }
        archive.CloseEntry();
        if (!ok) damaged.push_back(archive.EntryName(i) + ": " + archive.ErrorText());
    }
    return damaged;
}

} // namespace

int RunRepairCommand(int Argc, char** Argv) {
    TCommandLine args({"-o"}, {"--in-place", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.Positional().size() != 1) return UsageError("give one FILE");
    const std::string file = args.Positional()[0];
    const bool inPlace = args.Has("--in-place");
    const std::string out = args.Value("-o").value_or("");
    if (inPlace == !out.empty()) return UsageError("give either -o OUT or --in-place");
    if (!out.empty() && SameFile(file, out)) return UsageError("OUT is FILE: use --in-place to repair it in place");

    TArchiveRepair repair;
    const bool ok = inPlace ? RepairArchive(file, repair) : RepairArchiveCopy(file, out, repair);
    if (!ok) {
        std::fprintf(stderr, "qmxtool repair: %s\n", repair.Error.c_str());
        return kExitFailure;
    }
    if (!repair.Repaired) {
        // A sound directory says nothing of the data: an entry can still be damaged (bit rot).
        const std::vector<std::string> damaged = DamagedEntries(file);
        if (damaged.empty()) {
            std::printf("%s: sound: nothing to repair%s\n", file.c_str(), out.empty() ? "" : " (no OUT written)");
            return kExitOk;
        }
        for (const std::string& entry : damaged)
            std::printf("damaged  %s\n", entry.c_str());
        std::printf("%s: %zu damaged entries, not mended%s; decode, vehicles, render and info read every other "
                    "entry\n",
                    file.c_str(), damaged.size(), out.empty() ? "" : " (no OUT written)");
        return kExitFailure;
    }
    Report(file, out, repair);
    return kExitOk;
}
