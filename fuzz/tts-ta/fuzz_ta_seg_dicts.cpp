// The analyser's dictionary members read as the text library start reads them from the open
// text model ("seg.gbk.dict" twice, the second time stacked, "name.gbk.dict",
// "trans_tag_freq"), then one sentence cut both ways and tagged. Input: two 16-bit
// little-endian lengths, the dictionary and name members, then the tag statistics.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "wd_seg.h"
#include "wd_tag.h"

namespace {

// GBK: letters, digits, signs, full-width forms, Chinese characters and a name.
const char kSentence[] =
    "AB-3.5%\xA3\xC1\xA3\xB2\xD6\xD0\xB9\xFA\xC8\xCB\xC3\xF1\xD2\xF8\xD0\xD0\xA1\xB6\xCA\xE9\xA1\xB7"
    "\xCD\xF5\xD0\xA1\xC3\xF7\xD2\xBB\xB6\xFE\xC8\xFD\xA3\xAC\xA1\xA3x";

void tag_terms(etts::WdTag& tag, const etts::SegInfo* s) {
    if (!s || s->nTerm <= 0) return;
    static pos_token_t tokens[64];
    int n = s->nTerm < 64 ? s->nTerm : 64;
    for (int j = 0; j < n; ++j) {
        memset(&tokens[j], 0, sizeof tokens[j]);
        int st = s->inputWdOffset[s->termStWdIdx[j]], ed = s->inputWdOffset[s->termStWdIdx[j + 1]];
        memcpy(tokens[j].buffer, s->inputStr + st, static_cast<size_t>(ed - st));
        tokens[j].length = static_cast<uint32_t>(ed - st);
        tokens[j].offset = static_cast<uint32_t>(st);
        tokens[j].prop.m_lprop = static_cast<uint32_t>(s->termOutProperty[j]);
    }
    tag.ViterbiTag(tokens, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_memory();
    if (size < 4) return 0;
    size_t l1 = data[0] | static_cast<size_t>(data[1]) << 8;
    size_t l2 = data[2] | static_cast<size_t>(data[3]) << 8;
    const char* p = reinterpret_cast<const char*>(data + 4);
    size_t rest = size - 4;
    if (l1 > rest) l1 = rest;
    if (l2 > rest - l1) l2 = rest - l1;
    std::string archive = ettstool::build_archive({{"seg.gbk.dict", std::string(p, l1), false},
                                                   {"name.gbk.dict", std::string(p + l1, l2), false},
                                                   {"trans_tag_freq", std::string(p + l1 + l2, rest - l1 - l2), false}});
    FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
    if (!fp) return 0;
    etts::tts_handle = fp;
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = static_cast<long>(archive.size());
    std::unique_ptr<etts::WdSeg> seg(new etts::WdSeg());
    std::unique_ptr<etts::WdTag> tag(new etts::WdTag());
    seg->strategySwitch = 23;
    seg->read_dict("null:seg.gbk.dict", "null:name.gbk.dict", 0);
    seg->read_dict("null:seg.gbk.dict", "null:name.gbk.dict", 1);
    tag->read_tag_dict("null:trans_tag_freq", seg->ta_get_dict());
    tag_terms(*tag, seg->MaxLengthSegment(kSentence));
    tag_terms(*tag, seg->MaxLengthSegment(kSentence, *tag));
    mem_stack_release_mem_pool(MEM_COMMON, g_mem_stack_handle);
    seg->ta_wdseg_free();
    tag->ta_wdtag_free();
    fuzz_release_text_pool();
    etts::tts_handle = nullptr;
    fclose(fp);
    return 0;
}
