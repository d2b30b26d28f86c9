#pragma once
// The layer objects of a scoring network and the buffer record that carries one layer's output
// to the next. Weights, normalisation vectors and priors are borrowed from the model's records.
#include "matrix.h"
#include "nn_cfg.h"

namespace SCORER_NS {

// One layer output in four typed views. With `shared` the int32, int8 and uint8 views own only
// their headers and overlay the float storage, so conversions run in place.
struct data_bus {
    data_bus(int index, bool shared, unsigned rows, unsigned cols);
    ~data_bus() { free_(); }
    data_bus(const data_bus&) = delete;
    data_bus& operator=(const data_bus&) = delete;
    void free_();

    int32_t index;
    bool shared;
    MatrixT<float>* as_float = nullptr;
    MatrixT<int>* as_int = nullptr;
    MatrixT<signed char>* as_int8 = nullptr;
    MatrixT<unsigned char>* as_uint8 = nullptr;
};

// Applies activation `type` to in, writing out; only sigmoid, softmax and linear are computed.
void activate(act_t type, MatrixT<float>* in, MatrixT<float>* out);

class layer {
public:
    virtual ~layer() = default;
    // The base forms write nothing (a notice) and return 0.
    virtual int get_result(float* dst, int skip);
    virtual int get_result(MatrixT<float>* m, float* dst, int skip);
    // 0, or -1 when a product could not run.
    virtual int forward() = 0;
    virtual void print(const char* prefix) = 0;
    virtual void print_input(const char* prefix) = 0;
    virtual void print_output(const char* prefix) = 0;
    // prefix "/" index "_" layer name "_" operation name "_" suffix, in a 100-byte buffer.
    void gen_name(const char* prefix, const char* suffix, char* buf) const;

    int32_t index = -1;
    int32_t type = UNDEF_LAYER_TYPE;
    int32_t op_type = UNDEF_OP_TYPE;
    bool next_has_bias = false;
    data_bus* output = nullptr;  // owned
};

class data_layer : public layer {
public:
    ~data_layer() override { delete output; }
    int forward() override;
    void print(const char* prefix) override;
    void print_input(const char* prefix) override;
    void print_output(const char* prefix) override;
    void print_feat(const char* prefix);
    void print_mean(const char* prefix);
    void print_var(const char* prefix);
    void process_mean_var();

    const float* feat = nullptr;
    int32_t frame_num = 0;
    int32_t feat_dim = 0;
    MatrixT<float>* mean = nullptr;
    MatrixT<float>* var = nullptr;
};

class audio_data_layer : public data_layer {
public:
    ~audio_data_layer() override { delete norm_feat; }
    int forward() override;
    void process_feat();

    int32_t context_frames = 0;
    int32_t skip_frames = 0;
    MatrixT<float>* norm_feat = nullptr;  // owned
};

class full_layer : public layer {
public:
    ~full_layer() override { delete output; }
    int get_result(float* dst, int skip) override;
    int get_result(MatrixT<float>* m, float* dst, int skip) override;
    int forward() override;
    void print(const char* prefix) override;
    void print_input(const char* prefix) override;
    void print_output(const char* prefix) override;
    void print_weight(const char* prefix);
    void print_scale(const char* prefix);
    void print_bias(const char* prefix);
    int set_input(const float* src, int rows, int);
    void prepro_data(MatrixT<float>* m);

    bool has_bias = false;
    MatrixT<float>* weight_t = nullptr;
    MatrixT<signed char>* qweight_raw = nullptr;
    MatrixT<signed char>* qweight_t = nullptr;
    MatrixT<float>* bias = nullptr;
    MatrixT<float>* scale = nullptr;
    int32_t act = UNDEF_ACT;
    data_bus* input = nullptr;  // borrowed
    // get_result writes at most this many rows in all (the network's batch: what its callers
    // hold), whatever the repeat asks for.
    unsigned result_rows = ~0u;

protected:
    // The product, bias and activation of the float and integer types; `int8_route` picks the
    // per-row int8 quantisation of the input.
    int compute(bool int8_route);
    int copy_rows(MatrixT<float>* m, float* dst, int repeat) const;
};

class out_layer : public full_layer {
public:
    int forward() override;
};

class audio_out_layer : public full_layer {
public:
    ~audio_out_layer() override { delete unpacked; }
    int get_result(float* dst, int skip) override;
    int get_result(MatrixT<float>* m, float* dst, int skip) override;
    int forward() override;
    void print_output(const char* prefix) override;
    void print_prior(const char* prefix);
    void copy_2skip(MatrixT<float>* src, MatrixT<float>* dst);
    void sub_prior(MatrixT<float>* m, MatrixT<float>* prior);

    bool has_prior = false;
    int32_t model_type = 0;
    MatrixT<float>* prior = nullptr;
    MatrixT<float>* unpacked = nullptr;  // owned, model type 1 only
};

class audio_conv_layer : public layer {
public:
    ~audio_conv_layer() override { delete output; }
    int forward() override;
    void print(const char* prefix) override;
    void print_input(const char* prefix) override;
    void print_output(const char* prefix) override;
    void prepro_data(MatrixT<float>* m);
    void reorder_feat(MatrixT<float>* in, Container<conv_group*>* groups);
    int get_conv_out(Container<conv_group*>* groups, MatrixT<float>* out);
    void max_pooling(Container<conv_group*>* groups, MatrixT<float>* out);

    bool has_bias = false;
    int32_t act = UNDEF_ACT;
    Container<conv_group*>* groups = nullptr;  // borrowed from the record
    int32_t first_group = 0;  // this network's groups start here in the record's list
    int32_t kernel_width = 0;
    int32_t filter_count = 0;
    int32_t band_count = 0;
    int32_t map_count = 0;
    int32_t map_step = 0;
    MatrixT<int>* group_start = nullptr;
    MatrixT<int>* group_end = nullptr;
    MatrixT<int>* group_width = nullptr;
    int32_t group_count = 0;
    int32_t pool_size = 0;
    data_bus* input = nullptr;  // borrowed
};

}  // namespace SCORER_NS
