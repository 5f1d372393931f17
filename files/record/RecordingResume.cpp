/*
 * Works out where to go on from what lies on disk: modification times pick the archive, then the
 * names of its entries and of the loose files are parsed for segment numbers. The number after the
 * highest one found is the result, moved on to the next archive when the current one is full.
 */
#include "files/record/RecordingResume.h"

#include "files/archive/ArchiveDirectory.h"
#include "files/record/LogFile.h"
#include "files/record/RecordingFiles.h"

#include <sys/stat.h>

namespace {

int64_t ModifiedNs(const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The segment number of a piece's name ("run.007", "run.007.2", "run.007.unpacked"), or -1.
int SegmentOf(const std::string& Name, const std::string& Prefix) {
    // The three characters after the prefix must exist before the loop reads them; with prefix
    // "run." the name "run.007.2" gives 7.
    if (Name.size() < Prefix.size() + 3 || Name.compare(0, Prefix.size(), Prefix) != 0) return -1;
    int number = 0;
    for (size_t i = Prefix.size(); i < Prefix.size() + 3; ++i) {
        if (Name[i] < '0' || Name[i] > '9') return -1;
        number = number * 10 + (Name[i] - '0');
    }
    const std::string rest = Name.substr(Prefix.size() + 3);
    // "run.001.Zip" would otherwise pass as segment 1.
    if (rest == ".Zip" || rest.ends_with(".Zip.time")) return -1; // an archive of the ring
    return number;
}

std::string FileNamePart(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

} // namespace

TResumePoint FindResumePoint(const std::string& BaseName, int ArchiveCount) {
    TResumePoint point;
    // The newest archive of the ring is the one the recorder was packing into.
    int64_t newest = -1;
    for (int a = 0; a < ArchiveCount; ++a) {
        const int64_t modified = ModifiedNs(TLogFile::ArchiveName(BaseName, a));
        // A missing archive gives -1 and is never chosen; on equal times the lower number stays.
        if (modified > newest) {
            newest = modified;
            point.Archive = a;
        }
    }
    const std::string prefix = FileNamePart(ChangeFileExt(BaseName, "")) + ".";
    int highest = -1;
    TArchiveDirectory directory;
    if (newest >= 0 && directory.Read(TLogFile::ArchiveName(BaseName, point.Archive)))
        for (const TDirectoryEntry& entry : directory.Entries()) {
            const int segment = SegmentOf(entry.Name, prefix);
            if (segment > highest) highest = segment;
            if (segment >= 0) ++point.EarlierPieces;
        }
    for (const std::string& file : RecordingFiles(BaseName)) {
        const std::string name = FileNamePart(file);
        // "run.007.time" carries the digits of its segment and would count that piece twice.
        if (name.ends_with(".time")) continue;
        const int segment = SegmentOf(name, prefix);
        if (segment < 0) continue;
        ++point.EarlierPieces;
        if (segment > highest) highest = segment;
    }
    // With no piece found, highest is still -1 and the recording starts at segment 0.
    point.Segment = highest + 1;
    if (point.Segment >= TLogFile::kSegmentsPerArchive) { // the next archive of the ring begins
        point.Segment = 0;
        point.Archive = (point.Archive + 1) % ArchiveCount;
    }
    return point;
}
