// One record array through the analyser as the engine hands it over, on all three roads, over
// a small dictionary and a CRF that keeps the lattice's words. Input: three bytes a record
// (the character's two bytes, then the letter byte), with bit 0 of the first byte of every
// fourth record giving it a forced reading and bit 1 an intonation pause.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crf_model_writer.h"
#include "etts_data_writer.h"
#include "front_end_tools.h"
#include "fuzz_engine_memory.h"
#include "seg_dict_writer.h"
#include "ta_engine.h"

namespace {

// Builds the archive the engine starts from: a ten-entry GBK dictionary, tag statistics and a
// small CRF model. None of it depends on the fuzz input.
std::string members() {
    std::vector<std::string> lines = {
        "ab\t7\t0+0|nx3", "\xD6\xD0\t5\tzhong1+n|n5", "\xB9\xFA\t5\tguo2+n|n5",
        "\xD6\xD0\xB9\xFA\t20\tzhong1guo2+ns|ns9", "\xC8\xCB\t5\tren2+n|n5", "\xD0\xD0\t5\thang2+n+xing2+v|n1v9",
        "\xD2\xF8\t5\tyin2+n|n5", "\xD2\xF8\xD0\xD0\t20\tyin2hang2+n|n9", "\xD2\xBB\t8388613\tyi1+m|m9",
        "\xCD\xF5\t16389\twang2+nr|nr5"};
    std::string seg;
    tatool::build_seg_dict(lines, seg);
    std::vector<std::string> names = {"a", "ad", "Ag", "an", "b", "Bg", "c", "d", "Dg", "e", "f", "g", "h", "i",
                                      "j", "k", "l", "Mg", "n", "m", "x", "nr", "Ng", "ns", "nt", "nx", "nz", "o",
                                      "p", "q", "r", "Rg", "s", "t", "u", "v", "w", "vn", "y", "z"};
    // The sizes follow names: 40 tags, 40 single values and a 40 by 40 table. A tag added to names
    // needs all three changed.
    std::string tags = tatool::build_tag_freq(names, std::vector<double>(40, -1.0),
                                              std::vector<std::vector<double>>(40, std::vector<double>(40, -2.0)));
    tatool::CrfModelSpec spec;
    spec.feature_dim = 2;
    spec.labels = {"L", "M", "R", "S"};
    spec.templates = {"U00:%x[0,1]", "U01:%x[0,0]", "B"};
    // Four labels by four labels, all zero, so transitions favour no label and the feature weights
    // decide.
    spec.transitions.assign(16, 0);
    const char* states[4] = {"L", "M", "R", "S"};
    // Each state string votes 2.0 for the label of the same name and nothing for the others: for
    // "M", w is 0, 2.0, 0, 0 in coded form.
    for (int i = 0; i < 4; ++i) {
        std::vector<int16_t> w(4, 0);
        w[i] = tatool::crf_weight_code(2.0);
        spec.features.push_back({0, states[i], w});
    }
    // The one feature that goes against the states: this character votes 3.0 for "L", which beats
    // the 2.0 of an "M" state.
    spec.features.push_back({1, "\xD6\xD0", {tatool::crf_weight_code(3.0), 0, 0, 0}});
    return ettstool::build_archive({{"seg.gbk.dict", seg, false},
                                    {"trans_tag_freq", tags, false},
                                    {"crf.model", tatool::build_crf_model(spec), false}});
}

// Makes the engine on the first call and returns the same one afterwards, so start-up is paid once
// and later inputs share its loaded models.
etts::TAEngine* engine() {
    static etts::TAEngine* ta = [] {
        fuzz_engine_memory();
        // fmemopen works on these bytes in place, so the string has to outlive the stream.
        static std::string archive = members();
        FILE* fp = fmemopen(&archive[0], archive.size(), "rb");
        etts::tts_handle = fp;
        etts::tts_handle_offset = 0;
        etts::tts_handle_len = static_cast<long>(archive.size());
        auto* t = new etts::TAEngine();
        t->ta_initial("null", 0);
        etts::tts_handle = nullptr;
        fclose(fp);
        return t;
    }();
    return ta;
}

}  // namespace

// Turns the input into one record array and sends a copy of it down each of the three roads of the
// shared engine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    etts::TAEngine* ta = engine();
    fuzz_engine_memory();
    // One extra record, because record 0 stays zeroed. Leftover bytes are dropped: 7 bytes give n
    // = 3, records 1 and 2. Empty input gives record 0 alone.
    size_t n = size / 3 + 1;
    if (n > 1100) n = 1100;
    std::vector<etts::Utterance_syllable> base(n);
    memset(static_cast<void*>(base.data()), 0, sizeof(etts::Utterance_syllable) * n);
    for (size_t i = 1; i < n; ++i) {
        const uint8_t* p = data + 3 * (i - 1);
        etts::Utterance_syllable& r = base[i];
        r.syllable[0] = static_cast<char>(p[0]);
        r.syllable[1] = static_cast<char>(p[1]);
        r.letter = static_cast<char>(p[2]);
        if (i % 4 == 0 && (p[0] & 1)) {
            snprintf(r.zhuyin, sizeof r.zhuyin, "a1");
            r.zyType = etts::ZY_TN_FORCE;
        }
        if (p[0] & 2) r.pauseType = etts::PAUSE_INTONATION_PHRASE_FORCE;
        // A low half of 3 in the second byte adds one mark from 0 to 19, taken from the byte that
        // is also the letter: 45 gives 5. nPunc starts at zero, so it lands in slot 0.
        if ((p[1] & 0x0F) == 3) r.puncArr[r.nPunc++] = p[2] % 20;
    }
    for (int type = 0; type < 3; ++type) {
        // ProcessUtt gets a writable array, so each road starts from its own copy of base.
        std::vector<etts::Utterance_syllable> r(base);
        ta->ProcessUtt(r.data(), static_cast<int>(n), type);
        mem_stack_release_mem_pool(MEM_COMMON, g_mem_stack_handle);
    }
    return 0;
}
