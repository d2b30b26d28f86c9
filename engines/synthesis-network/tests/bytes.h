/*
 * Builds a binary string field by field: each call appends bytes to one buffer and returns the
 * object, so calls chain in layout order.
 */
#pragma once
// Little-endian bytes of hand-made model bodies.
#include <cstdint>
#include <cstring>
#include <string>

namespace sntest {

struct Bytes {
    std::string s;
    Bytes& u8(unsigned v) {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& i8(int v) { return u8(static_cast<unsigned>(v)); }
    Bytes& i16(int v) {
        const uint16_t u = static_cast<uint16_t>(v);
        return u8(u & 0xffu).u8(u >> 8);
    }
    Bytes& i32(int v) {
        const uint32_t u = static_cast<uint32_t>(v);
        // The shift puts the low byte first whatever the host's order: 0x3F800000 gives 00 00 80
        // 3F.
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(u >> (8 * k)));
        return *this;
    }
    Bytes& f32(float f) {
        int v;
        std::memcpy(&v, &f, 4);
        return i32(v);
    }
    Bytes& raw(const std::string& b) {
        s += b;
        return *this;
    }
};

}  // namespace sntest
