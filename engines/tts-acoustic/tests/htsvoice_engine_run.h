#pragma once
// hts_engine over an htsvoice file and full-context labels in its own layout: the leaves it picks,
// its state durations, and the parameter streams it generates (kept apart: its header's names
// clash with the engine's own).
#include <cstddef>
#include <string>
#include <vector>

namespace hts_engine_reference {

struct VoiceRun {
    std::string error;                     // empty when the run worked
    std::vector<int> dur_leaf;             // per phone: duration PDF (1-based)
    std::vector<int> lf0_leaf, mcp_leaf;   // per state: log-F0 and spectrum PDF (1-based)
    std::vector<size_t> durations;         // per state, hts_engine's own
    std::vector<double> lf0;               // per frame; 0 for an unvoiced frame
    std::vector<bool> voiced;              // per frame
    std::vector<std::vector<double>> mcp;  // per frame: the static mel-cepstrum
    std::vector<short> pcm;                // with speech: the waveform at the voice's rate
    int rate = 0;                          // the voice's sample rate
    double seconds = 0;                    // from the labels to the last sample (for benchmarks)
    // Per state, as hts_engine holds them: log-F0 means and variances (three windows), the
    // voicing weight, spectrum means and variances (all windows).
    std::vector<std::vector<double>> lf0_mean, lf0_vari, mcp_mean, mcp_vari;
    std::vector<double> msd;
};

// One run over the labels; GV off when gv is false; speech only when asked for.
VoiceRun run_voice(const std::string& voice_path, const std::vector<std::string>& labels, bool gv, bool speech);

}  // namespace hts_engine_reference
