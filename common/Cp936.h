#pragma once
// Conversion between the program's UTF-8 text and code page 936 (GBK), the byte form of
// export files, graph label widths and the sensor's command line limit.

#include <string>
#include <string_view>

// Characters that code page 936 cannot hold become '?'.
std::string Utf8ToCp936(std::string_view Utf8);
// Invalid byte sequences become U+FFFD.
std::string Cp936ToUtf8(std::string_view Cp936);
// Number of bytes Utf8 takes in code page 936 (a Chinese character counts two).
int Cp936Length(std::string_view Utf8);
