// Lattice cutting: every dictionary word at every character, word costs from smoothed
// frequencies, steps scored by the best tag transition between neighbouring words.
#include <cmath>
#include <cstring>

#include "mem_stack.h"
#include "tts_error.h"
#include "wd_seg.h"
#include "wd_tag.h"

namespace etts {

namespace {

// Room for one word's tag candidates; it must not fall below MAX_TAG_NUM (50), the most that
// get_tag_info writes.
const int kTagWork = 70;

WdSeg::ci_term* new_node() {
    return static_cast<WdSeg::ci_term*>(mem_stack_request_buf(sizeof(WdSeg::ci_term), MEM_COMMON, g_mem_stack_handle));
}

}  // namespace

// Add-one smoothing: a word with frequency 0 still gets a finite cost, and rarer words cost more.
// With freqCount + vocaSize = 1000, frequency 99 costs ln 10 = 2.3 and frequency 0 costs ln 1000 =
// 6.9.
double WdSeg::get_cost_score(int freq) {
    double total = static_cast<double>(freqCount) + static_cast<double>(vocaSize);
    if (total <= 0) total = 1;  // nothing loaded: every word costs the same
    return -std::log((static_cast<double>(freq) + 1.0) / total);
}

// m_begin and m_end count characters from 1, end included, so characters 3 to 4 run from offset 2
// up to offset 4. The closing node lies past the last character and has no text, hence the fixed
// name.
void WdSeg::get_term_name(const ci_term* p, char* term_name) {
    if (p->m_begin > segInfo.nWd) {
        strcpy(term_name, "#END#");
        return;
    }
    int st = segInfo.inputWdOffset[p->m_begin - 1];
    int ed = segInfo.inputWdOffset[p->m_end];
    memcpy(term_name, segInfo.inputStr + st, static_cast<size_t>(ed - st));
    term_name[ed - st] = 0;
}

int WdSeg::init_citerm_param(ci_term* p, int begin, int end, double selfscore, int32_t prop) {
    if (!p) return -1;
    p->m_begin = static_cast<int16_t>(begin);
    p->m_end = static_cast<int16_t>(end);
    p->m_selfscore = selfscore;
    p->m_prop = prop;
    p->m_score = 0;
    p->m_p_next = nullptr;
    p->m_p_from = nullptr;
    p->m_p_to = nullptr;
    return 0;
}

// nodes[p] heads the list of words that start at character p, and the last slot is the closing
// node, which costs nothing itself. Returns -1 when storage runs out; the lists built so far stay
// for release_graph.
int WdSeg::build_graph(ci_term* nodes, int WORD_SIZE_CNT) {
    init_citerm_param(&nodes[WORD_SIZE_CNT - 1], WORD_SIZE_CNT, WORD_SIZE_CNT, 0.0, 0);
    int* idx = static_cast<int*>(mem_stack_request_buf(sizeof(int) * kMaxDictWordChars, MEM_COMMON, g_mem_stack_handle));
    int* ed = static_cast<int*>(mem_stack_request_buf(sizeof(int) * kMaxDictWordChars, MEM_COMMON, g_mem_stack_handle));
    int rc = 0;
    if (!idx || !ed) rc = -1;
    for (int p = 0; p < segInfo.nWd && rc == 0; ++p) {
        memset(idx, 0, sizeof(int) * kMaxDictWordChars);
        memset(ed, 0, sizeof(int) * kMaxDictWordChars);
        int m = prefix_search(p, idx, ed, kMaxDictWordChars);
        if (m == 0) {
            // No dictionary word starts here: a one-character node at the cost of frequency 0
            // keeps the lattice connected, so the closing node can still be reached.
            init_citerm_param(&nodes[p], p + 1, p + 1, get_cost_score(0), single_char_property(p));
            continue;
        }
        ci_term* last = &nodes[p];
        for (int k = m - 1; k >= 0; --k) {
            int prop = 0, weight = 0;
            get_dict_info(idx[k], nullptr, prop, weight);
            // The last match fills the array slot itself; the others are allocated and chained
            // behind it, which is why release_graph frees from m_p_next on.
            ci_term* node = k == m - 1 ? &nodes[p] : new_node();
            if (!node) {
                rc = -1;
                break;
            }
            init_citerm_param(node, p + 1, ed[k], get_cost_score(weight), prop);
            if (node != last) last->m_p_next = node;
            last = node;
        }
    }
    if (idx) mem_stack_release_buf(idx, 0, MEM_COMMON, g_mem_stack_handle);
    if (ed) mem_stack_release_buf(ed, 0, MEM_COMMON, g_mem_stack_handle);
    if (rc != 0) ttsERROR(1, "WdSeg::build_graph", "Error! Malloc failed!\n");
    return rc;
}

// Goes from left to right, so a node's score is final before its followers are tried. A null
// m_p_from marks a node that no path has reached.
int WdSeg::viterbi_process(WdTag& wdtag, ci_term* nodes, ci_term* root, int WORD_SIZE_CNT) {
    for (ci_term* n = &nodes[0]; n; n = n->m_p_next) {
        n->m_p_from = root;
        n->m_score = n->m_selfscore;
    }
    int tagFrom[kTagWork], tagTo[kTagWork];
    double probFrom[kTagWork], probTo[kTagWork];
    char name[64];
    for (int i = 0; i < segInfo.nWd; ++i) {
        for (ci_term* s = &nodes[i]; s; s = s->m_p_next) {
            if (!s->m_p_from) continue;  // never reached
            get_term_name(s, name);
            int nFrom = wdtag.get_tag_info(name, tagFrom, probFrom, 0);
            // exp undoes the ln of mode 0, so sum is the total of count + 1. Counts 3 and 0 give 4
            // and 1, hence tag shares of 0.8 and 0.2.
            double sum = 0;
            for (int k = 0; k < nFrom; ++k) sum += std::exp(probFrom[k]);
            double total_from_prop = std::log(sum);
            // m_end, counted from 1, equals the index from 0 of the character after the word.
            int next = s->m_end < WORD_SIZE_CNT - 1 ? s->m_end : WORD_SIZE_CNT - 1;
            for (ci_term* t = &nodes[next]; t; t = t->m_p_next) {
                get_term_name(t, name);
                int nTo = wdtag.get_tag_info(name, tagTo, probTo, 1);
                // This value stays when no tag pair is usable, as with tag 0 before a model is
                // loaded; the step then costs 10000 more, but the path is not cut.
                double maxTransProb = -10000.0;
                for (int k = 0; k < nFrom; ++k) {
                    for (int l = 0; l < nTo; ++l) {
                        int a = tagFrom[k], b = tagTo[l];
                        if (!(a > 0 && b > 0)) continue;
                        double proFromGivenWord = probFrom[k] - total_from_prop;
                        double transProb = wdtag.trans_prob(a, b) - wdtag.tag_prob(a);
                        if (proFromGivenWord + transProb > maxTransProb) maxTransProb = proFromGivenWord + transProb;
                    }
                }
                double cost = s->m_score + t->m_selfscore - maxTransProb;
                if (!t->m_p_from || cost < t->m_score) {
                    t->m_p_from = s;
                    t->m_score = cost;
                }
            }
        }
    }
    return 0;
}

// Turns the m_p_from chain round into m_p_to, then writes the words in order. The closing node is
// written too, as an end mark that nTerm leaves out: five characters cut 2 + 3 give starts 0, 2, 5
// and nTerm 2.
int WdSeg::viterbi_backtrack(ci_term* end, ci_term* root, int) {
    if (!end->m_p_from) return -1;
    for (ci_term* n = end; n && n != root; n = n->m_p_from) {
        if (n->m_p_from) n->m_p_from->m_p_to = n;
    }
    int t = 0;
    for (ci_term* n = root->m_p_to; n && t < kSegBufSize; n = n->m_p_to) {
        segInfo.termStWdIdx[t] = n->m_begin - 1;
        segInfo.termProperty[t] = n->m_prop;
        ++t;
        if (n == end) break;
    }
    segInfo.nTerm = t - 1;
    return 0;
}

int WdSeg::release_graph(ci_term* nodes, int WORD_SIZE_CNT) {
    for (int p = 0; p < WORD_SIZE_CNT - 1; ++p) {
        ci_term* n = nodes[p].m_p_next;
        while (n) {
            ci_term* next = n->m_p_next;
            mem_stack_release_buf(n, 0, MEM_COMMON, g_mem_stack_handle);
            n = next;
        }
        nodes[p].m_p_next = nullptr;
    }
    return 0;
}

int WdSeg::viterbi_segword(WdTag& wdtag) {
    const int WORD_SIZE_CNT = segInfo.nWd + 1;
    const unsigned long bytes = sizeof(ci_term) * static_cast<unsigned long>(WORD_SIZE_CNT);
    ci_term* nodes = static_cast<ci_term*>(mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle));
    ci_term* root = new_node();
    int rc = -1;
    if (nodes && root) {
        // Null m_p_next pointers let release_graph run on a graph that build_graph gave up
        // half-way.
        memset(nodes, 0, bytes);
        memset(root, 0, sizeof *root);
        if (build_graph(nodes, WORD_SIZE_CNT) == 0) {
            viterbi_process(wdtag, nodes, root, WORD_SIZE_CNT);
            rc = viterbi_backtrack(&nodes[WORD_SIZE_CNT - 1], root, WORD_SIZE_CNT);
        }
        release_graph(nodes, WORD_SIZE_CNT);
    } else {
        ttsERROR(1, "WdSeg::viterbi_segword", "Error! Malloc failed!\n");
    }
    if (nodes) mem_stack_release_buf(nodes, 0, MEM_COMMON, g_mem_stack_handle);
    if (root) mem_stack_release_buf(root, 0, MEM_COMMON, g_mem_stack_handle);
    return rc;
}

}  // namespace etts
