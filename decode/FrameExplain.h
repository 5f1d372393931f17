#pragma once
// The decode tool's explanation of one 3-byte distance frame or 4-byte scanner frame, bit by
// bit, shared by the decode window and "qmxtool explain".

#include <QString>
#include <QStringList>
#include <cstdint>

enum class TExplainOutcome {
    TooShort,   // fewer characters than the bytes need: Message says so
    Unreadable, // a byte that is not two hexadecimal digits: nothing is shown
    Valid,      // framing and check are right: Lines end with the decoded values
    Invalid,    // framing or check is wrong: Lines end with the reason
};

struct TExplanation {
    TExplainOutcome Outcome = TExplainOutcome::Unreadable;
    QString Message;
    QStringList Lines;
};

// Check value of a 4-byte scanner frame: (cbit[B] + cbit[C] + cbit[D]) & 7.
uint8_t GetCrcPackage4Byte(const uint8_t* Frame);

// The text holds two hexadecimal digits per byte with one separator between bytes ("70 01 9F").
TExplanation Explain3Bytes(const QString& Text);
TExplanation Explain4Bytes(const QString& Text);

// The sample decoding routines in C, CR LF line ends, for integrators to copy.
const QString& DecodeSampleListing();
