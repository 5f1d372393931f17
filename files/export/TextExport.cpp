/*
 * Composes the distance text and sends it through a TFileWriter, the head first and then one line
 * per value. The head is built once as UTF-8 with CR LF and converted from there, so both
 * encodings carry the same text. The count is written before the values and is not compared with
 * how many follow.
 */
#include "files/export/TextExport.h"

#include "common/Cp936.h"
#include "decode/LaserNode.h"

#include <charconv>

namespace {

// The block is framed by two empty lines before and after the contact lines.
constexpr const char* kHeaderUtf8 = "\r\n"
                                    "\r\n"
                                    "QMX 激光测距数据导出文件\r\n"
                                    "每行一个距离值，单位：厘米\r\n"
                                    "\r\n"
                                    "\r\n";

} // namespace

std::string ExportHead(int64_t Count, TTextEncoding Encoding) {
    const std::string utf8 = kHeaderUtf8 + ("共 " + std::to_string(Count) + " 条数据\r\n");
    if (Encoding == TTextEncoding::Cp936Crlf) return Utf8ToCp936(utf8);
    std::string lf;
    // No multi-byte UTF-8 character contains the byte of a CR, so dropping it bytewise leaves the
    // Chinese text whole.
    for (char c : utf8)
        if (c != '\r') lf += c;
    return lf;
}

bool TTextExport::Begin(int64_t Count) {
    return Out.Write(ExportHead(Count, TTextEncoding::Cp936Crlf));
}

bool TTextExport::Append(int32_t Distance) {
    // Sign, ten digits and CR LF need 13 characters at most.
    char line[16];
    char* end = std::to_chars(line, line + sizeof line, Distance).ptr;
    *end++ = '\r';
    *end++ = '\n';
    return Out.Write(line, static_cast<size_t>(end - line));
}

bool TTextExport::Append(const TLaserNode* Nodes, int Count) {
    for (int i = 0; i < Count; ++i)
        if (!Append(Nodes[i].Distance)) return false;
    return true;
}

bool ExportDistances(const std::string& Path, const TLaserNode* Nodes, int Count, std::string& Error) {
    TFileWriter out;
    TTextExport exporter(out);
    // Close belongs to the chain because it writes what is still buffered and can fail.
    const bool ok = out.Create(Path) && exporter.Begin(Count) && exporter.Append(Nodes, Count) && out.Close();
    if (!ok) Error = out.ErrorText();
    return ok;
}

std::string WithExtension(const std::string& Chosen, const char* Extension, TExtensionRule Rule) {
    const size_t slash = Chosen.find_last_of('/');
    const size_t dot = Chosen.find_last_of('.');
    // A dot in a directory name does not count: in "/a.b/c" it stands at 2, before the last slash
    // at 4.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) return Chosen + Extension;
    return Rule == TExtensionRule::Replace ? Chosen.substr(0, dot) + Extension : Chosen;
}

std::string ExportFileName(const std::string& Chosen) {
    return WithExtension(Chosen, ".txt", TExtensionRule::Replace);
}
