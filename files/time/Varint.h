#pragma once
// Unsigned LEB128 varints and zigzag signed values, as the packed fields of archive entries use,
// and the zip extra field that carries such a packed form.

#include <algorithm>
#include <cstdint>
#include <vector>

inline void PutVarint(std::vector<uint8_t>& Out, uint64_t Value) {
    while (Value >= 0x80) {
        Out.push_back(static_cast<uint8_t>(Value | 0x80));
        Value >>= 7;
    }
    Out.push_back(static_cast<uint8_t>(Value));
}

inline uint64_t ZigZag(int64_t Value) {
    return (static_cast<uint64_t>(Value) << 1) ^ static_cast<uint64_t>(Value >> 63);
}

inline int64_t UnZigZag(uint64_t Value) {
    return static_cast<int64_t>(Value >> 1) ^ -static_cast<int64_t>(Value & 1);
}

// False at the end of the data or on a varint longer than 64 bits.
inline bool GetVarint(const uint8_t*& P, const uint8_t* End, uint64_t& Value) {
    if (P != End && *P < 0x80) { // most values of a packed field fit in one byte
        Value = *P++;
        return true;
    }
    Value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (P == End) return false;
        const uint8_t b = *P++;
        Value |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// A whole zip extra field: header ID, length (both little-endian), then Data (at most 65,535 bytes).
inline std::vector<uint8_t> ZipExtraField(uint16_t Id, const std::vector<uint8_t>& Data) {
    std::vector<uint8_t> field(4 + Data.size());
    field[0] = static_cast<uint8_t>(Id & 0xFF);
    field[1] = static_cast<uint8_t>(Id >> 8);
    field[2] = static_cast<uint8_t>(Data.size() & 0xFF);
    field[3] = static_cast<uint8_t>(Data.size() >> 8);
    std::copy(Data.begin(), Data.end(), field.begin() + 4);
    return field;
}
