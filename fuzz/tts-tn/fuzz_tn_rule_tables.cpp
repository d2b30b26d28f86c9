// The context rule tables loaded from a text model whose rule member is the input bytes (as
// stored, scrambled): the first byte picks the plain form (odd) or the compressed form, the
// rest is the member. The loaded table then classifies a few numbers in context.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "fuzz_tagger.h"
#include "pos_tag.h"
#include "templ_rule_tbl.h"
#include "tn_data_writer.h"
#include "tts_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    if (size < 1) return 0;
    bool plain = data[0] & 1;
    auto members = tntool::rule_table_members({{"In2.rls", {}}, {"ddb.rls", {}}}, plain);
    for (auto& m : members)
        if (m.name == "In2.rls") {
            m.data.assign(reinterpret_cast<const char*>(data + 1), size - 1);
            m.scramble = false;
        }
    std::string archive = ettstool::build_archive(members);
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    static TemplRuleTbl tables;
    tables.Initial(plain ? TemplRuleTbl::kPlainVersion : 0);
    if (tables.Read("null:")) {
        etts_analyser_ops ops{};
        ops.Tag = fuzz_tag;
        etts_set_analyser_ops(&ops);
        static int analyser;
        PosTag postag;
        postag.Initial(reinterpret_cast<TAEngine*>(&analyser));
        const char* contexts[][2] = {{"\xB5\xDA" "2\xB8\xF6", "2"}, {"a2b", "2"}, {"2", "2"}, {"x12-3y", "12-3"}};
        for (const auto& c : contexts) {
            tables.Classify(&postag, "In2.rls", c[0], c[1]);
            tables.Classify(nullptr, "In2.rls", c[0], c[1]);
        }
        etts_set_analyser_ops(nullptr);
    }
    tables.Free();
    etts::tts_handle = nullptr;
    fclose(fp);
    return 0;
}
