/*
 * Tests the name, its folder and then the files already there, and returns the text of the first
 * obstacle met.
 */
#include "files/RecordTarget.h"

#include "files/LogFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

std::string CheckRecordTarget(const std::string& BaseName, int ArchiveCount) {
    namespace fs = std::filesystem;
    if (BaseName.empty() || BaseName.back() == '/') return "no file name in \"" + BaseName + "\"";
    // Made absolute so that a bare name such as "run.raw" is checked against the current folder.
    const fs::path folder = fs::absolute(fs::path(BaseName)).parent_path();
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) return folder.string() + ": no such folder";
    if (!fs::is_directory(status)) return folder.string() + ": not a folder";
    // Creating a file in a folder takes both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return folder.string() + ": " + std::strerror(errno);
    const auto existing = TLogFile::ExistingFiles(BaseName, ArchiveCount);
    if (!existing.empty()) return existing.front() + " already exists";
    return {};
}
