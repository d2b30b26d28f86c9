// The normalisation engine over input text as the engine core hands it over (its current-text
// buffer): TN rules that call every reader (with its context tables and a tagger that makes
// every character a word), the writer's PL and DH rules, then every segment of the normalised
// text cut into syllable records.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "fuzz_reader_rules.h"
#include "fuzz_tagger.h"
#include "tn_data_writer.h"
#include "tn_engine.h"
#include "tts_text.h"

namespace {

int every_character_known(void*, const char*) { return 0; }

struct Loaded {
    TNEngine engine;
    bool ok = false;
    std::string archive;
    Loaded() {
        etts_analyser_ops ops{};
        ops.ta_get_word_index = every_character_known;
        ops.Tag = fuzz_tag;
        etts_set_analyser_ops(&ops);
        // Every reader is reached: the rules call each, the context readers find their tables.
        auto members = tntool::normaliser_members();
        tntool::set_member(members, "ruleCHTN.txt", tntool::rule_member(fuzz_reader_rules()));
        for (auto& m : tntool::rule_table_members(fuzz_rule_tables(), false)) members.push_back(m);
        archive = ettstool::build_archive(members);
        FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
        if (!fp) return;
        etts::tts_handle = fp;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(archive.size());
        static int analyser;  // the tagger is never asked: only its presence is checked
        ok = engine.Initial("null", reinterpret_cast<TAEngine*>(&analyser), 0, 0);
        etts::tts_handle = nullptr;
        fclose(fp);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mem_stack_handle stack = fuzz_engine_memory();
    static Loaded* loaded = new Loaded;
    if (!loaded->ok) return 0;
    // The engine's current text holds at most 4095 bytes and its terminator.
    static char text[4096];
    size_t n = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, n);
    text[n] = '\0';
    static char normalised[4096];
    if (!loaded->engine.engine_parse_txt(text, normalised)) return 0;
    char* rest = normalised;
    for (int segments = 0; rest && *rest && segments < 4096; ++segments) {
        static char copy[4096];
        size_t len = strnlen(rest, sizeof copy - 1);
        memcpy(copy, rest, len);
        copy[len] = '\0';
        char* next = nullptr;
        int count = 0;
        etts::Utterance_syllable* utt = loaded->engine.get_engine_utt(copy, &next, count);
        if (!utt && count != 0) break;
        mem_stack_release_mem_pool(MEM_COMMON, stack);
        if (!next || strcmp(next, rest) == 0) break;
        static char keep[4096];
        snprintf(keep, sizeof keep, "%s", next);
        memcpy(normalised, keep, strlen(keep) + 1);
        rest = normalised;
    }
    return 0;
}
