#pragma once
// Fixture of the English text tests: the engine's memory with its English pools, a session
// record over it, the engine's progress record, and the sample lexicon when a test asks.
#include <string>

#include "eng_lexicon.h"
#include "eng_tokenize.h"
#include "g2p_test_support.h"
#include "lexicon_writer.h"
#include "tts_output.h"

namespace engtest {

class EngText : public g2ptest::G2pMemory {
protected:
    void SetUp() override {
        G2pMemory::SetUp();
        eng_.p_mem_stack_handle = stack_;
        pos_ = callback_position_output{};
        pos_.m_language_type = 3;
        g_position_output = &pos_;
    }
    void TearDown() override {
        etts::eng_lexicon_free();
        g_position_output = nullptr;
        G2pMemory::TearDown();
    }
    void load_lexicon() {
        std::string path = dir_.file("lexicon.dat");
        zltest::write_file(path, ettstool::build_archive({{"EngLexicon.dat",
                                                            g2ptool::lexicon_member(g2ptool::sample_lexicon()), false}}));
        etts::tts_handle = fopen(path.c_str(), "rb");
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = 0;
        ASSERT_EQ(0, etts::eng_lexicon_initial("null:EngLexicon.dat"));
        fclose(etts::tts_handle);
        etts::tts_handle = nullptr;
    }
    // Runs of blanks as one, none at either end.
    static std::string words(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
            out += c;
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
    etts::TENGLISHTEXT eng_{};
    callback_position_output pos_{};
};

}  // namespace engtest
