/*
 * Checks the generation of smooth parameter tracks from per-frame means and precisions (inverse
 * variances). The fixture's make builds a stream whose windows and matrices are ready, a test
 * fills or copies the rows, calls mlpg and reads m_pParmVector. The results are compared with a
 * dense solution of the same equations, with the effect expected from global variance (GV), and
 * with hts_engine where that is available. Other tests cover single frames, flat tracks, line
 * spectral pairs and the allocation helpers. Matrices and vectors of the stream count from 1,
 * while the tests' own arrays count from 0, hence the many + 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "etts_test_support.h"
#include "pstream.h"

namespace {

class Mlpg : public etts_test::EngineMemory {
protected:
    // A stream of T frames, M static dimensions and 3 windows with its own mean and precision
    // rows (the log-F0 class), filled from the given generator.
    PStream make(int T, int M, bool gv, std::mt19937* rng) {
        PStream ps{};
        ps.T = T;
        ps.m_nOrder = M;
        ps.m_nVectorSize = 3 * M;
        ps.m_dDW.m_nNumber = 3;
        // Done before InitPStream, which is then given a stream with its window widths already
        // filled in.
        EXPECT_EQ(0, InitDWin(&ps, stack_));
        // params_ is shared by all streams of a test, so it describes the one made last. mlpg gets
        // only the stream.
        params_.m_bUsingGV = gv ? 1 : 0;
        EXPECT_EQ(0, InitPStream(&ps, &params_, stack_, STREAM_LF0));
        std::uniform_real_distribution<float> mean(-2.0f, 2.0f), prec(0.5f, 4.0f);
        // Without a generator the rows are left for the caller to fill.
        for (int t = 1; t <= T && rng; ++t)
            for (int k = 1; k <= 3 * M; ++k) {
                // Columns 1 to M are the statics, the next M the first differences and the last M
                // the second. The differences get a tenth of the spread of the statics.
                ps.m_pMatix.m_pMseq[t][k] = k > M ? 0.1f * mean(*rng) : mean(*rng);
                ps.m_pMatix.m_pIvseq[t][k] = prec(*rng);
            }
        return ps;
    }
    globalP params_{};
};

// The same normal equations W'UW c = W'UM solved densely in double precision.
std::vector<double> direct_solve(const PStream& ps, int m) {
    const int T = ps.T, M = ps.m_nOrder;
    const double coef[3][3] = {{0, 1, 0}, {-0.5, 0, 0.5}, {1, -2, 1}};  // offsets -1, 0, 1
    // Column T is the right-hand side, so elimination carries it along with the matrix.
    std::vector<std::vector<double>> A(T, std::vector<double>(T + 1, 0.0));
    for (int t = 0; t < T; ++t)
        for (int j = 0; j < 3; ++j) {
            const double mu = ps.m_pMatix.m_pMseq[t + 1][j * M + m + 1];
            const double p = ps.m_pMatix.m_pIvseq[t + 1][j * M + m + 1];
            std::vector<double> row(T, 0.0);
            // A window reaching past an end loses only the outside term: at frame 0 the first
            // difference keeps just 0.5 times frame 1.
            for (int k = -1; k <= 1; ++k)
                if (t + k >= 0 && t + k < T) row[t + k] = coef[j][k + 1];
            for (int a = 0; a < T; ++a) {
                A[a][T] += row[a] * p * mu;
                for (int b = 0; b < T; ++b) A[a][b] += row[a] * p * row[b];
            }
        }
    for (int i = 0; i < T; ++i) {  // Gauss-Jordan; the matrix is positive definite
        for (int r = 0; r < T; ++r) {
            if (r == i) continue;
            const double f = A[r][i] / A[i][i];
            // Starting at column i is enough, because earlier pivots have already cleared the
            // columns before it in row i.
            for (int c = i; c <= T; ++c) A[r][c] -= f * A[i][c];
        }
    }
    std::vector<double> x(T);
    // Only the diagonal is left, so each unknown is a single division.
    for (int i = 0; i < T; ++i) x[i] = A[i][T] / A[i][i];
    return x;
}

TEST_F(Mlpg, TrajectoryAgreesWithADirectSolve) {
    std::mt19937 rng(11);
    // 2 and 3 frames make the windows overlap both ends at once; the longer ones have an interior
    // as well.
    for (int T : {2, 3, 17, 64}) {
        PStream ps = make(T, 3, false, &rng);
        mlpg(&ps);
        for (int m = 0; m < 3; ++m) {
            const std::vector<double> x = direct_solve(ps, m);
            // The tolerance follows the spread of the track, and the floor of 1e-3 keeps it at
            // 1e-7 or more when the track is nearly flat.
            const double range = *std::max_element(x.begin(), x.end()) - *std::min_element(x.begin(), x.end());
            for (int t = 0; t < T; ++t)
                EXPECT_NEAR(x[t], ps.m_pParmVector[t + 1][m + 1], 1e-4 * std::max(range, 1e-3)) << T << " " << m << " " << t;
        }
        // The stream goes back before its windows, the reverse of the order in make.
        FreePStream(&ps, &params_, stack_);
        FreeDWin(&ps, stack_);
    }
}

TEST_F(Mlpg, GlobalVarianceHalvesTheDeviation) {
    std::mt19937 rng(5);
    PStream plain = make(40, 1, false, &rng);
    mlpg(&plain);
    std::vector<float> c(40);
    double mu = 0, var = 0;
    // The assignment happens first, so c keeps the plain track while mu adds it up.
    for (int t = 0; t < 40; ++t) mu += c[t] = plain.m_pParmVector[t + 1][1];
    mu /= 40;
    for (float v : c) var += (v - mu) * (v - mu);
    var /= 40;

    PStream gv = make(40, 1, true, nullptr);
    // With the same rows, both streams have the same solution before GV, so any difference comes
    // from GV alone.
    HTS_CopyMatrix(gv.m_pMatix.m_pMseq, plain.m_pMatix.m_pMseq, 40, 3);
    HTS_CopyMatrix(gv.m_pMatix.m_pIvseq, plain.m_pMatix.m_pIvseq, 40, 3);
    // The deviation is scaled by sqrt(target / variance) = sqrt(1 / 4) = 1 / 2 around the mean: mu
    // + 0.8 becomes mu + 0.4.
    gv.gv_mean[1] = static_cast<float>(var / 4);  // a variance 4 times the target
    gv.gv_weight = 1.0f;
    // The switch marks the frames that count for GV, and gv_length is the number of them.
    for (int t = 1; t <= 40; ++t) gv.gv_switch[t] = 1;
    gv.gv_length = 40;
    mlpg(&gv);
    for (int t = 0; t < 40; ++t) EXPECT_NEAR(mu + (c[t] - mu) / 2, gv.m_pParmVector[t + 1][1], 1e-5) << t;

    // All frames in pauses: no GV frame, nothing changes.
    gv.gv_length = 0;
    // The second run solves from the rows again, so it gives the plain track and not the halved
    // one. The switches are still 1; the zero length alone turns GV off.
    mlpg(&gv);
    for (int t = 0; t < 40; ++t) EXPECT_FLOAT_EQ(c[t], gv.m_pParmVector[t + 1][1]) << t;
}

TEST_F(Mlpg, AFlatDimensionIsLeftToItself) {
    PStream ps = make(10, 1, true, nullptr);
    for (int t = 1; t <= 10; ++t) {
        ps.m_pMatix.m_pMseq[t][1] = 3.0f;  // statics alone: a constant trajectory, variance 0
        ps.m_pMatix.m_pIvseq[t][1] = 1.0f;
        ps.gv_switch[t] = 1;
    }
    ps.gv_length = 10;
    ps.gv_mean[1] = 1.0f;
    ps.gv_weight = 1.0f;
    // A scale of sqrt(1 / 0) times a deviation of 0 would give NaN, so a track without variance
    // has to be left as it is.
    mlpg(&ps);
    for (int t = 1; t <= 10; ++t) {
        EXPECT_EQ(3.0f, ps.m_pParmVector[t][1]);
        EXPECT_FALSE(std::isnan(ps.m_pParmVector[t][1]));
    }
}

TEST_F(Mlpg, OneFrameGeneratesNothing) {
    std::mt19937 rng(1);
    PStream ps = make(1, 2, false, &rng);
    mlpg(&ps);
    // The random means are not zero, so the zeros show that mlpg wrote nothing for a single frame.
    EXPECT_EQ(0.0f, ps.m_pParmVector[1][1]);
    EXPECT_EQ(0.0f, ps.m_pParmVector[1][2]);
}

TEST_F(Mlpg, LineSpectralPairEdges) {
    for (int T : {30, 31}) {
        PStream ps = make(T, 2, false, nullptr);
        for (int t = 1; t <= T; ++t) {
            // Each frame holds its own number, so a copied frame shows where it came from.
            // check_lsp is called directly on these values, without mlpg.
            ps.m_pParmVector[t][1] = static_cast<float>(t);
            ps.m_pParmVector[t][2] = 1.0f;  // below 2.7
        }
        // Frame 10 and frame T - 10 are the only ones with a last value above the limit, which
        // makes them the sources for the two ends.
        ps.m_pParmVector[10][2] = 3.0f;
        ps.m_pParmVector[T - 10][2] = 3.0f;
        check_lsp(&ps);
        // With 30 frames nothing changes despite the same marks; 31 is the first length tested
        // that is altered.
        if (T == 30) {
            for (int t = 1; t <= T; ++t) EXPECT_EQ(static_cast<float>(t), ps.m_pParmVector[t][1]) << t;
            continue;
        }
        for (int t = 1; t <= 9; ++t) EXPECT_EQ(10.0f, ps.m_pParmVector[t][1]) << t;  // overwritten by frame 10
        for (int t = 10; t <= 15; ++t) EXPECT_EQ(static_cast<float>(t), ps.m_pParmVector[t][1]) << t;
        for (int t = T - 15; t <= T - 10; ++t) EXPECT_EQ(static_cast<float>(t), ps.m_pParmVector[t][1]) << t;
        // For T = 31 the source is frame 21, so frames 22 to 31 all become 21.
        for (int t = T - 9; t <= T; ++t) EXPECT_EQ(static_cast<float>(T - 10), ps.m_pParmVector[t][1]) << t;
    }
}

TEST_F(Mlpg, WindowsAndAllocation) {
    PStream ps{};
    ps.m_dDW.m_nNumber = 3;
    ASSERT_EQ(0, InitDWin(&ps, stack_));
    // Entry 0 is the reach to the left as a negative offset, entry 1 the reach to the right.
    EXPECT_EQ(-1, ps.m_dDW.m_nMaxWidth[0]);
    EXPECT_EQ(1, ps.m_dDW.m_nMaxWidth[1]);
    EXPECT_EQ(1, ps.m_dDW.m_nMmaxL);
    EXPECT_EQ(0, ps.m_dDW.m_pWidth[0][0]);
    // The coefficient pointers are centred on the current frame, so index -1 is valid and means
    // the frame before.
    EXPECT_EQ(-0.5f, ps.m_dDW.m_pCoef[1][-1]);
    EXPECT_EQ(-2.0f, ps.m_dDW.m_pCoef[2][0]);
    FreeDWin(&ps, stack_);

    float** m = HTS_AllocMatrix_memory_stack(3, 4, stack_);
    ASSERT_NE(nullptr, m);
    // Indices start at 1, so [3][4] is the last element of a 3 by 4 matrix and must lie inside the
    // allocation.
    m[3][4] = 7.0f;
    float** h = HTS_AllocMatrix(3, 4);
    HTS_CopyMatrix(h, m, 3, 4);
    EXPECT_EQ(7.0f, h[3][4]);
    // The untouched element shows that the matrix from the memory stack starts out zeroed.
    EXPECT_EQ(0.0f, h[1][1]);
    HTS_FreeMatrix(h, 3);
    HTS_FreeMatrix_memory_stack(m, stack_);
    int* v = HTS_AllocVector_B_memory_stack(5, stack_);
    v[5] = 1;
    HTS_FreeVector_B_memory_stack(v, stack_);
    EXPECT_EQ(nullptr, HTS_AllocVector_memory_stack(0, stack_));

    testing::internal::CaptureStdout();
    PStream none{};
    none.T = 4;
    none.m_nOrder = 1;
    none.m_nVectorSize = 3;
    // Set by hand, because InitDWin has not run on this stream.
    none.m_dDW.m_nMmaxL = 1;
    EXPECT_EQ(1, InitPStream(&none, &params_, nullptr, STREAM_SPEC));  // no memory stack: no memory
    EXPECT_EQ(1, InitDWin(&none, nullptr));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Error! Malloc failed!"));
}

}  // namespace

#ifdef ZL_HAVE_HTSENGINE
#include "hts_engine_reference.h"

namespace {

// The same state sequence, means and variances through hts_engine and through ours: the
// trajectories agree, without GV and with it.
TEST_F(Mlpg, TrajectoriesAgreeWithHtsEngine) {
    std::mt19937 rng(17);
    const int M = 3, states = 9;
    std::uniform_real_distribution<double> mean(-2.0, 2.0), vari(0.2, 2.0);
    std::uniform_int_distribution<int> dur(1, 6);
    std::vector<size_t> duration(states);
    // The copy only gives varis the same shape; the loop below replaces its values.
    std::vector<std::vector<double>> means(states, std::vector<double>(3 * M)), varis = means;
    size_t T = 0;
    for (int s = 0; s < states; ++s) {
        // Durations are at least 1, which the frame loop below relies on.
        duration[s] = static_cast<size_t>(dur(rng));
        T += duration[s];
        for (int k = 0; k < 3 * M; ++k) {
            means[s][k] = k >= M ? 0.2 * mean(rng) : mean(rng);
            varis[s][k] = vari(rng);
        }
    }
    std::vector<double> gvMean(M);
    // Targets of 0.3, 0.5 and 0.7, different so that mixed-up dimensions would show.
    for (int m = 0; m < M; ++m) gvMean[m] = 0.3 + 0.2 * m;  // target variances
    for (bool gv : {false, true}) {
        SCOPED_TRACE(gv ? "with GV" : "without GV");
        const std::vector<std::vector<double>> ref =
            hts_engine_reference::trajectories(duration, means, varis, M, gv ? &gvMean : nullptr);
        ASSERT_EQ(T, ref.size());
        // Ours, the same frames: a delta window that would reach past either end is not used.
        PStream ps = make(static_cast<int>(T), M, gv, nullptr);
        // Spreads the states over frames: with durations 2 and 3, frames 0 and 1 use state 0 and
        // frames 2 to 4 use state 1. A duration of 0 would make the unsigned counter wrap round.
        for (size_t t = 0, s = 0, left_in_state = duration[0]; t < T; ++t, --left_in_state) {
            if (left_in_state == 0) left_in_state = duration[++s];
            for (int k = 0; k < 3 * M; ++k) {
                const bool edge = k >= M && (t == 0 || t + 1 == T);
                ps.m_pMatix.m_pMseq[t + 1][k + 1] = static_cast<float>(means[s][k]);
                // A precision of 0 takes the row out of the equations. direct_solve differs here:
                // it keeps the shortened row at full weight.
                ps.m_pMatix.m_pIvseq[t + 1][k + 1] = edge ? 0.0f : static_cast<float>(1.0 / varis[s][k]);
            }
            if (gv) ps.gv_switch[t + 1] = 1;
        }
        if (gv) {
            for (int m = 0; m < M; ++m) ps.gv_mean[m + 1] = static_cast<float>(gvMean[m]);
            ps.gv_length = static_cast<int>(T);
            ps.gv_weight = 1.0f;
        }
        mlpg(&ps);
        for (int m = 0; m < M; ++m) {
            double lo = 1e9, hi = -1e9;
            for (size_t t = 0; t < T; ++t) {
                lo = std::min(lo, ref[t][m]);
                hi = std::max(hi, ref[t][m]);
            }
            if (!gv) {
                for (size_t t = 0; t < T; ++t)
                    EXPECT_NEAR(ref[t][m], ps.m_pParmVector[t + 1][m + 1], 1e-5 * std::max(hi - lo, 1.0)) << m << " " << t;
                continue;
            }
            // hts_engine follows its variance scaling with gradient steps; ours is the one
            // scaling: both trajectories keep the mean and reach the target variance.
            double refMean = 0, ourMean = 0;
            for (size_t t = 0; t < T; ++t) {
                refMean += ref[t][m];
                ourMean += ps.m_pParmVector[t + 1][m + 1];
            }
            refMean /= static_cast<double>(T);
            ourMean /= static_cast<double>(T);
            double refVar = 0, ourVar = 0;
            for (size_t t = 0; t < T; ++t) {
                refVar += (ref[t][m] - refMean) * (ref[t][m] - refMean);
                ourVar += (ps.m_pParmVector[t + 1][m + 1] - ourMean) * (ps.m_pParmVector[t + 1][m + 1] - ourMean);
            }
            refVar /= static_cast<double>(T);
            ourVar /= static_cast<double>(T);
            // The means may differ by a hundredth of the reference track's spread, since the two
            // methods change the track in different ways.
            EXPECT_NEAR(refMean, ourMean, 1e-2 * (hi - lo)) << m;
            EXPECT_NEAR(gvMean[m], ourVar, 1e-4 * gvMean[m]) << m;
            // The reference gets a wider margin, as its gradient steps also weigh the means: for a
            // target of 0.3 it may be off by 0.03, ours by 0.00003.
            EXPECT_NEAR(gvMean[m], refVar, 0.1 * gvMean[m]) << m;
        }
        FreePStream(&ps, &params_, stack_);
        FreeDWin(&ps, stack_);
    }
}

}  // namespace
#endif
