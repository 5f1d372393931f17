// Export file bytes: header block, code page 936 count line, CR LF, signed values.

#include "TestSupport.h"

#include "common/Cp936.h"
#include "files/export/CsvExport.h"
#include "files/export/TextExport.h"

#include <gtest/gtest.h>

namespace {

// Every field but Kind and Distance is zeroed by the braces, so the tests differ only in the
// distances they pass.
std::vector<TLaserNode> NodesWithDistances(std::initializer_list<int> Distances) {
    std::vector<TLaserNode> nodes;
    for (int d : Distances) {
        TLaserNode n{};
        n.Kind = 7;
        n.Distance = d;
        nodes.push_back(n);
    }
    return nodes;
}

// The folder goes when this returns, so the bytes are read into the result first. A failed export
// is recorded but does not stop the test.
std::string Export(const std::vector<TLaserNode>& Nodes) {
    TTempDir dir;
    std::string error;
    EXPECT_TRUE(
        ExportDistances((dir / "out.txt").string(), Nodes.data(), static_cast<int>(Nodes.size()), error))
        << error;
    return ReadFileBytes(dir / "out.txt");
}

// Splits at CR LF; a final line without CR LF is returned as it is.
std::vector<std::string> Lines(const std::string& Bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Stepping by end + 2 skips the CR LF pair. Empty lines are kept, but a closing CR LF adds no
    // empty last element: "a\r\n\r\nb\r\n" gives "a", "", "b".
    for (size_t end; (end = Bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(Bytes.substr(start, end - start));
    if (start < Bytes.size()) lines.push_back(Bytes.substr(start));
    return lines;
}

TEST(TextExport, CountLineIsCodePage936) {
    const std::string bytes = Export(NodesWithDistances({120, 0, 35}));
    const std::string countLine = "\xB9\xB2\x20\x33\x20\xCC\xF5\xCA\xFD\xBE\xDD\r\n";
    const size_t at = bytes.find(countLine);
    ASSERT_NE(at, std::string::npos);
    // Comparing the whole rest of the file also proves that nothing follows the last value.
    EXPECT_EQ(bytes.substr(at + countLine.size()), "120\r\n0\r\n35\r\n");
}

TEST(TextExport, HeaderBlockIsFramedByTwoEmptyLinesEachSide) {
    const auto lines = Lines(Export(NodesWithDistances({1})));
    // Two empty lines, at least one contact line, two empty lines, the count and one value make 7.
    // Stopping here on fewer also keeps the unsigned subtractions below from wrapping.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    const size_t count = lines.size() - 2; // count line, then one value line
    EXPECT_EQ(Cp936ToUtf8(lines[count]), "共 1 条数据");
    EXPECT_EQ(lines[count - 1], "");
    EXPECT_EQ(lines[count - 2], "");
    for (size_t i = 2; i < count - 2; ++i)
        EXPECT_FALSE(lines[i].empty()) << "contact line " << i;
}

TEST(TextExport, EveryLineEndsInCrLfAndNothingFollows) {
    // The smallest int is written as a subtraction because 2147483648 does not fit in an int
    // before the minus applies.
    const std::string bytes = Export(NodesWithDistances({-5, 2147483647, -2147483647 - 1}));
    EXPECT_TRUE(bytes.ends_with("\r\n-5\r\n2147483647\r\n-2147483648\r\n"));
    // The check above sees only the tail; this one finds a bare LF in the header block too.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            EXPECT_EQ(bytes[i - 1], '\r') << "at " << i;
        }
    }
}

TEST(TextExport, EmptyBufferHasCountZero) {
    // With no value lines, the count line is the last one.
    const auto lines = Lines(Export({}));
    EXPECT_EQ(Cp936ToUtf8(lines.back()), "共 0 条数据");
}

TEST(TextExport, VehicleRecordsExportTheirFirstNumber) {
    auto nodes = NodesWithDistances({10});
    nodes[0].Kind = 0xF0;
    // The suffix check fails if this 99 is written after the distance.
    nodes[0].Param2 = 99;
    EXPECT_TRUE(Export(nodes).ends_with("\r\n10\r\n"));
}

TEST(TextExport, FileThatCannotBeCreatedIsNamedInTheError) {
    TTempDir dir;
    std::string error;
    // The folder "missing" is not created, so the file cannot be opened.
    const std::string path = (dir / "missing" / "out.txt").string();
    const auto nodes = NodesWithDistances({1});
    EXPECT_FALSE(ExportDistances(path, nodes.data(), 1, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(TextExport, WriteFailureIsReported) {
    std::string error;
    const auto nodes = NodesWithDistances({1, 2, 3});
    // On Linux /dev/full opens normally but fails each write with "no space left", so this reaches
    // the error path after a successful open.
    EXPECT_FALSE(ExportDistances("/dev/full", nodes.data(), 3, error));
    EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
}

TEST(ExportFileName, ReplacesTheExtensionWithTxt) {
    // Only the last extension is replaced, and a dot in a folder name does not count as one.
    const std::pair<const char*, const char*> cases[] = {
        {"out.csv", "out.txt"},       {"out", "out.txt"},         {"/data/run.1/out", "/data/run.1/out.txt"},
        {"/d/out.txt", "/d/out.txt"}, {"/d/a.b.c", "/d/a.b.txt"},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(ExportFileName(chosen), expected) << chosen;
}

TEST(CsvFileName, AddsCsvOnlyWhenTheNameHasNoExtension) {
    // A leading dot, as in .hidden, starts a name and not an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"/data/run1", "/data/run1.csv"},         {"/data/run1.csv", "/data/run1.csv"},
        {"/data.d/run1", "/data.d/run1.csv"},     {"/data/run1.txt", "/data/run1.txt"},
        {"/data/.hidden", "/data/.hidden.csv"},   {"run1", "run1.csv"},
    };
    for (const auto& [chosen, expected] : cases)
        EXPECT_EQ(CsvFileName(chosen), expected) << chosen;
}

TEST(Cp936, ChineseCharactersTakeTwoBytes) {
    EXPECT_EQ(Utf8ToCp936("共 3 条数据"), "\xB9\xB2\x20\x33\x20\xCC\xF5\xCA\xFD\xBE\xDD");
    // Three Chinese characters at 2 bytes plus two ASCII ones make 8; in UTF-8 the same text takes
    // 11.
    EXPECT_EQ(Cp936Length("基准值:0"), 8);
    EXPECT_EQ(Cp936ToUtf8(Utf8ToCp936("波特率输入有误!")), "波特率输入有误!");
}

} // namespace
