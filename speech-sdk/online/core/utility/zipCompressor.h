#pragma once
// One gzip member (RFC 1952) of a byte buffer with zlib's deflate, and the payload convention
// of the speech SDK: a compressed payload leaves the device with its two gzip
// identification bytes overwritten by "u{".
#include <cstdint>

#include "core/utility/Memory/zqs_shared_ptr.h"

struct z_stream_s;

namespace zqs {

enum CompressError : int {
    COMPRESS_ERROR_NONE = 0,
    COMPRESS_ERROR_EMPTY_INPUT = 1,
    COMPRESS_ERROR_NO_MEMORY = 2,
    COMPRESS_ERROR_DEFLATE = 3,
};

class zipCompressor {
public:
    zipCompressor();
    ~zipCompressor();
    zipCompressor(const zipCompressor&) = delete;
    zipCompressor& operator=(const zipCompressor&) = delete;

    // deflateInit2(default level, deflate, 31 = gzip wrapper, memLevel 8, default strategy).
    int setupStream();
    int closeStream();
    // A compressor with its stream set up; empty when that failed.
    static Memory::zqs_shared_ptr<zipCompressor> compressor();

    // Compresses the whole input in one run; with finish the gzip member is ended. The
    // buffer (malloc'd, may be larger than outLength) is empty on failure.
    Memory::zqs_shared_ptr<unsigned char> compressBytes(const unsigned char* data, uint64_t length, uint64_t& outLength,
                                                        bool finish, CompressError& error);
    // One complete member on a compressor of its own; outLength is written only on success.
    static Memory::zqs_shared_ptr<unsigned char> compressData(const unsigned char* data, uint64_t length,
                                                              uint64_t& outLength, CompressError& error);
    // compressData with the payload convention applied ("u{" in place of 1F 8B).
    static Memory::zqs_shared_ptr<unsigned char> compressPayload(const unsigned char* data, uint64_t length,
                                                                 uint64_t& outLength, CompressError& error);

private:
    bool streamOpen = false;
    z_stream_s* stream = nullptr;
};

}  // namespace zqs
