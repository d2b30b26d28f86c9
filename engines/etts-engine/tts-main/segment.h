#pragma once
// Cuts an input text into synthesis segments at sentence ends, at the best-scoring secondary
// mark when a segment grows long, or at a forced position near the standard length.
#include <cstdint>
#include <cstdio>

enum tag_segment_class {
    CONFIRM_SEGMENT_SIGN = 0,
    UNCERTAIN_SEGMENT_SIGN = 1,
    SECOND_SEGMENT_SIGN = 2,
    DONOT_SEGMENT_SIGN = 3,
};

struct tag_word_element {
    uint16_t uWord;
    int32_t nOffset;
};

struct tag_segment_sign {
    int32_t nOffset;
    int32_t nWordIndex;
    uint16_t uSignIndex;
    tag_segment_class eClass;
};

struct tag_segsent_static_array {
    uint16_t uArrElementCnt;
    void* pArr;
    uint8_t byClass;
    bool owned;  // class 1 and 2 tables are copies the segmenter frees
};

constexpr int kSegTableCnt = 11;

struct tag_segment_sent_handle {
    tag_word_element* p_word_element;
    tag_segment_sign* p_segment_sign;
    int32_t nStandardSegmentTextLen;
    int32_t nForceSegmentTextLen;
    int32_t nMaxTextLen;
    int32_t bOpenUniformSeg;
    tag_segsent_static_array seg_array[kSegTableCnt];
};

struct tag_segment_sent_args {
    int32_t nStandardSegmentTextLen;
    int32_t nForceSegmentTextLen;
    int32_t nMaxTextLen;
    int32_t bOpenUniformSeg;
};

int init_segment(long* pHandle, const char* pszPath);
int set_segment_args(long hHandle, tag_segment_sent_args* p_args);
int segment_sentence(long hHandle, const char* pText, int* pSegmentCnt, unsigned short* pPos, int nMaxPosCnt,
                     char* pbForce);
int uninit_segment(long hHandle);
int read_one_array(FILE* fp, tag_segsent_static_array* arr);
