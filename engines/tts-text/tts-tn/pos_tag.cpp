/*
 * TokenArray owns a zeroed block of tokens from the pool, and its tag method has PosTag fill that
 * block through the analyser's Tag call and returns the number of tokens.
 */
#include "pos_tag.h"

#include <cstring>

#include "mem_pool_tts.h"
#include "tts_text.h"

bool PosTag::get_pos_tag(etts::IString line, int& count, pos_token_t* tokens) {
    count = 0;
    const etts_analyser_ops& ta = etts_analyser();
    if (!pTA || !ta.Tag || !tokens) return false;
    int n = ta.Tag(pTA, line.c_str(), tokens, 3 * line.getlength(), 1);
    count = n > 0 ? n : 0;
    return true;
}

namespace etts {

TokenArray::TokenArray(int count) : tokens_(nullptr), count_(0) {
    if (count <= 0) return;
    size_t bytes = static_cast<size_t>(count) * sizeof(pos_token_t);
    tokens_ = static_cast<pos_token_t*>(MemPool_tts::Alloc1d(static_cast<int>(bytes), 1, 1));
    if (!tokens_) return;
    count_ = count;
    clear();
}

TokenArray::~TokenArray() {
    if (tokens_) MemPool_tts::Free1d(tokens_, 1);
}

void TokenArray::clear() {
    if (tokens_) memset(tokens_, 0, static_cast<size_t>(count_) * sizeof(pos_token_t));
}

int TokenArray::tag(PosTag* tagger, const IString& text) {
    clear();
    // Tag is told it has room for 3 tokens per byte, so a 10-byte text needs a capacity of 30; a
    // smaller array is refused before the call.
    if (!tagger || !tokens_ || text.empty() || 3 * text.getlength() > count_) return 0;
    int count = 0;
    if (!tagger->get_pos_tag(text, count, tokens_)) return 0;
    return count > count_ ? 0 : count;
}

}  // namespace etts
