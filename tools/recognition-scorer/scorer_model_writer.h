#pragma once
// Builds scorer model files byte by byte: the 266-byte global header (explicit or implied
// layer lists, output-section pairs) and every record kind that follows it, in the order the
// caller appends them. Nothing is checked, so damaged models can be written on purpose.
#include <cstdint>
#include <string>
#include <vector>

namespace scorer_tools {

struct ConvParam {
    int32_t group_count = 1, band_count = 0, filter_count = 1, map_count = 1, map_step = 1, kernel_width = 1,
            pool_size = 1;
    std::vector<int32_t> group_start, group_end, extra;
};

class ModelWriter {
public:
    ModelWriter();

    ModelWriter& model_type(uint8_t type);
    ModelWriter& hidden(uint16_t n);
    ModelWriter& output_dim(int32_t d);
    ModelWriter& input_dim(int32_t d);
    // Implied layer lists: the two int32 at bytes 1 and 5 (they must sum to 0).
    ModelWriter& implied(int32_t a = 0, int32_t b = 0);
    // Explicit lists from byte 1: types, activations, bias flags (n + 2 each), prior flag.
    ModelWriter& explicit_lists(const std::vector<int32_t>& types, const std::vector<int32_t>& acts,
                                const std::vector<int32_t>& flags, int32_t prior_flag);
    // Output section i: first and last column at bytes 200 + 8i and 204 + 8i.
    ModelWriter& section(int i, int32_t first, int32_t last);

    // Weight record, operation 0: rows x cols float32, row-major (the last row is the bias row).
    ModelWriter& dense_float(int16_t rows, int16_t cols, const std::vector<float>& w);
    // Weight record, operation 1: (rows - 1) x cols int8, cols scales, then biases when given.
    ModelWriter& dense_fix(int16_t rows, int16_t cols, const std::vector<int8_t>& q, const std::vector<float>& scales,
                           const std::vector<float>& biases);
    // Weight record header alone: rows, cols and an operation code.
    ModelWriter& weight_op(int16_t rows, int16_t cols, int32_t op);
    // Prior record: count and values.
    ModelWriter& prior(const std::vector<float>& values);
    // Convolution weight record, operation 0: (rows - 1) x cols float32.
    ModelWriter& conv_weight(int16_t rows, int16_t cols, const std::vector<float>& w);
    ModelWriter& conv_param(const ConvParam& p);
    // Mean or variance vector: count and values.
    ModelWriter& vector(const std::vector<float>& values);
    ModelWriter& raw(const std::string& bytes);

    const std::string& bytes() const { return bytes_; }
    bool write(const std::string& path) const;

private:
    template <class T>
    void put(T v);
    template <class T>
    void put_at(size_t at, T v);

    std::string bytes_;
};

// Writes the model a text description gives, one directive per line ('#' starts a comment):
//   model_type T | hidden N | output_dim D | input_dim D | implied A B | section I FIRST LAST
//   lists T... / A... / F... / PRIOR        (explicit lists, groups separated by '/')
//   dense_float R C W...   dense_fix R C Q... / S... [/ B...]   weight_op R C OP
//   prior V...   conv_weight R C W...   conv_param G BAND FILTERS MAPS STEP WIDTH POOL / STARTS... / ENDS... [/ EXTRA...]
//   vector V...
// false with a message in *error for an unknown directive or a malformed number.
bool write_from_text(const std::string& text, std::string* model, std::string* error);

}  // namespace scorer_tools
