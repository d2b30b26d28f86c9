// Phrase-length statistics and the search over break sets. The member is checked against its
// length before any table is sized.
#include "phrase_len_prob.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "front_end_tools.h"
#include "mem_stack.h"

namespace etts {

namespace {

const int kHeaderSize = 13;
const int kHeaderWeights = 21;  // header and the two float weights
const int kEmpty = -100;

double L(double x) { return x > 0 ? log10(x) : -10.0; }

uint32_t u32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

float f32(const unsigned char* p) {
    uint32_t bits = u32(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

bool has_header(const unsigned char* p, long length) {
    if (length < kHeaderSize) return false;
    static const char kTag[] = "alpha_beta";
    const size_t n = sizeof kTag - 1;
    for (size_t i = 0; i + n <= static_cast<size_t>(kHeaderSize); ++i)
        if (memcmp(p + i, kTag, n) == 0) return true;
    return false;
}

struct Slot {
    float score;
    int prev;      // word of the previous break, -1 at the sentence start, kEmpty unused
    int prevSlot;  // slot of that word
};

}  // namespace

bool PhraseLenProb::Free() {
    if (mLenProb) mem_stack_release_buf(mLenProb, 0, MEM_TEXT_INIT, g_mem_stack_handle);
    if (mLenTransProb) mem_stack_release_buf(mLenTransProb, 0, MEM_TEXT_INIT, g_mem_stack_handle);
    mLenProb = nullptr;
    mLenTransProb = nullptr;
    mMaxSyllableNum = 0;
    return true;
}

bool PhraseLenProb::phrase_len_read(const char* fn, float* p_alpha, float* p_beta) {
    Free();
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!ParseFileName(fn, &fp, offset, length)) return false;
    bool own = fp != tts_handle;
    unsigned char* data = nullptr;
    bool ok = length > 0 && fseek(fp, offset, SEEK_SET) == 0;
    if (ok) {
        data = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
        ok = data && fread(data, 1, static_cast<size_t>(length), fp) == static_cast<size_t>(length);
    }
    if (own) fclose(fp);
    if (!ok) {
        free(data);
        return false;
    }
    long at = 0;
    bool header = has_header(data, length);
    if (header) {
        if (length < kHeaderWeights + 1) {
            free(data);
            return false;
        }
        at = kHeaderWeights;
    }
    int m = data[at];
    long need = 1 + 4L * m + 4L * (m + 1) * (m + 1);
    if (m < 1 || length - at < need) {
        free(data);
        return false;
    }
    size_t trans_count = static_cast<size_t>(m + 1) * static_cast<size_t>(m + 1);
    mLenProb = static_cast<float*>(mem_stack_request_buf(sizeof(float) * m, MEM_TEXT_INIT, g_mem_stack_handle));
    mLenTransProb =
        static_cast<float*>(mem_stack_request_buf(sizeof(float) * trans_count, MEM_TEXT_INIT, g_mem_stack_handle));
    if (!mLenProb || !mLenTransProb) {
        free(data);
        Free();
        return false;
    }
    const unsigned char* p = data + at + 1;
    for (int i = 0; i < m; ++i, p += 4) mLenProb[i] = static_cast<float>(u32(p) / 100000.0);
    for (size_t i = 0; i < trans_count; ++i, p += 4) mLenTransProb[i] = static_cast<float>(u32(p) / 100000.0);
    mMaxSyllableNum = m;
    if (header) {
        if (p_alpha) *p_alpha = f32(data + kHeaderSize);
        if (p_beta) *p_beta = f32(data + kHeaderSize + 4);
    }
    free(data);
    return true;
}

double PhraseLenProb::CalcProb(int nPreSyllableNum, int st, int curr, Utterance_phrase_len* uttInfo, int nUtt,
                               float alpha, float beta) {
    if (!uttInfo || st < 0 || curr < st || curr >= nUtt) return -1e10;
    const int M = mMaxSyllableNum;
    int S = 0;
    for (int w = st; w <= curr; ++w) S += uttInfo[w].nSyllable;
    const double F = -10.0 - 0.1 * S;
    double score = 0;
    for (int w = st; w < curr; ++w) score += L(1.0 - static_cast<double>(uttInfo[w].crfProb));
    if (curr < nUtt - 1) score += L(uttInfo[curr].crfProb);
    bool fits = S >= 1 && S <= M;
    score += alpha * (fits && mLenProb[S - 1] > 0 ? log10(mLenProb[S - 1]) : F);
    bool pre = nPreSyllableNum >= 0 && nPreSyllableNum <= M;
    score += beta * (pre && fits && trans(nPreSyllableNum, S - 1) > 0 ? log10(trans(nPreSyllableNum, S - 1)) : F);
    if (curr == nUtt - 1) score += beta * (fits && trans(S, M) > 0 ? log10(trans(S, M)) : F);
    return score;
}

bool PhraseLenProb::start_search(Utterance_phrase_len* uttInfo, int nUtt) {
    int syllables = 0;
    for (int w = 0; w < nUtt; ++w) {
        uttInfo[w].bestBreak = false;
        syllables += uttInfo[w].nSyllable;
    }
    uttInfo[nUtt - 1].bestBreak = true;
    return nUtt > 1 && syllables >= 5;
}

bool PhraseLenProb::ViterbiSearch(Utterance_phrase_len* uttInfo, int nUtt, float alpha, float beta) {
    if (!uttInfo || nUtt < 1) return false;
    if (!start_search(uttInfo, nUtt)) return true;
    size_t bytes = sizeof(Slot) * 3 * static_cast<size_t>(nUtt) + sizeof(int) * (static_cast<size_t>(nUtt) + 1);
    void* work = mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle);
    if (!work) return false;
    Slot* slots = static_cast<Slot*>(work);
    int* before = reinterpret_cast<int*>(slots + 3 * nUtt);  // syllables of the words before w
    before[0] = 0;
    for (int w = 0; w < nUtt; ++w) before[w + 1] = before[w] + uttInfo[w].nSyllable;
    for (int c = 0; c < nUtt; ++c) {
        Slot* mine = slots + 3 * c;
        mine[0] = {static_cast<float>(CalcProb(0, 0, c, uttInfo, nUtt, alpha, beta)), -1, 0};
        mine[1] = mine[2] = {0, kEmpty, 0};
        for (int j = 0; j < c; ++j) {
            for (int k = 0; k < 3; ++k) {
                const Slot& from = slots[3 * j + k];
                if (from.prev == kEmpty) break;
                int nPre = before[j + 1] - before[from.prev + 1];
                double d = static_cast<double>(from.score) + CalcProb(nPre, j + 1, c, uttInfo, nUtt, alpha, beta);
                int m = 0;
                while (m < 3 && mine[m].prev != kEmpty && !(static_cast<double>(mine[m].score) < d)) ++m;
                if (m == 3) continue;
                for (int t = 2; t > m; --t) mine[t] = mine[t - 1];
                mine[m] = {static_cast<float>(d), j, k};
            }
        }
    }
    Slot at = slots[3 * (nUtt - 1)];
    while (at.prev >= 0) {
        uttInfo[at.prev].bestBreak = true;
        at = slots[3 * at.prev + at.prevSlot];
    }
    mem_stack_release_buf(work, bytes, MEM_COMMON, g_mem_stack_handle);
    return true;
}

bool PhraseLenProb::GreedySearch(Utterance_phrase_len* uttInfo, int nUtt, float alpha, float beta) {
    if (!uttInfo || nUtt < 1) return false;
    if (!start_search(uttInfo, nUtt)) return false;
    size_t bytes = (sizeof(double) + 2 * sizeof(int)) * static_cast<size_t>(nUtt);
    void* work = mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle);
    if (!work) return false;
    double* score = static_cast<double*>(work);
    int* prev = reinterpret_cast<int*>(score + nUtt);
    int* done = prev + nUtt;
    for (int c = 0; c < nUtt; ++c) {
        score[c] = CalcProb(0, 0, c, uttInfo, nUtt, alpha, beta);
        prev[c] = -1;
        done[c] = 0;
    }
    bool reached = false;
    while (true) {
        int c = -1;
        for (int w = 0; w < nUtt; ++w)
            if (!done[w] && score[w] > -1000 && (c < 0 || score[w] > score[c])) c = w;
        if (c < 0) break;  // nothing left above the floor: no segmentation reached the end
        if (c == nUtt - 1) {
            reached = true;
            break;
        }
        done[c] = 1;
        int nPre = 0;
        for (int w = prev[c] + 1; w <= c; ++w) nPre += uttInfo[w].nSyllable;
        for (int w = c + 1; w < nUtt; ++w) {
            if (done[w]) continue;
            double d = score[c] + CalcProb(nPre, c + 1, w, uttInfo, nUtt, alpha, beta);
            if (d > score[w]) {
                score[w] = d;
                prev[w] = c;
            }
        }
    }
    if (reached)
        for (int w = prev[nUtt - 1]; w >= 0; w = prev[w]) uttInfo[w].bestBreak = true;
    mem_stack_release_buf(work, bytes, MEM_COMMON, g_mem_stack_handle);
    return reached;
}

}  // namespace etts
