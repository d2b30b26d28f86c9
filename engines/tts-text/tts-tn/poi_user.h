#pragma once
// The user's place-name list ("poi_user.dat"): words of MIN to MAX two-byte characters,
// each length's words sorted in descending byte order, answering whether a string is one.
#include <cstdint>
#include <cstdio>

#include "mem_stack.h"

struct tag_poi_citiao_msg {
    int32_t n_citiao_cnt;    // words of this length
    int32_t n_element_size;  // 2L when words are present, else 0
    char* p_text;            // n_citiao_cnt x n_element_size bytes, or null
};
typedef tag_poi_citiao_msg poi_citiao_msg;

struct tag_poi_user_data_msg {
    uint8_t c_MIN_WORD_CNT;
    uint8_t c_MAX_WORD_CNT;
    poi_citiao_msg* p_poi_citiao_msg;  // MAX - MIN + 1 records, one per length
};

// Loads the list of u_length bytes at u_offset of fp_poi from the text-initialisation pool of
// the memory stack. Null for a null file, a member that is short, has MAX below MIN or a
// negative count, or when memory runs out (everything taken is given back).
tag_poi_user_data_msg* init_poi_user_data(FILE* fp_poi, long u_offset, long u_length);
tag_poi_user_data_msg* init_poi_data(FILE* fp_poi, long u_offset, long u_length);
// Clears the handle; its buffers stay with the text-initialisation pool. Returns 0.
int uninit_poi_user_data(tag_poi_user_data_msg* poi_handle);
int uninit_poi_data(tag_poi_user_data_msg* poi_handle);
// 1 when the first 2L bytes of p_cur_citiao are a user word of L characters; 0 when not (also
// for L outside MIN to MAX); -1 when that length's table does not hold words of 2L bytes.
int search_in_poi_user_data(tag_poi_user_data_msg* poi_handle, const char* p_cur_citiao, int CUR_CI_WORD_CNT);

// Sub-word classes of the place-name separator (bit values).
enum tag_poi_class {
    POI_FOWARD = 1,     // direction
    POI_ADJ = 2,        // adjective
    POI_NUM = 4,        // numeral
    POI_NUM_UNIT = 8,   // number unit
    POI_ROAD = 16,      // road word
    POI_PLACE = 32,     // unrecognised characters
    POI_USER = 64,      // user place name
};

constexpr int kPoiMaxSubWords = 16;

// One group of sub-words, from the end of the text towards its start.
struct tag_element_msg {
    tag_element_msg* p_nxt_element;
    uint16_t a_word_cnt[kPoiMaxSubWords];       // characters of each sub-word
    uint16_t a_word_seg_flag[kPoiMaxSubWords];  // 1 when a word ends after this sub-word
    tag_poi_class a_poi_class[kPoiMaxSubWords];
    int16_t n_sepword_msg_cnt;
};
typedef tag_element_msg element_msg;

struct tag_sepword_msg {
    tag_element_msg* p_first_element;
    tag_element_msg* p_cur_element;  // the group appended last
    int32_t n_element_cnt;
};

// Cuts a place name into words from the user list and the built-in road, adjective, direction
// and number lists: the word lengths in characters from the start of the text into p_sep_pos
// (MAX_SEP_CNT entries) and their number, or -1 (no handle, odd or too long text, no memory).
int sepword_poi(const char* p_poi_text, uint16_t* p_sep_pos, int MAX_SEP_CNT, tag_poi_user_data_msg* poi_handle,
                tag_mem_stack_array* p_mem_stack);
