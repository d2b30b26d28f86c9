#pragma once
// Configuration text of the DNN wake-up engine: "[NAME]" lines open sections, "key=value"
// lines inside the wanted section are its entries. Also the number conversion its values use.
#include <cstdio>
#include <sstream>
#include <string>

namespace ravo_engine {

class ConfPaser {
public:
    static constexpr int kMaxEntries = 30;
    static constexpr int kKeyBytes = 30;     // key text at most 29 bytes
    static constexpr int kValueBytes = 200;  // value text at most 199 bytes
    static constexpr int kLineBytes = 400;   // a line is read in pieces of at most this

    // Reads the entries of section `name` from the stretch [offset, offset + length) of f (the
    // caller resolved the resource path and closes f). Returns the number of entries.
    int read(FILE* f, long offset, long length, const char* name);
    // The same for a resource path; 0 entries when the path does not resolve.
    int read(const char* path, const char* name);

    // Value of the first entry whose key equals name exactly; null when there is none.
    const char* get_text(const char* name) const;
    // Leading decimal integer of the first entry named name into out (unchanged when the
    // value has none); 0, or -1 (out unchanged) when no such entry exists.
    int get_value(const char* name, int& out) const;

    int count() const { return count_; }
    bool loaded() const { return loaded_; }
    const char* key(int i) const { return keys_[i]; }
    const char* value(int i) const { return values_[i]; }

private:
    char keys_[kMaxEntries][kKeyBytes] = {};
    char values_[kMaxEntries][kValueBytes] = {};
    int count_ = 0;
    bool loaded_ = false;
};

// Reads text as a number through a string stream: true when the whole text was read (leading
// white space skipped, nothing after the number, not even a blank). An empty text gives 0.
template <class T>
bool type_convert(const std::string& text, T& out) {
    std::istringstream in(text);
    out = T();  // an empty text reads nothing and stands for 0
    in >> out;
    return in.eof() && !in.bad();
}

}  // namespace ravo_engine
