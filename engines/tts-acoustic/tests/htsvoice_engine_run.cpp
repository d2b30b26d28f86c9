/*
 * Runs hts_engine once over a voice and a list of labels and copies its intermediate results into
 * a VoiceRun, so that they can be compared after the engine is gone. The steps depend on each
 * other: load, state sequence, parameter streams, then the waveform if asked for. Leaves and state
 * values are read after the first synthesis step, frames after the second and samples after the
 * third. Each way out refreshes and clears the engine, and a failure returns early with error set
 * and whatever was gathered so far.
 */
#include "htsvoice_engine_run.h"

#include <HTS_engine.h>

#include <chrono>
#include <cmath>

// Lookups and generated values the public header leaves out.
extern "C" {
// C linkage checks no parameter types at link time, so these declarations have to match the
// library's definitions exactly.
void HTS_ModelSet_get_duration_index(HTS_ModelSet* ms, size_t voice_index, const char* string, size_t* tree_index,
                                     size_t* pdf_index);
void HTS_ModelSet_get_parameter_index(HTS_ModelSet* ms, size_t voice_index, size_t stream_index, size_t state_index,
                                      const char* string, size_t* tree_index, size_t* pdf_index);
HTS_Boolean HTS_PStreamSet_get_msd_flag(HTS_PStreamSet* pss, size_t stream_index, size_t frame_index);
double HTS_PStreamSet_get_parameter(HTS_PStreamSet* pss, size_t stream_index, size_t frame_index, size_t vector_index);
size_t HTS_PStreamSet_get_total_frame(HTS_PStreamSet* pss);
size_t HTS_PStreamSet_get_vector_length(HTS_PStreamSet* pss, size_t stream_index);
}

namespace hts_engine_reference {

VoiceRun run_voice(const std::string& voice_path, const std::vector<std::string>& labels, bool gv, bool speech) {
    VoiceRun r;
    HTS_Engine e;
    HTS_Engine_initialize(&e);
    // The library takes char pointers without const, hence the casts here and for the labels.
    char* path = const_cast<char*>(voice_path.c_str());
    if (!HTS_Engine_load(&e, &path, 1)) {
        r.error = "hts_engine cannot load " + voice_path;
        HTS_Engine_refresh(&e);
        HTS_Engine_clear(&e);
        return r;
    }
    r.rate = static_cast<int>(HTS_Engine_get_sampling_frequency(&e));
    // Only the three synthesis steps are timed (not the leaf lookups of the comparison).
    auto timed = [&r](auto step) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = step();
        // Adds to the total, so seconds is the sum over the steps that ran, including one that
        // failed.
        r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ok;
    };
    std::vector<char*> lines;
    // The pointers refer to the caller's strings, which must stay unchanged while lines is in use.
    for (const std::string& l : labels) lines.push_back(const_cast<char*>(l.c_str()));
    if (!timed([&] { return HTS_Engine_generate_state_sequence_from_strings(&e, lines.data(), lines.size()) != 0; })) {
        r.error = "hts_engine refuses the labels";
        HTS_Engine_refresh(&e);
        HTS_Engine_clear(&e);
        return r;
    }
    const size_t nstate = HTS_Engine_get_nstate(&e);
    for (const std::string& l : labels) {
        size_t tree = 0, pdf = 0;
        HTS_ModelSet_get_duration_index(&e.ms, 0, l.c_str(), &tree, &pdf);
        r.dur_leaf.push_back(static_cast<int>(pdf));
        for (size_t s = 0; s < nstate; ++s) {
            // Tree lookups number the states from 2, so with 5 states s + 2 runs from 2 to 6.
            // Stream 1 is log-F0 and stream 0 the spectrum.
            HTS_ModelSet_get_parameter_index(&e.ms, 0, 1, s + 2, l.c_str(), &tree, &pdf);
            r.lf0_leaf.push_back(static_cast<int>(pdf));
            HTS_ModelSet_get_parameter_index(&e.ms, 0, 0, s + 2, l.c_str(), &tree, &pdf);
            r.mcp_leaf.push_back(static_cast<int>(pdf));
        }
    }
    const size_t total = HTS_Engine_get_total_state(&e);
    for (size_t i = 0; i < total; ++i) {
        const HTS_SStream& m = e.sss.sstream[0];
        const HTS_SStream& f = e.sss.sstream[1];
        // Each state's row holds the static values followed by those of the other windows: for
        // log-F0 with one value and three windows, 1 * 3 = 3 numbers.
        const size_t nm = m.vector_length * m.win_size, nf = f.vector_length * f.win_size;
        r.mcp_mean.emplace_back(m.mean[i], m.mean[i] + nm);
        r.mcp_vari.emplace_back(m.vari[i], m.vari[i] + nm);
        r.lf0_mean.emplace_back(f.mean[i], f.mean[i] + nf);
        r.lf0_vari.emplace_back(f.vari[i], f.vari[i] + nf);
        r.msd.push_back(f.msd[i]);
    }
    for (size_t i = 0; i < total; ++i) r.durations.push_back(HTS_Engine_get_state_duration(&e, i));
    // GV off: the state streams carry no GV targets (a weight of 0 is not the same in its
    // generation); the targets are put back for the release.
    std::vector<double*> gv_means;
    for (size_t i = 0; i < e.sss.nstream; ++i) {
        gv_means.push_back(e.sss.sstream[i].gv_mean);
        if (!gv) e.sss.sstream[i].gv_mean = nullptr;
    }
    const bool generated = timed([&] { return HTS_Engine_generate_parameter_sequence(&e) != 0; });
    // Put back before the result is checked, so that the failure path also releases the streams
    // with their own pointers.
    for (size_t i = 0; i < e.sss.nstream; ++i) e.sss.sstream[i].gv_mean = gv_means[i];
    if (!generated) {
        r.error = "hts_engine generates no parameters";
        HTS_Engine_refresh(&e);
        HTS_Engine_clear(&e);
        return r;
    }
    const size_t frames = HTS_PStreamSet_get_total_frame(&e.pss);
    const size_t order = HTS_PStreamSet_get_vector_length(&e.pss, 0);
    // The log-F0 stream stores voiced frames only, so v counts those and not t. For voicing 1, 0,
    // 1 the frames get value 0, then 0.0, then value 1.
    size_t v = 0;
    for (size_t t = 0; t < frames; ++t) {
        r.mcp.emplace_back(order);
        for (size_t k = 0; k < order; ++k) r.mcp.back()[k] = e.pss.pstream[0].par[t][k];
        const bool voiced = HTS_PStreamSet_get_msd_flag(&e.pss, 1, t);
        r.voiced.push_back(voiced);
        r.lf0.push_back(voiced ? HTS_PStreamSet_get_parameter(&e.pss, 1, v++, 0) : 0.0);
    }
    if (speech && timed([&] { return HTS_Engine_generate_sample_sequence(&e) != 0; })) {
        const size_t n = HTS_Engine_get_nsamples(&e);
        for (size_t i = 0; i < n; ++i) {
            const double x = HTS_Engine_get_generated_speech(&e, i);
            // Limits before converting, because a double outside the range of short has no defined
            // conversion: 40000 becomes 32767. The fraction is dropped, so -1.7 becomes -1.
            r.pcm.push_back(static_cast<short>(x > 32767 ? 32767 : x < -32768 ? -32768 : x));
        }
    }
    HTS_Engine_refresh(&e);
    HTS_Engine_clear(&e);
    return r;
}

}  // namespace hts_engine_reference
