/*
 * Collects the shell commands from a Markdown text, each with its line number and, if a marker
 * precedes its block, the reason why it is not run. FindDocExamples goes through the lines once,
 * cuts out fenced and indented blocks and passes them to take, which has CommandsOf pick the
 * commands. A marker waits in reason and markerLine until the next block uses it up. Markers
 * without a reason or without commands after them are reported in Problems.
 */
#include "DocExamples.h"

#include <regex>
#include <sstream>

namespace {

const std::regex kMarker(R"(^\s*<!--\s*not run:\s*(.*?)\s*-->\s*$)");
// Looser than kMarker and tried after it, so it catches what that one refuses, such as a marker
// without a colon.
const std::regex kAnyMarker(R"(^\s*<!--\s*not run\b.*$)");

struct TBlock {
    int FirstLine = 0; // of its first line, from 1
    std::vector<std::string> Lines;
};

// Only spaces count. A line of nothing but spaces gives its length, so substr from here is valid
// and empty.
size_t Indent(const std::string& Line) {
    const size_t first = Line.find_first_not_of(' ');
    return first == std::string::npos ? Line.size() : first;
}

bool Blank(const std::string& Line) {
    return Line.find_first_not_of(" \t\r") == std::string::npos;
}

std::vector<std::string> Words(const std::string& Line, size_t Count) {
    std::istringstream in(Line);
    std::vector<std::string> words;
    for (std::string word; words.size() < Count && in >> word;)
        words.push_back(word);
    return words;
}

bool IsCommand(const std::string& Line) {
    const std::vector<std::string> words = Words(Line, 2);
    if (words.empty()) return false;
    const std::string& program = words[0];
    if (program == "qmxtool" || program.ends_with("/qmxtool"))
        // "qmxtool capture: ..." is what a command wrote, not a command.
        return words.size() < 2 || words[1].back() != ':';
    if (program.starts_with("./")) return true;
    for (const char* known : {"sudo", "cd", "cmake", "cpack", "systemctl", "mosquitto_passwd", "python3", "sqlite3"})
        if (program == known) return true;
    return false;
}

// Lines ending in "\" go on in the next line.
std::vector<std::pair<int, std::string>> JoinContinuations(const TBlock& Block) {
    std::vector<std::pair<int, std::string>> lines;
    bool continued = false;
    for (size_t i = 0; i < Block.Lines.size(); ++i) {
        std::string line = Block.Lines[i];
        const bool goesOn = !line.empty() && line.back() == '\\';
        if (goesOn) line.pop_back();
        // A continued line joins the entry before it, which exists because continued is set only
        // after a line was stored. The entry keeps the number of its first line.
        if (continued)
            lines.back().second += " " + line.substr(Indent(line));
        else
            lines.emplace_back(Block.FirstLine + static_cast<int>(i), line);
        continued = goesOn;
    }
    return lines;
}

std::vector<TDocExample> CommandsOf(const TBlock& Block) {
    const auto lines = JoinContinuations(Block);
    // One "$ " anywhere makes the block a transcript: lines without the prompt are then output,
    // even if they look like commands.
    bool prompted = false;
    for (const auto& line : lines)
        prompted = prompted || line.second.starts_with("$ ");
    std::vector<TDocExample> commands;
    for (const auto& [number, text] : lines) {
        std::string command;
        if (prompted) {
            if (text.starts_with("$ ")) command = text.substr(2);
        } else if (IsCommand(text)) {
            command = text;
        }
        if (!command.empty()) commands.push_back({number, command, {}});
    }
    return commands;
}

bool ShellFence(const std::string& Language) {
    return Language.empty() || Language == "sh" || Language == "bash" || Language == "shell" || Language == "console";
}

} // namespace

TDocExamples FindDocExamples(const std::string& Markdown) {
    std::vector<std::string> lines;
    std::istringstream in(Markdown);
    for (std::string line; std::getline(in, line);) {
        // A carriage return left at the end would hide a "\" that continues the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    TDocExamples found;
    // The marker waiting for its block, and the line it stands on.
    std::string reason;
    int markerLine = 0;
    auto take = [&](const TBlock& Block, bool Shell) {
        std::vector<TDocExample> commands = Shell ? CommandsOf(Block) : std::vector<TDocExample>{};
        // A block in another language also uses up the marker and is reported, since it yields no
        // commands.
        if (markerLine > 0 && commands.empty())
            found.Problems.push_back(std::to_string(markerLine) + ": a \"not run\" marker before no block of commands");
        for (TDocExample& command : commands) {
            command.NotRun = reason;
            found.Examples.push_back(command);
        }
        markerLine = 0;
        reason.clear();
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string trimmed = line.substr(Indent(line));
        if (trimmed.starts_with("```")) {
            TBlock block{static_cast<int>(i) + 2, {}};
            // Without a space or brace the search gives npos, and substr then takes the rest of
            // the line.
            const std::string language = trimmed.substr(3, trimmed.find_first_of(" {", 3) - 3);
            for (++i; i < lines.size() && !lines[i].substr(Indent(lines[i])).starts_with("```"); ++i)
                block.Lines.push_back(lines[i].substr(std::min(Indent(lines[i]), Indent(line))));
            take(block, ShellFence(language));
            continue;
        }
        if (Indent(line) >= 4 && !Blank(line) && (i == 0 || Blank(lines[i - 1]))) {
            const size_t indent = Indent(line);
            TBlock block{static_cast<int>(i) + 1, {}};
            for (; i < lines.size() && (Blank(lines[i]) || Indent(lines[i]) >= indent); ++i)
                block.Lines.push_back(Blank(lines[i]) ? std::string() : lines[i].substr(indent));
            // The inner loop stopped on the first line after the block. Without this step back the
            // outer loop would skip it, and it may be a marker or a fence.
            --i;
            take(block, true);
            continue;
        }
        // Blank lines may stand between a marker and its block; any other text ends the waiting.
        if (Blank(line)) continue;
        std::smatch match;
        if (std::regex_match(line, match, kMarker) && !match[1].str().empty()) {
            markerLine = static_cast<int>(i) + 1;
            reason = match[1].str();
        } else if (std::regex_match(line, kAnyMarker)) {
            found.Problems.push_back(std::to_string(i + 1) + ": a \"not run\" marker without a reason");
        } else if (markerLine > 0) {
            found.Problems.push_back(std::to_string(markerLine) + ": a \"not run\" marker before no block of commands");
            markerLine = 0;
            reason.clear();
        }
    }
    if (markerLine > 0)
        found.Problems.push_back(std::to_string(markerLine) + ": a \"not run\" marker before no block of commands");
    return found;
}
