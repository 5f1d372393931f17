// qmxtool explain: the decode tool's bit-by-bit analysis of one frame.

#include "Commands.h"

#include "decode/FrameExplain.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace {

const char* const kUsage =
    "usage: qmxtool explain HEX...\n"
    "\n"
    "Explains one 3-byte distance frame or 4-byte scanner frame given in hexadecimal, as\n"
    "\"70 07 E8\" or as separate arguments 70 07 E8. Exit status 0 when the frame is valid,\n"
    "1 when its framing or check is wrong, 2 when the bytes cannot be read.\n";

int Unreadable(const QString& Why) {
    std::fprintf(stderr, "qmxtool explain: %s\n\n%s", Why.toLocal8Bit().constData(), kUsage);
    return 2;
}

} // namespace

int RunExplainCommand(int Argc, char** Argv) {
    if (Argc == 1 && (!std::strcmp(Argv[0], "--help") || !std::strcmp(Argv[0], "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QStringList tokens;
    for (int i = 0; i < Argc; ++i)
        tokens += QString::fromLocal8Bit(Argv[i]).split(' ', Qt::SkipEmptyParts);
    if (tokens.size() != 3 && tokens.size() != 4) return Unreadable("give the 3 or 4 bytes of one frame");
    QStringList bytes;
    for (const QString& t : tokens) {
        bool ok = false;
        const uint value = t.toUInt(&ok, 16);
        if (!ok || t.size() > 2 || value > 0xFF)
            return Unreadable("\"" + t + "\" is not a byte in hexadecimal");
        bytes << QString::asprintf("%02X", value);
    }
    const TExplanation explanation =
        tokens.size() == 3 ? Explain3Bytes(bytes.join(' ')) : Explain4Bytes(bytes.join(' '));
    if (explanation.Outcome == TExplainOutcome::TooShort ||
        explanation.Outcome == TExplainOutcome::Unreadable)
        return Unreadable("the bytes cannot be read");
    for (const QString& line : explanation.Lines)
        std::printf("%s\n", line.toUtf8().constData());
    return explanation.Outcome == TExplainOutcome::Valid ? 0 : 1;
}
