// Normalisation throughput of the rule engine (characters per second) on a mixed text of
// numbers, dates and units, beside PCRE2's JIT finding every match of the same patterns.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front_end_tools.h"
#include "function.h"
#include "map_data.h"
#include "mem_pool_tts.h"
#include "mem_stack.h"
#include "regex_tn.h"
#include "tn_data_writer.h"

#ifdef ZL_PCRE2_PEER
// PCRE2 needs this before its header: with 8, names such as pcre2_compile resolve to the library
// for byte strings, which is what GBK text in a std::string is.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

namespace {

// Both the engine and the PCRE2 peer take their patterns from here, so a rule added here changes
// both sides of the comparison.
std::vector<tntool::TnRule> rules() {
    auto r = tntool::sample_rules();
    r.push_back({"(\\d+)(kg|km)", "&Func_arabic2Integer($1)&\xC7\xA7\xBF\xCB", 6});  // 千克
    r.push_back({"(\\d{1,2}/\\d{1,2})", "&Func_MonthDay($1)&", 3});
    r.push_back({"(\\d+)-(\\d+)", "&Func_arabic2Integer($1)&-&Func_arabic2Integer($2)&", 10});
    return r;
}

// GBK text: dates, times, decimals, amounts with units, phone numbers and ranges among words.
std::string mixed_text() {
    // One piece is 89 bytes and 75 characters, 14 of them two-byte. The literal is split before
    // "25kg" because a hex escape takes every hex digit that follows, so \xAC25 would be read as
    // one oversized escape.
    std::string piece =
        "\xBD\xF1\xCC\xEC 2001\xC4\xEA 12-25\xBA\xC5 8:05 \xD3\xD0 3.14 \xB9\xAB\xC0\xEF\xA3\xAC"  // 今天 年 号 有 公里，
        "25kg \xBA\xCD 13912345678 \xBB\xF2 3-5 \xCC\xEC\xA3\xAC 12/25 \xB5\xC4 1234567\xA1\xA3";     // 和 或 天， 的 。
    std::string text;
    for (int i = 0; i < 8; ++i) text += piece;
    return text;
}

// A byte of 0x80 or more starts a two-byte character, so the eight pieces of mixed_text, 712
// bytes, count as 600. The rate is then per character and not per byte.
int characters(const std::string& gbk) {
    int n = 0;
    for (size_t i = 0; i < gbk.size(); ++n) i += static_cast<unsigned char>(gbk[i]) >= 0x80 ? 2 : 1;
    return n;
}

// Loads the dictionary and the rules once from an archive built in memory. The memory stack stays
// installed as the global one after construction, because later parses run on the same engine.
struct Engine {
    etts::MapData dict;
    etts::Function func;
    etts::RegexTN regex;
    std::string archive;
    bool ok = false;
    // An early return leaves ok false, which normalise turns into a skipped benchmark.
    Engine() {
        auto* stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        if (!stack || mem_stack_init_handle(stack) != 0) return;
        g_mem_stack_handle = stack;
        etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128);
        auto members = tntool::dictionary_members();
        // The member name has to match the one passed to regex.Read below, or the rules are not
        // found in the archive.
        tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(rules()));
        archive = ettstool::build_archive(members);
        // The stream reads straight from archive's buffer, so the string must stay unchanged until
        // fclose.
        FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
        if (!fp) return;
        etts::tts_handle = fp;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(archive.size());
        dict.Initial(0);
        ok = dict.Read("null:") >= 0;
        func.func_initial(&dict, nullptr, nullptr, 0, 0);
        regex.Initial(&func);
        // The && skips reading the rules when the dictionary has already failed.
        ok = ok && regex.Read("null:ruleCHTN.txt");
        // The global is cleared before the stream closes, so that it never points at a closed
        // FILE.
        etts::tts_handle = nullptr;
        fclose(fp);
    }
};

void normalise(benchmark::State& state, bool cache) {
    // Both engine benchmarks share this object. It is built on the first call, ahead of the timed
    // loop, so loading is not measured.
    static Engine engine;
    if (!engine.ok) {
        state.SkipWithError("rules not loaded");
        return;
    }
    // Set on each run because the engine is shared; otherwise a run would inherit the setting of
    // the benchmark before it.
    engine.regex.cache_matches = cache;
    std::string text = mixed_text();
    std::vector<char> out(16384);
    for (auto _ : state) {
        if (engine.regex.parse_txt(nullptr, text.c_str(), out.data(), static_cast<int>(out.size())) != 0) {
            state.SkipWithError("normalisation failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // kIsRate divides by the elapsed time: 600 characters over 1000 iterations in half a second
    // give 1.2 million per second.
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(characters(text)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_RuleEngine(benchmark::State& state) { normalise(state, true); }
BENCHMARK(BM_RuleEngine);

void BM_RuleEngineNoCache(benchmark::State& state) { normalise(state, false); }
BENCHMARK(BM_RuleEngineNoCache);

#ifdef ZL_PCRE2_PEER
// Times the finding of matches alone: nothing is replaced or written, and each pattern scans the
// whole text separately.
void BM_Pcre2JitMatches(benchmark::State& state) {
    std::vector<pcre2_code*> codes;
    for (const auto& r : rules()) {
        int err = 0;
        PCRE2_SIZE off = 0;
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(r.pattern.c_str()), PCRE2_ZERO_TERMINATED, 0, &err,
                                      &off, nullptr);
        // pcre2_jit_match runs JIT code directly, without the interpreter to fall back on, so a
        // pattern that does not JIT-compile ends the run.
        if (!c || pcre2_jit_compile(c, PCRE2_JIT_COMPLETE) != 0) {
            state.SkipWithError("pattern not compiled");
            return;
        }
        codes.push_back(c);
    }
    pcre2_match_data* md = pcre2_match_data_create(30, nullptr);
    std::string text = mixed_text();
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    for (auto _ : state) {
        long found = 0;
        for (pcre2_code* c : codes)
            for (PCRE2_SIZE at = 0; at < text.size();) {
                // A negative result is either no further match or an error; both move on to the
                // next pattern.
                if (pcre2_jit_match(c, subject, text.size(), at, 0, md, nullptr) < 0) break;
                PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
                // Continue after the match, or one byte further when it is empty: a match at 5 to
                // 5 resumes at 6, where resuming at 5 would loop for ever.
                at = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
                ++found;
            }
        benchmark::DoNotOptimize(found);
    }
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(characters(text)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    pcre2_match_data_free(md);
    for (pcre2_code* c : codes) pcre2_code_free(c);
}
BENCHMARK(BM_Pcre2JitMatches);
#endif

}  // namespace
