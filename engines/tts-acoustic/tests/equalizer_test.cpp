/*
 * Tests the equalizer's gain settings, band-table choice, filtering and output limit on 16-bit
 * PCM. Gains are set by band and channel without naming an EQ, so they are shared, and each test
 * starts from the fixture's init with 10 bands. Filtering overwrites the buffer and takes and
 * returns its length in bytes, hence the size times 2 throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "equalizer.h"

namespace {

class Equalizer : public ::testing::Test {
protected:
    void SetUp() override { init_equliazer(&eq_, 10); }
    EQ eq_{};
};

TEST_F(Equalizer, GainLawsAndSettings) {
    set_eq_value(8, 0, 6.0f);
    set_eq_value(9, 0, 7.0f);
    EXPECT_EQ(6.0f, get_eq_value(8, 0));
    EXPECT_EQ(7.0f, get_eq_value(9, 0));
    EXPECT_EQ(0.0f, get_eq_value(8, 1));
    // Out-of-range bands and channels are ignored, not stored past the tables.
    set_eq_value(32, 0, 5.0f);
    set_eq_value(3, 2, 5.0f);
    set_eq_value(-1, -1, 5.0f);
    EXPECT_EQ(0.0f, get_eq_value(32, 0));
    EXPECT_EQ(0.0f, get_eq_value(3, 0));
    EXPECT_EQ(0.0f, get_eq_value(3, 2));
}

TEST_F(Equalizer, BandCounts) {
    for (int asked : {0, 40, -3}) {
        init_equliazer(&eq_, asked);
        EXPECT_EQ(10, get_eq_band_count()) << asked;
    }
    init_equliazer(&eq_, 15);
    EXPECT_EQ(15, get_eq_band_count());
    // Asked while 15 bands are in force, so the 10 shows a real fallback and not the previous
    // count being kept.
    init_equliazer(&eq_, 12);  // no 12-band table: the 10-band one, never read past its end
    EXPECT_EQ(10, get_eq_band_count());
    int count = 25;
    EXPECT_NE(nullptr, get_coeffs(&count, 22050, 0));
    EXPECT_EQ(10, count);
}

TEST_F(Equalizer, FlatGainsGiveTheInputBack) {
    std::vector<short> pcm(4000), in;
    srand(7);
    // Values stay within -20000 to 19999, clear of the 32000 output limit, so that limiting cannot
    // disturb the comparison.
    for (short& s : pcm) s = static_cast<short>(rand() % 40000 - 20000);
    in = pcm;
    EXPECT_EQ(static_cast<int>(pcm.size() * 2), do_equliazer(&eq_, pcm.data(), static_cast<int>(pcm.size() * 2), 16000, 1));
    for (size_t i = 0; i < pcm.size(); ++i) EXPECT_NEAR(in[i], pcm[i], 1) << i;
}

TEST_F(Equalizer, BoostedBandsRaiseTheirFrequencies) {
    set_eq_value(8, 0, 6.0f);
    set_eq_value(9, 0, 7.0f);
    // At 16 kHz the 44.1 kHz table is used as it is: band 9 (16 kHz) sits near 5.8 kHz.
    auto level = [&](double hz) {
        // A new EQ for each frequency keeps one sine's filter history out of the next measurement.
        // The result is output over input level, taken from the second half, where 1.0 means
        // unchanged.
        EQ eq{};
        init_equliazer(&eq, 10);
        set_eq_value(8, 0, 6.0f);
        set_eq_value(9, 0, 7.0f);
        std::vector<short> pcm(8000);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(4000 * std::sin(2 * M_PI * hz * i / 16000));
        do_equliazer(&eq, pcm.data(), static_cast<int>(pcm.size() * 2), 16000, 1);
        double acc = 0;
        for (size_t i = 4000; i < pcm.size(); ++i) acc += double(pcm[i]) * pcm[i];
        return std::sqrt(acc / 4000) / (4000 / std::sqrt(2.0));
    };
    EXPECT_NEAR(1.0, level(300), 0.05);
    // The band moves with the sampling rate: 16000 * 16000 / 44100 is about 5805 Hz.
    EXPECT_GT(level(5800), 1.3);
}

TEST_F(Equalizer, OutputIsLimitedTo32000) {
    set_eq_value(-1, 0, 20.0f);
    set_eq_value(5, 0, 12.0f);
    std::vector<short> pcm(2000);
    // The input itself already lies beyond 32000 on both sides, and the limit is symmetric, unlike
    // the 16-bit range.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i / 50) % 2 ? 32767 : -32768;
    do_equliazer(&eq_, pcm.data(), static_cast<int>(pcm.size() * 2), 16000, 1);
    short hi = 0, lo = 0;
    for (short s : pcm) {
        hi = std::max(hi, s);
        lo = std::min(lo, s);
    }
    EXPECT_EQ(32000, hi);
    EXPECT_EQ(-32000, lo);
}

TEST_F(Equalizer, BadArgumentsChangeNothing) {
    std::vector<short> pcm(6, 1000), in = pcm;
    EXPECT_EQ(0, do_equliazer(&eq_, pcm.data(), 12, 16000, 3));
    EXPECT_EQ(0, do_equliazer(&eq_, pcm.data(), 12, 16000, 0));
    EXPECT_EQ(0, do_equliazer(nullptr, pcm.data(), 12, 16000, 1));
    EXPECT_EQ(0, do_equliazer(&eq_, nullptr, 12, 16000, 1));
    EXPECT_EQ(in, pcm);
    // An odd byte count filters the whole samples only; stereo frames are whole pairs.
    EXPECT_EQ(5, do_equliazer(&eq_, pcm.data(), 5, 16000, 1));
    // Five bytes hold two whole samples, so the third is untouched although the call returns the
    // full 5.
    EXPECT_EQ(1000, pcm[2]);
    EXPECT_EQ(10, do_equliazer(&eq_, pcm.data(), 10, 16000, 2));
    // Ten bytes are five samples, or two stereo pairs; the unpaired fifth stays as it was.
    EXPECT_EQ(1000, pcm[4]);
}

}  // namespace
