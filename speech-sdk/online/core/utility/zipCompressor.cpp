/*
 * Compresses a byte buffer into a gzip member in a malloc'd buffer that grows as needed. The
 * static calls build on each other: the payload call overwrites two bytes of what the one-shot
 * call returns, and that call runs a fresh object's stream to its end. An object needs its stream
 * set up before it takes data. A run that fails in deflate or while growing closes the stream, and
 * later calls fail until it is set up again.
 */
#include "core/utility/zipCompressor.h"

#include <zlib.h>

#include <cstdlib>

namespace zqs {

using Memory::zqs_shared_ptr;

namespace {
// Growth step for inputs too short for half their length to be a step.
constexpr uint64_t kMinimumGrowthStep = 64;
}  // namespace

zipCompressor::zipCompressor() = default;

zipCompressor::~zipCompressor() {
    if (streamOpen) closeStream();
    delete stream;
}

int zipCompressor::setupStream() {
    if (streamOpen) closeStream();
    delete stream;
    // Value-initialised, so zlib finds null allocator fields and uses its default allocation
    // functions.
    stream = new z_stream();
    int result = deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    streamOpen = result == Z_OK;
    return result;
}

// Frees zlib's state and the struct; the cleared flag makes a second call, or the destructor
// afterwards, do nothing.
int zipCompressor::closeStream() {
    if (!streamOpen || !stream) return 0;
    streamOpen = false;
    int result = deflateEnd(stream);
    delete stream;
    stream = nullptr;
    return result;
}

zqs_shared_ptr<zipCompressor> zipCompressor::compressor() {
    zqs_shared_ptr<zipCompressor> compressor(new zipCompressor());
    if (compressor->setupStream() != Z_OK) return zqs_shared_ptr<zipCompressor>();
    return compressor;
}

// The output grows by a fixed step of half the input, at least 64 bytes: 1000 bytes of input start
// with 500 and go to 1000 only if deflate fills them, while 10 bytes start with 64. After a run
// with finish the stream has ended and takes no more data until setupStream runs again.
zqs_shared_ptr<unsigned char> zipCompressor::compressBytes(const unsigned char* data, uint64_t length,
                                                           uint64_t& outLength, bool finish, CompressError& error) {
    error = COMPRESS_ERROR_NONE;
    if (length == 0) {
        error = COMPRESS_ERROR_EMPTY_INPUT;
        return zqs_shared_ptr<unsigned char>();
    }
    if (!streamOpen || !stream || !data) {
        error = COMPRESS_ERROR_DEFLATE;
        return zqs_shared_ptr<unsigned char>();
    }
    // zlib counts its input in 32 bits; larger inputs cannot be held on the device anyway.
    if (length > 0xFFFFFFFFull) {
        error = COMPRESS_ERROR_NO_MEMORY;
        return zqs_shared_ptr<unsigned char>();
    }
    uint64_t step = length / 2;
    if (step < kMinimumGrowthStep) step = kMinimumGrowthStep;
    uint64_t capacity = step;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(capacity)));
    if (!buffer) {
        error = COMPRESS_ERROR_NO_MEMORY;
        return zqs_shared_ptr<unsigned char>();
    }
    stream->next_in = const_cast<Bytef*>(data);
    stream->avail_in = static_cast<uInt>(length);
    stream->avail_out = 0;
    // total_out counts over the stream's whole life, so the difference from here is what this call
    // produced.
    const uint64_t start = stream->total_out;
    for (;;) {
        uint64_t produced = stream->total_out - start;
        if (produced >= capacity) {
            unsigned char* grown = static_cast<unsigned char*>(realloc(buffer, static_cast<size_t>(capacity + step)));
            if (!grown) {
                closeStream();
                // A failed realloc leaves the old block allocated, so it still has to be freed.
                free(buffer);
                error = COMPRESS_ERROR_NO_MEMORY;
                return zqs_shared_ptr<unsigned char>();
            }
            buffer = grown;
            capacity += step;
        }
        stream->next_out = buffer + produced;
        stream->avail_out = static_cast<uInt>(capacity - produced);
        int result = deflate(stream, finish ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_END) break;
        if (result != Z_OK) {
            closeStream();
            free(buffer);
            error = COMPRESS_ERROR_DEFLATE;
            return zqs_shared_ptr<unsigned char>();
        }
        // Space left over means deflate has used up its input; a full buffer means more output may
        // be waiting, so the loop grows it and goes on.
        if (stream->avail_out != 0) break;
    }
    outLength = stream->total_out - start;
    return zqs_shared_ptr<unsigned char>(buffer, &free);
}

zqs_shared_ptr<unsigned char> zipCompressor::compressData(const unsigned char* data, uint64_t length,
                                                          uint64_t& outLength, CompressError& error) {
    zqs_shared_ptr<zipCompressor> compressor = zipCompressor::compressor();
    if (!compressor) {
        error = COMPRESS_ERROR_NO_MEMORY;
        return zqs_shared_ptr<unsigned char>();
    }
    return compressor->compressBytes(data, length, outLength, true, error);
}

zqs_shared_ptr<unsigned char> zipCompressor::compressPayload(const unsigned char* data, uint64_t length,
                                                             uint64_t& outLength, CompressError& error) {
    // A local count keeps the caller's outLength untouched when compression fails.
    uint64_t produced = 0;
    zqs_shared_ptr<unsigned char> compressed = compressData(data, length, produced, error);
    if (error != COMPRESS_ERROR_NONE || !compressed) return zqs_shared_ptr<unsigned char>();
    if (produced >= 2) {
        compressed.getPTR()[0] = 'u';
        compressed.getPTR()[1] = '{';
    }
    outLength = produced;
    return compressed;
}

}  // namespace zqs
