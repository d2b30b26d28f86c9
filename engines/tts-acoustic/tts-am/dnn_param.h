#pragma once
// The numeric steps of the LSTM path that do not depend on the utterance tree: duration
// rounding with a running remainder, voicing smoothing and classification, the log-F0 formula
// of the four-value output layout and the voicing-to-pitch conversion.

// Cuts the per-phone 7 state durations out of rows × output_dim network values into
// durations (rows × 7). 0, or 5 for output type 1 (no durations) or a width too small.
int parse_dur_output(const float* output, int rows, int output_dim, float* durations, int output_type);

// Frames of the n states of one phone from their predicted values: x = value × rho, the frame
// count is x + remainder rounded half away from zero, the remainder keeps x minus it; a "sil"
// phone then halves each count, and a count of 0 or less becomes 1. Returns the phone's total.
int dnn_state_frames(const float* predicted, int n, float rho, bool sil, float* remainder, int* frames);

// In-place running average over width w (the first and last w/2 values stay).
void middle_filter(float* values, int n, int w);

// Voicing decision per frame: 1 at 0.5 or above, else -1 in a pause phone and 0 elsewhere.
void classify_uv(float* uv, const bool* in_pause, int n);

// Log F0 of output layout 10 from its four values.
float lf0_from_four(const float* x);

// Pitch periods per frame: voiced (uv >= 0.5) rate / (f0_std × exp(log F0) + f0_mean) from the
// next voiced row, unvoiced 0, pause (uv < 0) -1. voiced_lf0 holds voiced_rows first-column
// values; a voiced frame past them gets 0. Returns the number of voiced frames seen.
int uv_to_pitch(const float* uv, int frames, const float* voiced_lf0, int voiced_rows, int rate, float f0_std,
                float f0_mean, float* pitch);
