/*
 * Keeps an INI file as an ordered list of sections, each an ordered list of lines, so that writing
 * it back preserves the layout. Parse fills the list from decoded bytes, Value and SetValue work
 * on the decoded values in it, and Text builds the file again for Save. A line with an empty Key
 * is a comment, blank or unparsed line, and lookups pass over it. An entry whose Raw is empty is
 * composed from Key and Value on output.
 */
#include "common/IniFile.h"

#include "common/Cp936.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// A backslash alone needs no quotes, since DecodeValue unescapes only inside them: C:\new is
// stored and read back as it stands. The empty check comes first because front() and back() need a
// character.
bool NeedsQuotes(const QString& Value) {
    if (Value.isEmpty()) return false;
    if (Value.front().isSpace() || Value.back().isSpace() || Value.front() == '"') return true;
    for (const QChar c : Value)
        if (c == '\n' || c == '\r' || c == '\t') return true;
    return false;
}

} // namespace

QString TIniFile::EncodeValue(const QString& Value) {
    if (!NeedsQuotes(Value)) return Value;
    QString out = "\"";
    for (const QChar c : Value) {
        switch (c.unicode()) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

QString TIniFile::DecodeValue(QString Text) {
    Text = Text.trimmed();
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (Text.size() < 2 || Text.front() != '"' || Text.back() != '"') return Text;
    QString out;
    for (qsizetype i = 1; i + 1 < Text.size(); ++i) {
        const QChar c = Text[i];
        // A backslash right before the closing quote has nothing to escape and stays literal: "a\"
        // gives a\.
        if (c != '\\' || i + 2 >= Text.size()) {
            out += c;
            continue;
        }
        const QChar e = Text[++i];
        out += e == 'n' ? QChar('\n') : e == 'r' ? QChar('\r') : e == 't' ? QChar('\t') : e;
    }
    return out;
}

QString TIniFile::DecodeText(const QByteArray& Bytes) {
    QByteArray bytes = Bytes;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // Stateless makes a sequence cut off at the end count as an error, which leads to the fallback
    // below.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion runs on this assignment to QString, so hasError() means something only after
    // it.
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromStdString(Cp936ToUtf8(std::string_view(bytes.constData(), bytes.size())));
}

void TIniFile::Parse(const QByteArray& Bytes) {
    Sections.clear();
    // The nameless first section takes lines that precede any header and keeps Sections.back()
    // valid.
    Sections.push_back({});
    const QString text = DecodeText(Bytes);
    const QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        // "a=1\n" splits into "a=1" and ""; keeping the second would add a blank line at each
        // save.
        if (i + 1 == lines.size() && line.isEmpty()) break; // the end of the last line
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            Sections.push_back({trimmed.mid(1, trimmed.size() - 2).trimmed(), {}});
            continue;
        }
        // The first "=" divides the line, so a=b=c has key a and value b=c.
        const qsizetype equals = line.indexOf('=');
        if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#') || equals < 0) {
            Sections.back().Lines.push_back({{}, {}, line});
            continue;
        }
        const QString key = line.left(equals).trimmed();
        if (key.isEmpty()) {
            Sections.back().Lines.push_back({{}, {}, line});
            continue;
        }
        Sections.back().Lines.push_back({key, DecodeValue(line.mid(equals + 1)), line});
    }
}

bool TIniFile::Load(const QString& Path, QString* Error) {
    // Cleared before any return, so a missing or unreadable file leaves no old entries.
    Sections.clear();
    QFile file(Path);
    if (!file.exists()) return true;
    if (!file.open(QIODevice::ReadOnly)) {
        if (Error) *Error = Path + ": " + file.errorString();
        return false;
    }
    Parse(file.readAll());
    return true;
}

QByteArray TIniFile::Text() const {
    QString out;
    for (const TSection& section : Sections) {
        if (!section.Name.isEmpty()) out += "[" + section.Name + "]\n";
        for (const TLine& line : section.Lines)
            out += (line.Key.isEmpty() || !line.Raw.isEmpty() ? line.Raw
                                                               : line.Key + "=" + EncodeValue(line.Value)) +
                   "\n";
    }
    return out.toUtf8();
}

bool TIniFile::Save(const QString& Path, QString& Error) const {
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QSaveFile file(Path);
    // Commit comes last and only after a successful write; without it QSaveFile leaves the old
    // file alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(Text()) < 0 || !file.commit()) {
        Error = Path + ": the settings cannot be written (" + file.errorString() + ")";
        return false;
    }
    return true;
}

// With repeated sections the first one wins. The pointer holds only until Sections is changed.
TIniFile::TSection* TIniFile::Find(const QString& Section) {
    for (TSection& s : Sections)
        if (!s.Name.isEmpty() && s.Name.compare(Section, Qt::CaseInsensitive) == 0) return &s;
    return nullptr;
}

const TIniFile::TSection* TIniFile::Find(const QString& Section) const {
    return const_cast<TIniFile*>(this)->Find(Section);
}

bool TIniFile::Contains(const QString& Section, const QString& Key) const {
    if (const TSection* s = Find(Section))
        for (const TLine& line : s->Lines)
            if (!line.Key.isEmpty() && line.Key.compare(Key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// A key present with an empty value returns that empty text, not Default.
QString TIniFile::Value(const QString& Section, const QString& Key, const QString& Default) const {
    if (const TSection* s = Find(Section))
        for (const TLine& line : s->Lines)
            if (!line.Key.isEmpty() && line.Key.compare(Key, Qt::CaseInsensitive) == 0) return line.Value;
    return Default;
}

int TIniFile::IntValue(const QString& Section, const QString& Key, int Default) const {
    bool ok = false;
    // A missing key yields empty text, which fails toInt just as "12x" or a number beyond int
    // does.
    const int value = Value(Section, Key).trimmed().toInt(&ok);
    return ok ? value : Default;
}

void TIniFile::SetValue(const QString& Section, const QString& Key, const QString& Value) {
    TSection* s = Find(Section);
    if (!s) {
        Sections.push_back({Section, {}});
        // Taken after push_back, which may move the sections.
        s = &Sections.back();
    }
    for (TLine& line : s->Lines)
        if (!line.Key.isEmpty() && line.Key.compare(Key, Qt::CaseInsensitive) == 0) {
            if (line.Value != Value) line.Raw.clear(); // written anew; an unchanged line stays as it was
            line.Value = Value;
            return;
        }
    // After the section's last entry, so that blank lines and comments at its end stay there.
    auto at = s->Lines.end();
    // With no entry in the section this reaches begin(), placing the new one directly under the
    // header.
    while (at != s->Lines.begin() && std::prev(at)->Key.isEmpty())
        --at;
    s->Lines.insert(at, {Key, Value, {}});
}

QStringList TIniFile::Keys(const QString& Section) const {
    QStringList keys;
    if (const TSection* s = Find(Section))
        for (const TLine& line : s->Lines)
            if (!line.Key.isEmpty()) keys << line.Key;
    return keys;
}

// Drops every section of that name, with its comments; the nameless one always stays.
void TIniFile::RemoveSection(const QString& Section) {
    std::erase_if(Sections, [&](const TSection& s) {
        return !s.Name.isEmpty() && s.Name.compare(Section, Qt::CaseInsensitive) == 0;
    });
}
