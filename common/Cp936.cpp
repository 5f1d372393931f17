#include "common/Cp936.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace {

// Converts with iconv, replacing what cannot be converted by Replacement and skipping one input byte.
std::string Convert(const char* To, const char* From, std::string_view Input, std::string_view Replacement) {
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("iconv cannot convert to ") + To);

    std::string out;
    out.reserve(Input.size() * 2 + 4);
    char* in = const_cast<char*>(Input.data());
    size_t inLeft = Input.size();
    char chunk[256];
    while (inLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        out.append(chunk, static_cast<size_t>(dst - chunk));
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // Invalid or incomplete sequence: skip one byte, and the rest of a UTF-8 sequence.
            out.append(Replacement);
            ++in;
            --inLeft;
            if (std::string_view(From) == "UTF-8")
                while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80)
                    ++in, --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string Utf8ToCp936(std::string_view Utf8) {
    return Convert("CP936", "UTF-8", Utf8, "?");
}

std::string Cp936ToUtf8(std::string_view Cp936) {
    return Convert("UTF-8", "CP936", Cp936, "\xEF\xBF\xBD");
}

int Cp936Length(std::string_view Utf8) {
    return static_cast<int>(Utf8ToCp936(Utf8).size());
}
