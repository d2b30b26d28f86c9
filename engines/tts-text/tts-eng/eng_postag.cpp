/*
 * Gives the words of an utterance their part-of-speech tags in two passes over the same word list.
 * The first scores the tags of a word from feature texts built on its neighbours, turns the summed
 * weights into probabilities, writes the best tag and stores the probabilities in the session's
 * word records. The second joins those records with tag-pair counts in a best-path search over the
 * sentence and overwrites the tags. me_pos_tagger runs them in that order, since the second has no
 * scores until the first has stored them.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eng_analysis.h"
#include "tts_error.h"

namespace etts {

// The index of a tag here is its ID throughout: it ends each feature text, numbers the model's
// outcomes and indexes the bigram counts. Reordering the table would pair tags with weights and
// counts that belong to others.
const char* const map_poslist[POSTAGNUMBER] = {
    "vbd", "vb", "vbn", "vbz", "vbp", "vbg", "nn", "nnp", "nns", "nnps", "fw", "sym", "ls",
    "dt", "punc", "fpunc", "in", "jj", "jjr", "jjs", "1", "2", "rb", "rp", "rbr", "prp",
    "rbs", "cc", "of", "to", "cd", "md", "pos", "wdt", "wp", "wrb", "ex", "uh", "pdt"};

// Folds the fine tags into broader classes, so that the six verb forms all become "v" and "fpunc"
// joins "punc". Rows keep the order of map_poslist, so one tag ID serves both tables.
const PosClass map_poslist2[POSTAGNUMBER] = {
    {"vbd", "v"},   {"vb", "v"},     {"vbn", "v"},  {"vbz", "v"},   {"vbp", "v"},    {"vbg", "v"},
    {"nn", "n"},    {"nnp", "n"},    {"nns", "n"},  {"nnps", "n"},  {"fw", "n"},     {"sym", "n"},
    {"ls", "n"},    {"dt", "dt"},    {"punc", "punc"}, {"fpunc", "punc"}, {"in", "in"}, {"jj", "j"},
    {"jjr", "j"},   {"jjs", "j"},    {"1", "j"},    {"2", "j"},     {"rb", "r"},     {"rp", "r"},
    {"rbr", "r"},   {"prp", "prp"},  {"rbs", "r"},  {"cc", "cc"},   {"of", "of"},    {"to", "to"},
    {"cd", "cd"},   {"md", "md"},    {"pos", "pos"}, {"wdt", "wdt"}, {"wp", "wp"},   {"wrb", "wrb"},
    {"ex", "ex"},   {"uh", "uh"},    {"pdt", "pdt"}};

// Holds each distinct class of map_poslist2 once; a new class there needs an entry here.
const char* const posList[20] = {"n",   "v",   "dt",  "in", "j",  "prp", "wp",  "r",  "to",  "cc",
                                 "of",  "wrb", "pdt", "md", "ex", "cd",  "wdt", "uh", "pos", "punc"};

namespace {

// The zero fill is relied on: sums start at 0, pointers not yet set are null, and unwritten
// features are empty texts.
void* common(unsigned long bytes, mem_stack_handle stack) {
    void* p = mem_stack_request_buf(bytes, MEM_COMMON, stack);
    if (p) memset(p, 0, bytes);
    return p;
}

void give(void* p, mem_stack_handle stack) {
    if (p) mem_stack_release_buf(p, 0, MEM_COMMON, stack);
}

// Writes a feature; one that does not fit its buffer is left empty and looks up nothing.
void put_feat(Event_y_t* y, const char* text) {
    // The slot number is the template number that eng_me_lookup uses, so a text that is too long
    // still takes its slot; otherwise the features after it would be looked up under the wrong
    // template.
    if (y->num_x >= MAX_XNUM) return;
    char* out = y->feats[y->num_x++];
    size_t n = strlen(text);
    if (n >= MAX_FEATLEN) n = 0;
    memcpy(out, text, n);
    out[n] = 0;
}

// Cuts text that is too long, ends it with a zero byte and takes null as empty.
void copy_text(char* out, size_t size, const char* text) {
    snprintf(out, size, "%s", text ? text : "");
}

const char* tag_of(Element* word) {
    if (!word || !word->m_Content.m_pWordContent) return "";
    return word->m_Content.m_pWordContent->m_Pos.m_szDesc;
}

void set_tag(Element* word, const char* tag) {
    if (!word || !word->m_Content.m_pWordContent) return;
    copy_text(word->m_Content.m_pWordContent->m_Pos.m_szDesc, sizeof(TPOS::m_szDesc), tag);
}

}  // namespace

// Events share one allocation per event: the outcome pointers, probabilities and buffers.
int me_events_alloc(Event_me** out, int count, int outcomes, mem_stack_handle stack) {
    auto* events = static_cast<Event_me*>(common(sizeof(Event_me) * static_cast<unsigned long>(count), stack));
    if (!events) return 1;
    for (int i = 0; i < count; ++i) {
        Event_me& e = events[i];
        e.num_y = outcomes;
        e.e_ys = static_cast<Event_y_t**>(common(sizeof(Event_y_t*) * static_cast<unsigned long>(outcomes), stack));
        e.probs = static_cast<double*>(common(sizeof(double) * static_cast<unsigned long>(outcomes), stack));
        if (!e.e_ys || !e.probs) return 1;
        for (int y = 0; y < outcomes; ++y) {
            e.e_ys[y] = static_cast<Event_y_t*>(common(sizeof(Event_y_t), stack));
            if (!e.e_ys[y]) return 1;
        }
    }
    *out = events;
    return 0;
}

// Releases in the reverse of the order in which me_events_alloc requested. The count must be the
// one given there.
void me_events_free(Event_me* events, int count, mem_stack_handle stack) {
    if (!events) return;
    for (int i = count - 1; i >= 0; --i) {
        Event_me& e = events[i];
        if (e.e_ys)
            for (int y = e.num_y - 1; y >= 0; --y) give(e.e_ys[y], stack);
        give(e.probs, stack);
        give(e.e_ys, stack);
    }
    give(events, stack);
}

// Checks the offsets that eng_me_lookup later uses without checking them again. Template t owns
// the lists from pSeperateNumber[t] up to, but not including, pSeperateNumber[t + 1]; list k owns
// the bytes from pPostion[k] to pPostion[k + 1]. With separators 0, 3, 5, template 1 owns lists 3
// and 4, and pPostion[5] is read as the end of list 4. Both arrays therefore hold one entry more
// than they have items, and neither may descend.
int me_check_filelist(const FILELIST& fl, long length, int lists, int templates) {
    if (templates < 0 || templates > 36) return 12;
    for (int t = 0; t <= templates; ++t) {
        if (fl.pSeperateNumber[t] > lists) return 12;
        if (t > 0 && fl.pSeperateNumber[t] < fl.pSeperateNumber[t - 1]) return 12;
    }
    int first = fl.pSeperateNumber[0];
    int last = fl.pSeperateNumber[templates];
    for (int k = first; k <= last; ++k) {
        if (fl.pPostion[k] < 0 || fl.pPostion[k] > length) return 12;
        if (k > first && fl.pPostion[k] < fl.pPostion[k - 1]) return 12;
    }
    return 0;
}

// Makes a single event with one outcome per tag. Release it through eng_pos_free with the same
// stack handle.
int eng_pos_initial(THANDLE* nEventHandle, mem_stack_handle p_handle) {
    if (!nEventHandle) return 21;
    Event_me* e = nullptr;
    if (me_events_alloc(&e, 1, POSTAGNUMBER, p_handle) != 0) return 1;
    *nEventHandle = e;
    return 0;
}

int eng_pos_free(THANDLE nEventHandle, mem_stack_handle p_handle) {
    me_events_free(static_cast<Event_me*>(nEventHandle), 1, p_handle);
    return 0;
}

// Adds the weights of one template to the running sums, for each event and outcome. A feature the
// model does not hold adds nothing and is no error, but a template without any list data returns
// 21.
int eng_me_lookup(THANDLE, ME_t* pME, Event_me_t* pMEEvent, int nTPLIndex, int nNumber, double* pProbilityArray,
                  char*) {
    if (!pME || !pMEEvent || !pProbilityArray) {
        ttsERROR(21, "me_compute_prob", "Error! \n");
        return 21;
    }
    const FILELIST& fl = pME->m_pFileList;
    if (nTPLIndex < 0 || nTPLIndex >= pME->nFeatureNumber || nTPLIndex >= 36) {
        ttsERROR(21, "eng_me_lookup", "Error! \n");
        return 21;
    }
    const int first = fl.pSeperateNumber[nTPLIndex];
    const int lists = fl.pSeperateNumber[nTPLIndex + 1] - first;
    if (lists <= 0 || fl.pPostion[first + lists] <= fl.pPostion[first]) {
        ttsERROR(21, "eng_me_lookup", "Error! \n");
        return 21;
    }
    // A template keeps one list per feature length, starting at base_len. With base_len 6, an
    // 8-character feature is sought in the template's third list (j = 2).
    const int base_len = static_cast<unsigned char>(fl.pLengthArray[nTPLIndex]);
    for (int n = 0; n < nNumber; ++n) {
        Event_me& e = pMEEvent[n];
        for (int y = 0; y < e.num_y; ++y) {
            const char* feat = e.e_ys[y]->feats[nTPLIndex];
            const int len = static_cast<int>(strlen(feat));
            const int j = len - base_len;
            if (len == 0 || j < 0 || j >= lists) continue;
            const int k = first + j;
            const long size = static_cast<long>(fl.pPostion[k + 1]) - fl.pPostion[k];
            if (size <= 0) continue;
            // A record is the feature's characters without a terminator, then a 4-byte float.
            // Within a list all records have the same size, which allows the binary search: 36
            // bytes of 8-character features are 3 records of 12, so hi starts at 2. Records must
            // be sorted in memcmp order.
            const long rec = len + 4;
            const char* list = pME->buf + fl.pPostion[k];
            long lo = 0, hi = size / rec - 1;
            while (lo <= hi) {
                long mid = lo + (hi - lo) / 2;
                const char* r = list + mid * rec;
                int c = memcmp(r, feat, static_cast<size_t>(len));
                if (c < 0) {
                    lo = mid + 1;
                } else if (c > 0) {
                    hi = mid - 1;
                } else {
                    float w;
                    // Copied by bytes because the weight follows text of any length and may be
                    // unaligned.
                    memcpy(&w, r + len, sizeof w);
                    // Rows are num_y apart here and e[0].num_y apart in me_compute_prob, so events
                    // passed together must have the same number of outcomes.
                    pProbilityArray[n * e.num_y + y] += w;
                    break;
                }
            }
        }
    }
    return 0;
}

// Sums the weights of all templates per outcome and normalises their exponentials to
// probabilities, leaving the index of the greatest in res_y. Sums of 2 and 0 shift to 0 and -2,
// give 1 and 0.135, and end as about 0.88 and 0.12.
int me_compute_prob(THANDLE nEnTextHandle, ME_t* me, Event_me_t* e, int nNumber) {
    if (!me || !e || nNumber <= 0 || e[0].num_y <= 0 || e[0].num_y > kMeMaxOutcomes) {
        ttsERROR(21, "me_compute_prob", "Error! \n");
        return 21;
    }
    const int ny = e[0].num_y;
    auto* sums = static_cast<double*>(
        common(sizeof(double) * static_cast<unsigned long>(nNumber) * static_cast<unsigned long>(ny), g_mem_stack_handle));
    if (!sums) {
        ttsERROR(1, "me_compute_prob pos", "Error! Malloc failed!\n");
        return 1;
    }
    for (int t = 0; t < me->nFeatureNumber; ++t) {
        int rc = eng_me_lookup(nEnTextHandle, me, e, t, nNumber, sums, nullptr);
        if (rc != 0) {
            give(sums, g_mem_stack_handle);
            ttsERROR(rc, "me_compute_prob pos", "EnMeLookup Failed!\n");
            return rc;
        }
    }
    for (int n = 0; n < nNumber; ++n) {
        double* s = sums + n * ny;
        // Shifting by the greatest sum keeps exp in range; the ratios are unchanged.
        double top = s[0];
        for (int y = 1; y < ny; ++y)
            if (s[y] > top) top = s[y];
        double total = 0;
        // The greatest sum contributes exp(0) = 1, so with finite sums the total is at least 1 and
        // the division below is sound.
        for (int y = 0; y < ny; ++y) total += (e[n].probs[y] = exp(s[y] - top));
        int best = 0;
        for (int y = 0; y < ny; ++y) {
            e[n].probs[y] /= total;
            // best never exceeds y, so both values compared are already divided. On a tie the
            // lower index stays.
            if (e[n].probs[y] > e[n].probs[best]) best = y;
        }
        e[n].res_y = best;
    }
    give(sums, g_mem_stack_handle);
    return 0;
}

// Tags from left to right, and each choice feeds the features of the next two words. Without a
// text record the words are still tagged, but no probabilities are stored.
int eng_me_postag(THANDLE pEnTextHangdle, THANDLE nMeModelPos, TUTTERANCE* pUtterance) {
    auto* me = static_cast<ME_t*>(nMeModelPos);
    if (!pUtterance || !me) {
        ttsERROR(21, "eng_me_postag", "Error! \n");
        return 21;
    }
    THANDLE ev = nullptr;
    if (eng_pos_initial(&ev, g_mem_stack_handle) != 0) {
        ttsERROR(1, "eng_me_postag", "Error! Malloc failed!\n");
        return 1;
    }
    auto* event = static_cast<Event_me*>(ev);
    auto* text = static_cast<TENGLISHTEXT*>(pEnTextHangdle);
    const int n = pUtterance->m_cWordAmount;
    Element* word = pUtterance->m_pWord;
    for (int i = 0; i < n && word; ++i, word = word->m_pNext) {
        char w[5][256], p[2][10];
        Element* at[5] = {word->m_pPrev ? word->m_pPrev->m_pPrev : nullptr, word->m_pPrev, word, word->m_pNext,
                          word->m_pNext ? word->m_pNext->m_pNext : nullptr};
        // Positions outside the utterance's n words count as absent even where the list links on,
        // and get BEG or END as their text.
        if (i == 0) at[0] = at[1] = nullptr;
        if (i == 1) at[0] = nullptr;
        if (i + 1 >= n) at[3] = nullptr;
        if (i + 2 >= n) at[4] = nullptr;
        for (int k = 0; k < 5; ++k) copy_text(w[k], sizeof w[k], at[k] ? at[k]->m_szDesc : (k < 2 ? "BEG" : "END"));
        copy_text(p[0], sizeof p[0], at[0] ? tag_of(at[0]) : "BEG");
        copy_text(p[1], sizeof p[1], at[1] ? tag_of(at[1]) : "BEG");
        static const char* const names[7] = {"w_2", "w_1", "w0", "w1", "w2", "p_2", "p_1"};
        const char* values[7] = {w[0], w[1], w[2], w[3], w[4], p[0], p[1]};
        char f[1100];
        for (int c = 0; c < POSTAGNUMBER; ++c) {
            Event_y_t* y = event->e_ys[c];
            // One event serves all words; without the reset its slots would fill up and later
            // features would be dropped.
            y->num_x = 0;
            for (int k = 0; k < 7; ++k) {
                // For the word "dog" and tag 6 (nn) the third feature is "w0_dog_6". The order of
                // these calls fixes the template numbers, with the tag pair, such as
                // "p_2_dt_p_1_jj_6", as the last.
                snprintf(f, sizeof f, "%s_%s_%d", names[k], values[k], c);
                put_feat(y, f);
            }
            snprintf(f, sizeof f, "%s_%s_%s_%s_%d", "p_2", p[0], "p_1", p[1], c);
            put_feat(y, f);
        }
        int rc = me_compute_prob(pEnTextHangdle, me, event, 1);
        if (rc != 0) {
            eng_pos_free(event, g_mem_stack_handle);
            ttsERROR(rc, "eng_me_postag", "Error!\n");
            return rc;
        }
        // Must be written before the loop moves on, since the next word reads it through tag_of as
        // its p_1.
        set_tag(word, map_poslist[event->res_y]);
        if (text && text->m_TextInfo.m_pWordInfo && i < text->m_TextInfo.m_uWordAmount) {
            ENWORDINFO& info = text->m_TextInfo.m_pWordInfo[i];
            info.m_cPosAmount = POSTAGNUMBER;
            // Candidates are stored by tag ID, not by rank, because the second pass indexes them
            // by tag.
            for (int c = 0; c < POSTAGNUMBER; ++c) {
                info.m_PosCand[c].m_pProb = event->probs[c];
                info.m_PosCand[c].m_cID = static_cast<uint8_t>(c);
            }
        }
    }
    eng_pos_free(event, g_mem_stack_handle);
    return 0;
}

// A Viterbi search: for each word and tag it keeps the best score of any path ending there and the
// previous tag on that path, then walks back from the best final tag. It needs the probabilities
// eng_me_postag stored.
int me_pos_global_research(THANDLE pEnTextHangdle, TUTTERANCE* pUtterance, THANDLE nMeModelPos) {
    auto* model = static_cast<MePosTagModel*>(nMeModelPos);
    auto* text = static_cast<TENGLISHTEXT*>(pEnTextHangdle);
    if (!pUtterance || !model || !model->m_pBigram || !text || !text->m_TextInfo.m_pWordInfo) {
        ttsERROR(21, "me_pos_global_research", "Error! \n");
        return 21;
    }
    int n = pUtterance->m_cWordAmount;
    // Words beyond the stored records have no probabilities and keep the tag of the first pass.
    if (n > text->m_TextInfo.m_uWordAmount) n = text->m_TextInfo.m_uWordAmount;
    if (n <= 0) return 0;
    const int T = POSTAGNUMBER;
    // The counts of single tags come first, then a table with 40 columns per current tag: 39 for
    // the previous tag and the last, column 39, for the start of the sentence.
    const int32_t* C = model->m_pBigram;
    const int32_t* M = model->m_pBigram + T;  // M[cur * 40 + prev]
    // Each buffer is requested only if the one before it was obtained, so a null tmp alone reveals
    // a failure at any step.
    auto* back = static_cast<int*>(common(sizeof(int) * static_cast<unsigned long>(n * T), g_mem_stack_handle));
    auto* result = static_cast<int*>(back ? common(sizeof(int) * static_cast<unsigned long>(n), g_mem_stack_handle) : nullptr);
    auto* prev = static_cast<double*>(result ? common(sizeof(double) * T, g_mem_stack_handle) : nullptr);
    auto* cur = static_cast<double*>(prev ? common(sizeof(double) * T, g_mem_stack_handle) : nullptr);
    auto* tmp = static_cast<double*>(cur ? common(sizeof(double) * T, g_mem_stack_handle) : nullptr);
    if (!tmp) {
        give(cur, g_mem_stack_handle);
        give(prev, g_mem_stack_handle);
        give(result, g_mem_stack_handle);
        give(back, g_mem_stack_handle);
        ttsERROR(1, "me_pos_global_research", "Error! Malloc failed!\n");
        return 1;
    }
    const ENWORDINFO* info = text->m_TextInfo.m_pWordInfo;
    int32_t cmin = C[0];
    for (int l = 1; l < T; ++l)
        if (C[l] < cmin) cmin = C[l];
    // Each word's scores are scaled so that the best is 1: long sentences never underflow and
    // the order of the scores, hence the path, is kept.
    auto rescale = [&](double* d) {
        double top = 0;
        for (int k = 0; k < T; ++k)
            if (d[k] > top) top = d[k];
        if (top > 0)
            for (int k = 0; k < T; ++k) d[k] /= top;
    };
    for (int k = 0; k < T; ++k)
        prev[k] = (static_cast<double>(M[k * 40 + 39]) + 1) / (static_cast<double>(cmin) + T) * info[0].m_PosCand[k].m_pProb;
    rescale(prev);
    for (int j = 1; j < n; ++j) {
        for (int k = 0; k < T; ++k) {
            double best = 0;
            int arg = 0;
            for (int l = 0; l < T; ++l) {
                // Adding one keeps unseen pairs possible: a pair count of 9 after a tag counted 61
                // times gives 10 / 100 = 0.1, and a count of 0 gives 0.01.
                double v = prev[l] * ((static_cast<double>(M[k * 40 + l]) + 1) / (static_cast<double>(C[l]) + T));
                if (v > best) {
                    best = v;
                    arg = l;
                }
            }
            back[j * T + k] = arg;
            cur[k] = best * info[j].m_PosCand[k].m_pProb;
        }
        rescale(cur);
        memcpy(prev, cur, sizeof(double) * T);
    }
    int last = 0;
    for (int k = 1; k < T; ++k)
        if (prev[k] > prev[last]) last = k;
    result[n - 1] = last;
    // Row j of back names the tag of word j - 1, so row 0 is never read.
    for (int j = n - 1; j > 0; --j) result[j - 1] = back[j * T + result[j]];
    Element* word = pUtterance->m_pWord;
    for (int j = 0; j < n && word; ++j, word = word->m_pNext) set_tag(word, map_poslist[result[j]]);
    give(tmp, g_mem_stack_handle);
    give(cur, g_mem_stack_handle);
    give(prev, g_mem_stack_handle);
    give(result, g_mem_stack_handle);
    give(back, g_mem_stack_handle);
    return 0;
}

// A missing handle is passed on as null and rejected by eng_me_postag with 21. If only the second
// pass fails, the tags of the first remain, because the search writes tags after its last error
// return.
int me_pos_tagger(THANDLE nEnTextHandle, TUTTERANCE* pUtterance) {
    auto* text = static_cast<TENGLISHTEXT*>(nEnTextHandle);
    auto* lib = text ? static_cast<ENGLISHTEXTLIBHANDLE*>(text->m_nEnTextlib) : nullptr;
    auto* model = lib ? static_cast<MePosTagModel*>(lib->m_hPosMeModel) : nullptr;
    int rc = eng_me_postag(nEnTextHandle, model ? model->m_nMePosModel : nullptr, pUtterance);
    if (rc == 0) rc = me_pos_global_research(nEnTextHandle, pUtterance, model);
    if (rc != 0) ttsERROR(rc, "me_pos_tagger", "Error! \n");
    return rc;
}

}  // namespace etts
