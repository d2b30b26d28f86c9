/*
 * Declares the calls and bookkeeping records of a pooled allocator. A mem_stack_handle points to
 * one tag_mem_stack_array, which embeds a separate tag_mem_block_manage for each pool, and
 * requests and releases name their pool through a mem_stack_type. A manager holds block, free-list
 * and size records per class, plus one used list, one sorted block list and one reset list for the
 * whole pool. List entries refer to memory by class and block number, so their field widths bound
 * how many classes and blocks can exist.
 */
#pragma once
// The engine's own allocator: six pools of 39 size classes whose heap blocks are kept until
// teardown; a pool is emptied in one step after every sentence.
#include <cstddef>
#include <cstdint>

// The values run from 0 without gaps, so MEM_MAX_CNT is the number of pools and not a pool to
// request from. A new pool needs a value before it and its own manager in tag_mem_stack_array.
enum tag_mem_type : int {
    MEM_COMMON = 0,
    MEM_TEXT_INIT = 1,
    MEM_SPEECH_INIT = 2,
    MEM_TEXT_ENG_INIT = 3,
    MEM_SPEECH_ENG_INIT = 4,
    MEM_VOCODER_INIT = 5,
    MEM_MAX_CNT = 6,
};
typedef tag_mem_type mem_stack_type;

// Sizes the class tables and the per-class arrays of a manager. Class numbers are stored in
// uint8_t fields, so the highest is 38 now and the count cannot grow past 256.
constexpr int kMemClassCnt = 39;
// Elements sit at multiples of this within a block, so pointer and double fields stored in
// them are aligned on every target (the class sizes themselves stay as they are).
constexpr unsigned kMemElementAlign = 8;

struct tag_mem_block_class_msg {
    char sz_class_name[16];
    uint32_t u_new_malloc_buf_size;
    uint32_t u_sizeof;
    uint32_t u_free_list_init_node_cnt;
    uint32_t u_expand_buf_size;
};
typedef tag_mem_block_class_msg mem_block_class_msg;

extern const tag_mem_block_class_msg g_mem_block_class_msg[kMemClassCnt];
extern const tag_mem_block_class_msg g_mem_block_class_msg_init[kMemClassCnt];
extern const tag_mem_block_class_msg g_mem_block_class_msg_vocoder_init[kMemClassCnt];

struct tag_reset_block_msg {
    uint8_t by_aim_sizeof_index;
    uint8_t by_ori_sizeof_index;
    uint16_t u_aim_mem_block_index;
    uint16_t u_ori_mem_block_index;
    uint32_t u_aim_start_block_index;
    uint32_t u_aim_block_cnt;
    uint32_t u_ori_block_cnt;
    uint32_t u_cur_ori_block_cnt;
    uintptr_t u_aim_start_address;
    uintptr_t u_aim_end_address;
    int32_t n_is_active;
};
typedef tag_reset_block_msg reset_block_msg;

struct tag_mem_block {
    uint32_t u_element_cnt;
    // Block bounds are kept as integers because C++ does not define an order for pointers into
    // separate heap blocks with the built-in comparison, while integers compare by value.
    uintptr_t u_start_address;
    uintptr_t u_end_address;
    tag_reset_block_msg* p_reset_block_msg;
};

// With an alignment of 8, an element size of 20 gives a stride of 24, so element 3 starts 72 bytes
// into its block.
struct tag_mem_block_one {
    uint32_t u_element_size;
    uint32_t u_element_stride;  // element size raised to kMemElementAlign
    uint16_t u_exist_mem_block_cnt;
    uint16_t u_max_mem_block_cnt;
    tag_mem_block* p_mem_block;
};

// The free lists and the used list share this record. It takes 12 bytes under the usual alignment,
// because the class and block numbers fit in the first four.
struct tag_free_list_element {
    uint8_t by_mem_block_one_index;
    uint16_t u_mem_block_num_index;
    uint32_t u_element_start_index;
    uint32_t u_element_length_val;
};
typedef tag_free_list_element free_list_element;

struct tag_free_list {
    uint32_t u_max_free_list_cnt;
    uint32_t u_cur_free_list_cnt;
    tag_free_list_element* p_free_list_element;
};
typedef tag_free_list free_list;

struct tag_used_list {
    uint32_t u_max_used_list_cnt;
    uint32_t u_cur_used_list_cnt;
    tag_free_list_element* p_used_list_element;
};
typedef tag_used_list used_list;

struct tag_init_sizeof_msg {
    uint16_t u_ori_index;
    uint32_t u_buf_len;
};
typedef tag_init_sizeof_msg init_sizeof_msg;

struct tag_s_mem_block {
    uint8_t by_mem_block_one_index;
    uint16_t u_mem_block_num_index;
    uintptr_t u_start_address;
    uintptr_t u_end_address;
};
typedef tag_s_mem_block s_mem_block;

struct tag_sort_mem_block {
    uint32_t u_sort_mem_block_cnt;
    uint32_t u_max_mem_block_cnt;
    tag_s_mem_block* p_sort_mem_block;
};
typedef tag_sort_mem_block sort_mem_block;

struct tag_reset_block_manage {
    uint16_t u_max_exist_reset_block_cnt;
    uint16_t u_cur_exist_reset_block_cnt;
    tag_reset_block_msg* p_reset_block_msg;
};
typedef tag_reset_block_manage reset_block_manage;

struct tag_mem_block_manage {
    tag_mem_block_one a_mem_block_one[kMemClassCnt];
    tag_free_list a_free_list[kMemClassCnt];
    tag_used_list my_used_list;
    tag_init_sizeof_msg a_init_sizeof_msg[kMemClassCnt];
    tag_sort_mem_block my_sort_mem_block;
    tag_reset_block_manage my_reset_block_manage;
    // Refers to the class table without copying it, so the table has to outlive the manager.
    const tag_mem_block_class_msg* p_mem_block_class_msg;
    bool b_active;
};
typedef tag_mem_block_manage mem_block_manage;

struct tag_mem_stack_array {
    tag_mem_block_manage my_mem_block_manage;
    tag_mem_block_manage my_text_init_mem_block_manage;
    tag_mem_block_manage my_speech_init_mem_block_manage;
    tag_mem_block_manage my_text_eng_init_mem_block_manage;
    tag_mem_block_manage my_speech_eng_init_mem_block_manage;
    tag_mem_block_manage my_vocoder_init_mem_block_manage;
};
typedef tag_mem_stack_array* mem_stack_handle;

extern mem_stack_handle g_mem_stack_handle;

int mem_stack_init_handle(mem_stack_handle p_handle);
int mem_stack_init_handle_eng(mem_stack_handle p_handle);
int mem_stack_uninit_handle(mem_stack_handle p_handle);
void* mem_stack_request_buf(unsigned long uRequestBufLen, mem_stack_type mem_type, mem_stack_handle p_handle);
// ClearTextInfo_mem_pool passes 0 as the length, so this call cannot count on receiving the size
// that was requested.
int mem_stack_release_buf(void* ptr, unsigned long uReleaseBufLen, mem_stack_type mem_type, mem_stack_handle p_handle);
int mem_stack_release_mem_pool(mem_stack_type mem_type, mem_stack_handle p_handle);
void* mem_stack_request_buf_alignment(unsigned long uRequestBufLen, mem_stack_type mem_type,
                                      uint16_t u_alignment_len, mem_stack_handle p_handle);

void new_mem_stack_module_begin_statis(mem_stack_handle p_handle, int n_type, int n_module_index);
void new_mem_stack_module_end_statis();
void new_mem_stack_module_output_statis(mem_stack_handle p_handle);
void new_mem_stack_module_output_statis_every_query(mem_stack_handle p_handle);

// Test seam: called with the byte count of every heap block a pool takes (not bookkeeping).
typedef void (*mem_stack_block_observer)(size_t bytes);
// The observer receives no context pointer, so a test has to keep its running total in static
// storage.
void mem_stack_set_block_observer(mem_stack_block_observer observer);
