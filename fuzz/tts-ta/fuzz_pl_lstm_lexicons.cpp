// The four word lists and the character vectors of the LSTM phrasing, read as the phrasing
// engine reads them from the open text model. The input holds the five members separated by
// lines "--".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "pl_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    // Cuts the input at each separator and drops the separator itself: "a\n--\nb" is found at 1,
    // gives "a", goes on at 5 and gives "b". Input with fewer separators gives fewer members, and
    // the later names are then absent from the archive.
    for (size_t at = 0;;) {
        const size_t sep = in.find("\n--\n", at);
        parts.push_back(in.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
        // Stopping at five parts keeps names[i] in range below; anything after a fifth separator
        // is dropped.
        if (sep == std::string::npos || parts.size() == 5) break;
        at = sep + 4;
    }
    const char* names[5] = {"pl_lstm_word.dict", "pl_lstm_pos.dict", "pl_lstm_wordlen.dict", "pl_lstm_mark.dict",
                            "word2vec.feat"};
    std::vector<ettstool::ArchiveMember> members;
    for (size_t i = 0; i < parts.size(); ++i) members.push_back({names[i], parts[i], false});
    std::string archive = ettstool::build_archive(members);
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    etts::NNEngine nn;
    // The vectors are read just when the word lists loaded.
    if (nn.load_lex("null") && nn.load_vec("null")) {
        const char* probe[] = {"<UNK>", "<LETR>", "w", "l", "S", "B3", "\xD6\xD0"};
        for (const char* w : probe) {
            const int id = nn._word_lex.n_find_word(w);
            // An id that the lookup returns must lead back to an entry; the trap turns a mismatch
            // into a crash the fuzzer reports.
            if (id >= 0 && nn._word_lex.get_lexicon_by_id(id) == nullptr) __builtin_trap();
            // The id goes on unchecked here, so get_lexicon_by_id also meets the result for a word
            // not found.
            nn._mark_lex.get_lexicon_by_id(nn._mark_lex.n_find_word(w));
        }
        for (int i = 0; i < nn._wordvec_num && i < 4; ++i)
            for (int j = 0; j < nn._wordvec_dim && j < 4; ++j) (void)nn._word_vec[i][j];
    }
    nn.uninit();
    etts::tts_handle = nullptr;
    fclose(fp);
    mem_stack_release_mem_pool(MEM_COMMON, g_mem_stack_handle);
    return 0;
}
