/*
 * Turns typed hexadecimal text into a step-by-step account of one frame. Both Explain functions
 * take the same path: length test, ReadBytes, raw bits, end bits, check value, then the decoded
 * numbers. Each stage returns early on failure, so Lines hold what was established up to that
 * point and Outcome tells how far it got. The check values come from the cbit table that the
 * stream decoder uses, and the sample listing prints that same table.
 */
#include "decode/FrameExplain.h"

#include "decode/LaserNode.h"

namespace {

// Byte K is the two characters after 3 * K, blanks trimmed.
bool ReadBytes(const QString& Text, int Count, uint8_t* Bytes) {
    // In "70 01 9F" byte 1 is read from characters 3 and 4. The separator itself is not examined,
    // and text after the last needed byte is ignored. On failure Bytes may be partly filled, so
    // callers must not use it.
    for (int k = 0; k < Count; ++k) {
        const QString pair = Text.mid(3 * k, 2).trimmed();
        // Catches a lone digit such as "7 ", which toUInt would accept as a number after trimming.
        if (pair.size() < 2) return false;
        bool ok = false;
        const uint value = pair.toUInt(&ok, 16);
        // toUInt accepts a sign, so "+5" would otherwise pass as a byte.
        if (!ok || pair.startsWith('+') || pair.startsWith('-')) return false;
        Bytes[k] = static_cast<uint8_t>(value);
    }
    return true;
}

// Writes the lowest Count bits, highest first, keeping leading zeros: Bits(5, 4) gives "0101".
// Higher bits are dropped silently.
QString Bits(uint32_t Value, int Count) {
    QString out;
    for (int bit = Count - 1; bit >= 0; --bit)
        out += (Value >> bit) & 1 ? '1' : '0';
    return out;
}

QString ByteLine(char Name, uint8_t Value) {
    return QString(QChar(Name)) + "7..." + QChar(Name) + "0:" + Bits(Value, 8);
}

// For A = 70 the three bits are 111, shown as 7. This is the received value only; the caller
// computes its own and compares.
void AddCheckLines(TExplanation& Out, uint8_t A) {
    const int received = (A >> 4) & 7;
    Out.Lines << QString("原始校验 A6A5A4:%1%2%3 = %4")
                     .arg((A >> 6) & 1)
                     .arg((A >> 5) & 1)
                     .arg((A >> 4) & 1)
                     .arg(received);
}

} // namespace

// The end bit of the last byte is counted too. For 30 09 00 80 the bit counts are 2 + 0 + 1 = 3,
// which matches the 3 in bits 6 to 4 of the first byte.
uint8_t GetCrcPackage4Byte(const uint8_t* Frame) {
    return static_cast<uint8_t>((cbit[Frame[1]] + cbit[Frame[2]] + cbit[Frame[3]]) & 7);
}

TExplanation Explain3Bytes(const QString& Text) {
    TExplanation out;
    // Three digit pairs and two separators make 8 characters; the raw length counts, blanks
    // included.
    if (Text.size() < 8) {
        out.Outcome = TExplainOutcome::TooShort;
        out.Message = "三个字节用空格隔开";
        return out;
    }
    uint8_t f[3];
    // Outcome still has its default, Unreadable, and Lines is empty.
    if (!ReadBytes(Text, 3, f)) return out;
    const uint8_t a = f[0], b = f[1], c = f[2];
    out.Lines << "6.2.2.1 每个距离测试数据包有3个字节(依次标号为A，B，C)，前面2个字节高位为0，最 "
                 "后一个字节高位为1，标示此数据包的结束。"
              << "每个字节分别有8位，分别对应7,6，… 1,0。每个数据包中：A7，B7为0，C7为1。有效数据共21位。"
              << "6.2.2.2 A6，A5,A4校验位，具体算法见校验算法。每个数据包只有 3*7 = 21位有效数据，"
              << "A6，A5,A4校验位，A3为0，A2,A1为激光器编号(0~2)，QMX-10始终为0。A0， "
                 "B6,...B0,C6...C0为距离，范围0~32767cm。"
              << "" << QString::asprintf("A B C分别为:%02X,%02X,%02X", a, b, c) << ByteLine('A', a)
              << ByteLine('B', b) << ByteLine('C', c);
    // Set before the tests so that both early returns below carry it; only the end of the function
    // changes it to Valid.
    out.Outcome = TExplainOutcome::Invalid;
    // Only the last byte of a frame has its top bit set, which is how the stream decoder finds
    // frame ends.
    if ((a & 0x80) || (b & 0x80) || !(c & 0x80)) {
        out.Lines << "A7,B7必须为0，C7必须为1";
        return out;
    }
    AddCheckLines(out, a);
    const uint8_t computed = TLaserDecode::GetCrcPackage3Byte(f);
    if (computed != ((a >> 4) & 7)) {
        out.Lines << QString("计算校验:%1 与原始校验不一致").arg(computed);
        return out;
    }
    // One bit of A, seven of B and seven of C make 15 bits. For 70 01 9F the check is 1 + 6 = 7,
    // as received, and the distance is 1 * 128 + 31 = 159.
    const uint32_t distance = ((a & 1u) << 14) | ((b & 0x7Fu) << 7) | (c & 0x7Fu);
    out.Lines << QString("计算校验:%1 与原始校验一致").arg(computed)
              << "距离A0B6..B0C6..C0:" + Bits(distance, 15) << QString("解析距离:%1").arg(distance);
    out.Outcome = TExplainOutcome::Valid;
    return out;
}

TExplanation Explain4Bytes(const QString& Text) {
    TExplanation out;
    // Four digit pairs and three separators make 11 characters.
    if (Text.size() < 11) {
        out.Outcome = TExplainOutcome::TooShort;
        out.Message = "四个字节用空格隔开";
        return out;
    }
    uint8_t f[4];
    if (!ReadBytes(Text, 4, f)) return out;
    const uint8_t a = f[0], b = f[1], c = f[2], d = f[3];
    out.Lines
        << "10.1.2.1每个距离测试数据包有4个字节(依次标号为A，B，C，D)，前面ABC字节高位为0，D字节高位为1，"
        << "A6,A5,A4校验位，A3，A2,A1,A0，B6,...B0,C6为距离，共12位，范围0~4000cm。"
        << "C5...C0,D6,...D0共13位，为角度值，范围0~5759，角度精度为十六分之一度。"
        << "" << QString::asprintf("A B C D 分别为:%02X,%02X,%02X,%02X", a, b, c, d) << ByteLine('A', a)
        << ByteLine('B', b) << ByteLine('C', c) << ByteLine('D', d);
    // As in Explain3Bytes, this stands until both tests below have passed.
    out.Outcome = TExplainOutcome::Invalid;
    if ((a & 0x80) || (b & 0x80) || (c & 0x80) || !(d & 0x80)) {
        out.Lines << "A7,B7,C7必须为0，D7必须为1";
        return out;
    }
    AddCheckLines(out, a);
    const uint8_t computed = GetCrcPackage4Byte(f);
    if (computed != ((a >> 4) & 7)) {
        out.Lines << QString("计算校验:%1 与原始校验不一致").arg(computed);
        return out;
    }
    // C is split between the two values: its bit 6 is the lowest distance bit, and its low six
    // bits lead the angle. For 30 09 00 80 the distance is 9 * 2 = 18 and the angle 0.
    const uint32_t distance = ((a & 0x0Fu) << 8) | ((b & 0x7Fu) << 1) | ((c >> 6) & 1u);
    // Six bits of C and seven of D make 13. The number is shown raw, in sixteenths of a degree, so
    // 16 means one degree.
    const uint32_t angle = ((c & 0x3Fu) << 7) | (d & 0x7Fu);
    out.Lines << QString("计算校验:%1 与原始校验一致").arg(computed)
              << "距离A3，A2,A1,A0，B6,...B0,C6:" + Bits(distance, 12)
              << "角度 C5...C0,D6,...D0:" + Bits(angle, 13)
              << QString("解析距离:%1 角度 %2").arg(distance).arg(angle);
    out.Outcome = TExplainOutcome::Valid;
    return out;
}

const QString& DecodeSampleListing() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const QString listing = [] {
        QString text = "//校验函数\r\nconst unsigned char cbit[256] = {\r\n";
        for (int row = 0; row < 16; ++row) {
            text += '\t';
            // The numbers come from the live cbit table, so the printed one cannot drift from what
            // the decoder uses. The routines below it are fixed text and must be edited by hand
            // when the frame layout changes.
            for (int col = 0; col < 16; ++col)
                text += QString::number(cbit[row * 16 + col]) + ",";
            text += "\r\n";
        }
        text += "};\r\n"
                "//------------------------------------------------------------------\r\n"
                "unsigned char GetCrcPackage3Byte(unsigned char *buf)\r\n"
                "{\r\n\treturn (cbit[buf[1]]+cbit[buf[2]])&0x07;\r\n}\r\n"
                "//------------------------------------------------------------------\r\n"
                "unsigned char GetCrcPackage4Byte(unsigned char *buf)\r\n"
                "{\r\n\treturn (cbit[buf[1]]+cbit[buf[2]]+cbit[buf[3]])&0x07;\r\n}\r\n"
                "//------------------------------------------------------------------\r\n"
                "//buf为一个数据包指针，依次存放A，B，C三个字节\r\n"
                "//返回距离值，校验不对返回-1\r\n"
                "int DecodeLaseData(unsigned char *buf)\r\n"
                "{\r\n"
                "\tunsigned char crc = GetCrcPackage3Byte(buf);\r\n"
                "\t//unsigned char rcrc = (buf[0]>>4)&0x07;\r\n"
                "\tif (crc != (buf[0]>>4))\r\n"
                "\t\treturn -1;\r\n"
                "\t//计算距离,A0,B6..B0,C6...C0\r\n"
                "\treturn ((buf[0]&0x01)<<14) + ((buf[1]&0x7F)<<7) + (buf[2]&0x7F);\r\n"
                "}\r\n"
                "//------------------------------------------------------------------\r\n"
                "//buf为一个数据包指针，依次存放A，B，C,D四个字节\r\n"
                "//返回距离值，校验不对返回-1\r\n"
                "typedef struct\r\n{\r\n\tint distance;\r\n\tint Angle;\r\n} QMJNode;\r\n\r\n"
                "bool DecodeQMJ10(QMJNode *nodelist, unsigned char *buf)\r\n"
                "{\r\n"
                "\tif (GetCrcPackage4Byte(buf) != ((buf[0]>>4)&0x07))\r\n"
                "\t\treturn false;\r\n"
                "\t//计算距离\r\n"
                "\tint distance = ((buf[0]&0x0F)<<7) + (buf[1]&0x7F);\r\n"
                "\tdistance <<= 1;\r\n"
                "\tif (buf[2]&0x40)\r\n"
                "\t\tdistance += 1;\r\n"
                "\t//计算角度\r\n"
                "\tint angle = ((buf[2]&0x3F)<<7) + (buf[3]&0x7F);\r\n"
                "\tnodelist->distance = distance;\r\n"
                "\tnodelist->Angle = angle;\r\n"
                "\treturn true;\r\n"
                "}\r\n";
        return text;
    }();
    return listing;
}
