// qmxtool repair: mends an archive whose directory an interrupted append left missing or cut, or
// whose entries rotted, into a copy or in place, and says what it kept and what it dropped. Reading commands never
// change an archive; this one does, when asked.

#include "CommandLine.h"
#include "Commands.h"

#include "InputFile.h"

#include "files/archive/ArchiveRebuild.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// UsageError prints this whole text after its message on standard error, while --help prints it
// alone on standard output.
const char* const kUsage =
    "usage: qmxtool repair FILE (-o OUT | --in-place)\n"
    "\n"
    "Mends a recording's zip archive and lists what it kept and what it dropped:\n"
    "- an interrupted append (a crash, a power cut, a full disk) leaves its directory missing or\n"
    "  cut: every complete entry is kept, byte for byte; the torn tail is dropped;\n"
    "- a damaged entry (check sum wrong, data not inflating, bad header: bit rot on an SD card or a\n"
    "  USB stick) is dropped; the bytes before its damage are kept, when the damage can be placed,\n"
    "  as an entry of their own whose end is marked as lost, so readers break the stream there.\n"
    "Every other entry is kept byte for byte. The result passes 'unzip -t' and 'info --check'.\n"
    "\n"
    "  -o OUT      write the repaired archive to the new file OUT (a sound archive: a copy of it);\n"
    "              FILE stays as it is. '-' as FILE reads the archive from standard input\n"
    "  --in-place  repair FILE itself (refused while a recording is appending to it); a sound\n"
    "              archive is left alone\n"
    "\n"
    "The data of an entry dropped as an interrupted append is normally still in its loose segment\n"
    "beside the archive (NAME.003 for the entry NAME.003), which 'qmxtool decode' and the program\n"
    "read too.\n"
    "\n"
    "Exits with 0 when the archive is sound or was repaired (what was dropped is listed), 1 when it\n"
    "cannot be (no entry to keep, a file that cannot be read or written: a partial OUT is removed),\n"
    "2 on bad usage.\n";

// Returns the exit status as well as printing, so the caller can end with "return UsageError(...)"
// in one step.
int UsageError(const std::string& Message) {
    std::fprintf(stderr, "qmxtool repair: %s\n\n%s", Message.c_str(), kUsage);
    return kExitUsage;
}

// Compares device and inode numbers instead of the texts, so "a.zip" and "./a.zip", a symbolic
// link or a hard link all count as one file. When either path cannot be looked up the answer is
// false, which is the normal case for an OUT that does not exist yet.
bool SameFile(const std::string& A, const std::string& B) {
    struct stat a {}, b {};
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Messages name standard input's copy as "standard input".
std::string Shown(std::string Text, const std::string& Path, const std::string& Name) {
    // The search goes on after the inserted Name, so a Name that contains Path is not replaced
    // again without end. An empty Path would match at every position, hence the test for it.
    for (size_t at = 0; !Path.empty() && (at = Text.find(Path, at)) != std::string::npos; at += Name.size())
        Text.replace(at, Path.size(), Name);
    return Text;
}

std::string Bytes(uint64_t Count) {
    return std::to_string(Count) + (Count == 1 ? " byte" : " bytes");
}

// One line for each entry, in the order of Rebuild.Entries. An interrupted append is told from
// damage only by the exact text of Reason, which Summary compares as well: a change of that
// wording must reach both places. Its line gives no byte count, because Summary reports those
// bytes as TornBytes.
void ListEntries(const TArchiveRebuild& Rebuild) {
    for (const TEntryFate& fate : Rebuild.Entries) {
        if (fate.What == TEntryFate::Kept)
            std::printf("kept     %s\n", fate.Name.c_str());
        else if (fate.What == TEntryFate::Cut)
            std::printf("cut      %s: %s: its first %s kept as a piece of its own, %s dropped\n", fate.Name.c_str(),
                        fate.Reason.c_str(), Bytes(fate.KeptBytes).c_str(), Bytes(fate.LostBytes).c_str());
        else if (fate.Reason == "an interrupted append")
            std::printf("dropped  %s (an interrupted append)\n", fate.Name.c_str());
        else
            std::printf("dropped  %s: %s: %s dropped\n", fate.Name.c_str(), fate.Reason.c_str(), Bytes(fate.LostBytes).c_str());
    }
}

// Parts with nothing to tell are left out. With 5 entries kept, 1 cut, none dropped, 1200 bytes
// lost and a sound directory it reads "5 complete entries kept, 1 damaged cut to the bytes before
// the damage, 1200 bytes of damaged entries lost".
std::string Summary(const TArchiveRebuild& Rebuild) {
    std::string text = std::to_string(Rebuild.Count(TEntryFate::Kept)) + " complete entries kept";
    const int cut = Rebuild.Count(TEntryFate::Cut);
    if (cut > 0) text += ", " + std::to_string(cut) + " damaged cut to the bytes before the damage";
    int dropped = 0;
    // The condition adds 0 or 1. Entries of an interrupted append are not counted here, so they
    // are not called damaged.
    for (const TEntryFate& fate : Rebuild.Entries)
        dropped += fate.What == TEntryFate::Dropped && fate.Reason != "an interrupted append";
    if (dropped > 0) text += ", " + std::to_string(dropped) + " damaged dropped";
    if (cut + dropped > 0) text += ", " + Bytes(Rebuild.LostBytes()) + " of damaged entries lost";
    if (!Rebuild.DirectorySound) text += ", " + Bytes(Rebuild.TornBytes) + " of an interrupted append dropped";
    return text;
}

} // namespace

// Checks the whole command line before it touches an archive, then spools, rebuilds and reports.
// Usage faults go through UsageError; a failed spool or rebuild gives kExitFailure.
int RunRepairCommand(int Argc, char** Argv) {
    TCommandLine args({"-o"}, {"--in-place", "--help", "-h"});
    if (!args.Parse(Argc, Argv)) return UsageError(args.ErrorText());
    if (args.Has("--help") || args.Has("-h")) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (args.Positional().size() != 1) return UsageError("give one FILE");
    const bool inPlace = args.Has("--in-place");
    const std::string out = args.Value("-o").value_or("");
    // True when both are given or neither is: the two sides are then equal. An empty value for -o
    // counts as not given.
    if (inPlace == !out.empty()) return UsageError("give either -o OUT or --in-place");
    std::vector<std::string> files = {args.Positional()[0]};
    const std::string given = files[0];
    if (inPlace && IsStandardInput(given)) return UsageError("standard input cannot be repaired in place: give -o OUT");
    // Has to come before the rebuild, which would otherwise write OUT over the file it is reading.
    if (!out.empty() && SameFile(given, out)) return UsageError("OUT is FILE: use --in-place to repair it in place");

    TSpooledInputs spooled; // standard input, a pipe: read once into a file of its own
    std::string error;
    // Spooling can put the path of a copy into files[0], which is why the path as typed stays in
    // given. It is skipped for --in-place, where the repair must reach FILE itself and not a copy.
    if (!inPlace && !spooled.Spool(files, error)) {
        std::fprintf(stderr, "qmxtool repair: %s\n", error.c_str());
        return kExitFailure;
    }
    const std::string& file = files[0];
    const std::string name = InputName(given);
    TArchiveRebuild rebuild;
    const bool ok = inPlace ? RebuildArchiveInPlace(file, rebuild) : RebuildArchive(file, out, rebuild);
    if (!ok) {
        // The error may name the spooled copy, a path the user never typed, so Shown puts the
        // input's name in its place.
        std::fprintf(stderr, "qmxtool repair: %s\n", Shown(rebuild.Error, file, name).c_str());
        return kExitFailure;
    }
    // A sound archive still counts as success, and with -o the copy has been written by now.
    if (rebuild.Sound()) {
        if (inPlace)
            std::printf("%s: sound: nothing to repair\n", name.c_str());
        else
            std::printf("%s: sound: nothing to repair; copied to %s\n", name.c_str(), out.c_str());
        return kExitOk;
    }
    ListEntries(rebuild);
    // The temporary string behind c_str() lives until the end of this full expression, so printf
    // can still read it; kept in a pointer for a later statement it would dangle.
    std::printf("%s: repaired%s: %s\n", name.c_str(), inPlace ? " in place" : (" into " + out).c_str(),
                Summary(rebuild).c_str());
    return kExitOk;
}
