/*
 * Turns the text of a listing into laser records, or reports that the bytes are something else.
 * ReadRecordListing cuts the bytes into lines and hands each to ParseRecord, which splits it into
 * fields and checks them against the limits in kFields. The first line settles whether the text is
 * a listing at all; after that a bad line is an error, not a sign of another format.
 */
#include "RecordListing.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <strings.h>

namespace {

struct TField {
    const char* Name;
    long long Min, Max;
};

// The order here is the order of the columns in a line, of v[] in ParseRecord and of the names in
// a header. The limits are those of the types ParseRecord casts to, so a value that passes them is
// not cut by the cast.
constexpr TField kFields[6] = {
    {"Kind", std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()},
    {"LaserNo", 0, std::numeric_limits<uint8_t>::max()},
    {"Distance", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {"Param2", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {"Param3", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
    {"Param4", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()},
};

// Runs of tabs and spaces count as one separator, so no field is empty. The views point into the
// text behind Line and are valid only as long as it is.
std::vector<std::string_view> SplitFields(std::string_view Line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < Line.size()) {
        while (i < Line.size() && (Line[i] == '\t' || Line[i] == ' '))
            ++i;
        const size_t start = i;
        while (i < Line.size() && Line[i] != '\t' && Line[i] != ' ')
            ++i;
        if (i > start) fields.push_back(Line.substr(start, i - start));
    }
    return fields;
}

// Names match in any letter case. Lengths are compared first because a view has no terminating
// zero.
bool IsHeader(std::string_view Line) {
    const auto fields = SplitFields(Line);
    if (fields.size() != 6) return false;
    for (size_t i = 0; i < 6; ++i)
        if (fields[i].size() != std::strlen(kFields[i].Name) ||
            strncasecmp(fields[i].data(), kFields[i].Name, fields[i].size()) != 0)
            return false;
    return true;
}

enum class TLineKind { Record, OutOfRange, NotARecord };

// A record needs six whole numbers, each within its field's range; Why says what is wrong.
TLineKind ParseRecord(std::string_view Line, TLaserNode& Node, std::string& Why) {
    const auto fields = SplitFields(Line);
    if (fields.size() != 6) {
        Why = "not a record: " + std::to_string(fields.size()) +
              " fields where Kind LaserNo Distance Param2 Param3 Param4 are expected";
        return TLineKind::NotARecord;
    }
    long long v[6];
    bool outOfRange[6] = {};
    for (size_t i = 0; i < 6; ++i) {
        const char* first = fields[i].data();
        const char* last = first + fields[i].size();
        const auto [end, ec] = std::from_chars(first, last, v[i]);
        // from_chars stops at the first character it cannot use, so "12x" leaves end before last
        // and is refused, as is "+5". A number too big for long long still consumes its digits and
        // is left to the range check.
        if (end != last || ec == std::errc::invalid_argument) {
            Why = std::string(kFields[i].Name) + " \"" + std::string(fields[i]) + "\" is not a whole number";
            return TLineKind::NotARecord;
        }
        outOfRange[i] =
            ec == std::errc::result_out_of_range || v[i] < kFields[i].Min || v[i] > kFields[i].Max;
    }
    // Ranges are judged only after all six fields have parsed: "99999 1 2 x 0 0" is no record
    // because of x, although its Kind is out of range too.
    for (size_t i = 0; i < 6; ++i) {
        if (!outOfRange[i]) continue;
        Why = std::string(kFields[i].Name) + " " + std::string(fields[i]) + " is outside " +
              std::to_string(kFields[i].Min) + ".." + std::to_string(kFields[i].Max);
        return TLineKind::OutOfRange;
    }
    Node = TLaserNode{};
    Node.Kind = static_cast<int16_t>(v[0]);
    Node.LaserNo = static_cast<uint8_t>(v[1]);
    Node.Distance = static_cast<int32_t>(v[2]);
    Node.Param2 = static_cast<int32_t>(v[3]);
    Node.Param3 = static_cast<int32_t>(v[4]);
    Node.Param4 = static_cast<int32_t>(v[5]);
    return TLineKind::Record;
}

} // namespace

TListingOutcome ReadRecordListing(const std::vector<uint8_t>& Bytes, const std::string& Name,
                                  std::vector<TLaserNode>& Nodes, std::string& Error) {
    const std::string_view text(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    size_t start = 0;
    int lineNumber = 0;
    bool listing = false;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lineNumber == 1 && IsHeader(line)) {
            listing = true;
            continue;
        }
        // Only reached as a skip once the text is known to be a listing; a blank first line has no
        // fields and gives NotAListing.
        if (listing && line.find_first_not_of(" \t") == std::string_view::npos) continue; // blank lines
        TLaserNode node;
        std::string why;
        const TLineKind kind = ParseRecord(line, node, why);
        // The first line decides: six whole numbers make the file a listing, else a raw stream.
        if (!listing && kind == TLineKind::NotARecord) return TListingOutcome::NotAListing;
        // A first line of six whole numbers with one out of range also gets here, and is reported
        // as Malformed.
        listing = true;
        if (kind != TLineKind::Record) {
            Error = Name + ":" + std::to_string(lineNumber) + ": " + why;
            return TListingOutcome::Malformed;
        }
        Nodes.push_back(node);
    }
    // Empty input gives NotAListing, a header alone gives Read with no records.
    return listing ? TListingOutcome::Read : TListingOutcome::NotAListing;
}
