/*
 * Builds the list of pieces that make up a recording, either from the files found beside a given
 * one or from files named by the caller. Both ways add archives and loose files first, then run
 * Order, DropDuplicates and MarkGaps in that sequence, since gaps are judged between neighbours of
 * the final list. Crcs runs parallel to List, so whatever moves or removes a piece must do the
 * same to its checksum. Damage that does not stop the opening is gathered on the way in NoteList,
 * Torn and Unreadable.
 */
#include "files/timeline/Recording.h"

#include "files/archive/ArchiveDirectory.h"
#include "files/record/LogFile.h"
#include "files/record/RecordingFiles.h"
#include "files/time/TimeSideFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The parts of a file name a recorder writes: STEM.Zip, STEM.NNN.Zip, STEM.NNN, STEM.NNN.K (a
// segment written while an older one of its name waited), STEM.NNN.unpacked[.K], and any of the
// loose ones with ".time" appended.
struct TNameParts {
    std::string Stem;
    int Archive = -1; // ring number of an archive
    int Segment = -1; // segment number of a loose piece
    bool SideFile = false;
    bool Unpacked = false;
};

bool ParseName(std::string Name, TNameParts& Parts) {
    // The stem is matched lazily so that the ring number is not swallowed by it: A.001.Zip gives
    // stem A and archive 1, not stem A.001. Both patterns are static because compiling them for
    // each name would be costly.
    static const std::regex archive(R"(^(.+?)(?:\.(\d{3}))?\.[Zz][Ii][Pp]$)");
    static const std::regex loose(R"(^(.+)\.(\d{3})(\.unpacked)?(?:\.\d+)?$)");
    Parts = TNameParts();
    constexpr std::string_view time = ".time";
    // The ending is cut off and the rest parsed as a loose name: A.005.unpacked.time gives stem A,
    // segment 5, with SideFile and Unpacked set. An archive name with this ending matches neither
    // pattern and is refused.
    if (Name.size() > time.size() && Name.compare(Name.size() - time.size(), time.size(), time) == 0) {
        Name.resize(Name.size() - time.size());
        Parts.SideFile = true;
    }
    std::smatch m;
    if (!Parts.SideFile && std::regex_match(Name, m, archive)) {
        Parts.Stem = m[1];
        // An archive without a number counts as 0, which keeps it apart from the -1 of a loose
        // piece.
        Parts.Archive = m[2].matched ? std::stoi(m[2]) : 0;
        return true;
    }
    if (std::regex_match(Name, m, loose)) {
        Parts.Stem = m[1];
        Parts.Segment = std::stoi(m[2]);
        Parts.Unpacked = m[3].matched;
        return true;
    }
    return false;
}

std::string NameOf(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

int SegmentOf(const std::string& Name) {
    // An entry's usual name, STEM.NNN, without the cost of the full pattern.
    const size_t n = Name.size();
    auto digit = [&](size_t At) { return Name[At] >= '0' && Name[At] <= '9'; };
    // A.042 gives 0 * 100 + 4 * 10 + 2 = 42. At least five characters are asked for, so that a
    // stem of one or more stands before the dot.
    if (n >= 5 && Name[n - 4] == '.' && digit(n - 3) && digit(n - 2) && digit(n - 1))
        return (Name[n - 3] - '0') * 100 + (Name[n - 2] - '0') * 10 + (Name[n - 1] - '0');
    TNameParts parts;
    // Archive names and names of no known form give -1, which later steps read as having no place
    // in the segment order.
    return ParseName(Name, parts) && parts.Archive < 0 ? parts.Segment : -1;
}

int64_t ModifiedMs(const struct stat& St) {
    return static_cast<int64_t>(St.st_mtim.tv_sec) * 1000 + St.st_mtim.tv_nsec / 1000000;
}

// The checksum of a loose file, as its entry would carry it; false when it cannot be read.
bool FileCrc(const std::string& Path, uint32_t& Crc) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> block(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop with ok false; Crc then covers just the part read, so callers
        // must heed the result.
        if (n < 0) ok = false;
        if (n <= 0) break;
        crc = crc32(crc, block.data(), static_cast<uInt>(n));
    }
    ::close(fd);
    Crc = static_cast<uint32_t>(crc);
    return ok;
}

std::string DuplicateNamesNote(const std::string& Path) {
    return Path + ": holds entry names more than once (two recorders on one name?): each entry is read";
}

// Fills in what both ways of reading an archive have in common; the caller adds size, times,
// summary and holes.
TRecordingPiece EntryPiece(const std::string& Path, int Index, const std::string& Name) {
    TRecordingPiece piece;
    piece.Path = Path;
    piece.Entry = Index;
    piece.Name = Name;
    piece.Segment = SegmentOf(Name);
    return piece;
}

std::string Seconds(int64_t Ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(Ms) / 1000.0);
    return text;
}

} // namespace

std::string TRecordingPiece::Label() const {
    if (!Shown.empty()) return Shown;
    if (Path == "-") return "standard input";
    return Entry >= 0 ? Path + ", " + Name : Path;
}

// The folder stays part of the base: /d/A.003.Zip and /d/A.017 both give /d/A, while A.017 in
// another folder is another recording. An empty result means that the name does not fit.
std::string TRecording::BaseOf(const std::string& Path) {
    TNameParts parts;
    if (!ParseName(NameOf(Path), parts)) return {};
    const size_t slash = Path.find_last_of('/');
    return (slash == std::string::npos ? std::string() : Path.substr(0, slash + 1)) + parts.Stem;
}

bool TRecording::OpenRecording(const std::string& File) {
    *this = TRecording();
    const std::string base = BaseOf(File);
    if (base.empty()) {
        Error = File + ": not a file of a recording (NAME.Zip, NAME.001.Zip, NAME.000, ...)";
        return false;
    }
    // The ring's archives, oldest first (by their last append), then loose pieces by number.
    struct TFound {
        std::string Path;
        TNameParts Parts;
        int64_t Modified;
    };
    std::vector<TFound> archives, loose;
    for (const std::string& path : RecordingFiles(base + ".Zip")) {
        TNameParts parts;
        struct stat st {};
        // Side files are left out here because AddLoose reads them along with their piece; a file
        // that can no longer be examined is passed over.
        if (!ParseName(NameOf(path), parts) || parts.SideFile || ::stat(path.c_str(), &st) != 0) continue;
        (parts.Archive >= 0 ? archives : loose).push_back({path, parts, ModifiedMs(st)});
    }
    std::stable_sort(archives.begin(), archives.end(), [](const TFound& A, const TFound& B) {
        // The ring number only settles equal times: once the ring has wrapped, archive 1 can be
        // newer than archive 3.
        return A.Modified != B.Modified ? A.Modified < B.Modified : A.Parts.Archive < B.Parts.Archive;
    });
    std::stable_sort(loose.begin(), loose.end(), [](const TFound& A, const TFound& B) {
        // Segment numbers start again from 0 after the last one, so here too the time leads and
        // the number only settles ties.
        return A.Modified != B.Modified ? A.Modified < B.Modified : A.Parts.Segment < B.Parts.Segment;
    });
    for (const TFound& a : archives) {
        // One unreadable archive does not end the opening: its error becomes a note, its size is
        // added to Unreadable, and the other files are still read.
        if (AddArchive(a.Path)) continue;
        NoteList.push_back(Error);
        struct stat st {}; // none of its bytes can be read
        if (::stat(a.Path.c_str(), &st) == 0) Unreadable += static_cast<uint64_t>(st.st_size);
    }
    for (const TFound& l : loose)
        AddLoose(l.Path);
    // The errors of single archives are in the notes by now. Only when there is neither a piece
    // nor a note does the opening fail, so a recording whose archives all failed opens with an
    // empty list and notes that say why.
    Error.clear();
    if (List.empty() && NoteList.empty()) {
        Error = File + ": no file of the recording " + base + " found";
        return false;
    }
    Order();
    DropDuplicates();
    MarkGaps();
    return true;
}

// Both ends are included and clipped to the list: First 2 and Last 9 of five pieces give pieces 2
// to 4. Only the pieces are copied; checksums, notes and the unreadable count stay behind.
TRecording TRecording::Span(int First, int Last) const {
    TRecording span;
    First = std::max(First, 0);
    Last = std::min(Last, static_cast<int>(List.size()) - 1);
    if (First > Last) return span;
    span.List.assign(List.begin() + First, List.begin() + Last + 1);
    // The piece before it is not in the span, so a break there no longer means anything.
    span.List.front().GapBefore = false;
    span.List.front().GapReason.clear();
    return span;
}

// Entries keep their own label even when their archive has this path.
void TRecording::ShowAs(const std::string& Path, const std::string& Shown) {
    for (TRecordingPiece& piece : List)
        if (piece.Path == Path && piece.Entry < 0) piece.Shown = Shown;
}

// Stricter than OpenRecording: the first file that cannot be added ends it with Error set, and the
// pieces added before it stay in the list without being sorted or checked.
bool TRecording::OpenFiles(const std::vector<std::string>& Files) {
    *this = TRecording();
    for (const std::string& file : Files)
        if (!AddFile(file)) return false;
    Order();
    DropDuplicates();
    MarkGaps();
    return true;
}

bool TRecording::AddFile(const std::string& Path) {
    if (Path != "-" && IsArchiveName(Path)) return AddArchive(Path);
    if (Path != "-") {
        struct stat st {};
        if (::stat(Path.c_str(), &st) != 0) {
            Error = Path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            Error = Path + ": is a folder, not a file";
            return false;
        }
    }
    AddLoose(Path);
    return true;
}

// Most archives are read from their directory alone, in one read; a damaged one, or one whose
// entries keep their time index only in their local headers, through the zip library.
bool TRecording::AddArchive(const std::string& Path) {
    TArchiveDirectory directory;
    // AddEntries refuses before it has added a piece or a note, so the slower way below can start
    // over without listing entries twice.
    if (directory.Read(Path) && AddEntries(Path, directory)) return true;
    TArchiveReader archive;
    if (!archive.Open(Path)) {
        Error = archive.ErrorText();
        if (!archive.TornEntryName().empty()) { // cut inside its first entry: a note, not a failure
            NoteList.push_back(Error);
            // The torn entry's name and lost bytes are kept until DropDuplicates, which knows all
            // pieces and can tell whether a loose copy makes up for the loss.
            Torn.emplace_back(archive.TornEntryName(), archive.DamagedBytes());
            return true;
        }
        return false;
    }
    // The archive did open, so the entries that could be found are still added below.
    if (!archive.DamageText().empty()) {
        NoteList.push_back(archive.DamageText());
        Torn.emplace_back(archive.TornEntryName(), archive.DamagedBytes());
    }
    if (archive.HasDuplicateNames()) NoteList.push_back(DuplicateNamesNote(Path));
    for (int i = 0; i < archive.EntryCount(); ++i) {
        TRecordingPiece piece = EntryPiece(Path, i, archive.EntryName(i));
        uint32_t crc = 0;
        archive.EntryFacts(i, piece.Bytes, crc, piece.ModifiedMs);
        std::vector<uint8_t> packed;
        // A missing extra field is no error: the piece just keeps empty times, summary or holes.
        if (archive.ExtraField(i, kTimeIndexExtraId, packed)) piece.Times.Unpack(packed.data(), packed.size());
        if (archive.ExtraField(i, kSummaryExtraId, packed)) piece.Summary.Unpack(packed.data(), packed.size());
        if (archive.ExtraField(i, kHolesExtraId, packed)) UnpackHoles(packed.data(), packed.size(), piece.Holes);
        List.push_back(std::move(piece));
        Crcs.push_back(crc);
    }
    return true;
}

bool TRecording::AddEntries(const std::string& Path, const TArchiveDirectory& Directory) {
    const auto& entries = Directory.Entries();
    const uint8_t* data = nullptr;
    size_t size = 0;
    // One entry without a time index in the directory turns down the whole archive, since its
    // local header may still hold one. This check must stay ahead of all changes to the lists.
    for (const TDirectoryEntry& e : entries)
        if (!Directory.ExtraField(e, kTimeIndexExtraId, data, size)) return false;
    if (Directory.HasDuplicateNames()) NoteList.push_back(DuplicateNamesNote(Path));
    List.reserve(List.size() + entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const TDirectoryEntry& e = entries[i];
        TRecordingPiece piece = EntryPiece(Path, static_cast<int>(i), e.Name);
        piece.Bytes = e.Size;
        piece.ModifiedMs = e.ModifiedMs;
        if (Directory.ExtraField(e, kTimeIndexExtraId, data, size)) piece.Times.Unpack(data, size);
        if (Directory.ExtraField(e, kSummaryExtraId, data, size)) piece.Summary.Unpack(data, size);
        if (Directory.ExtraField(e, kHolesExtraId, data, size)) UnpackHoles(data, size, piece.Holes);
        List.push_back(std::move(piece));
        Crcs.push_back(e.Crc);
    }
    return true;
}

void TRecording::AddLoose(const std::string& Path) {
    TRecordingPiece piece;
    piece.Path = Path;
    piece.Name = Path == "-" ? Path : NameOf(Path);
    TNameParts parts;
    // A name that is not a loose piece's, or is that of a side file, leaves the segment unset;
    // DropDuplicates then passes the piece over.
    if (ParseName(piece.Name, parts) && parts.Archive < 0 && !parts.SideFile) {
        piece.Segment = parts.Segment;
        piece.Unpacked = parts.Unpacked;
    }
    struct stat st {};
    // If the file cannot be examined the piece is still listed, without size or times; AddFile has
    // already refused such files for OpenFiles.
    if (Path != "-" && ::stat(Path.c_str(), &st) == 0) {
        piece.Bytes = static_cast<uint64_t>(st.st_size);
        piece.ModifiedMs = ModifiedMs(st);
        std::string ignored; // a file without side file simply has no times
        TTimeSideFile::Read(TTimeSideFile::PathFor(Path), piece.Times, ignored);
    }
    List.push_back(std::move(piece));
    // A loose file's checksum takes a full read, so it is left at zero here. DropDuplicates tells
    // from Entry that it is not known yet and works it out only when another piece looks the same.
    Crcs.push_back(0);
}

// By the time of the first byte when every piece has one; otherwise as given (pieces without
// times are older recordings or plain files, whose order the caller knows best).
void TRecording::Order() {
    const bool timed = std::all_of(List.begin(), List.end(), [](const TRecordingPiece& P) { return !P.Times.Empty(); });
    // A single piece without times leaves the whole list as it was, because it could not be placed
    // among the others.
    if (!timed || List.size() < 2) return;
    // Indexes are sorted instead of pieces, so that the same order can be applied to Crcs.
    std::vector<size_t> order(List.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stability matters for pieces with equal first times: OpenRecording adds archives before
    // loose files, so an entry stays ahead of its loose copy and is the one DropDuplicates keeps.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t A, size_t B) { return List[A].FirstMs() < List[B].FirstMs(); });
    std::vector<TRecordingPiece> pieces;
    std::vector<uint32_t> crcs;
    for (const size_t i : order) {
        pieces.push_back(std::move(List[i]));
        crcs.push_back(Crcs[i]);
    }
    List.swap(pieces);
    Crcs.swap(crcs);
}

// A piece whose name, size, checksum and times equal an earlier one's is the same segment found
// twice: a loose file whose entry was appended just before a crash, or an entry written twice.
void TRecording::DropDuplicates() {
    // This key is cheap to compare and sorts out nearly all pieces; files are read for their
    // checksum only within a group that shares it.
    std::map<std::tuple<int, uint64_t, int64_t>, std::vector<size_t>> seen; // segment, size, first time
    std::vector<bool> drop(List.size(), false);
    std::vector<bool> crcKnown(List.size());
    for (size_t i = 0; i < List.size(); ++i)
        crcKnown[i] = List[i].Entry >= 0;
    for (size_t i = 0; i < List.size(); ++i) {
        TRecordingPiece& piece = List[i];
        // Standard input cannot be read twice for a checksum, and without a segment number equal
        // content is not taken as a sign of the same segment.
        if (piece.Path == "-" || piece.Segment < 0) continue;
        auto& same = seen[{piece.Segment, piece.Bytes, piece.FirstMs()}];
        for (const size_t j : same) {
            if (!crcKnown[i]) crcKnown[i] = FileCrc(piece.Path, Crcs[i]);
            if (!crcKnown[j]) crcKnown[j] = FileCrc(List[j].Path, Crcs[j]);
            // A checksum that could not be had counts as different, so a piece is never dropped on
            // a guess. Equal bytes with other times are kept as well.
            if (crcKnown[i] && crcKnown[j] && Crcs[i] == Crcs[j] && List[j].Times.GetPoints() == piece.Times.GetPoints()) {
                drop[i] = true;
                NoteList.push_back(piece.Label() + ": the same segment as " + List[j].Label() + ": read once");
                break;
            }
        }
        // Only kept pieces join the group, so a third copy is compared with the first and not with
        // the dropped second.
        if (!drop[i]) same.push_back(i);
    }
    // The loose copy of a damaged archive's torn entry holds the data the archive lost.
    for (const auto& torn : Torn) {
        const auto& name = torn.first; // a plain reference: clang 14 cannot capture a structured binding
        if (name.empty()) continue; // only the directory was cut: every entry's data was read
        // The dropped pieces are still in List at this point, so a loose copy counts as found even
        // when it is about to be removed as a duplicate.
        if (std::none_of(List.begin(), List.end(), [&](const TRecordingPiece& P) { return P.Entry < 0 && P.Name == name; }))
            Unreadable += torn.second;
    }
    // Closes the holes in place: with piece 1 of four dropped, 2 moves to 1 and 3 to 2, and kept
    // ends at 3. The test for kept != i avoids moving a piece onto itself.
    size_t kept = 0;
    for (size_t i = 0; i < List.size(); ++i)
        if (!drop[i]) {
            if (kept != i) List[kept] = std::move(List[i]);
            Crcs[kept++] = Crcs[i];
        }
    List.resize(kept);
    Crcs.resize(kept);
}

// A pause from 0 to kJoinGapMs is no break by the clock, so for such a value the recorder's own
// mark is given as the reason.
std::string TRecording::BreakReason(int64_t PauseMs) {
    if (PauseMs > kJoinGapMs) return Seconds(PauseMs) + " without data";
    if (PauseMs < 0) return "the clock went back " + Seconds(-PauseMs);
    return "the recorder marked a reconnect or a pause";
}

void TRecording::MarkGaps() {
    // Starts at the second piece, as the first has no neighbour before it. The tests below run
    // from the most telling to the weakest, and the first that applies gives the reason.
    for (size_t i = 1; i < List.size(); ++i) {
        const TRecordingPiece& before = List[i - 1];
        TRecordingPiece& piece = List[i];
        std::string reason;
        // A hole at offset 900 of a piece of 900 bytes lies behind its last byte and so breaks the
        // link to the next piece; one at 400 lies inside the piece and is not a matter between the
        // two.
        if (!before.Holes.empty() && before.Holes.back().Offset >= before.Bytes) {
            // A repair kept only the bytes before the damage: what followed them is lost.
            reason = std::to_string(before.Holes.back().Lost) + " bytes at the end of " + before.Name + " could not be read";
        } else if (before.Path == "-" || piece.Path == "-") {
            reason = "standard input stands on its own";
        } else if (before.Segment >= 0 && piece.Segment >= 0 && piece.Segment != (before.Segment + 1) % TLogFile::kSegmentsPerArchive) {
            // The remainder lets the numbers wrap: with 100 segments to an archive, 0 after 99 is
            // in sequence, while 7 after 5 is a break.
            reason = "the segment after " + before.Name + " is missing";
        } else if (before.Times.Empty() || piece.Times.Empty()) {
            // Without times on both sides only the names are left to judge by: numbers in sequence
            // and the same base count as joined, however long the real pause was.
            if (before.Segment < 0 || piece.Segment < 0 || BaseOf(before.Path) != BaseOf(piece.Path))
                reason = "not one recording";
        } else {
            // Measured from the last time of one piece to the first of the next; a negative value
            // means that the later piece starts earlier by the clock.
            const int64_t pause = piece.FirstMs() - before.LastMs();
            if (pause > kJoinGapMs || pause < 0) reason = BreakReason(pause);
        }
        // Written for joined pieces too, so a mark from before does not survive.
        piece.GapBefore = !reason.empty();
        piece.GapReason = reason;
    }
}
