#pragma once
// Distance export: a header block, the count line "共 N 条数据" and one distance per line,
// CR LF line ends, code page 936. Written as it goes, so memory does not grow with the count.

#include "files/export/FileWriter.h"

#include <cstdint>
#include <string>

struct TLaserNode;

// Byte form of the export: code page 936 with CR LF (the file format), or UTF-8 with LF (for
// reading on a terminal).
enum class TTextEncoding { Cp936Crlf, Utf8Lf };

// The header block and the count line of an export of Count values.
std::string ExportHead(int64_t Count, TTextEncoding Encoding);

class TTextExport {
public:
    explicit TTextExport(TFileWriter& Out) : Out(Out) {}

    // Header block and count line; Count is the number of values that follow.
    bool Begin(int64_t Count);
    // One value line per node, its Distance as a signed decimal number.
    bool Append(const TLaserNode* Nodes, int Count);
    bool Append(int32_t Distance);

private:
    TFileWriter& Out;
};

// Writes the whole export of Count nodes to Path; on failure Error names the file and the reason.
bool ExportDistances(const std::string& Path, const TLaserNode* Nodes, int Count, std::string& Error);

// A file name chosen in a save dialog with Extension (".txt") put on: a name without extension
// gets it; one with another extension has it replaced or kept, by Rule. A dot that begins the
// last part of the path ("/data/.hidden") is no extension.
enum class TExtensionRule { Replace, AddWhenMissing };
std::string WithExtension(const std::string& Chosen, const char* Extension, TExtensionRule Rule);

// The export's file name: the chosen name with its extension replaced by ".txt".
std::string ExportFileName(const std::string& Chosen);
