#pragma once
// What a recorder killed with SIGKILL left behind, for the kill soaks of capture and the window.

#include "TestSupport.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

// Runs of a kill soak: 8 in the suite; QMX_KILL_RUNS asks for more (bench/kill-soak.sh: 20).
inline int KillRuns() {
    const char* runs = std::getenv("QMX_KILL_RUNS");
    return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 8;
}

// What a killed capture left: the segments by number, an archive entry where there is one, else
// the loose file (a kill between an append and the removal of the loose file leaves both).
inline std::string RecordedPrefix(const std::filesystem::path& Dir, const std::string& Stem) {
    namespace fs = std::filesystem;
    std::map<int, std::string> segments;
    for (const fs::directory_entry& e : fs::directory_iterator(Dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() == Stem.size() + 4 && name.starts_with(Stem + ".") && std::isdigit(name.back()))
            segments[std::stoi(name.substr(Stem.size() + 1))] = ReadFileBytes(e.path());
    }
    if (fs::exists(Dir / (Stem + ".Zip")))
        for (const auto& [name, data] : ZipEntries(Dir / (Stem + ".Zip")))
            segments[std::stoi(name.substr(Stem.size() + 1))] = data;
    std::string all;
    for (const auto& [number, data] : segments)
        all += data;
    return all;
}

// The last point of a side file: its offset, or -1 for none.
inline int64_t LastSidePoint(const std::filesystem::path& Side) {
    const std::string bytes = ReadFileBytes(Side);
    if (bytes.size() < 24) return -1;
    const size_t last = 8 + (bytes.size() - 8) / 16 * 16 - 16;
    uint64_t offset = 0;
    for (int i = 7; i >= 0; --i)
        offset = offset << 8 | static_cast<uint8_t>(bytes[last + static_cast<size_t>(i)]);
    return static_cast<int64_t>(offset);
}

