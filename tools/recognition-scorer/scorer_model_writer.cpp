/*
 * Assembles a scorer model as one growing string that starts as a zeroed header. The header
 * setters overwrite fixed offsets in it through put_at, so it does not matter where they stand
 * among the records, while the record methods append through put, so their call order is the file
 * order. write_from_text drives the same methods from a directive text, line by line, and hands
 * over the bytes only when every line was accepted.
 */
#include "scorer_model_writer.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace scorer_tools {

constexpr size_t kHeaderBytes = 266;

// A header field that nobody sets reads as 0, and the full size up front keeps the fixed offsets
// used by put_at inside the string.
ModelWriter::ModelWriter() : bytes_(kHeaderBytes, '\0') {}

template <class T>
void ModelWriter::put(T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the build machines are little-endian, as the format
    bytes_.append(b, sizeof(T));
}

template <class T>
void ModelWriter::put_at(size_t at, T v) {
    // Overwrites without growing the string, so at + sizeof(T) must stay within the header. The
    // last field, input_dim, ends exactly there: 262 + 4 = 266.
    std::memcpy(&bytes_[at], &v, sizeof(T));
}

ModelWriter& ModelWriter::model_type(uint8_t type) {
    put_at<uint8_t>(0, type);
    return *this;
}
ModelWriter& ModelWriter::hidden(uint16_t n) {
    put_at<uint16_t>(256, n);
    return *this;
}
ModelWriter& ModelWriter::output_dim(int32_t d) {
    put_at<int32_t>(258, d);
    return *this;
}
ModelWriter& ModelWriter::input_dim(int32_t d) {
    put_at<int32_t>(262, d);
    return *this;
}
ModelWriter& ModelWriter::implied(int32_t a, int32_t b) {
    // explicit_lists starts at the same byte, so a later call of either one overwrites what the
    // other put there.
    put_at<int32_t>(1, a);
    put_at<int32_t>(5, b);
    return *this;
}
ModelWriter& ModelWriter::explicit_lists(const std::vector<int32_t>& types, const std::vector<int32_t>& acts,
                                         const std::vector<int32_t>& flags, int32_t prior_flag) {
    size_t at = 1;
    for (const auto* list : {&types, &acts, &flags})
        for (int32_t v : *list) {
            // The lists must stop below byte 200, where the section pairs begin. Offsets run 1, 5,
            // ... 193, which leaves room for 49 values; whatever is beyond that is dropped
            // silently, the prior flag included. Three lists of 16 and the flag fill it exactly.
            if (at + 4 > 200) return *this;
            put_at<int32_t>(at, v);
            at += 4;
        }
    if (at + 4 <= 200) put_at<int32_t>(at, prior_flag);
    return *this;
}
ModelWriter& ModelWriter::section(int i, int32_t first, int32_t last) {
    // Pairs 0 to 6 fit before hidden at byte 256: i = 6 ends at 204 + 48 + 4 = 256, while i = 7
    // would end at 264 and is ignored. The sign test comes first because a negative i cast to
    // size_t wraps around.
    if (i >= 0 && 204 + 8 * static_cast<size_t>(i) + 4 <= 256) {
        put_at<int32_t>(200 + 8 * i, first);
        put_at<int32_t>(204 + 8 * i, last);
    }
    return *this;
}

ModelWriter& ModelWriter::weight_op(int16_t rows, int16_t cols, int32_t op) {
    put(rows);
    put(cols);
    put(op);
    return *this;
}
ModelWriter& ModelWriter::dense_float(int16_t rows, int16_t cols, const std::vector<float>& w) {
    weight_op(rows, cols, 0);
    for (float v : w) put(v);
    return *this;
}
ModelWriter& ModelWriter::dense_fix(int16_t rows, int16_t cols, const std::vector<int8_t>& q,
                                    const std::vector<float>& scales, const std::vector<float>& biases) {
    weight_op(rows, cols, 1);
    // The three lists go out back to back without counts or padding, and nothing compares their
    // sizes with rows and cols.
    for (int8_t v : q) put(v);
    for (float v : scales) put(v);
    for (float v : biases) put(v);
    return *this;
}
ModelWriter& ModelWriter::prior(const std::vector<float>& values) { return vector(values); }
ModelWriter& ModelWriter::conv_weight(int16_t rows, int16_t cols, const std::vector<float>& w) {
    return dense_float(rows, cols, w);
}
ModelWriter& ModelWriter::conv_param(const ConvParam& p) {
    // Of the three lists only extra has its size stored; group_start and group_end follow with no
    // length of their own, and group_count is written as given.
    for (int32_t v : {p.group_count, p.band_count, p.filter_count, p.map_count, p.map_step, p.kernel_width, p.pool_size,
                      static_cast<int32_t>(p.extra.size())})
        put(v);
    for (const auto* list : {&p.group_start, &p.group_end, &p.extra})
        for (int32_t v : *list) put(v);
    return *this;
}
ModelWriter& ModelWriter::vector(const std::vector<float>& values) {
    put(static_cast<int32_t>(values.size()));
    for (float v : values) put(v);
    return *this;
}
ModelWriter& ModelWriter::raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

bool ModelWriter::write(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
    // fclose is called first in the expression, so the file is closed even after a short write,
    // and a failure to flush buffered bytes also gives false.
    return std::fclose(f) == 0 && ok;
}

namespace {

// The numbers of one directive, split into groups at '/'.
bool parse_groups(std::istringstream& in, std::vector<std::vector<double>>* groups) {
    // One group exists from the start, so g[0] is valid for a directive without values. A
    // separator needs blanks around it: "1 / 2" gives two groups, while "1/2" is a single token
    // that strtod reads only in part, so it is refused.
    groups->assign(1, {});
    std::string tok;
    while (in >> tok) {
        if (tok == "/") {
            groups->emplace_back();
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(tok.c_str(), &end);
        if (end == tok.c_str() || *end) return false;
        groups->back().push_back(v);
    }
    return true;
}

template <class T>
std::vector<T> as(const std::vector<double>& v) {
    return std::vector<T>(v.begin(), v.end());
}

}  // namespace

bool write_from_text(const std::string& text, std::string* model, std::string* error) {
    ModelWriter w;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key)) continue;
        std::vector<std::vector<double>> g;
        auto fail = [&](const char* why) {
            if (error) *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!parse_groups(in, &g)) return fail("not a number");
        const std::vector<double>& a = g[0];
        auto need = [&](size_t n) { return a.size() >= n; };
        auto tail = [&](size_t from) { return std::vector<double>(a.begin() + static_cast<long>(std::min(from, a.size())), a.end()); };
        // A missing group reads as empty, so dense_fix with a single '/' writes scales and no
        // biases.
        auto group = [&](size_t i) { return i < g.size() ? g[i] : std::vector<double>{}; };
        // A directive with too few values fails its own branch, matches no other name and ends in
        // the last else, which is why one message covers both cases.
        if (key == "model_type" && need(1)) w.model_type(static_cast<uint8_t>(a[0]));
        else if (key == "hidden" && need(1)) w.hidden(static_cast<uint16_t>(a[0]));
        else if (key == "output_dim" && need(1)) w.output_dim(static_cast<int32_t>(a[0]));
        else if (key == "input_dim" && need(1)) w.input_dim(static_cast<int32_t>(a[0]));
        else if (key == "implied") w.implied(need(1) ? static_cast<int32_t>(a[0]) : 0, need(2) ? static_cast<int32_t>(a[1]) : 0);
        else if (key == "section" && need(3)) w.section(static_cast<int>(a[0]), static_cast<int32_t>(a[1]), static_cast<int32_t>(a[2]));
        else if (key == "lists" && g.size() == 4 && g[3].size() == 1)
            w.explicit_lists(as<int32_t>(g[0]), as<int32_t>(g[1]), as<int32_t>(g[2]), static_cast<int32_t>(g[3][0]));
        else if (key == "dense_float" && need(2)) w.dense_float(static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1]), as<float>(tail(2)));
        else if (key == "dense_fix" && need(2))
            w.dense_fix(static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1]), as<int8_t>(tail(2)), as<float>(group(1)), as<float>(group(2)));
        else if (key == "weight_op" && need(3)) w.weight_op(static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1]), static_cast<int32_t>(a[2]));
        else if (key == "prior") w.prior(as<float>(a));
        else if (key == "conv_weight" && need(2)) w.conv_weight(static_cast<int16_t>(a[0]), static_cast<int16_t>(a[1]), as<float>(tail(2)));
        else if (key == "conv_param" && need(7)) {
            ConvParam p;
            p.group_count = static_cast<int32_t>(a[0]), p.band_count = static_cast<int32_t>(a[1]);
            p.filter_count = static_cast<int32_t>(a[2]), p.map_count = static_cast<int32_t>(a[3]);
            p.map_step = static_cast<int32_t>(a[4]), p.kernel_width = static_cast<int32_t>(a[5]);
            p.pool_size = static_cast<int32_t>(a[6]);
            p.group_start = as<int32_t>(group(1)), p.group_end = as<int32_t>(group(2)), p.extra = as<int32_t>(group(3));
            w.conv_param(p);
        } else if (key == "vector") w.vector(as<float>(a));
        else return fail("unknown directive or missing values");
    }
    *model = w.bytes();
    return true;
}

}  // namespace scorer_tools
