#pragma once
// Damage for an archive entry's deflated data that inflating notices (as bit rot often is): a
// flipped byte may just as well inflate to other bytes and show only in the check sum.

#include <string>
#include <vector>
#include <zlib.h>

// True when inflating the raw deflate data stops before the end of its stream: a data error, or
// the data ends first.
inline bool InflateFails(const std::string& Data) {
    z_stream z {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    std::vector<unsigned char> in(Data.begin(), Data.end()), out(1 << 16);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    return status != Z_STREAM_END;
}

// Flips one byte of the Size bytes of deflated data at DataAt in Zip, the first from From on
// (in steps of 7: most flips inflate to other bytes and
// show only in the check sum) whose flip inflating notices; returns its offset in the data, or npos.
inline size_t FlipANoticedByte(std::string& Zip, size_t DataAt, size_t Size, size_t From) {
    for (size_t at = From; at < Size; at += 7) {
        std::string data = Zip.substr(DataAt, Size);
        data[at] = static_cast<char>(data[at] ^ 0x5A);
        if (!InflateFails(data)) continue;
        Zip[DataAt + at] = data[at];
        return at;
    }
    return std::string::npos;
}
