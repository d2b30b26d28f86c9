// Sentences per second through both polyphone passes (rule table, hand rules, tone sandhi,
// erhua) with a writer-made table of the compiler's largest size: 256 polyphones of 8 rules
// each, and 20 hand-rule blocks. No Debian library corrects readings by rules, so it runs
// without a peer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dyz_engine.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "mem_stack.h"
#include "polyphone_writer.h"
#include "ta_bench_support.h"

namespace {

// The i-th GBK character of the first level-one row onwards.
std::string character(int i) {
    // There are 94 characters to a row: i = 95 gives row 0xB0 + 1 and column 0xA1 + 1, the bytes
    // B1 A2.
    return std::string(1, static_cast<char>(0xB0 + i / 94)) + static_cast<char>(0xA1 + i % 94);
}

std::string build_table() {
    const uint16_t templates[] = {0x0080, 0x0020, 0x0200, 0x0030, 0x0300, 0x00C0, 0x2200, 0x0028};
    std::vector<tatool::PolyphoneChar> t;
    for (int c = 0; c < 256; ++c) {
        tatool::PolyphoneChar pc{character(c), {}};
        // Each of the 8 rules uses a different template and a different context character,
        // starting with the polyphone itself. Readings repeat after five: rule 5 has "zhong0"
        // again, like rule 0.
        for (int r = 0; r < 8; ++r) pc.rules.push_back({templates[r], character(c + r) + " ", "zhong" + std::to_string(r % 5)});
        t.push_back(pc);
    }
    return tatool::build_dyz_mix(t);
}

std::string build_rules() {
    std::string m;
    for (int b = 0; b < 20; ++b) {
        // A block is a line with its character, two rule lines and an empty line that ends it.
        // Taking every third character spreads the 20 blocks over indices 0 to 57, all within the
        // polyphone table.
        m += character(3 * b) + "\n";
        m += "2|2|zhang3|-1|-1|-1|-1|-1|-1|" + character(b) + " " + character(b + 1) + "\n";
        m += "-1|-1|chang2|" + character(b + 2) + "|-1|-1|-1|-1|-1|-1\n\n";
    }
    return m;
}

void BM_PolyphoneSentence(benchmark::State& state) {
    ta_bench::ArchiveInMemory archive({{"dyz_mix", build_table(), false}, {"arti_rule", build_rules(), false}});
    etts::DYZEngine dyz;
    if (!dyz.Initial("null")) {
        state.SkipWithError("tables not loaded");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(3);
    // Syllables sit at 1 to n; slot 0 stays zeroed, hence the extra entry.
    std::vector<etts::Utterance_syllable> sentence(static_cast<size_t>(n) + 1);
    memset(static_cast<void*>(sentence.data()), 0, sizeof(etts::Utterance_syllable) * sentence.size());
    for (int i = 1; i <= n; ++i) {
        etts::Utterance_syllable& r = sentence[static_cast<size_t>(i)];
        // Copies the two bytes without a terminator, relying on the zeros written by memset.
        // Indices run to 299 but the table ends at 255, so about 44 characters in 300 are no
        // polyphones.
        memcpy(r.syllable, character(static_cast<int>(rng() % 300)).data(), 2);
        snprintf(r.zhuyin, sizeof r.zhuyin, "%s", rng() % 2 ? "hao3" : "yi1");
        snprintf(r.tagStr, sizeof r.tagStr, "n");
        r.zyType = etts::ZY_TA_DICT_SYLL;
        // A coin toss decides whether a word ends here; the last syllable is forced to end one so
        // that no word is left open.
        const bool end = rng() % 2 == 0 || i == n;
        r.syntaxType = end ? etts::SYNTAX_BASIC_WORD : etts::SYNTAX_SYLLABLE;
        // Only a word end can carry the longer pause: syllable 16 gets PAUSE_PHRASE if it ends a
        // word and PAUSE_SYLLABLE if not.
        r.pauseType = end ? (i % 8 == 0 ? etts::PAUSE_PHRASE : etts::PAUSE_WORD) : etts::PAUSE_SYLLABLE;
    }
    std::vector<etts::Utterance_syllable> work(sentence.size());
    for (auto _ : state) {
        // The passes work on a writable array, so each iteration starts from the untouched
        // sentence. The sizes are equal, so the copy allocates no new array, but it is part of the
        // measured time.
        work = sentence;
        // The count includes the zeroed slot 0.
        int count = n + 1;
        benchmark::DoNotOptimize(dyz.ProcessUtt(work.data(), count, 0, 0));
        mem_stack_release_mem_pool(MEM_COMMON, archive.stack());
    }
    // An item is a sentence whatever its length, so the rates for 20 and 80 syllables are not per
    // syllable.
    state.SetItemsProcessed(state.iterations());
    dyz.Free();
}

}  // namespace

BENCHMARK(BM_PolyphoneSentence)->Arg(20)->Arg(80);
