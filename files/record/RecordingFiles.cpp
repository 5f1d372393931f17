/*
 * Finds a recording's files by reading its folder and matching each name, so ring size and spare
 * numbers need not be known.
 */
#include "files/record/RecordingFiles.h"

#include "files/record/LogFile.h"

#include <algorithm>
#include <dirent.h>
#include <regex>

namespace {

// What follows "NAME." in the name of a piece of the recording NAME.
const std::regex& PieceSuffix() {
    // Accepts Zip, 007, 007.Zip, 007.4, 007.unpacked and 007.unpacked.2, each also with .time
    // after it; 0071 or zip does not match.
    static const std::regex suffix(R"((Zip|[0-9]{3}(\.Zip|\.unpacked(\.[0-9]+)?|\.[0-9]+)?)(\.time)?)",
                                   std::regex::optimize);
    return suffix;
}

} // namespace

std::vector<std::string> RecordingFiles(const std::string& BaseName) {
    const std::string stem = ChangeFileExt(BaseName, "");
    const size_t slash = stem.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : stem.substr(0, slash + 1);
    const std::string prefix = (slash == std::string::npos ? stem : stem.substr(slash + 1)) + ".";
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives the same empty list as one without such files.
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The prefix ends in a dot, so run does not take in run2.000.
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::regex_match(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), PieceSuffix()))
            found.push_back(slash == std::string::npos ? name : folder + name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}
