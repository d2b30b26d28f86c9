#pragma once
// The normaliser's tagger: segments and tags a text through the Chinese analyser, for the
// context readers and the rule tables.
#include "istring.h"
#include "pos_token.h"

class TAEngine;

class PosTag {
public:
    PosTag() : pTA(nullptr) {}
    bool Initial(TAEngine* ta) {
        pTA = ta;
        return true;
    }
    bool Free() {
        pTA = nullptr;
        return true;
    }
    // Word tokens of line into tokens (three zeroed tokens per byte of line); count receives
    // their number. False, with count 0, when no analyser is attached.
    bool get_pos_tag(etts::IString line, int& count, pos_token_t* tokens);

    TAEngine* pTA;
};

namespace etts {

// Zeroed tokens from the per-sentence pool, given back when it goes out of scope.
class TokenArray {
public:
    explicit TokenArray(int count);
    ~TokenArray();
    TokenArray(const TokenArray&) = delete;
    TokenArray& operator=(const TokenArray&) = delete;
    pos_token_t* get() { return tokens_; }
    int capacity() const { return count_; }
    void clear();
    // Tags text into the array (cleared first; it must hold three tokens per byte of text):
    // the number of tokens, 0 without a tagger, an empty text or pool memory.
    int tag(PosTag* tagger, const IString& text);

private:
    pos_token_t* tokens_;
    int count_;
};

}  // namespace etts
