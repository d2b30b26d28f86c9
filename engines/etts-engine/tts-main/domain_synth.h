#pragma once
// Domains of prerecorded sentences: a table of GBK texts, each with a stored recording, read
// from a standalone domain file or from the raw-voice section of the speech model. A text that
// equals an entry is played from its recording instead of being synthesised. Also the markup
// mode, where pieces labelled "usraud" are played from the domain file.
#include <cstdint>
#include <cstdio>

#include "mem_stack.h"
#include "xml_text.h"
#include "zq_etts.h"

struct etts_stage_ops;

struct tag_domain_text_msg {
    uint32_t u_text_len;
    uint32_t u_lable_len;
    uint32_t u_start_pos;  // 0 in the unversioned layout
    uint32_t u_end_pos;
    char* p_text;   // owned copies, terminated
    char* p_lable;
    char* p_path_name;  // always null
};

struct tag_domain_msg {
    int n_text_cnt;
    int n_voice_data_start;  // absolute file position of the voice data
    FILE* fp_voice;
    tag_domain_text_msg* p_domain_text_msg;
    unsigned char c_encoder_type;
    unsigned char c_encoder_value;
    unsigned char c_voice_sample;
    int domain_vision_num;  // 0 for the unversioned layout
};

// The version of a head at n_offset (stream behind the head); 0 and the stream at n_offset
// when there is none; -1 when the file is shorter than the offset.
int parse_vision_heard(FILE* fp, int n_offset);
// Loads the domain at n_offset: 0; -1 null stream, bad offset, damaged body or no memory;
// -2 encoder type above 4; -3 voice sample flag not 0 or 1; -4 no entries.
int domain_init(FILE* fp, int n_offset, tag_domain_msg* p_domain_msg);
// Frees the entries, zeroes the record and closes fp_voice when set; 0.
int domain_uninit(tag_domain_msg* p_domain_msg);
// 0 unless the file cannot be opened or is shorter than its head offset.
int domain_check_file_vaild(const char* path);
// Index of the entry whose text equals the given bytes, or -1.
int domain_text_match(const char* text, int n_text_len, const tag_domain_msg* p_domain_msg);
// Shorter sorts first; at equal length the first differing unsigned byte decides.
int domain_compare_text(const char* a, int len_a, const char* b, int len_b);
FILE* domain_get_voice_file_point(const tag_domain_msg* p_domain_msg);
// Absolute file positions of entry i's recording; -1 for an index out of range.
long domain_get_voice_start_offset(int i, const tag_domain_msg* p_domain_msg);
long domain_get_voice_end_offset(int i, const tag_domain_msg* p_domain_msg);

// Plays the text when the domain holds it: 0 played, 1 not held, -2 stopped by the output
// callback, -1 any failure.
int custom_synthesis(tag_domain_msg* domain, const char* text, int n_text_len, tag_mem_stack_array* stack,
                     float volume_ratio);

// Scales samples in place, limited to +-32767.
void ModifyVolumeByRatio(short* samples, int n, float ratio);

class RawSynth {
public:
    // -1 no raw voice; -2 no memory; -3 refused by the reader; 0 and the handle stored.
    static int raw_voice_res_init(FILE* fp, int offset, int len, long* handle, tag_mem_stack_array* stack);
    static int raw_voice_res_uninit(long* handle, tag_mem_stack_array* stack);
    // Plays a session segment without its trailing punctuation; as custom_synthesis, or -1.
    static int raw_voice_synthesis(tag_domain_msg* domain, const char* text, int text_bytes,
                                   tag_mem_stack_array* stack, float volume_ratio);
    // Trims trailing punctuation from len: 0, or -1 for a null text or a length of 0.
    static int text_punc_process(const char* text, int& len);
};

// Markup-mode synthesis of a whole text: 0, -1 stopped, or a result code.
int custom_xml_synthesis_main(t_handle hTTSHandle, const char* xml_text, int text_bytes);
// Progress reset for the joined text of a split.
int xml_synthesis_callback_init(XmlTextTree* tree);
// Splits at "usraud" labels behind an optional header and post-processes: 0, or 3.
int custom_xml_text_analysis(const char* xml_text, tag_domain_msg* domain, XmlTextTree* tree);
// Labelled pieces the domain does not hold become common; runs of common pieces are merged
// into their first piece.
int custom_xml_text_postprocess(tag_domain_msg* domain, XmlTextTree* tree);

// Sets the prerecorded-voice, domain-file and markup entries of the stage table.
void etts_fill_core_stages(etts_stage_ops& ops);
