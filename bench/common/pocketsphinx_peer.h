#pragma once
// Debian's pocketsphinx spotting one key phrase with its English model: the peer of the
// recognition benchmarks. Only built when ZL_BENCH_POCKETSPHINX is defined
// (pocketsphinx_peer.cmake).
#if defined(ZL_BENCH_POCKETSPHINX)
#include <pocketsphinx.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zlbench {

class PocketsphinxKws {
public:
    explicit PocketsphinxKws(const char* phrase = "hey computer") {
        const std::string dir = ZL_POCKETSPHINX_MODEL;
        config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (dir + "/en-us").c_str(), "-dict",
                              (dir + "/cmudict-en-us.dict").c_str(), "-keyphrase", phrase, "-kws_threshold", "1e-20",
                              "-logfn", "/dev/null", nullptr);
        ps_ = config_ != nullptr ? ps_init(config_) : nullptr;
    }
    ~PocketsphinxKws() {
        if (ps_ != nullptr) ps_free(ps_);
        if (config_ != nullptr) cmd_ln_free_r(config_);
    }
    PocketsphinxKws(const PocketsphinxKws&) = delete;
    PocketsphinxKws& operator=(const PocketsphinxKws&) = delete;

    bool ok() const { return ps_ != nullptr; }

    // One utterance over the whole audio in calls of `block` samples.
    void run(const std::vector<short>& pcm, size_t block) {
        ps_start_utt(ps_);
        for (size_t at = 0; at < pcm.size(); at += block) {
            const size_t n = pcm.size() - at < block ? pcm.size() - at : block;
            ps_process_raw(ps_, pcm.data() + at, n, FALSE, FALSE);
        }
        ps_end_utt(ps_);
        benchmark::DoNotOptimize(ps_get_hyp(ps_, nullptr));
    }

private:
    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* ps_ = nullptr;
};

}  // namespace zlbench
#endif
