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

// True when Out already exists as the same file as one of the inputs.
bool OutputIsAnInput(const std::string& Out, const std::vector<std::string>& Files);
// A partial output file is removed; a device or pipe named as OUT is left alone.
void RemovePartialOutput(const std::string& Path);

// The whole of Path, or of standard input for "-". Standard input is read once and kept, so a
// command may read it again (decode reads its inputs twice). False with Error naming the input.
bool ReadInputFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error);

// Inputs that can be read only once (standard input, a named pipe, a process substitution such
// as <(cat run.000)) copied once to temporary files, so a command reads every input exactly once
// and may then look at it as often as it needs. A copy that begins as a zip archive gets a name
// that says so, and is read as the archive it is. The copies are gone with this object.
class TSpooledInputs {
public:
    TSpooledInputs() = default;
    ~TSpooledInputs();
    TSpooledInputs(const TSpooledInputs&) = delete;
    TSpooledInputs& operator=(const TSpooledInputs&) = delete;

    // Replaces each such input in Files by its copy. False with Error naming the input.
    bool Spool(std::vector<std::string>& Files, std::string& Error);
    struct TCopy {
        std::string Input;  // as given ("-" for standard input)
        std::string Path;   // the copy
        uint64_t Bytes = 0; // read from the input
        bool Archive = false;
    };
    const std::vector<TCopy>& Copies() const { return List; }
    // "standard input" or the path given, for a copy's Path; empty for any other path.
    std::string ShownName(const std::string& Path) const;

private:
    bool SpoolOne(const std::string& Input, std::string& Error);
    std::vector<TCopy> List;
};
