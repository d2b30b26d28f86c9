/*
 * Compresses byte strings with zipCompressor and inflates them again with zlib to show that
 * nothing is lost. Both the one-shot calls and a compressor object fed in two steps are covered,
 * along with the payload form, whose first two bytes differ from plain gzip.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utility/zipCompressor.h"
#include "gzip_support.h"

using namespace zqs;
using zqs::Memory::zqs_shared_ptr;

namespace {
// The generator starts from a fixed state and relies on unsigned wrap-around, so a given size
// yields the same bytes on each run. Every third byte, from the first on, can have any value, zero
// included; the others are lowercase letters.
std::string sample(size_t size) {
    std::string text;
    unsigned state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>(i % 3 ? 'a' + (state >> 16) % 26 : (state >> 8) & 0xFF);
    }
    return text;
}
}  // namespace

TEST(Gzip, EveryInputSizeGivesOneMemberOfExactlyTheInput) {
    for (size_t size : {1u, 2u, 3u, 10u, 1000u, 200000u}) {
        std::string input = sample(size);
        uint64_t length = 0;
        // Starts as a failure, so the check below passes only if the call itself reports success.
        CompressError error = COMPRESS_ERROR_DEFLATE;
        zqs_shared_ptr<unsigned char> out =
            zipCompressor::compressData(reinterpret_cast<const unsigned char*>(input.data()), input.size(), length, error);
        ASSERT_EQ(error, COMPRESS_ERROR_NONE) << size;
        ASSERT_TRUE(out) << size;
        std::string member(reinterpret_cast<char*>(out.getPTR()), static_cast<size_t>(length));
        // RFC 1952 header: magic, deflate, no flags, no time.
        EXPECT_EQ(member.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8)) << size;
        // inflateGzip returns text only when the stream ends with no input left over, so this also
        // rules out trailing bytes or a second member.
        EXPECT_EQ(zqsonline::inflateGzip(member, false), input) << size;
    }
}

TEST(Gzip, PayloadMarkerReplacesTheMagicOnly) {
    std::string json = "{\"recog_results\":[]}";
    uint64_t plainLength = 0, markedLength = 0;
    CompressError error;
    zqs_shared_ptr<unsigned char> plain =
        zipCompressor::compressData(reinterpret_cast<const unsigned char*>(json.data()), json.size(), plainLength, error);
    zqs_shared_ptr<unsigned char> marked = zipCompressor::compressPayload(
        reinterpret_cast<const unsigned char*>(json.data()), json.size(), markedLength, error);
    ASSERT_EQ(error, COMPRESS_ERROR_NONE);
    ASSERT_EQ(markedLength, plainLength);
    std::string a(reinterpret_cast<char*>(plain.getPTR()), plainLength);
    std::string b(reinterpret_cast<char*>(marked.getPTR()), markedLength);
    EXPECT_EQ(b.substr(0, 2), "u{");
    EXPECT_EQ(a.substr(2), b.substr(2));
    EXPECT_EQ(zqsonline::inflateGzip(b, true), json);
}

TEST(Gzip, EmptyInputIsRefusedAndLeavesTheLengthAlone) {
    // An arbitrary non-zero start value shows whether the refused call wrote to the length.
    uint64_t length = 77;
    CompressError error = COMPRESS_ERROR_NONE;
    EXPECT_FALSE(zipCompressor::compressData(reinterpret_cast<const unsigned char*>("x"), 0, length, error));
    EXPECT_EQ(error, COMPRESS_ERROR_EMPTY_INPUT);
    EXPECT_EQ(length, 77u);
}

TEST(Gzip, UnfinishedRunGivesTheHeaderAndTheNextCallEndsTheMember) {
    zqs_shared_ptr<zipCompressor> compressor = zipCompressor::compressor();
    ASSERT_TRUE(compressor);
    std::string first = "hello ", second = "world";
    uint64_t length = 0;
    CompressError error;
    zqs_shared_ptr<unsigned char> head = compressor->compressBytes(
        reinterpret_cast<const unsigned char*>(first.data()), first.size(), length, false, error);
    ASSERT_EQ(error, COMPRESS_ERROR_NONE);
    // A gzip header takes 10 bytes. The data of the first call may still be held inside the
    // compressor, so no more than that can be expected before the finishing call.
    ASSERT_GE(length, 10u);
    std::string member(reinterpret_cast<char*>(head.getPTR()), static_cast<size_t>(length));
    zqs_shared_ptr<unsigned char> tail = compressor->compressBytes(
        reinterpret_cast<const unsigned char*>(second.data()), second.size(), length, true, error);
    ASSERT_EQ(error, COMPRESS_ERROR_NONE);
    // The length now covers the second piece alone, not a running total.
    member.append(reinterpret_cast<char*>(tail.getPTR()), static_cast<size_t>(length));
    EXPECT_EQ(zqsonline::inflateGzip(member, false), "hello world");
}
