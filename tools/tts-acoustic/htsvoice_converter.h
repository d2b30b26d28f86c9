#pragma once
// Converts a decision-tree voice in the public htsvoice 1.0 format (mel-cepstrum and log-F0
// streams, HTS English full-context labels) into the engine's sectioned voice section. Every
// difference the engine cannot hold is either transformed or refused with a message naming it:
//   - variances become the precisions the engine reads;
//   - the log-F0 record (three window means, three variances, one voicing weight) becomes three
//     streams of (mean, precision, weight), the weight repeated;
//   - questions move to the engine's label delimiters, "?" wildcards are expanded, and a question
//     whose delimiters name two fields of the label becomes one question per field, the tree
//     node an OR chain of two nodes;
//   - the mel-cepstra are re-warped to the output rate and warping factor (a least-squares fit of
//     the log spectrum below the new Nyquist frequency, the same linear map for statics, deltas
//     and accelerations, variances and GV targets mapped through its squares).
#include <string>
#include <vector>

namespace htstool {

struct HtsVoiceConvertOptions {
    int sample_rate = 16000;  // output rate; the frame shift is scaled to keep the frame period
    float alpha = 0.42f;      // warping factor of the output mel-cepstra
    int order = -1;           // output mel-cepstral order; -1 keeps the input's
    std::string description;  // voice description (20 bytes at most); empty: taken from the file
};

struct HtsVoiceConvertReport {
    int states = 0, questions = 0, engine_questions = 0, or_chains = 0, expanded_wildcards = 0;
    int never_matching = 0;  // patterns of values no engine label holds ("h#", "L-L%"), kept as they are
    // Patterns rewritten to the labels the engine's front end writes, which the converted voice
    // then expects: "x" as "X" (a field that is undefined), "pau" as "sil" and "sp" (pauses).
    int undefined_values = 0, pause_values = 0;
    int in_rate = 0, in_shift = 0, in_order = 0, out_rate = 0, out_shift = 0, out_order = 0;
    float in_alpha = 0, out_alpha = 0;
    bool gv = false;
    // RMS log-spectral difference (dB) between the input and the re-warped state means over the
    // output band, mean and largest over the static spectrum means.
    double fit_db_mean = 0, fit_db_max = 0;
};

// The engine's voice section from the bytes of an htsvoice file; false with *error set when the
// voice holds something the engine cannot express.
bool convert_htsvoice(const std::string& htsvoice, const HtsVoiceConvertOptions& options, std::string* section,
                      std::string* error, HtsVoiceConvertReport* report = nullptr);

// The same voice as an htsvoice file again, at the output rate with the re-warped mel-cepstra
// (what the engine's voice holds, for hts_engine to be run on); false with *error as above.
bool rewarp_htsvoice(const std::string& htsvoice, const HtsVoiceConvertOptions& options, std::string* out,
                     std::string* error);

// The linear map (rows: output coefficients 0..out_order, columns: input 0..in_order) from a
// mel-cepstrum of in_alpha at in_rate to one of out_alpha at out_rate (out_rate <= in_rate).
std::vector<std::vector<double>> mcep_warp_matrix(int in_order, double in_alpha, int in_rate, int out_order,
                                                  double out_alpha, int out_rate);

// The log magnitude (natural log) of a mel-cepstrum at normalised frequency w (0..pi).
double mcep_log_magnitude(const std::vector<double>& c, double alpha, double w);

// An engine English full-context label in the HTS English layout the public voices ask about:
// "@" before p6 and "=" inside /I:, "x" for an undefined value, "pau" for both pause phones.
std::string engine_label_to_hts(const std::string& label);

}  // namespace htstool
