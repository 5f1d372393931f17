/*
 * Reads a raw file whole and sorts failures into outcomes the caller can tell apart.
 */
#include "files/HistoryLoader.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

TLoadResult ReadRecordingFile(const std::string& Path, std::vector<uint8_t>& Contents) {
    TLoadResult result;
    struct stat st {};
    // Only ENOENT means Missing; after other stat errors the read is still tried and gives its own
    // reason.
    if (::stat(Path.c_str(), &st) != 0 && errno == ENOENT) {
        result.Outcome = TLoadOutcome::Missing;
        result.Detail = Path + ": " + std::strerror(ENOENT);
        return result;
    }
    try {
        if (!ReadWholeFile(Path, Contents, result.Detail)) result.Outcome = TLoadOutcome::CannotOpen;
    } catch (const std::bad_alloc&) {
        result.Outcome = TLoadOutcome::NoMemoryForFile;
        result.Detail = Path + ": not enough memory for its contents";
    }
    return result;
}
