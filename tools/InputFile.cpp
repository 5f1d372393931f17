#include "InputFile.h"

#include "files/timeline/NodeBuffer.h"

std::string InputName(const std::string& Path) {
    return IsStandardInput(Path) ? std::string("standard input") : Path;
}

bool ReadInputFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error) {
    if (!IsStandardInput(Path)) return ReadWholeFile(Path, Bytes, Error);
    static std::vector<uint8_t> input;
    static std::string inputError;
    static bool read = false;
    if (!read) {
        read = true;
        if (!ReadWholeFile("/dev/stdin", input, inputError))
            inputError = "standard input: " + inputError.substr(inputError.find(": ") + 2);
    }
    if (!inputError.empty()) {
        Error = inputError;
        return false;
    }
    Bytes = input;
    return true;
}
