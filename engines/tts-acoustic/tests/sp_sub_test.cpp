/*
 * Checks the signal helpers against small inputs worked out by hand: noise sources, scalar maths,
 * vector operators and Fourier transforms. Vector tests run on the EngineMemory fixture, build
 * their inputs with make and read results back as float lists through real and imag. The VOPERATE
 * and FFTOPE calls with an x prefix return a new vector that the test deletes, while the dv forms
 * work in place. The noise sources keep process-wide state, so a test of exact values resets it,
 * reads it first, passes its own state or runs in a new process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "etts_test_support.h"
#include "sp_sub.h"
#include "tts_error.h"

namespace {

using SignalHelpers = etts_test::EngineMemory;

// An empty im makes a real vector; otherwise im needs at least as many elements as re, since only
// the length of re is passed. Both lists die on return, so the tests depend on the vector holding
// its own copy.
DVECTOR make(std::vector<float> re, std::vector<float> im = {}) {
    return new DVectorClass(static_cast<long>(re.size()), re.data(), im.empty() ? nullptr : im.data());
}

std::vector<float> real(DVECTOR v) { return std::vector<float>(v->_data, v->_data + v->_length); }
// Needs a vector that has an imaginary part, because _imag is read without a null check.
std::vector<float> imag(DVECTOR v) { return std::vector<float>(v->_imag, v->_imag + v->_length); }

// The expected signs hold only straight after a reset, since each mseq call shifts the shared
// state once.
TEST(Sequences, MaximalLengthAndCongruentialSources) {
    init_sp_sub_globle_data();
    // 0x55555555 >> 1 = 0x2AAAAAAA: bit 0 and bit 28 clear, so -1 and bit 31 stays clear; then
    // 0x15555555 has both set (+1); then 0x0AAAAAAA has neither (-1).
    EXPECT_EQ(-1, mseq());
    EXPECT_EQ(1, mseq());
    EXPECT_EQ(-1, mseq());
    init_sp_sub_globle_data();
    // After a reset randn starts with the same first value as mseq, as a float.
    EXPECT_EQ(-1.0f, BASIC::randn());

    // Differing signs of bits 0 and 28 set bit 31: 0x20000000 >> 1 has bit 28 only.
    int state = 0x20000000;
    // After the shift bit 28 is set and bit 0 is clear, yet the result is -1: the returned sign
    // follows bit 0 alone.
    EXPECT_EQ(-1, mseq(&state));
    EXPECT_EQ(static_cast<int>(0x90000000u), state);

    // x = (x * 419 + 6173) mod 29282, from wherever an earlier test left it (it is never reset).
    const int x1 = static_cast<int>(std::lround(BASIC::simple_random() * 29282.0));
    // Multiplying by the modulus and rounding recovered the integer state behind the last
    // fraction, so the next one can be predicted. The largest product, 29281 * 419 + 6173 =
    // 12274912, fits an int.
    EXPECT_FLOAT_EQ(static_cast<float>((x1 * 419 + 6173) % 29282) / 29282.0f, BASIC::simple_random());
}

TEST(Sequences, CongruentialSourceFromItsInitialState) {
    // From 1, in a process of its own (the state is process-wide and never reset): 6592, 15713.
#if defined(__arm__)
    GTEST_SKIP() << "the process of its own is the program run again, which qemu-arm's child cannot do";
#endif
    // The threadsafe style runs the test program again for the child, so the generator starts from
    // its initial state and not from where earlier tests left it. A plain fork would inherit the
    // used state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code. Its two draws are separate statements because their
    // order matters: 1 * 419 + 6173 = 6592, then (6592 * 419 + 6173) mod 29282 = 15713.
    EXPECT_EXIT(
        {
            const bool first = BASIC::simple_random() == 6592.0f / 29282.0f;
            const bool second = BASIC::simple_random() == 15713.0f / 29282.0f;
            std::exit(first && second ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Sequences, ScalarHelpers) {
    // Halves round away from zero on both sides.
    EXPECT_EQ(3.0, BASIC::roundt(2.5));
    EXPECT_EQ(-2.0, BASIC::roundt(-2.5));
    // The remainder takes the sign of the dividend: 7.5 - 2 * 3 = 1.5 and -7.5 + 2 * 3 = -1.5.
    EXPECT_DOUBLE_EQ(1.5, BASIC::rem(7.5, 3.0));
    EXPECT_DOUBLE_EQ(-1.5, BASIC::rem(-7.5, 3.0));

    // exp(i pi/2) = cos(pi/2) + i sin(pi/2) = i; both parts are overwritten with the result.
    float re = 0.0f, im = static_cast<float>(M_PI / 2);
    BASIC::cexp(&re, &im);
    EXPECT_NEAR(0.0f, re, 1e-6);
    EXPECT_NEAR(1.0f, im, 1e-6);
    re = 1.0f;
    im = 0.0f;
    BASIC::cexp(&re, &im);
    EXPECT_FLOAT_EQ(static_cast<float>(M_E), re);
    re = 2.0f;
    // A null imaginary part makes this the real exponential; with a null real part, below, the
    // test asks only that the call returns.
    BASIC::cexp(&re, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(std::exp(2.0)), re);
    BASIC::cexp(nullptr, &im);

    // log(-1) = ln 1 + i pi, so the angle lands in the imaginary part.
    re = -1.0f;
    im = 0.0f;
    BASIC::clog(&re, &im);
    EXPECT_NEAR(0.0f, re, 1e-7);
    EXPECT_FLOAT_EQ(static_cast<float>(M_PI), im);
    // Zero has no logarithm; the real part becomes ln(1e-10), about -23.02585, instead of minus
    // infinity.
    re = 0.0f;
    im = 7.0f;
    BASIC::clog(&re, &im);
    EXPECT_EQ(-23.02585f, re);
    EXPECT_EQ(7.0f, im);  // left as it is
}

// The argument is a standard deviation, not a variance, which would give a spread near 1.73. For
// independent draws the mean of 20000 would stray by about 3 / sqrt(20000) = 0.02, so the limits
// leave ample room.
TEST(Sequences, GaussianNoiseHasTheAskedSpread) {
    double sum = 0, sq = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        double v = BASIC::simple_gnoise(3.0);
        sum += v;
        sq += v * v;
    }
    EXPECT_NEAR(0.0, sum / n, 0.15);
    EXPECT_NEAR(3.0, std::sqrt(sq / n), 0.3);
}

TEST_F(SignalHelpers, RandomFills) {
    init_sp_sub_globle_data();
    DVECTOR v = make({0, 0, 0});
    v->dvialloc(0.0f);
    dvrandn(v);
    EXPECT_EQ((std::vector<float>{-1, 1, -1}), real(v));
    EXPECT_EQ(3u, imag(v).size());

    DVECTOR w = make({1, 2, 3, 4});
    int state = 0x55555555;
    // With a count of 1 the vector works as a delay line: the oldest sample drops off the front
    // and one new draw enters at the end.
    dvrandn(w, 1, &state);
    EXPECT_EQ((std::vector<float>{2, 3, 4, -1}), real(w));
    // The caller's state has moved on by one draw, so this fill starts with the second value of
    // the sequence, +1.
    dvrandn(w, 99, &state);  // clamped to the whole vector
    EXPECT_EQ((std::vector<float>{1, -1, 1, -1}), real(w));
    dvrandn(w, -5, &state);  // nothing used, nothing shifted
    EXPECT_EQ((std::vector<float>{1, -1, 1, -1}), real(w));
    delete v;
    delete w;
}

// One operator case: x is overwritten by the operator and compared with want, which therefore has
// the length of x.
struct OperCase {
    const char* op;
    std::vector<float> x, y;
    std::vector<float> want;
};

TEST_F(SignalHelpers, RealVectorOperators) {
    // A leading ! swaps the operands, so "!-" is y - x. Where y is shorter, + and - treat its
    // missing elements as 0, * and / clear the tail of x, and the powers give x^0 = 1 and 0^x = 0.
    // Division by zero or by a tiny number multiplies by 1e10 instead: 4 / 0 gives 4e10, 1 / 1e-12
    // gives 1e10 and 0 / 0 stays 0.
    const OperCase cases[] = {
        {"+", {1, 2, 3}, {10, 20}, {11, 22, 3}},
        {"-", {1, 2, 3}, {10, 20}, {-9, -18, 3}},
        {"!-", {1, 2, 3}, {10, 20}, {9, 18, -3}},
        {"*", {1, 2, 3, 4, 5}, {2, 3, 4}, {2, 6, 12, 0, 0}},
        {"/", {6, 0, 5}, {3, 0}, {2, 0, 0}},
        {"!/", {3, 0}, {6, 4}, {2, 4e10f}},
        {"/", {1}, {1e-12f}, {1e10f}},
        {"^", {2, 3, 5}, {3, 2}, {8, 9, 1}},
        {"!^", {3, 2, 5}, {2, 3}, {8, 9, 0}},
    };
    for (const OperCase& c : cases) {
        DVECTOR x = make(c.x), y = make(c.y);
        EXPECT_TRUE(VOPERATE::dvoper(x, c.op, y)) << c.op;
        std::vector<float> got = real(x);
        // The sizes must match before the loop indexes want by the length of got.
        ASSERT_EQ(c.want.size(), got.size()) << c.op;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(c.want[i], got[i]) << c.op << " at " << i;
        delete x;
        delete y;
    }
}

TEST_F(SignalHelpers, ComplexVectorOperators) {
    // (1+2i)(3+4i) = -5+10i; (1+2i)/(3+4i) = (11+2i)/25.
    DVECTOR x = make({1, 1}, {2, 2});
    DVECTOR y = make({3}, {4});
    DVECTOR prod = VOPERATE::xdvoper(x, "*", y);
    EXPECT_FLOAT_EQ(-5.0f, prod->_data[0]);
    EXPECT_FLOAT_EQ(10.0f, prod->_imag[0]);
    // y has one element, so the second product has no partner and is cleared.
    EXPECT_EQ(0.0f, prod->_data[1]);
    DVECTOR quot = VOPERATE::xdvoper(x, "/", y);
    EXPECT_FLOAT_EQ(11.0f / 25, quot->_data[0]);
    EXPECT_FLOAT_EQ(2.0f / 25, quot->_imag[0]);
    EXPECT_EQ(1.0f, x->_data[0]);  // the x-forms leave their input alone

    // A complex y gives a real x an imaginary part first; "!-" of a real y negates x's.
    DVECTOR r = make({5, 6});
    VOPERATE::dvoper(r, "+", y);
    ASSERT_NE(nullptr, r->_imag);
    EXPECT_EQ((std::vector<float>{4, 0}), imag(r));
    DVECTOR ry = make({1});
    // r is now {8+4i, 6+0i}; y - x gives 1 - 8 = -7, and the missing second element of ry counts
    // as 0, giving -6.
    VOPERATE::dvoper(r, "!-", ry);
    EXPECT_EQ((std::vector<float>{-7, -6}), real(r));
    // Negative zero compares equal to zero, so this does not pin down the sign of the last
    // element.
    EXPECT_EQ((std::vector<float>{-4, -0.0f}), imag(r));

    // (1+i)^2 = 2i through the logarithm.
    DVECTOR base = make({1}, {1});
    DVECTOR two = make({2});
    VOPERATE::dvoper(base, "^", two);
    EXPECT_NEAR(0.0f, base->_data[0], 1e-6);
    EXPECT_NEAR(2.0f, base->_imag[0], 1e-6);
    for (DVECTOR v : {x, y, prod, quot, r, ry, base, two}) delete v;
}

TEST_F(SignalHelpers, ScalarOperators) {
    struct Case {
        const char* op;
        float t;
        std::vector<float> x, want;
    };
    // The scalar takes the place of y for every element: "!/" is t / x, so 6 / 3 = 2, and "!^" is
    // t^x, so 2^3 = 8. Zero divisors again become a factor of 1e10, as in 2 / 0 = 2e10.
    const Case cases[] = {
        {"+", 1, {1, 2}, {2, 3}},     {"-", 1, {1, 2}, {0, 1}},   {"!-", 1, {1, 2}, {0, -1}},
        {"*", 3, {1, 2}, {3, 6}},     {"/", 2, {1, 2}, {0.5f, 1}}, {"/", 0, {0, 2}, {0, 2e10f}},
        {"!/", 6, {3, 0}, {2, 6e10f}}, {"^", 2, {3, 4}, {9, 16}},  {"!^", 2, {3, 4}, {8, 16}},
    };
    for (const Case& c : cases) {
        DVECTOR x = make(c.x);
        EXPECT_TRUE(VOPERATE::dvscoper(x, c.op, c.t)) << c.op;
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(c.want[i], x->_data[i]) << c.op << " at " << i;
        delete x;
    }
    // A complex zero divisor takes the same 1e10 factor and yields no NaN in either part.
    DVECTOR z = make({0}, {0});
    VOPERATE::dvscoper(z, "!/", 5);
    EXPECT_FLOAT_EQ(5e10f, z->_data[0]);
    EXPECT_EQ(0.0f, z->_imag[0]);
    delete z;
}

TEST_F(SignalHelpers, UnknownOperatorsChangeNothing) {
    DVECTOR x = make({1, 2}), y = make({3, 4});
    // The list includes a bare "!", and strings that merely begin with a valid operator, so the
    // whole string has to match.
    for (const char* op : {"%", "", "!", "++", "!+-"}) {
        // The engine's diagnostic lines, switched on for these tests.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(VOPERATE::dvoper(x, op, y));
        EXPECT_FALSE(VOPERATE::dvscoper(x, op, 2));
        std::string err = testing::internal::GetCapturedStdout();
        // The text is matched exactly as the engine prints it, spelling included.
        EXPECT_NE(std::string::npos, err.find("dvoper: unknouwn operation: " + std::string(op) + "\n")) << err;
        EXPECT_NE(std::string::npos, err.find("dvscoper: unknouwn operation: ")) << err;
    }
    // An unknown operator leaves no result vector to delete, and x still has its first values
    // after all these calls.
    EXPECT_EQ(nullptr, VOPERATE::xdvoper(x, "%", y));
    EXPECT_EQ((std::vector<float>{1, 2}), real(x));
    EXPECT_FALSE(VOPERATE::dvoper(nullptr, "+", y));
    delete x;
    delete y;
}

TEST_F(SignalHelpers, CumulativeSumsPasteAndCut) {
    DVECTOR x = make({1, 2, 3}, {1, 1, 1});
    // Real and imaginary parts are summed separately.
    DVECTOR s = VOPERATE::xdvcumsum(x);
    EXPECT_EQ((std::vector<float>{1, 3, 6}), real(s));
    EXPECT_EQ((std::vector<float>{1, 2, 3}), imag(s));

    DVECTOR y = make({0, 0, 0, 0, 0});
    // The arguments after the vectors are the position in y, the count (0 for all of x), whether
    // to add, and the end bound in y. From position -1, x[1] and x[2] land on y[0] and y[1].
    VOPERATE::dvpaste(y, x, -1, 0, 0, 5);  // position -1 skipped
    EXPECT_EQ((std::vector<float>{2, 3, 0, 0, 0}), real(y));
    // Two elements are added from position 1: 3 + 1 = 4 and 0 + 2 = 2.
    VOPERATE::dvpaste(y, x, 1, 2, 1, 5);  // added
    EXPECT_EQ((std::vector<float>{2, 4, 2, 0, 0}), real(y));
    VOPERATE::dvpaste(y, x, 3, 0, 0, 4);  // stops at the bound
    EXPECT_EQ((std::vector<float>{2, 4, 2, 1, 0}), real(y));
    VOPERATE::dvpaste(y, x, 3, 0, 0, 1000);  // a bound past y is clamped
    EXPECT_EQ((std::vector<float>{2, 4, 2, 1, 2}), real(y));

    // Takes four elements from index 1; those past the end of x are zero in both parts.
    DVECTOR cut = VOPERATE::xdvcut(x, 1, 4);
    EXPECT_EQ((std::vector<float>{2, 3, 0, 0}), real(cut));
    EXPECT_EQ((std::vector<float>{1, 1, 0, 0}), imag(cut));
    // The real part comes from y and the imaginary part from the real part of x, cut to the
    // shorter length, 3. A null first argument gives a zero real part.
    DVECTOR cplx = VOPERATE::xdvcplx(y, x);
    EXPECT_EQ((std::vector<float>{2, 4, 2}), real(cplx));
    EXPECT_EQ((std::vector<float>{1, 2, 3}), imag(cplx));
    DVECTOR half = VOPERATE::xdvcplx(nullptr, x);
    EXPECT_EQ((std::vector<float>{0, 0, 0}), real(half));
    for (DVECTOR v : {x, s, y, cut, cplx, half}) delete v;
}

TEST_F(SignalHelpers, TransformSizesAndRefusal) {
    // The result is the exponent, not the power, and is at least 1: lengths 1 and 2 both give 2
    // points, and 3 gives 2^2 = 4.
    EXPECT_EQ(1, FFTOPE::nextpow2(1));
    EXPECT_EQ(1, FFTOPE::nextpow2(2));
    EXPECT_EQ(2, FFTOPE::nextpow2(3));
    EXPECT_EQ(10, FFTOPE::nextpow2(1024));

    // An impulse at index 0 has a flat spectrum of 1. The input is real, so the transform has to
    // supply the imaginary part itself.
    DVECTOR impulse = make({1, 0, 0, 0, 0, 0, 0, 0});
    FFTOPE::dvfft(impulse);
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(1.0f, impulse->_data[i]);
        EXPECT_FLOAT_EQ(0.0f, impulse->_imag[i]);
    }

    std::vector<float> re = {1, 2, 3, 4, 5, 6}, im(6, 0.0f);
    testing::internal::CaptureStdout();
    // Both 6 and 1 are refused with a return of 0 and one printed line each, and the data stays
    // untouched.
    EXPECT_EQ(0, FFTOPE::fft(re.data(), im.data(), 6, 0));
    EXPECT_EQ(0, FFTOPE::fft(re.data(), im.data(), 1, 0));
    EXPECT_EQ("fft error: fft point must be a power of 2\nfft error: fft point must be a power of 2\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6}), re);

    DVECTOR five = make({1, 2, 3, 4, 5});
    // Five samples are padded with zeros to 8 points. Bin 0 is their sum, 15, and the inverse
    // returns the samples followed by three zeros, so it includes the division by 8.
    DVECTOR f = FFTOPE::xdvfft(five);
    EXPECT_EQ(8, f->_length);
    EXPECT_FLOAT_EQ(15.0f, f->_data[0]);
    DVECTOR back = FFTOPE::xdvifft(f);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(i < 5 ? i + 1 : 0, back->_data[i], 1e-5);
    DVECTOR g = FFTOPE::xdvfft(five, 12, 3);  // 16 points, only 3 pasted
    EXPECT_EQ(16, g->_length);
    EXPECT_FLOAT_EQ(6.0f, g->_data[0]);
    for (DVECTOR v : {impulse, five, f, back, g}) delete v;
}

TEST_F(SignalHelpers, SpectrumSymmetryAndShift) {
    std::vector<float> re = {0, 1, 2, 3, 4, 5, 6, 7}, im = {0, 1, 2, 3, 4, 5, 6, 7};
    // Rebuilds the upper half as the mirrored conjugate of the lower, as the spectrum of a real
    // signal has: element 8 - i takes re[i] and -im[i], while 0 and 4 keep their values.
    FFTOPE::fftturn(re.data(), im.data(), 8);
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3, 4, 3, 2, 1}), re);
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3, 4, -3, -2, -1}), im);

    DVECTOR five = make({0, 1, 2, 3, 4});
    // The first n / 2 elements, rounded down, move to the back: two of five here, four of eight
    // below, none of one.
    FFTOPE::dvfftshift(five);
    EXPECT_EQ((std::vector<float>{2, 3, 4, 0, 1}), real(five));
    DVECTOR eight = make({0, 1, 2, 3, 4, 5, 6, 7});
    FFTOPE::dvfftshift(eight);
    EXPECT_EQ((std::vector<float>{4, 5, 6, 7, 0, 1, 2, 3}), real(eight));
    DVECTOR one = make({9});
    FFTOPE::dvfftshift(one);
    EXPECT_EQ(9.0f, one->_data[0]);
    for (DVECTOR v : {five, eight, one}) delete v;
}

TEST(HeapOver, ReportsAndGivesTheMemoryError) {
    testing::internal::CaptureStdout();
    // The error code is also the return value, so a caller can print and return in one step.
    EXPECT_EQ(TTS_ERR_MEMORY, heapover());
    EXPECT_EQ("Can't malloc\n", testing::internal::GetCapturedStdout());
}

}  // namespace
