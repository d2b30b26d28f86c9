#pragma once
// Text pieces both regular-expression rule sets share: a bounded text builder and the stored
// form of a rule's transform.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace etts {

// Text built up to a bound: cap - 1 bytes at most, as in a zeroed buffer of cap bytes.
class BoundedText {
public:
    explicit BoundedText(size_t cap) : cap_(cap) {}
    bool add(const char* s, size_t n) {
        if (!ok_ || text_.size() + n >= cap_) return ok_ = false;
        text_.append(s, n);
        return true;
    }
    bool add(const char* s) { return add(s, strlen(s)); }
    bool add(const std::string& s) { return add(s.data(), s.size()); }
    bool ok() const { return ok_; }
    std::string& text() { return text_; }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
    size_t cap_;
    bool ok_ = true;
};

// The longest stored transform (a stored transform is applied from 256 bytes).
constexpr size_t kStoredRuleTransMax = 255;

// Writes the stored form of a transform's pieces (literals at even places, Name($N) calls at
// odd ones; empty pieces skipped) to outTrans, which holds kStoredRuleTransMax + 1 bytes.
// Its number of pieces, or -1 on a malformed call or a stored form too long.
int store_rule_transform(const std::vector<std::string>& pieces, char* outTrans);

}  // namespace etts
