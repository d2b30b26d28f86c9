#pragma once
// The recognition stream as the answer fuzz target reads it: records of one kind byte, a
// 16-bit little-endian length and that many payload bytes (cut to what is left).
#include <cstdint>
#include <string>

namespace answer_stream {

enum Kind : uint8_t {
    kPiece = 0,     // status 11: the payload is the piece, its 12-byte header included
    kFinal = 1,     // status 5: the payload is the final result text
    kChunkEnd = 2,  // status 13
    kStart = 3,     // status 1
    kError = 4,     // status 8: the payload is the description
};

inline std::string record(Kind kind, const std::string& payload) {
    std::string out(1, static_cast<char>(kind));
    out += static_cast<char>(payload.size() & 0xFF);
    out += static_cast<char>((payload.size() >> 8) & 0xFF);
    return out + payload;
}

// A piece: the 12 header bytes the server puts in front, then the body.
inline std::string piece(const std::string& body) { return record(kPiece, std::string(12, 'H') + body); }

}  // namespace answer_stream
