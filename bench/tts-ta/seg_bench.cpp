// Segmentation and tagging of a long Chinese text (about 20000 characters) over a writer-made
// dictionary of 20000 words: greedy longest match and lattice search, each followed by the
// Viterbi tagger. Beside them, python3-jieba (its own dictionary, its own algorithm) cuts and
// tags the same text in a separate process; all report characters per second.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "mem_stack.h"
#include "seg_dict_writer.h"
#include "wd_seg.h"
#include "wd_tag.h"

namespace {

const char* const kTags[] = {"a", "ad", "Ag", "an", "b", "Bg", "c", "d", "Dg", "e", "f", "g", "h", "i",
                             "j", "k", "l", "Mg", "n", "m", "x", "nr", "Ng", "ns", "nt", "nx", "nz", "o",
                             "p", "q", "r", "Rg", "s", "t", "u", "v", "w", "vn", "y", "z"};
// Must equal the length of kTags, because the list of names is copied from that many pointers and
// the tables are sized by it.
const int kTagCount = 40;
// The tags given to dictionary words. All twelve also occur in kTags, and the range 0 to 11 used
// to draw them must follow the length of this list.
const char* const kWordTags[] = {"n", "v", "a", "d", "ns", "nr", "m", "q", "r", "p", "c", "u"};

// A GB2312 character of the first level (rows 0xB0 to 0xD7).
std::string hanzi(std::mt19937& rng) {
    std::uniform_int_distribution<int> row(0xB0, 0xD7), col(0xA1, 0xFE);
    // Braces fix the order of evaluation from left to right, so the row is drawn before the column
    // and a seed gives the same text with any compiler.
    return std::string{static_cast<char>(row(rng)), static_cast<char>(col(rng))};
}

struct Corpus {
    std::vector<std::string> sentences;  // GBK, each below 1024 bytes
    // Counts characters, not bytes, including the closing comma of each sentence; the rates of all
    // benchmarks here rest on it.
    size_t chars = 0;
    std::string dict_member, tag_member;
};

const Corpus& corpus() {
    // Built on first use and then shared, so both segmenters and the Python peer work on the same
    // text. The fixed seed makes it the same in every run.
    static Corpus c = [] {
        Corpus out;
        std::mt19937 rng(7);
        std::vector<std::string> chars;
        for (int i = 0; i < 1500; ++i) chars.push_back(hanzi(rng));
        std::set<std::string> words;
        std::uniform_int_distribution<int> len(1, 4), pick(0, 1499), weight(0, 1023), tag(0, 11), count(1, 500);
        // The set drops duplicates, so drawing goes on until there are 20000 different words. It
        // also hands them over sorted by their bytes.
        while (words.size() < 20000) {
            std::string w;
            int n = len(rng);
            for (int k = 0; k < n; ++k) w += chars[pick(rng)];
            words.insert(w);
        }
        std::vector<std::string> lines;
        std::vector<std::string> list(words.begin(), words.end());
        for (const std::string& w : list) {
            std::string py;
            // One syllable for each two-byte character; all words have the same reading, as only
            // segmentation and tags are measured.
            for (size_t k = 0; k < w.size(); k += 2) py += "ma1";
            const char* t1 = kWordTags[tag(rng)];
            const char* t2 = kWordTags[tag(rng)];
            // A two-character word with weight 512 and the tags n and v becomes the word, a tab,
            // 512, a tab and "ma1ma1+n|n30v7", where 30 and 7 are the drawn counts. If both draws
            // give the same tag, it is written once.
            lines.push_back(w + "\t" + std::to_string(weight(rng)) + "\t" + py + "+" + t1 + "|" + t1 +
                            std::to_string(count(rng)) + (strcmp(t1, t2) ? std::string(t2) + std::to_string(count(rng)) : ""));
        }
        if (!tatool::build_seg_dict(lines, out.dict_member)) abort();
        std::vector<std::string> names(kTags, kTags + kTagCount);
        std::uniform_real_distribution<double> lp(-9.0, -1.0);
        std::vector<double> p(kTagCount);
        // The tagger's table has a value for each ordered pair of tags, 40 * 40, beside one value
        // per tag in p.
        std::vector<std::vector<double>> t(kTagCount, std::vector<double>(kTagCount));
        for (double& v : p) v = lp(rng);
        for (auto& row : t)
            for (double& v : row) v = lp(rng);
        out.tag_member = tatool::build_tag_freq(names, p, t);
        // Sentences of dictionary words with an unknown character now and then, closed by "，".
        std::uniform_int_distribution<size_t> word(0, list.size() - 1);
        std::uniform_int_distribution<int> unknown(0, 9);
        while (out.chars < 20000) {
            std::string s;
            size_t n = 0;
            // Words have at most 8 bytes, so the loop ends at 206 bytes or less. With the comma a
            // sentence is at most 208, far below the 1024 limit.
            while (s.size() < 200) {
                // About one time in ten a random character is used instead of a dictionary word.
                std::string w = unknown(rng) == 0 ? hanzi(rng) : list[word(rng)];
                s += w;
                n += w.size() / 2;
            }
            s += "\xA3\xAC";
            // The comma counts as one more character.
            out.chars += n + 1;
            out.sentences.push_back(s);
        }
        return out;
    }();
    return c;
}

// The engine's memory and the loaded dictionary, tagger and archive for one benchmark.
struct Engine {
    // Memory comes first, then the archive is opened, then segmenter and tagger load from it. Any
    // failure that is checked aborts, since a half-loaded engine would give meaningless times.
    Engine() {
        stack = static_cast<tag_mem_stack_array*>(calloc(1, sizeof(tag_mem_stack_array)));
        if (!stack || mem_stack_init_handle(stack) != 0) abort();
        g_mem_stack_handle = stack;
        etts::mem_tts.AddMemChuckType(etts::NODE_MEM, 128);
        archive = ettstool::build_archive({{"seg.gbk.dict", corpus().dict_member, false},
                                           {"trans_tag_freq", corpus().tag_member, false}});
        fp = fmemopen(&archive[0], archive.size(), "rb");
        // The loaders find the archive through these globals: the stream, where the archive starts
        // in it and how long it is. The stream is cleared again after loading, before it is
        // closed.
        etts::tts_handle = fp;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(archive.size());
        seg.reset(new etts::WdSeg());
        tag.reset(new etts::WdTag());
        seg->strategySwitch = 21;
        seg->read_dict("null:seg.gbk.dict", "null:name.gbk.dict", 0);
        // The tagger is given the segmenter's dictionary, so read_dict has to run before this.
        if (!tag->read_tag_dict("null:trans_tag_freq", seg->ta_get_dict())) abort();
        etts::tts_handle = nullptr;
        fclose(fp);
        // Enough for any sentence of the corpus: each has at most 208 bytes, and so fewer terms
        // than that.
        tokens.resize(1024);
    }
    ~Engine() {
        // The segmenter gives up its memory while the pools and the stack still exist. The two
        // objects themselves are destroyed after this body, with the other members.
        seg->ta_wdseg_free();
        etts::mem_tts.Free();
        mem_stack_uninit_handle(stack);
        free(stack);
        g_mem_stack_handle = nullptr;
    }
    // Turns a segmentation into the tagger's tokens, tags them and returns the number of terms; a
    // null segmentation counts as none. The tokens are reused between sentences, so each field
    // used is set again.
    int tag_result(const etts::SegInfo* s) {
        if (!s) return 0;
        for (int j = 0; j < s->nTerm; ++j) {
            pos_token_t& t = tokens[j];
            // Terms are given as word indices and words as byte offsets, and a term ends where the
            // next begins. With term starts {0, 2, 3} and word offsets {0, 2, 4, 6}, term 0 covers
            // bytes 0 to 4 and term 1 covers 4 to 6. Both arrays thus need an entry past the last
            // term.
            int st = s->inputWdOffset[s->termStWdIdx[j]], ed = s->inputWdOffset[s->termStWdIdx[j + 1]];
            memcpy(t.buffer, s->inputStr + st, static_cast<size_t>(ed - st));
            t.buffer[ed - st] = 0;
            t.length = static_cast<uint32_t>(ed - st);
            t.offset = static_cast<uint32_t>(st);
            t.type = 0;
            t.weight = 0;
            t.prop.m_lprop = static_cast<uint32_t>(s->termOutProperty[j]);
        }
        tag->ViterbiTag(tokens.data(), s->nTerm);
        // Released once per sentence, after tagging, so that memory use doesn't grow with the
        // corpus or the iterations.
        mem_stack_release_mem_pool(MEM_COMMON, g_mem_stack_handle);
        return s->nTerm;
    }
    tag_mem_stack_array* stack = nullptr;
    std::string archive;
    FILE* fp = nullptr;
    std::unique_ptr<etts::WdSeg> seg;
    std::unique_ptr<etts::WdTag> tag;
    std::vector<pos_token_t> tokens;
};

void BM_MaxLengthSegmentAndTag(benchmark::State& state) {
    // Built before the loop, so loading the dictionary is not timed.
    Engine e;
    for (auto _ : state) {
        int terms = 0;
        for (const std::string& s : corpus().sentences) terms += e.tag_result(e.seg->MaxLengthSegment(s.c_str()));
        benchmark::DoNotOptimize(terms);
    }
    // The total number of characters over all iterations, which kIsRate divides by the elapsed
    // time.
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(corpus().chars) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MaxLengthSegmentAndTag)->Unit(benchmark::kMillisecond);

void BM_LatticeSegmentAndTag(benchmark::State& state) {
    Engine e;
    for (auto _ : state) {
        int terms = 0;
        // This overload also takes the tagger for its lattice search; the tagging afterwards is
        // the same as in the greedy benchmark.
        for (const std::string& s : corpus().sentences) terms += e.tag_result(e.seg->MaxLengthSegment(s.c_str(), *e.tag));
        benchmark::DoNotOptimize(terms);
    }
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(corpus().chars) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LatticeSegmentAndTag)->Unit(benchmark::kMillisecond);

std::string to_utf8(const std::string& g) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    // A two-byte GBK character takes at most three bytes in UTF-8, so double the size is enough:
    // 200 bytes need at most 300 and get 404.
    std::string src = g, out(g.size() * 2 + 4, '\0');
    char* ip = &src[0];
    char* op = &out[0];
    size_t il = src.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv lowers ol by the bytes it writes, so what is left of it is the unused tail to cut off.
    out.resize(out.size() - ol);
    return out;
}

// python3-jieba, through Debian's own interpreter, over the same text: the process loads its
// dictionary first, then times three passes and prints the seconds of one.
void jieba_peer(benchmark::State& state, const char* call) {
    char path[] = "/tmp/zl_seg_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::string text;
    // One sentence per line, because the script splits the file into lines and cuts each one
    // separately.
    for (const std::string& s : corpus().sentences) text += to_utf8(s) + "\n";
    // A short write leaves the flag false, so Python isn't started on a cut-off text and the
    // benchmark is skipped below.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // The script calls the function once on the first line before it starts the clock, so that
    // work done on first use isn't timed. Real line breaks are needed inside the quotes, as Python
    // allows no for statement after a semicolon.
    std::string cmd = std::string("/usr/bin/python3 -c \"import sys,time,logging,jieba,jieba.posseg;"
                                  "jieba.setLogLevel(logging.ERROR);jieba.initialize();"
                                  "t=open(sys.argv[1],encoding='utf-8').read().splitlines();") +
                      call + "(t[0]);s=time.perf_counter()\nfor _ in range(3):\n [" + call +
                      "(x) for x in t]\nprint((time.perf_counter()-s)/3)\" " + path + " 2>/dev/null";
    double seconds = -1;
    if (written) {
        FILE* p = popen(cmd.c_str(), "r");
        if (p) {
            // If Python or jieba is missing, the output holds no number and seconds stays
            // negative, which leads to the skip below.
            if (fscanf(p, "%lf", &seconds) != 1) seconds = -1;
            pclose(p);
        }
    }
    unlink(path);
    if (seconds <= 0) {
        state.SkipWithError("python3-jieba is not installed");
        for (auto _ : state) {
        }
        return;
    }
    // Reports the time Python measured for one pass instead of the time of this loop, so starting
    // the process and loading its dictionary are left out.
    for (auto _ : state) state.SetIterationTime(seconds);
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(corpus().chars) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_JiebaCutPeer(benchmark::State& state) { jieba_peer(state, "jieba.lcut"); }
// UseManualTime makes the library take the time set above. One iteration is enough, since the
// value is already an average of three passes and would not change.
BENCHMARK(BM_JiebaCutPeer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Cuts and tags, so this is the peer of our two benchmarks; the plain cut above it shows what
// jieba needs without tagging.
void BM_JiebaPossegPeer(benchmark::State& state) { jieba_peer(state, "jieba.posseg.lcut"); }
BENCHMARK(BM_JiebaPossegPeer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
