#pragma once
// The scorer model: the 266-byte global header and the per-layer records that follow it,
// read from a stream into nn_cfg. Every count, dimension and offset is checked against what
// the stream still holds; a damaged or truncated model fails to load (the readers return -1
// after the record of their failure) and nothing of it survives.
#include <cstdint>
#include <cstdio>

#include "matrix.h"
#include "scorer_container.h"

namespace SCORER_NS {

enum layer_type_t : int32_t {
    DATA_LAYER = 0,
    AUDIO_DATA_LAYER = 1,
    FULL_LAYER = 2,
    AUDIO_OUT_LAYER = 3,
    OUT_LAYER = 4,
    CONV_LAYER = 5,
    AUDIO_CONV_LAYER = 6,
    UNDEF_LAYER_TYPE = 7,
};
enum act_t : int32_t { ACT_SIGMOID = 0, ACT_SOFTMAX = 1, ACT_TANH = 2, ACT_RELU = 3, ACT_LINEAR = 4, UNDEF_ACT = 5 };
enum op_type_t : int32_t {
    DENSE_FLOAT = 0,
    DENSE_FIX = 1,
    SPARSE_FIXED = 2,
    TRANS_DENSE_FLOAT = 3,
    TRANS_DENSE_FIX = 4,
    UNDEF_OP_TYPE = 5,
};

extern const char* const layer_name[8];
extern const char* const act_name[6];
extern const char* const op_name[6];

constexpr int kGlobalHeaderBytes = 266;
constexpr int kContextFrames = 11;

class layer_cfg {
public:
    virtual ~layer_cfg() = default;
    virtual int read_param(FILE* f, int offset, int first_col, int last_col) = 0;

    int32_t index = 0;
    layer_type_t type = UNDEF_LAYER_TYPE;
    int32_t op_type = UNDEF_OP_TYPE;
    bool next_has_bias = false;
    bool has_bias = false;
};

class data_layer_cfg : public layer_cfg {
public:
    ~data_layer_cfg() override;
    int read_param(FILE* f, int offset, int first_col, int last_col) override;
    int read_mean(FILE* f, int offset);
    int read_var(FILE* f, int offset);

    MatrixT<float>* mean = nullptr;
    MatrixT<float>* var = nullptr;
};

class audio_data_layer_cfg : public data_layer_cfg {
public:
    int32_t context_frames = 0;
    int32_t skip_frames = 0;
};

class full_layer_cfg : public layer_cfg {
public:
    ~full_layer_cfg() override { free_(); }
    int read_param(FILE* f, int offset, int first_col, int last_col) override;
    int read_dfloat_w(int16_t rows, int16_t cols, FILE* f, int first_col, int last_col);
    int read_dfix_w(int16_t rows, int16_t cols, FILE* f, int first_col, int last_col);
    void free_();

    int32_t rows = 0;
    int32_t cols = 0;
    int32_t record_cols = 0;  // output columns as the weight record gives them
    MatrixT<float>* weight_t = nullptr;
    MatrixT<float>* weight_raw = nullptr;
    MatrixT<signed char>* qweight_raw = nullptr;
    MatrixT<signed char>* qweight_t = nullptr;
    MatrixT<float>* bias = nullptr;
    MatrixT<float>* scale = nullptr;
    act_t act = UNDEF_ACT;
};

class out_layer_cfg : public full_layer_cfg {
public:
    int32_t model_type = 0;
};

class audio_out_layer_cfg : public full_layer_cfg {
public:
    ~audio_out_layer_cfg() override;
    int read_param(FILE* f, int offset, int first_col, int last_col) override;
    int read_prior(FILE* f, int offset, int first_col, int last_col);

    bool has_prior = false;
    int32_t model_type = 0;
    MatrixT<float>* prior = nullptr;
};

// One filter group of a convolution layer, built for the row count of one network.
struct conv_group {
    MatrixT<float> out;      // (width x rows) x F
    MatrixT<float> filters;  // F x filter length, marked transposed
    MatrixT<float> patches;  // (width x rows) x filter length
};

class audio_conv_layer_cfg : public layer_cfg {
public:
    ~audio_conv_layer_cfg() override;
    int read_param(FILE* f, int offset, int first_col, int last_col) override;
    int read_w(FILE* f, int offset);
    int read_tdfloat_w(int16_t rows, int16_t cols, FILE* f);
    int read_tdfix_w(int16_t rows, int16_t cols, FILE* f);
    int read_conv_param(FILE* f, int offset);
    // Appends the groups for R rows; -1 when the filters do not fit the parameters.
    int process_w(int R);

    int32_t cols = 0;
    int32_t rows = 0;
    MatrixT<float>* weight = nullptr;
    act_t act = UNDEF_ACT;
    Container<conv_group*> groups;
    int32_t group_count = 0;
    int32_t band_count = 0;
    int32_t filter_count = 0;
    int32_t map_count = 0;
    int32_t map_step = 0;
    int32_t kernel_width = 0;
    int32_t pool_size = 0;
    int32_t extra_count = 0;
    MatrixT<int>* group_start = nullptr;
    MatrixT<int>* group_end = nullptr;
    MatrixT<int>* group_width = nullptr;
    MatrixT<int>* extra = nullptr;
    int32_t width_sum = 0;
};

class nn_cfg {
public:
    explicit nn_cfg(int skip);
    virtual ~nn_cfg();
    nn_cfg(const nn_cfg&) = delete;
    nn_cfg& operator=(const nn_cfg&) = delete;

    int read_model(FILE* f, int offset, int first_col, int last_col);
    int read_global_param(FILE* f, int offset);
    int read_layer_param(FILE* f, int offset, int first_col, int last_col);
    // Text configuration naming a model file; -1 on failure.
    int read(const char* path);
    int read_cfg_file(const char* path);
    int read_model(const char* path);
    void free_();

    int32_t model_type = 0;
    int32_t hidden_count = 0;
    int32_t output_dim = 0;
    int32_t input_dim = 0;
    int32_t batch_size = 0;
    int32_t skip_frames = 0;
    bool has_prior = false;
    int32_t context_frames = kContextFrames;
    char weight_file[256] = {};
    Container<layer_type_t> layer_types;
    Container<act_t> act_types;
    Container<bool> bias_flags;
    Container<layer_cfg*> layer_cfgs;
};

// Text routines shared by the configuration readers.
char* my_strcpy(char* dest, const char* src);
char* my_strcat(char* dst, const char* src);
char* my_strchr(char* text, int c);
char* rm_space_comment(char* text);
// Copies the text after the first '=' (without a final newline) into name, at most cap - 1
// bytes; the index of the last character copied, -1 for an empty value, 0 without '='.
int get_fname_from_str(const char* text, char* name, size_t cap);
// The start configuration behind parseStartConfig: skip and weight-file name (cap bytes).
int read_start_config(const char* path, int32_t* skip, char* name, size_t cap);
// Scans ':'-separated items into out (step bytes apart); null when the count differs.
char* get_item_from_str(char* text, const char* format, int layerNum, int step, void* out);

}  // namespace SCORER_NS
