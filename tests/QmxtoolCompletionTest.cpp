// The bash completion of qmxtool, run by bash against the built program: commands, options read
// from each command's help, the values an option takes, and file names where a command reads
// files.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// The words bash offers for the command line Words with the cursor on the last one.
std::vector<std::string> Complete(const std::vector<std::string>& Words, const std::filesystem::path& Folder) {
    std::string words;
    for (const std::string& w : Words)
        words += " '" + w + "'";
    const std::string tool = std::filesystem::path(QMXTOOL_PATH).parent_path().string();
    const std::string script = "cd '" + Folder.string() + "' && PATH='" + tool + "':$PATH && source '" +
                               QMX_SOURCE_DIR "/packaging/qmxtool.bash-completion' && COMP_WORDS=(" + words +
                               ") && COMP_CWORD=" + std::to_string(Words.size() - 1) +
                               " && _qmxtool && printf '%s\\n' \"${COMPREPLY[@]}\"";
    const TProcessResult r = RunProcess("/bin/bash", {"-c", script});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::string> offered;
    std::istringstream in(r.Out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

TEST(QmxtoolCompletion, OffersWhatEachCommandTakes) {
    TTempDir dir;
    WriteFileBytes(dir / "run one.Zip", {});
    using TWords = std::vector<std::string>;
    struct TCase {
        TWords Line;
        TWords Offered; // exactly these, sorted
    } cases[] = {
        {{"qmxtool", "info", "--format", ""}, {"json", "text"}},
        {{"qmxtool", "decode", "--format", ""}, {"csv", "text"}},
        {{"qmxtool", "simulate", "--format", ""}, {"2", "3"}},
        {{"qmxtool", "info", "--f"}, {"--follow", "--for", "--format", "--from"}},
        {{"qmxtool", "vehicles", "--fr"}, {"--from"}},
        {{"qmxtool", "render", "--mode", "16"}, {"160", "161", "162", "164"}},
        {{"qmxtool", "info", "run"}, {"run one.Zip"}},
        {{"qmxtool", "vehicles", "run"}, {"run one.Zip"}},
        {{"qmxtool", "repair", "run"}, {"run one.Zip"}},
        {{"qmxtool", "info", "-o", "run"}, {"run one.Zip"}},
        {{"qmxtool", "decode", "--from", ""}, {}},
        {{"qmxtool", "re"}, {"render", "repair"}},
        {{"qmxtool", "help", "v"}, {"vehicles"}},
    };
    for (const TCase& c : cases) {
        std::string shown;
        for (const std::string& w : c.Line)
            shown += w + " ";
        EXPECT_EQ(Complete(c.Line, dir.Path()), c.Offered) << shown;
    }
    // Every command, and every option of every command's help.
    const TWords commands = Complete({"qmxtool", ""}, dir.Path());
    for (const char* command : {"decode", "capture", "explain", "send", "ports", "simulate", "render", "repair",
                                       "info", "vehicles", "help"})
        EXPECT_TRUE(std::find(commands.begin(), commands.end(), command) != commands.end()) << command;
    const TWords capture = Complete({"qmxtool", "capture", "--publish"}, dir.Path());
    EXPECT_EQ(capture, (TWords{"--publish", "--publish-auth", "--publish-ca", "--publish-every"}));
}

} // namespace
