// The English lexicon as the English library loads it ("EngLexicon.dat" in the open text file,
// read with eng_lexicon_initial), then lookups and the pronunciation step over it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eng_lexicon.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "mem_stack.h"

namespace {

// Builds one word element out of the MEM_COMMON pool, zeroed and with its own zeroed TWORDCONTENT.
// Elements have no free of their own: the pool release that ends the run takes them back, so none
// may be kept past it.
Element* word_element(tag_mem_stack_array* stack, const char* text) {
    auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(24), MEM_COMMON, stack));
    if (!e) return nullptr;
    memset(e, 0, element_bytes(24));
    e->m_cType = ELEM_WORD;
    e->m_Content.m_pContent = mem_stack_request_buf(sizeof(TWORDCONTENT), MEM_COMMON, stack);
    if (!e->m_Content.m_pContent) return nullptr;
    memset(e->m_Content.m_pContent, 0, sizeof(TWORDCONTENT));
    // strncpy writes no terminator when text has 18 bytes or more; the end of the string then
    // rests on the zeroed bytes behind the copy.
    strncpy(e->m_szDesc, text, 18);
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mem_stack_handle stack = fuzz_engine_memory();
    std::string archive =
        ettstool::build_archive({{"EngLexicon.dat", std::string(reinterpret_cast<const char*>(data), size), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    // The loader finds its member through these three globals, so they must be set before
    // eng_lexicon_initial.
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    int rc = etts::eng_lexicon_initial("null:EngLexicon.dat");
    // Cleared before fclose so that no global is left pointing at a closed stream; the lookups
    // below run with no text file open.
    etts::tts_handle = nullptr;
    fclose(fp);
    if (rc == 0) {
        // The first stored words and a few others, through the pronunciation step.
        TUTTERANCE* u = nullptr;
        if (AllocUtterance("", &u, stack) == 0) {
            const char* words[] = {"hello", "world", "ibm", "a"};
            for (const char* w : words) AddElementToUtterance(u, word_element(stack, w));
            // Get returns the address of a stored char*, hence the cast and the dereference. Both
            // bounds count: a lexicon of two words gives 4 + 2 = 6 elements, an empty one just the
            // four fixed words.
            for (int i = 0; i < etts::lexicon_vec.GetSize() && i < 4; ++i)
                AddElementToUtterance(u, word_element(stack, *static_cast<char**>(etts::lexicon_vec.Get(i))));
            etts::TENGLISHTEXT session = {};
            etts::letter_to_syph(&session, u, stack);
        }
    }
    etts::eng_lexicon_free();
    mem_stack_release_mem_pool(MEM_COMMON, stack);
    return 0;
}
