/*
 * Checks the G.711 expansion and the 32 kbit/s ADPCM decoder against fixed samples and hashes and,
 * when ZL_HAVE_SPANDSP is defined, sample by sample against spandsp. The random code sequences
 * come from a seeded integer generator, so a failure can be reproduced exactly. decode runs a
 * whole sequence through one freshly initialised state, and its output is compared as it stands or
 * reduced to one number by fnv. The hashes depend on order, so a changed seed, length or mixing
 * step needs new golden values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "g72x.h"

#ifdef ZL_HAVE_SPANDSP
#include <spandsp.h>
#endif

namespace {

// A deterministic pseudo-random run of 4-bit codes.
std::vector<uint8_t> random_codes(int n, uint32_t seed) {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits are taken because the low bits of a generator modulo a power of two
        // repeat quickly; bit 0 here merely alternates.
        c = static_cast<uint8_t>(seed >> 28);
    }
    return out;
}

std::vector<int16_t> decode(const std::vector<uint8_t>& codes) {
    g72x_state s;
    g72x_init_state(&s);
    std::vector<int16_t> out;
    for (uint8_t c : codes) out.push_back(static_cast<int16_t>(g721_decoder(c, AUDIO_ENCODING_LINEAR, &s)));
    return out;
}

uint32_t fnv(const std::vector<int16_t>& v) {
    uint32_t h = 2166136261u;
    for (int16_t x : v) {
        // Each step mixes in a whole 16-bit sample, so the result differs from a byte-wise FNV-1a
        // of the same memory. The cast keeps a negative sample from being sign-extended into the
        // upper half: -8 enters as 0xFFF8.
        h = (h ^ static_cast<uint16_t>(x)) * 16777619u;
    }
    return h;
}

// Golden values, taken from Debian's spandsp on the native build.
const uint32_t kUlawHash = 1809410757u;
const uint32_t kAlawHash = 2334472389u;
const uint32_t kRandomHash = 3098604701u;
// Output for the 24 codes of seed 7. Each value is a multiple of 4, since the decoder scales its
// 14-bit signal by 4.
const std::vector<int16_t> kFirstSamples = {24,    -8,    -60,   -8,    0,    -16,    52,    0,
                                            8,     0,     0,     -92,   400,  -1704,  -5152, -3108,
                                            -3116, 5896,  11156, -7532, 20924, -28564, 5432,  -14196};

uint32_t fnv_all_codes(int16_t (*f)(uint8_t)) {
    std::vector<int16_t> v;
    for (int c = 0; c < 256; ++c) v.push_back(f(static_cast<uint8_t>(c)));
    return fnv(v);
}

TEST(G711, GoldenValues) {
    // Ends of the ranges and the smallest steps, from the Recommendation's tables.
    EXPECT_EQ(-32124, g711_ulaw_to_linear(0x00));
    EXPECT_EQ(32124, g711_ulaw_to_linear(0x80));
    EXPECT_EQ(0, g711_ulaw_to_linear(0xFF));
    // 0x7F inverts to 0x80, a negative zero, which as an integer equals the 0 of 0xFF.
    EXPECT_EQ(0, g711_ulaw_to_linear(0x7F));
    EXPECT_EQ(-8, g711_ulaw_to_linear(0x7E));
    EXPECT_EQ(-5504, g711_alaw_to_linear(0x00));
    EXPECT_EQ(5504, g711_alaw_to_linear(0x80));
    // 0x2A ^ 0x55 = 0x7F: segment 7, step 15, bit 7 clear, so the magnitude is (15 * 16 + 8 + 256)
    // << 6 = 32256 and the sign negative.
    EXPECT_EQ(-32256, g711_alaw_to_linear(0x2A));
    EXPECT_EQ(32256, g711_alaw_to_linear(0xAA));
    EXPECT_EQ(8, g711_alaw_to_linear(0xD5));
    EXPECT_EQ(-8, g711_alaw_to_linear(0x55));
    EXPECT_EQ(kUlawHash, fnv_all_codes(g711_ulaw_to_linear));
    EXPECT_EQ(kAlawHash, fnv_all_codes(g711_alaw_to_linear));
    const uint8_t codes[3] = {0x00, 0x80, 0xFF};
    int16_t out[3];
    g711_ulaw_decode(codes, 3, out);
    EXPECT_EQ((std::vector<int16_t>{-32124, 32124, 0}), std::vector<int16_t>(out, out + 3));
    g711_alaw_decode(codes, 3, out);
    EXPECT_EQ((std::vector<int16_t>{-5504, 5504, g711_alaw_to_linear(0xFF)}), std::vector<int16_t>(out, out + 3));
}

TEST(G721, GoldenValues) {
    const std::vector<int16_t> first = decode(random_codes(24, 7));
    EXPECT_EQ(kFirstSamples, first);
    EXPECT_EQ(kRandomHash, fnv(decode(random_codes(20000, 1))));
    g72x_state s;
    g72x_init_state(&s);
    // -1 cannot be mistaken for a decoded sample, as those are multiples of 4.
    EXPECT_EQ(-1, g721_decoder(3, AUDIO_ENCODING_ULAW, &s));
    EXPECT_EQ(-1, g721_decoder(3, AUDIO_ENCODING_LINEAR, nullptr));
}

#ifdef ZL_HAVE_SPANDSP

TEST(G711, EqualsSpandsp) {
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(ulaw_to_linear(static_cast<uint8_t>(c)), g711_ulaw_to_linear(static_cast<uint8_t>(c))) << c;
        EXPECT_EQ(alaw_to_linear(static_cast<uint8_t>(c)), g711_alaw_to_linear(static_cast<uint8_t>(c))) << c;
    }
}

// Codes packed two a byte, low nibble first, as received streams carry them (spandsp's
// right-aligned packing).
std::vector<int16_t> spandsp_decode(const std::vector<uint8_t>& codes) {
    std::vector<uint8_t> packed((codes.size() + 1) / 2, 0);
    // Codes 3 and 10 become the byte 0xA3.
    for (size_t i = 0; i < codes.size(); ++i) packed[i / 2] |= static_cast<uint8_t>(codes[i] << ((i % 2) * 4));
    g726_state_t* st = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    std::vector<int16_t> out(codes.size() + 2);
    const int n = g726_decode(st, out.data(), packed.data(), static_cast<int>(packed.size()));
    g726_free(st);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(G721, EqualsSpandsp) {
    // Random codes, and the codes an encoder makes of a loud sweep with noise.
    std::vector<std::vector<uint8_t>> inputs = {random_codes(40000, 1), random_codes(4001 * 2, 99)};
    {
        g726_state_t* enc = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
        std::vector<int16_t> pcm(32000);
        uint32_t seed = 5;
        for (size_t i = 0; i < pcm.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double t = static_cast<double>(i) / 8000;
            // The phase is 2 pi (100 t + 1500 t^2), so the momentary frequency is 100 + 3000 t Hz;
            // it passes half the 8 kHz rate at t = 1.3 s and folds back after that. Half-second
            // stretches alternate between amplitudes 30000 and 1500, and the added noise of -128
            // to 127 still leaves the peak within 16 bits.
            const double v = 30000 * std::sin(2 * M_PI * (100 + 1500 * t) * t) * (i % 8000 < 4000 ? 1.0 : 0.05);
            pcm[i] = static_cast<int16_t>(v + static_cast<int>(seed >> 24) - 128);
        }
        std::vector<uint8_t> codes(pcm.size());
        const int n = g726_encode(enc, codes.data(), pcm.data(), static_cast<int>(pcm.size()));
        g726_free(enc);
        codes.resize(static_cast<size_t>(n));
        inputs.push_back(codes);
    }
    for (const auto& codes : inputs) {
        const std::vector<int16_t> ours = decode(codes), theirs = spandsp_decode(codes);
        ASSERT_EQ(theirs.size(), ours.size());
        // Stops at the first difference: the decoder's state carries over, so later mismatches may
        // merely follow from it.
        for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(theirs[i], ours[i]) << "sample " << i;
    }
}

#endif

}  // namespace
