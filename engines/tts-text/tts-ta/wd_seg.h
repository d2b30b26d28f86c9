#pragma once
// The stack of segmentation dictionaries, word look-up through it, sentence normalisation and
// the two dictionary cutting methods (greedy longest match, lattice search) with their merge
// steps.
#include <cstdint>

#include "front_end_tools.h"
#include "human_name.h"
#include "imap.h"
#include "istring.h"
#include "seg_info.h"

namespace etts {

class WdTag;

class WdSeg {
public:
    // One lattice node: a dictionary word (or single character) starting at m_begin - 1.
    struct tag_ci_term {
        int16_t m_begin;
        int16_t m_end;
        double m_score;
        double m_selfscore;
        int32_t m_prop;
        tag_ci_term* m_p_next;
        tag_ci_term* m_p_from;
        tag_ci_term* m_p_to;
    };
    typedef tag_ci_term ci_term;

    WdSeg();
    ~WdSeg() {}

    // Mode 0 replaces everything (and loads the name data), any other mode stacks one more
    // dictionary (mode 1 skipping terms the stack already has). False only when storage runs
    // out; a member that cannot be read leaves an empty dictionary on the stack.
    bool read_dict(const char* segDictFn, const char* nameDictFn, int mode);
    bool read_seg_dict(const char* segDictFn, dict_vector* dict_info, int mode);
    bool ta_wdseg_free();
    bool delete_vector(char* dict_name);
    bool delete_vector();
    iVector* ta_get_dict() { return &_dict_vector_array; }

    SegInfo* MaxLengthSegment(const char* input);
    SegInfo* MaxLengthSegment(const char* input, WdTag& wdTag);
    bool Normalize();
    int prefix_search(int currWdIdx, int* dictIdxArr, int* edWdIdxArr, int num);
    bool get_dict_info(int idx, char** wd, int& prop, int& weight);
    int WeightDisamb(int* dictIdxArr, int* edWdIdxArr, int num);
    bool StrategyProcess();
    bool AscMerge();
    bool BookNameRecg();
    bool ChnNumberRecg();
    bool chn_name_process();
    bool frn_name_process();
    void print_seg_info();
    static bool MakeDict(const char* inFn, const char* outFn);

    // Lattice search.
    int viterbi_segword(WdTag& wdtag);
    int build_graph(ci_term* p_ci_terms, int WORD_SIZE_CNT);
    int viterbi_process(WdTag& wdtag, ci_term* p_ci_terms, ci_term* p_ci_root, int WORD_SIZE_CNT);
    int viterbi_backtrack(ci_term* p_ci_term, ci_term* p_ci_root, int WORD_SIZE_CNT);
    int release_graph(ci_term* p_ci_terms, int WORD_SIZE_CNT);
    double get_cost_score(int freq);
    void get_term_name(const ci_term* p_ci_term, char* term_name);
    int init_citerm_param(ci_term* p_ci_term, int begin, int end, double selfscore, int32_t prop);

    DataMem dataMem;
    iVector _dict_vector_array;
    SegInfo segInfo;
    HumanNameUnkProcess humanNameUnk;
    uint32_t strategySwitch;
    uint32_t freqCount;
    uint32_t vocaSize;

private:
    bool begin_segment(const char* input);
    void finish_marks();
    int32_t single_char_property(int i) const;
    int normalized_len(int st_wd, int ed_wd) const {
        return segInfo.normalizedWdOffset[ed_wd] - segInfo.normalizedWdOffset[st_wd];
    }
};

}  // namespace etts
