// qmxtool explain: the decode tool's bit-by-bit analysis of one frame.

#include "Commands.h"

#include "decode/FrameExplain.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the arguments into bytes, insists on three or four of them, and prints the analysis made
// of them line by line. RunExplainCommand has the arguments cut into tokens, ReadToken appends
// each token's bytes to one shared list, and the length of that list alone chooses between the
// distance and the scanner analysis. Input that cannot be read ends in Unreadable, while the
// outcome of the analysis decides between success and failure.
const char* const kUsage =
    "usage: qmxtool explain HEX...\n"
    "\n"
    "Explains one 3-byte distance frame or 4-byte scanner frame given in hexadecimal. The bytes\n"
    "may be separate arguments or one, with or without 0x, separated by spaces, ':' or '-', or\n"
    "one run of digits:\n"
    "  qmxtool explain 70 07 E8      qmxtool explain 0x70 0x07 0xE8     qmxtool explain 7007E8\n"
    "  qmxtool explain 70:07:E8      qmxtool explain \"30-09-00-80\"\n"
    "\n"
    "Exit status 0 when the frame is valid, 1 when its framing or check is wrong, 2 when the\n"
    "bytes cannot be read.\n";

int Unreadable(const std::string& Why) {
    std::fprintf(stderr, "qmxtool explain: %s\n\n%s", Why.c_str(), kUsage);
    return kExitUsage;
}

// The cast is needed because isspace is undefined for negative values, which bytes from 0x80 up
// have where char is signed.
bool IsSeparator(char C) {
    return std::isspace(static_cast<unsigned char>(C)) || C == ':' || C == '-' || C == ',';
}

std::vector<std::string> SplitTokens(int Argc, char** Argv) {
    std::vector<std::string> tokens;
    for (int i = 0; i < Argc; ++i) {
        std::string token;
        // The terminating zero passes through the same flush as a separator, so the last token is
        // stored before the loop ends.
        for (const char* p = Argv[i];; ++p) {
            if (*p && !IsSeparator(*p)) {
                token += *p;
                continue;
            }
            // Leading or repeated separators leave the token empty and add nothing: "70: :07"
            // gives two tokens.
            if (!token.empty()) tokens.push_back(token);
            token.clear();
            if (!*p) break;
        }
    }
    return tokens;
}

// A token is one byte of one or two digits ("7", "E8", "0xE8"), or a run of digit pairs
// ("7007E8"). False with Error naming the token.
bool ReadToken(const std::string& Token, std::vector<uint8_t>& Bytes, std::string& Error) {
    std::string digits = Token;
    // The prefix goes only when something follows it, so a bare "0x" keeps its x and is refused
    // below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
    const bool hex = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!hex) {
        Error = "\"" + Token + "\" is not a byte in hexadecimal";
        return false;
    }
    // "700" could mean 7 00 or 70 0, so it is refused; a single "7" is one byte.
    if (digits.size() > 2 && digits.size() % 2) {
        Error = "\"" + Token + "\" has an odd number of digits: give two digits per byte";
        return false;
    }
    if (digits.size() <= 2) {
        Bytes.push_back(static_cast<uint8_t>(std::stoul(digits, nullptr, 16)));
        return true;
    }
    for (size_t i = 0; i < digits.size(); i += 2)
        Bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

} // namespace

int RunExplainCommand(int Argc, char** Argv) {
    // Help counts only as the sole argument. Elsewhere the dashes are separators, and "help" is
    // refused as a token.
    if (Argc == 1 && (!std::strcmp(Argv[0], "--help") || !std::strcmp(Argv[0], "-h"))) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    for (const std::string& token : SplitTokens(Argc, Argv))
        if (!ReadToken(token, bytes, error)) return Unreadable(error);
    // With no arguments the list is empty and the command ends here.
    if (bytes.size() != 3 && bytes.size() != 4)
        return Unreadable("give the 3 bytes of a distance frame or the 4 bytes of a scanner frame, not " +
                          std::to_string(bytes.size()));
    // The analysis takes text, so the bytes are written again in one form: "7" becomes "07".
    QStringList text;
    for (uint8_t b : bytes)
        text << QString::asprintf("%02X", b);
    const TExplanation explanation =
        bytes.size() == 3 ? Explain3Bytes(text.join(' ')) : Explain4Bytes(text.join(' '));
    if (explanation.Outcome == TExplainOutcome::TooShort ||
        explanation.Outcome == TExplainOutcome::Unreadable)
        return Unreadable("the bytes cannot be read");
    // The lines are printed for an invalid frame too; the status follows from the outcome
    // afterwards.
    for (const QString& line : explanation.Lines)
        std::printf("%s\n", line.toUtf8().constData());
    return explanation.Outcome == TExplainOutcome::Valid ? kExitOk : kExitFailure;
}
