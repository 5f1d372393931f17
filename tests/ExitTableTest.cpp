// The tables of exit statuses are written once, in qmxtool's help; the user guide and the man
// page carry the same rows, and the man page carries them in the section of every reading
// command.

#include "TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using TRows = std::vector<std::string>; // "1 bytes could not be read ..." with single spaces

std::string Squeezed(const std::string& Text) {
    std::string out;
    for (const char c : Text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string FileText(const std::string& Path) {
    std::ifstream in(Path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rows of the help's table under Title: "  N  text" and its continuation lines.
TRows HelpRows(const std::string& Help, const std::string& Title) {
    TRows rows;
    size_t at = Help.find(Title + "\n");
    if (at == std::string::npos) return rows;
    std::istringstream lines(Help.substr(at + Title.size() + 1));
    for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
        if (line.size() > 3 && line[2] != ' ')
            rows.push_back(Squeezed(line));
        else if (!rows.empty())
            rows.back() += " " + Squeezed(line);
    }
    return rows;
}

// The rows of the first markdown table after Title: "| N | text |", without code marks.
TRows GuideRows(const std::string& Guide, const std::string& Title) {
    TRows rows;
    size_t at = Guide.find(Title);
    if (at == std::string::npos) return rows;
    at = Guide.find("|---|", at);
    std::istringstream lines(Guide.substr(Guide.find('\n', at) + 1));
    for (std::string line; std::getline(lines, line) && line.starts_with("| ");) {
        std::string row;
        for (const char c : line.substr(2, line.size() - 4))
            if (c != '`') row += c == '|' ? ' ' : c;
        rows.push_back(Squeezed(row));
    }
    return rows;
}

// A man page's text as a reader sees it, roff's escapes undone, spaces squeezed.
std::string ManText(std::string Roff) {
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"\\&", ""}, {"\\-", "-"}, {"\\e", "\\"}})
        for (size_t at = 0; (at = Roff.find(from, at)) != std::string::npos;)
            Roff.replace(at, from.size(), to);
    return Squeezed(Roff);
}

const char* const kGeneral = "Exit status (every command):";
const char* const kReading = "Reading recordings (info, decode, vehicles, render, repair):";

TEST(ExitTable, TheGuideCarriesTheHelpsTables) {
    const std::string help = RunQmxtool({"help"}).Out;
    const TRows general = HelpRows(help, kGeneral), reading = HelpRows(help, kReading);
    ASSERT_EQ(general.size(), 6u) << help;
    ASSERT_EQ(reading.size(), 3u) << help;
    EXPECT_TRUE(reading[1].starts_with("1 bytes could not be read")) << reading[1];
    const std::string guide = FileText(QMX_SOURCE_DIR "/docs/user-guide.md");
    EXPECT_EQ(GuideRows(guide, "Every command ends with one of these exit statuses"), general);
    EXPECT_EQ(GuideRows(guide, kReading), reading);
    // Each command's help ends with both tables.
    for (const std::string command : {"info", "decode", "vehicles", "render", "repair", "capture"}) {
        const std::string own = RunQmxtool({command, "--help"}).Out;
        EXPECT_EQ(HelpRows(own, kGeneral), general) << command;
        EXPECT_EQ(HelpRows(own, kReading), reading) << command;
    }
}

TEST(ExitTable, TheManPageCarriesThemForEveryReadingCommand) {
#ifndef QMX_MAN_PAGE
    GTEST_SKIP() << "no man page in this build (help2man is missing)";
#else
    const std::string roff = FileText(QMX_MAN_PAGE);
    ASSERT_FALSE(roff.empty()) << QMX_MAN_PAGE;
    const std::string help = RunQmxtool({"help"}).Out;
    const TRows reading = HelpRows(help, kReading);
    ASSERT_EQ(reading.size(), 3u);
    for (const std::string command : {"info", "decode", "vehicles", "render", "repair"}) {
        const size_t start = roff.find(".SS " + command + "\n");
        ASSERT_NE(start, std::string::npos) << command;
        const std::string section = ManText(roff.substr(start, roff.find(".SS ", start + 4) - start));
        for (const std::string& row : reading)
            EXPECT_NE(section.find(row), std::string::npos) << command << ": " << row;
    }
#endif
}

} // namespace
