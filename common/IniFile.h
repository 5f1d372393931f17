#pragma once
// An INI text file that gives back every value exactly as it was stored: ",", ";", "#", "=",
// quotes, backslashes, blanks at either end, line breaks and Chinese text included. Written in
// UTF-8; read in UTF-8 or, when the bytes are no valid UTF-8, in code page 936. Lines and sections
// the program does not know are kept as they are.
//
// Format: "[Section]" lines, "key=value" lines, and comment lines that begin with ";" or "#". A
// value is the rest of its line with the blanks around it dropped; a value that would not survive
// that (blanks at an end, a leading quote, a line break, a tab) is written in double quotes with
// \" \\ \n \r \t escapes. Section and key names match without regard to letter case.

#include <QString>
#include <QStringList>
#include <vector>

class TIniFile {
public:
    // Reads Path; a missing file is an empty one. False with Error set when it cannot be read.
    bool Load(const QString& Path, QString* Error = nullptr);
    // Parses the text of a file (UTF-8 or code page 936 bytes).
    void Parse(const QByteArray& Bytes);
    // Writes the whole file in UTF-8, replacing the old one only once the new one is complete.
    bool Save(const QString& Path, QString& Error) const;
    QByteArray Text() const;

    bool Contains(const QString& Section, const QString& Key) const;
    QString Value(const QString& Section, const QString& Key, const QString& Default = {}) const;
    // Whole number, or Default when missing or not a number.
    int IntValue(const QString& Section, const QString& Key, int Default) const;
    void SetValue(const QString& Section, const QString& Key, const QString& Value);
    QStringList Keys(const QString& Section) const;
    void RemoveSection(const QString& Section);

    // The form a value takes on its line, and back.
    static QString EncodeValue(const QString& Value);
    static QString DecodeValue(QString Text);
    // UTF-8 when the bytes are valid UTF-8 (a byte order mark is dropped), else code page 936.
    static QString DecodeText(const QByteArray& Bytes);

private:
    struct TLine {
        QString Key;  // empty for a comment or a blank line
        QString Value;
        QString Raw;  // the line as read: comments and entries not changed are written back as they were
    };
    struct TSection {
        QString Name; // empty for lines before the first section
        std::vector<TLine> Lines;
    };
    TSection* Find(const QString& Section);
    const TSection* Find(const QString& Section) const;

    std::vector<TSection> Sections;
};
