#pragma once
// A stand-in for the analyser's tagger: known words (longest first) become one token with
// their tag number, every other character a token of tag 1. Installed for one test.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "analyser_stand_ins.h"
#include "pos_tag.h"
#include "tts_text.h"

namespace tn_test {

struct TagWords {
    std::vector<std::pair<std::string, int>> words;  // GBK word, tag number
    int calls = 0;
};

inline TagWords& tag_words() {
    static TagWords w;
    return w;
}

inline int stand_in_tag(void*, const char* text, pos_token_t* tokens, int capacity, int type) {
    ++tag_words().calls;
    if (!text || !tokens || type != 1) return 0;
    int n = 0;
    size_t len = strlen(text);
    for (size_t i = 0; i < len;) {
        size_t best = 0;
        int tag = 1;
        for (const auto& w : tag_words().words)
            if (w.first.size() > best && strncmp(text + i, w.first.c_str(), w.first.size()) == 0) {
                best = w.first.size();
                tag = w.second;
            }
        if (best == 0) best = static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < len ? 2 : 1;
        if (n >= capacity) return 0;
        memcpy(tokens[n].buffer, text + i, best);
        tokens[n].buffer[best] = '\0';
        tokens[n].offset = static_cast<uint32_t>(i);
        tokens[n].length = static_cast<uint32_t>(best);
        tokens[n].type = static_cast<uint32_t>(tag);
        ++n;
        i += best;
    }
    return n;
}

// Installs the tagger for the lifetime of the object; tagger() is a handle bound to it.
class StandInTagger {
public:
    explicit StandInTagger(std::vector<std::pair<std::string, int>> words) {
        tag_words().words = std::move(words);
        tag_words().calls = 0;
        etts_analyser_ops ops = etts_test::analyser_stand_ins();
        ops.Tag = stand_in_tag;
        etts_set_analyser_ops(&ops);
        postag_.Initial(reinterpret_cast<TAEngine*>(&engine_));
    }
    ~StandInTagger() {
        postag_.Free();
        etts_set_analyser_ops(nullptr);
        tag_words().words.clear();
    }
    PosTag* tagger() { return &postag_; }

private:
    int engine_ = 0;
    PosTag postag_;
};

}  // namespace tn_test
