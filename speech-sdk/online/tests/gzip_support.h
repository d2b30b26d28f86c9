#pragma once
// Test helpers: undo the payload marker and inflate a gzip member with zlib.
#include <zlib.h>

#include <string>

namespace zqsonline {

// The inflated text, or "<inflate error>" when the bytes are not one whole gzip member.
inline std::string inflateGzip(std::string bytes, bool restoreMagic) {
    if (restoreMagic && bytes.size() >= 2) {
        bytes[0] = static_cast<char>(0x1F);
        bytes[1] = static_cast<char>(0x8B);
    }
    z_stream stream{};
    if (inflateInit2(&stream, 31) != Z_OK) return "<inflate error>";
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(&bytes[0]);
    stream.avail_in = static_cast<uInt>(bytes.size());
    int rc;
    do {
        char chunk[4096];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    } while (rc == Z_OK);
    bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : "<inflate error>";
}

}  // namespace zqsonline
