/*
 * Puts a recording name through tests of the name, its folder, a trial file and the free space,
 * and refuses it at the first that fails. The order decides which reason is reported: a missing
 * folder is named as such before the probe could fail in it. An empty reason from the probe means
 * success.
 */
#include "files/record/RecordTarget.h"

#include "files/record/LogFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

TRecordTargetCheck Refuse(TRecordTargetStatus Status, std::string Reason) {
    return {Status, std::move(Reason)};
}

// For run the folder is the current one, for /run it is the root, and for /data/run it is /data,
// so the result is never empty.
std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return Path.substr(0, slash);
}

std::string FileNamePart(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Creating a file is the only test that also holds for root, read-only mounts and access
// control lists. The probe carries the base name, so a name too long for the folder fails here.
std::string ProbeCreate(const std::string& Stem) {
    std::string probe = Stem + ".probe-XXXXXX";
    // mkstemp replaces the six X in place, so probe then holds the real name, which the unlink
    // below needs.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

} // namespace

TRecordTargetCheck CheckRecordTarget(const std::string& BaseName, int64_t SegmentBytes) {
    if (BaseName.empty()) return Refuse(TRecordTargetStatus::BadName, "no file name given");
    if (BaseName.back() == '/')
        return Refuse(TRecordTargetStatus::BadName,
                      "\"" + BaseName + "\" names a folder; give a file name in it, such as " + BaseName + "capture");
    const std::string stem = ChangeFileExt(BaseName, "");
    const std::string name = FileNamePart(stem);
    // The name .raw leaves an empty stem and .. leaves a single dot; neither gives the recording's
    // files a name.
    if (name.empty() || name == ".")
        return Refuse(TRecordTargetStatus::BadName,
                      "\"" + BaseName + "\" has no name before its extension; give a file name such as capture");

    const std::string folder = FolderOf(stem);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return Refuse(TRecordTargetStatus::Unusable, "folder " + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) return Refuse(TRecordTargetStatus::Unusable, folder + " is not a folder");
    if (const std::string why = ProbeCreate(stem); !why.empty())
        return Refuse(TRecordTargetStatus::Unusable, "cannot create files in folder " + folder + ": " + why);

    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return Refuse(TRecordTargetStatus::Unusable, "folder " + folder + ": " + std::strerror(errno));
    // f_bavail counts in units of f_frsize; f_bsize stands in when that is 0.
    const uint64_t blockSize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // Held at the largest value where the product would wrap round to a small one and refuse a
    // huge disk. 1000 blocks of 4096 bytes give 4096000.
    const uint64_t freeBytes = fs.f_bavail > UINT64_MAX / blockSize ? UINT64_MAX : fs.f_bavail * blockSize;
    // A SegmentBytes of 0 or less skips this test, and free space of exactly one segment is
    // enough.
    if (SegmentBytes > 0 && freeBytes < static_cast<uint64_t>(SegmentBytes))
        return Refuse(TRecordTargetStatus::Unusable, "folder " + folder + " has " + std::to_string(freeBytes) +
                                                         " bytes free, less than one segment (" +
                                                         std::to_string(SegmentBytes) + " bytes)");
    return {};
}
