/*
 * Overloads gtest picks by argument type when a comparison fails; list items each end in a space:
 * {"a" "b" }.
 */
#pragma once
// Readable test failure messages for Qt strings.

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& Text, std::ostream* Out) {
    *Out << '"' << Text.toStdString() << '"';
}
inline void PrintTo(const QStringList& List, std::ostream* Out) {
    *Out << '{';
    for (const QString& s : List)
        *Out << '"' << s.toStdString() << "\" ";
    *Out << '}';
}
