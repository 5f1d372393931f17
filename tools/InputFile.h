#pragma once
// "-" stands for standard input wherever a qmxtool command reads a FILE.

#include <cstdint>
#include <string>
#include <vector>

inline bool IsStandardInput(const std::string& Path) {
    return Path == "-";
}
// The name to show in messages: "standard input" for "-", else the path.
std::string InputName(const std::string& Path);

// The whole of Path, or of standard input for "-". Standard input is read once and kept, so a
// command may read it again (decode reads its inputs twice). False with Error naming the input.
bool ReadInputFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error);
