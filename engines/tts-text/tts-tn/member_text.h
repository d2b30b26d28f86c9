#pragma once
// A whole member of the data file (or a plain file), descrambled, in a pooled buffer given
// back when the reader goes out of scope.

namespace etts {

class MemberText {
public:
    explicit MemberText(const char* fn);
    ~MemberText();
    MemberText(const MemberText&) = delete;
    MemberText& operator=(const MemberText&) = delete;

    // Whether the member exists; data() is null when it exists but cannot be read.
    bool found() const { return found_; }
    // The text, zero-terminated after length() bytes.
    char* data() { return buf_; }
    int length() const { return len_; }

private:
    bool found_ = false;
    char* buf_ = nullptr;
    int len_ = 0;
};

}  // namespace etts
