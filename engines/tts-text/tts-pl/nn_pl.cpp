// LSTM back end of the prosodic phrasing and its small word lists.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NeuralNetwork.h"
#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "pl_engine.h"
#include "sparse_matrix.h"

using SPEECH::_fsparse_matrix_t;
using SPEECH::fsparse_triple_t;

namespace etts {

namespace {

// A member's bytes (null-terminated copy); false when it is missing or unreadable.
bool read_member(const char* fn, std::vector<char>& out) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!fn || !ParseFileName(fn, &fp, offset, length)) return false;
    // tts_handle is shared and must stay open; any other handle was opened for this call and is
    // closed here.
    const bool own = fp != tts_handle;
    bool ok = length > 0 && fseek(fp, offset, SEEK_SET) == 0;
    if (ok) {
        // The extra zero byte ends the text for string functions. Callers subtract it again when
        // they pass on the length.
        out.assign(static_cast<size_t>(length) + 1, 0);
        ok = fread(out.data(), 1, static_cast<size_t>(length), fp) == static_cast<size_t>(length);
    }
    if (own) fclose(fp);
    return ok;
}

}  // namespace

// Slots may still be null after a load that stopped halfway, which the C function accepts. The
// reset makes a second call harmless.
bool CLex::free() {
    if (_ps_voc) {
        for (int i = 0; i < _ul_voc_size; ++i) ::free(_ps_voc[i]);
        ::free(_ps_voc);
    }
    _ps_voc = nullptr;
    _ul_voc_size = 0;
    return true;
}

bool CLex::load_lexicon(const char* file) {
    std::vector<char> bytes;
    if (!read_member(file, bytes)) return false;
    return load_text(bytes.data(), static_cast<long>(bytes.size() - 1));
}

// Expects the entry count, then one "id, tab, word" line per entry with ids from 1. The text
// "2\n1\tB\n2\tE" stores B at index 0 and E at index 1. Any failure after the old list is dropped
// leaves the lexicon empty.
bool CLex::load_text(const char* text, long length) {
    free();
    if (!text || length <= 0) return false;
    // The copy guarantees a terminator, so strtol and the scans below cannot run past the given
    // length.
    std::string s(text, static_cast<size_t>(length));
    const char* p = s.c_str();
    char* end = nullptr;
    const long n = strtol(p, &end, 10);
    if (end == p || n < 1 || n > 1000000) return false;
    p = end;
    while (*p == '\r' || *p == '\n' || *p == ' ') ++p;
    // Zeroed slots mark ids not yet seen.
    _ps_voc = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
    if (!_ps_voc) return false;
    // Set before the loop so that free() releases the words already stored when an entry is
    // rejected.
    _ul_voc_size = static_cast<int>(n);
    for (long k = 0; k < n; ++k) {
        const long id = strtol(p, &end, 10);
        // Rejecting duplicates and ids outside 1 to n means that n accepted entries fill every
        // slot, which is why n_find_word can compare without a null check.
        if (end == p || *end != '\t' || id < 1 || id > n || _ps_voc[id - 1]) {
            free();
            return false;
        }
        p = end + 1;
        size_t len = 0;
        while (p[len] && p[len] != '\n' && p[len] != '\r' && p[len] != '\t' && p[len] != ' ') ++len;
        // Slots are 8 bytes, so 7 bytes and the terminator is the limit.
        if (len == 0 || len > 7) {
            free();
            return false;
        }
        _ps_voc[id - 1] = static_cast<char*>(calloc(8, 1));
        if (!_ps_voc[id - 1]) {
            free();
            return false;
        }
        memcpy(_ps_voc[id - 1], p, len);
        p += len;
        while (*p == '\r' || *p == '\n') ++p;
    }
    return true;
}

// Takes the zero-based index that n_find_word returns, not the one-based id of the file.
char* CLex::get_lexicon_by_id(int id) { return _ps_voc && id >= 0 && id < _ul_voc_size ? _ps_voc[id] : nullptr; }

// Binary search in strcmp order. The entries must be sorted by byte value in the file, which
// load_text does not check; in an unsorted list existing words can be missed. Returns -1 for no
// match.
int CLex::n_find_word(const char* word) {
    if (!word || !_ps_voc) return -1;
    int lo = 0, hi = _ul_voc_size - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = strcmp(word, _ps_voc[mid]);
        if (c == 0) return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// The layer sizes from the header are kept so that initial can compare them with the dictionaries.
bool NNEngine::load_model(const char* fn) {
    char member[300];
    snprintf(member, sizeof member, "%s:pl_lstm.model", fn);
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!ParseFileName(member, &fp, offset, length)) return false;
    SPEECH::_hmmmmfhead head{};
    _score_weight = SPEECH::flat::loadGlobalW_2(fp, offset, length, 0, &head);
    if (fp != tts_handle) fclose(fp);
    if (!_score_weight) return false;
    _score_nnet = SPEECH::flat::bpNetInit(_score_weight, 1);
    _input_dim = head.input_dim;
    _output_dim = head.output_dim;
    return _score_nnet != nullptr;
}

bool NNEngine::load_lex(const char* fn) {
    char member[300];
    const char* names[4] = {"pl_lstm_word.dict", "pl_lstm_pos.dict", "pl_lstm_wordlen.dict", "pl_lstm_mark.dict"};
    CLex* lex[4] = {&_word_lex, &_prop_lex, &_len_lex, &_mark_lex};
    for (int i = 0; i < 4; ++i) {
        snprintf(member, sizeof member, "%s:%s", fn, names[i]);
        if (!lex[i]->load_lexicon(member)) return false;
    }
    return true;
}

// Reads two 32-bit integers, count and dimension, followed by count times dimension floats, all in
// the machine's byte order. The word dictionary must be loaded first, because each of its ids
// needs a vector.
bool NNEngine::load_vec_bytes(const unsigned char* data, long length) {
    int32_t count = 0, dim = 0;
    if (!data || length < 8) return false;
    memcpy(&count, data, 4);
    memcpy(&dim, data + 4, 4);
    if (count < 1 || dim < 1 || count < _word_lex.get_voc_size()) return false;
    // For 3 vectors of 4 floats, 12 must not exceed (length - 8) / 4, so at least 56 bytes are
    // needed.
    if (static_cast<long long>(count) * dim > (length - 8) / 4) return false;  // no overflow: both below 2^31
    _word_vec = reinterpret_cast<float**>(MemPool_tts::Alloc2d(count, dim, sizeof(float), 2));
    if (!_word_vec) return false;
    // Copied with memcpy because the source bytes need not be aligned for floats.
    for (int i = 0; i < count; ++i) memcpy(_word_vec[i], data + 8 + static_cast<size_t>(i) * dim * 4, static_cast<size_t>(dim) * 4);
    _wordvec_num = count;
    _wordvec_dim = dim;
    return true;
}

bool NNEngine::load_vec(const char* fn) {
    char member[300];
    snprintf(member, sizeof member, "%s:word2vec.feat", fn);
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    // Without the vectors _word_vec stays null, and initial switches to one-hot word input.
    if (!ParseFileName(member, &fp, offset, length)) return true;  // optional
    // This open only tests whether the member exists; read_member opens it again.
    if (fp != tts_handle) fclose(fp);
    std::vector<char> bytes;
    if (!read_member(member, bytes)) return false;
    return load_vec_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(bytes.size() - 1));
}

bool NNEngine::initial(const char* fn) {
    if (!fn) return false;
    // load_vec has to follow load_lex, since it checks its count against the word dictionary.
    if (!load_model(fn) || !load_lex(fn) || !load_vec(fn)) return false;
    _use_word2vec = _word_vec != nullptr;
    _bias = 0;
    const int W = _word_lex.get_voc_size(), L = _len_lex.get_voc_size(), P = _prop_lex.get_voc_size();
    // An input row is three blocks side by side: word, position in word, tag. With 100-float
    // vectors, 4 positions and 30 tags the network must take 134 inputs.
    const int in = (_use_word2vec ? _wordvec_dim : W) + L + P;
    // The dictionaries and the network belong together.
    return _input_dim == in && _output_dim == _mark_lex.get_voc_size() && _prop_lex.n_find_word("w") >= 0;
}

// Also cleans up after an initial that failed partway, as each resource is tested before release.
// The network goes before the weights it was built from.
bool NNEngine::uninit() {
    _word_lex.free();
    _prop_lex.free();
    _len_lex.free();
    _mark_lex.free();
    if (_word_vec) MemPool_tts::Free2d(reinterpret_cast<void**>(_word_vec), 2);
    _word_vec = nullptr;
    _wordvec_num = _wordvec_dim = 0;
    if (_score_nnet) SPEECH::flat::bpNetDelete(&_score_nnet);
    if (_score_weight) SPEECH::flat::bpWDelete(&_score_weight);
    _score_nnet = _score_weight = nullptr;
    return true;
}

// Fills ids with word, position and tag indices, each relative to its own block. Fails if one is
// still missing after the fallbacks, or if the word has no vector.
bool NNEngine::syllable_ids(Utterance_word_pl& w, int s, bool sparse, int* ids) {
    const unsigned char l = static_cast<unsigned char>(w.letr_arr[s]);
    // Only the sparse input folds ASCII letters into one shared entry; the vector input looks up
    // the syllable itself.
    int c = sparse && l < 0x80 && isalpha(l) ? _word_lex.n_find_word("<LETR>") : _word_lex.n_find_word(w.syllArr[s]);
    if (c < 0) c = _word_lex.n_find_word("<UNK>");
    // A three-syllable word gives B, M, E, and a single syllable gives S.
    const char* pos = w.nSyllable == 1 ? "S" : s == 0 ? "B" : s == w.nSyllable - 1 ? "E" : "M";
    const int l_id = _len_lex.n_find_word(pos);
    int p = _prop_lex.n_find_word(w.tagStr);
    if (p < 0) p = _prop_lex.n_find_word("l");
    ids[0] = c;
    ids[1] = l_id;
    ids[2] = p;
    return c >= 0 && l_id >= 0 && p >= 0 && (!_use_word2vec || c < _wordvec_num);
}

// A mark is treated as a one-syllable word with tag "w". There is no fallback for that tag, which
// is why initial insists on it.
bool NNEngine::punc_ids(int p, int* ids) {
    const char* t = p >= 0 && p < kPuncSetSize ? PUNC_set[p] : nullptr;
    int c = t ? _word_lex.n_find_word(t) : -1;
    if (c < 0) c = _word_lex.n_find_word("<UNK>");
    ids[0] = c;
    ids[1] = _len_lex.n_find_word("S");
    ids[2] = _prop_lex.n_find_word("w");
    return ids[0] >= 0 && ids[1] >= 0 && ids[2] >= 0 && (!_use_word2vec || c < _wordvec_num);
}

namespace {
// Calls f(ids-of-row, is_punc) for every row in text order; false as soon as f is.
template <typename F>
bool each_row(Utterance_word_pl* u, int nUtt, F f) {
    // The arguments of f are the word index, the syllable index and the punctuation id. Marks come
    // with syllable index -1, syllables with punctuation id 0.
    for (int i = 0; i < nUtt; ++i) {
        for (int s = 0; s < u[i].nSyllable; ++s)
            if (!f(i, s, 0)) return false;
        if (i + 1 == nUtt) break;
        for (int k = 0; k < kPlWordPuncs && u[i].puncArr[k] != 0; ++k)
            if (pl_counted_punc(u[i].puncArr[k]) && !f(i, -1, u[i].puncArr[k])) return false;
    }
    return true;
}
}  // namespace

// Expects rows to be zeroed, since only the vector and two ones are written. With D = 100 and L =
// 4, ids 7, 2, 5 copy vector 7 and set columns 102 and 109.
bool NNEngine::gen_feat_vec(Utterance_word_pl* u, int nUtt, float* rows, int cols, bool* punc) {
    const int D = _wordvec_dim, L = _len_lex.get_voc_size();
    int r = 0;
    return each_row(u, nUtt, [&](int i, int s, int p) {
        int ids[3];
        if (!(s >= 0 ? syllable_ids(u[i], s, false, ids) : punc_ids(p, ids))) return false;
        float* row = rows + static_cast<size_t>(r) * cols;
        memcpy(row, _word_vec[ids[0]], static_cast<size_t>(D) * sizeof(float));
        row[D + ids[1]] = 1;
        row[D + L + ids[2]] = 1;
        punc[r++] = s < 0;
        return true;
    });
}

// Appends three entries per row, so the caller must provide room for 3 times the row count. With W
// = 5000 and L = 4, ids 7, 2, 5 become columns 7, 5002 and 5009.
bool NNEngine::gen_feat_sparse(Utterance_word_pl* u, int nUtt, _fsparse_matrix_t* m, bool* punc) {
    const int W = _word_lex.get_voc_size(), L = _len_lex.get_voc_size();
    int r = 0;
    return each_row(u, nUtt, [&](int i, int s, int p) {
        int ids[3];
        if (!(s >= 0 ? syllable_ids(u[i], s, true, ids) : punc_ids(p, ids))) return false;
        const int cols[3] = {ids[0], W + ids[1], W + L + ids[2]};
        for (int c : cols) m->_triples[m->_val_num++] = fsparse_triple_t{r, c, 1.0f};
        punc[r++] = s < 0;
        return true;
    });
}

// Gives each syllable the label with the highest score. Here w and s follow the current syllable,
// and c counts the syllables already handled since the sentence began.
void NNEngine::gen_predict_result(Utterance_word_pl* u, int nUtt, const float* out, int rows, const bool* punc) {
    const int M = _mark_lex.get_voc_size();
    int w = 0, s = 0, c = 0;
    // The last row belongs to the last syllable, because marks after the last word get no row; its
    // pause is set to sentence end below.
    for (int r = 0; r + 1 < rows; ++r) {
        if (punc[r]) continue;
        // A loop rather than a single step, so that words without syllables are passed over too.
        while (w < nUtt && s >= u[w].nSyllable) {
            ++w;
            s = 0;
        }
        if (w >= nUtt) break;
        // Scores must be above -1 to be chosen; if none is, the pause stays as it was. On a tie
        // the lower index wins.
        float best = -1;
        int id = -1;
        for (int k = 0; k < M; ++k)
            if (out[static_cast<size_t>(r) * M + k] > best) {
                best = out[static_cast<size_t>(r) * M + k];
                id = k;
            }
        const char* m = id >= 0 ? _mark_lex.get_lexicon_by_id(id) : nullptr;
        PAUSE_type& lv = u[w].pauseArr[s];
        const PAUSE_type p = lv;
        if (m) {
            // Each label respects certain levels already present: 5 yields only to I, 7 only to
            // B2, 8 only to B3, and 6 to B1 or B2. B3 also needs two earlier syllables, so it can
            // first apply at the third syllable of the sentence.
            if (strcmp(m, "B3") == 0) {
                if (p != 5 && p != 6 && p != 7 && c >= 2) lv = PAUSE_INTONATION_PHRASE;
            } else if (strcmp(m, "B2") == 0) {
                if (p != 5 && p != 8) lv = PAUSE_PHRASE;
            } else if (strcmp(m, "B1") == 0) {
                if (p != 5 && p != 7 && p != 8) lv = PAUSE_WORD;
            } else if (strcmp(m, "I") == 0) {
                if (p != 6 && p != 7 && p != 8) lv = PAUSE_SYLLABLE;
            }
        }
        ++s;
        ++c;
    }
    set_pausetype(nUtt - 1, u, PAUSE_SENTENCE, 0);
}

// Breaks up stretches of more than four syllables without a pause, where run is the length of the
// current stretch.
bool NNEngine::pause_len_check(Utterance_word_pl* u, int nUtt) {
    int run = 0;
    for (int w = 0; w < nUtt; ++w)
        for (int s = 0; s < u[w].nSyllable; ++s) {
            const PAUSE_type p = u[w].pauseArr[s];
            run = p == PAUSE_SYLLABLE || p == PAUSE_SYLLABLE_FORCE ? run + 1 : 0;
            if (run <= 4) continue;
            // The stretch began in an earlier word, so word ends are marked going back until its
            // syllables are covered. For words of 2, 2 and 3 syllables it reaches 5 at the third
            // word: before is 4, both earlier words get a word pause, and run restarts at 1.
            if (s + 1 < run) {
                int before = run - (s + 1);
                for (int ww = w - 1; ww >= 0 && before > 0; --ww) {
                    set_pausetype(ww, u, PAUSE_WORD, 0);
                    before -= u[ww].nSyllable;
                }
                run = s + 1;
            } else {
                // The stretch lies within this word, which is re-marked from its start in pairs.
                // At the fifth syllable, indices 1 and 3 get a word pause and run ends as 1.
                run = 0;
                for (int j = 0; j <= s; ++j) {
                    if (j % 2 == 1) {
                        u[w].pauseArr[j] = PAUSE_WORD;
                        run = 0;
                    } else {
                        u[w].pauseArr[j] = PAUSE_SYLLABLE;
                        ++run;
                    }
                }
            }
        }
    return true;
}

bool NNEngine::predict_char(Utterance_word_pl* u, int nUtt) {
    // This count sizes every buffer below, so it must agree with the number of rows each_row
    // visits.
    const int R = get_charnum_withpunc(u, nUtt);
    const int M = _mark_lex.get_voc_size();
    if (R < 1 || M < 1 || !_score_nnet) return false;
    bool* punc = static_cast<bool*>(MemPool_tts::Alloc1d(R, sizeof(bool), 1));
    float* out = static_cast<float*>(MemPool_tts::Alloc1d(R * M, sizeof(float), 1));
    bool ok = punc && out;
    if (ok) {
        memset(punc, 0, static_cast<size_t>(R));
        memset(out, 0, sizeof(float) * static_cast<size_t>(R) * M);
    }
    if (ok && _use_word2vec) {
        const int cols = _input_dim;
        float* rows = static_cast<float*>(MemPool_tts::Alloc1d(R * cols, sizeof(float), 1));
        ok = rows != nullptr;
        if (ok) {
            memset(rows, 0, sizeof(float) * static_cast<size_t>(R) * cols);
            ok = gen_feat_vec(u, nUtt, rows, cols, punc);
            if (ok) SPEECH::flat::bpNetScore(_score_nnet, rows, R, cols, out);
            MemPool_tts::Free1d(rows, 1);
        }
    } else if (ok) {
        auto* triples = static_cast<fsparse_triple_t*>(MemPool_tts::Alloc1d(R * 3, sizeof(fsparse_triple_t), 1));
        ok = triples != nullptr;
        if (ok) {
            // The entry count starts at 0 and grows as gen_feat_sparse appends.
            _fsparse_matrix_t m{R, _input_dim, 0, triples};
            ok = gen_feat_sparse(u, nUtt, &m, punc);
            if (ok) SPEECH::flat::sparse_net_score(_score_nnet, &m, out);
            MemPool_tts::Free1d(triples, 1);
        }
    }
    // The network carries state from row to row; clearing it, even after a failure, keeps one
    // sentence from influencing the next.
    if (_score_nnet) SPEECH::flat::clearHistory(_score_nnet);
    // Pauses are written only after scoring has succeeded, so a failed call leaves the sentence as
    // it was.
    if (ok) gen_predict_result(u, nUtt, out, R, punc);
    if (out) MemPool_tts::Free1d(out, 1);
    if (punc) MemPool_tts::Free1d(punc, 1);
    return ok;
}

bool NNEngine::predict(Utterance_word_pl* u, int nUtt) {
    if (!u || nUtt < 1 || !predict_char(u, nUtt)) return false;
    return pause_len_check(u, nUtt);
}

}  // namespace etts
