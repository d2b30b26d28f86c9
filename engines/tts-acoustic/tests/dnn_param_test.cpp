/*
 * Checks the steps that turn network outputs into frame counts and pitch periods, on small
 * hand-computed arrays. Durations are cut out of the output rows and rounded to whole frames;
 * voicing values are smoothed in place, classified, then paired with log F0 rows. The tests share
 * no state, and the rounding remainder travels between calls through r.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dnn_param.h"

namespace {

TEST(LstmDurations, RemainderCarriesAcrossStatesAndPhones) {
    float r = 0.0f;
    int d[3];
    const float three[] = {2.4f, 2.4f, 2.4f};
    EXPECT_EQ(7, dnn_state_frames(three, 3, 1.0f, false, &r, d));
    EXPECT_EQ(2, d[0]);
    EXPECT_EQ(3, d[1]);
    EXPECT_EQ(2, d[2]);
    EXPECT_NEAR(0.2f, r, 1e-5f);

    // A pause halves after the remainder update; neither the halving nor the minimum enters it.
    r = 0.0f;
    const float sil[] = {10.0f, 0.4f};
    EXPECT_EQ(6, dnn_state_frames(sil, 2, 1.0f, true, &r, d));
    EXPECT_EQ(5, d[0]);
    EXPECT_EQ(1, d[1]);
    EXPECT_NEAR(0.4f, r, 1e-6f);

    r = 0.0f;
    const float negative[] = {-3.0f};
    dnn_state_frames(negative, 1, 1.0f, false, &r, d);
    EXPECT_EQ(1, d[0]);

    // Speed ratio 2 with default speed 1: 3.5 rounds away from zero, then 3.
    r = 0.0f;
    const float sevens[] = {7.0f, 7.0f};
    dnn_state_frames(sevens, 2, 0.5f, false, &r, d);
    EXPECT_EQ(4, d[0]);
    EXPECT_EQ(3, d[1]);
}

TEST(LstmDurations, OutputRowsAreCut) {
    std::vector<float> out(2 * 14);
    for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<float>(k);
    float d[14];
    // Mode 2 takes the second seven values of each 14-wide row, so d[7] is element 14 + 7 = 21.
    ASSERT_EQ(0, parse_dur_output(out.data(), 2, 14, d, 2));
    EXPECT_EQ(7.0f, d[0]);
    EXPECT_EQ(21.0f, d[7]);
    ASSERT_EQ(0, parse_dur_output(out.data(), 2, 7, d, 0));
    EXPECT_EQ(7.0f, d[7]);
    EXPECT_EQ(5, parse_dur_output(out.data(), 2, 4, d, 1));
    EXPECT_EQ(5, parse_dur_output(out.data(), 2, 7, d, 3));  // too narrow for the second part
}

TEST(LstmVoicing, SmoothedThenClassified) {
    float uv[] = {0, 0, 1, 1, 1, 0};
    // Averaging works in place, so the left neighbour is already smoothed: index 2 is (0.3333 + 1
    // + 1) / 3 = 0.7778. The last value stays as it was.
    middle_filter(uv, 6, 3);
    const float smoothed[] = {0, 0.333333f, 0.777778f, 0.925926f, 0.641975f, 0};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(smoothed[k], uv[k], 1e-5f) << k;
    classify_uv(uv, nullptr, 6);
    const float decided[] = {0, 0, 1, 1, 1, 0};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(decided[k], uv[k]) << k;

    float pause[] = {0.2f, 0.2f, 0.7f};
    const bool in_pause[] = {true, false, true};
    classify_uv(pause, in_pause, 3);
    EXPECT_EQ(-1.0f, pause[0]);
    EXPECT_EQ(0.0f, pause[1]);
    EXPECT_EQ(1.0f, pause[2]);
}

TEST(LstmVoicing, PitchFromVoicing) {
    const float uv[] = {-1.0f, 0.3f, 0.8f};
    const float lf0[] = {static_cast<float>(std::log(100.0))};
    float pitch[3];
    // Log F0 rows exist for voiced frames alone, so row 0 serves frame 2: 16000 / 100 = 160
    // samples. The result counts the voiced frames.
    EXPECT_EQ(1, uv_to_pitch(uv, 3, lf0, 1, 16000, 1.0f, 0.0f, pitch));
    EXPECT_EQ(-1.0f, pitch[0]);
    EXPECT_EQ(0.0f, pitch[1]);
    EXPECT_NEAR(160.0f, pitch[2], 1e-3f);
    // Pitch ratio 1.5 at 120 Hz, and 600 Hz unclamped.
    const float hi[] = {static_cast<float>(std::log(120.0)), static_cast<float>(std::log(600.0))};
    const float two[] = {1.0f, 1.0f};
    EXPECT_EQ(2, uv_to_pitch(two, 2, hi, 2, 16000, 1.5f, 0.0f, pitch));
    EXPECT_NEAR(88.89f, pitch[0], 0.01f);
    EXPECT_NEAR(17.78f, pitch[1], 0.01f);
    // More voiced frames than rows read nothing past the rows.
    EXPECT_EQ(2, uv_to_pitch(two, 2, hi, 1, 16000, 1.0f, 0.0f, pitch));
    EXPECT_EQ(0.0f, pitch[1]);
}

TEST(LstmVoicing, FourValueLogF0) {
    const float e[] = {2.7182818f, 2.7182818f, 2.7182818f, 2.7182818f};
    EXPECT_NEAR(29.396509f, lf0_from_four(e), 1e-4f);
}

}  // namespace
