/*
 * Checks how LSTM voices are loaded, freed and written, and how one network scores rows of
 * features. The fixture builds a voice in memory from an LstmVoiceSpec, wraps it in a data file in
 * a temporary folder and hands the open file to DnnLibInitial_fromfile. The tests then read the
 * result through mandarin() and english(), which look at two slots of the resource's library
 * array. Each load frees the voices of the one before, so a single test can run a whole table of
 * good and damaged voices. The width tables, the section writer and the row scoring are tested
 * without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dnn_lib.h"
#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "lstm_voice_writer.h"
#include "NeuralNetwork.h"
#include "model_writer.h"
#include "pinyin_tables.h"
#include "temp_dir.h"

namespace {

using htstool::LstmVoiceSpec;

// The bytes of a network with a single linear layer. The two widths are what matters here: the
// loader compares them with the layout the voice declares, so tests pick them to match or to miss
// it.
std::string network(int in, int out) {
    snwriter::ModelWriter w;
    w.setData(in);
    w.addFull(in, out, SPEECH::ACT_LINEAR);
    w.fillRandom(3, 0.1f);
    return w.resource();
}

// The 93 built-in Mandarin phone names. A dictionary may hold more than these, but the damaged
// cases below show that each of them has to be there.
std::vector<std::string> mandarin_phones() {
    return std::vector<std::string>(MandarinPhonemes, MandarinPhonemes + 93);
}

// A speech-model file holding the given LSTM voices in sections 7 and 8.
class LstmVoice : public etts_test::EngineMemory {
protected:
    // The base class goes first because it provides stack_, which the resource then points at. The
    // zeroed allocation leaves both voice slots null, so the DnnLibFree at the head of the first
    // load finds nothing to delete.
    void SetUp() override {
        EngineMemory::SetUp();
        resource_ = static_cast<TTSRESOURCE*>(calloc(1, sizeof(TTSRESOURCE)));
        resource_->p_mem_stack_arr = stack_;
    }
    // The networks are freed while the resource that leads to them still exists, and the engine
    // memory goes last because the resource and the voices use it.
    void TearDown() override {
        DnnLibFree(resource_);
        if (fp_) fclose(fp_);
        free(resource_);
        EngineMemory::TearDown();
    }
    // Writes a speech file with the given voices, opens it and returns the loader's result. An
    // empty string stands for a section without a voice. The file stays open in fp_ until the next
    // load or TearDown.
    int load(const std::string& mandarin, const std::string& english = "") {
        DnnLibFree(resource_);  // the voices of the load before
        // Without this a failed load would leave the pointers of the voice before in place, and
        // the tests that expect a null mandarin() after a failure would see the old one.
        resource_->m_hDnnLibArr[0][0] = resource_->m_hDnnLibArr[2][0] = nullptr;
        ettstool::DataFileSpec spec;
        spec.res_type = 2;
        // The position in the list is the section number: seven empty sections, 0 to 6, put the
        // Mandarin voice in 7 and the English one in 8.
        spec.sections = {"", "", "", "", "", "", "", mandarin, english};
        const std::string path = dir_.file("speech.dat");
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // has to return the loader's result.
        EXPECT_TRUE(ettstool::write_bytes(path, ettstool::build_data_file(spec)));
        if (fp_) fclose(fp_);
        fp_ = fopen(path.c_str(), "rb");
        TTS_RES_SEC* table = nullptr;
        int count = 0;
        EXPECT_EQ(0, read_section_table(fp_, stack_, MEM_SPEECH_INIT, &table, &count));
        // The folder is passed along because character vectors are read from separate files beside
        // the data file, not from the voice section.
        return DnnLibInitial_fromfile(fp_, table, count, resource_, stack_, dir_.path().c_str());
    }
    DNNLIB* mandarin() const { return static_cast<DNNLIB*>(resource_->m_hDnnLibArr[0][0]); }
    DNNLIB* english() const { return static_cast<DNNLIB*>(resource_->m_hDnnLibArr[2][0]); }

    zltest::TempDir dir_;
    FILE* fp_ = nullptr;
    TTSRESOURCE* resource_ = nullptr;
};

// Checks the number of output columns for each layout type with 40 and 21 as the two fixed sizes.
// The aux count widens some layouts: duration type 3 has 14 columns with aux 0 and 18 with aux 2,
// so two columns for each unit.
TEST(LstmWidths, OutputWidths) {
    struct Case {
        int type, aux, width;
    } spec[] = {{0, 0, 124}, {1, 0, 4}, {2, 0, 42}, {3, 0, 41}, {4, 0, 2}, {5, 0, 40}, {6, 0, 44},
                {7, 2, 46},  {8, 2, 67}, {9, 1, 126}, {10, 0, 45}, {11, 0, 42}};
    for (const Case& c : spec) EXPECT_EQ(c.width, get_spec_lf0_output_dim(c.type, c.aux, 40, 21)) << c.type;
    struct Dur {
        int type, aux, width;
    } dur[] = {{0, 0, 7}, {1, 0, 4}, {2, 0, 14}, {3, 0, 14}, {3, 2, 18}, {4, 0, 7}};
    for (const Dur& d : dur) EXPECT_EQ(d.width, get_dur_output_dim(d.type, d.aux)) << d.type;
    // Counts from a damaged head whose width does not fit.
    EXPECT_EQ(-1, get_spec_lf0_output_dim(9, 1 << 30, 40, 21));
    // Twice INT32_MAX does not fit in an int, so the answer has to be -1 and not a wrapped width
    // that might pass for a real one.
    EXPECT_EQ(-1, get_spec_lf0_output_dim(7, INT32_MAX, 40, 21));
    EXPECT_EQ(-1, get_dur_output_dim(3, INT32_MAX));
}

TEST_F(LstmVoice, BothNetworksAndDictionaryLoad) {
    LstmVoiceSpec spec;
    spec.version[1] = 7;
    spec.spec_net = network(184, 42);
    spec.dur_net = network(180, 7);
    std::vector<std::string> phones = mandarin_phones();
    // Two names beyond the required 93 make 95 entries. "xx" gets index 93 and "yy" index 94,
    // which the lookup below confirms.
    phones.push_back("xx");
    phones.push_back("yy");
    spec.dict = htstool::build_pho_acous_dict(phones, 26);
    spec.sp_mode = 2;
    ASSERT_EQ(0, load(htstool::build_lstm_voice(spec)));
    DNNLIB* lib = mandarin();
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(nullptr, english());
    EXPECT_EQ(7, lib->m_verModel.patchlevel);
    EXPECT_EQ(2, lib->head.sp_mode);
    EXPECT_STREQ("lstm voice", lib->head.szAudLibDes);
    const NNET_Engine* e = lib->m_pNNetEngine;
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(184, e->spec_lf0_input_dim);
    EXPECT_EQ(42, e->spec_lf0_output_dim);
    EXPECT_EQ(180, e->dur_input_dim);
    EXPECT_EQ(7, e->dur_output_dim);
    EXPECT_NE(nullptr, e->spec_lf0_lstm_scoreNN);
    EXPECT_NE(nullptr, e->dur_lstm_scoreNN);
    EXPECT_EQ(95, e->pho_acous_dict.pho_num);
    EXPECT_EQ(26, e->pho_acous_dict.acous_dim);
    EXPECT_EQ(94, get_pho_acous_id(&e->pho_acous_dict, "yy"));
    // Phone 94, value 25 is the very last entry of the 95 by 26 table, so a wrong row width or a
    // short read would show up here.
    EXPECT_FLOAT_EQ(94.25f, e->pho_acous_dict.pho_acous_data[94].acous[25]);

    // The handle of the engine core over the loaded voice.
    TDNN* h = nullptr;
    // Without a voice the call returns 2 and leaves the handle null, so there is nothing to free
    // before the second attempt.
    EXPECT_EQ(2, BasicDnnInitial(resource_, nullptr, 0, 0, &h));
    EXPECT_EQ(nullptr, h);
    ASSERT_EQ(0, BasicDnnInitial(resource_, lib, 0, 0, &h));
    EXPECT_EQ(lib, h->m_hDnnLib);
    EXPECT_EQ(&resource_->m_hConf, h->m_pConf);
    EXPECT_EQ(1.0f, h->m_fSpeedRatio);
    EXPECT_EQ(1.0f, h->m_fSilDurRatio);
    // The handle refers to the voice and to the resource's settings, so it is given back before
    // the voice is freed.
    basic_dnn_free(h, stack_);

    // Freeing twice deletes nothing the second time.
    DnnLibFree(resource_);
    // The engine record is still read after the free: DnnLibFree deletes the networks and clears
    // their handles, while the record itself stays in place. The cleared handles are what makes
    // the second call harmless.
    EXPECT_EQ(nullptr, e->spec_lf0_lstm_scoreNN);
    EXPECT_EQ(nullptr, e->dur_lstm_scoreW);
    DnnLibFree(resource_);
    DnnLibFree(nullptr);
}

// A default LstmVoiceSpec holds no networks and still loads, with null handles and widths of 0. An
// empty Mandarin section is skipped as long as the English one holds a voice; with both empty the
// loader answers 5.
TEST_F(LstmVoice, EmptyVoiceAndEnglishOnly) {
    LstmVoiceSpec spec;
    ASSERT_EQ(0, load("", htstool::build_lstm_voice(spec)));
    EXPECT_EQ(nullptr, mandarin());
    ASSERT_NE(nullptr, english());
    const NNET_Engine* e = english()->m_pNNetEngine;
    EXPECT_EQ(nullptr, e->spec_lf0_lstm_scoreW);
    EXPECT_EQ(0, e->dur_input_dim);
    EXPECT_EQ(5, load(""));
    EXPECT_EQ(kDnnVoiceFailed, DnnLibInitial_fromfile(fp_, nullptr, 0, nullptr, stack_));
}

// The duration network between the other two parts is absent here. Its size of 0 must leave its
// handle empty and its widths at 0, and the dictionary behind it must still be found.
TEST_F(LstmVoice, OnlyAcousticNetworkThenDictionary) {
    LstmVoiceSpec spec;
    spec.spec_net = network(184, 42);
    spec.dict = htstool::build_pho_acous_dict(mandarin_phones(), 4);
    ASSERT_EQ(0, load(htstool::build_lstm_voice(spec)));
    const NNET_Engine* e = mandarin()->m_pNNetEngine;
    EXPECT_NE(nullptr, e->spec_lf0_lstm_scoreNN);
    EXPECT_EQ(nullptr, e->dur_lstm_scoreW);
    EXPECT_EQ(0, e->dur_output_dim);
    EXPECT_EQ(93, e->pho_acous_dict.pho_num);
}

// Each case starts from a default spec, which loads, and changes it so that the whole voice must
// be refused with no library left in the slot.
TEST_F(LstmVoice, DamagedVoicesFail) {
    std::vector<std::string> short_list = mandarin_phones();
    short_list.pop_back();
    std::vector<std::string> missing = mandarin_phones();
    // The list still has 93 entries, so a check of the count alone would accept it; the loader has
    // to look for the names.
    missing[10] = "zz";
    struct Case {
        const char* what;
        void (*edit)(LstmVoiceSpec&);
    };
    // The edits are plain function pointers, and a lambda converts to one only if it captures
    // nothing. Static variables can be used without a capture, which is why the two lists are
    // copied here.
    static std::vector<std::string> s_short, s_missing;
    s_short = short_list;
    s_missing = missing;
    const Case cases[] = {
        {"92 phones", [](LstmVoiceSpec& s) { s.dict = htstool::build_pho_acous_dict(s_short, 4); }},
        {"phone missing", [](LstmVoiceSpec& s) { s.dict = htstool::build_pho_acous_dict(s_missing, 4); }},
        {"name length 9", [](LstmVoiceSpec& s) { s.dict = htstool::build_pho_acous_dict(s_missing, 4, 9); }},
        {"no values", [](LstmVoiceSpec& s) { s.dict = htstool::build_pho_acous_dict(s_short, 0); }},
        {"no phones", [](LstmVoiceSpec& s) { s.dict = htstool::build_pho_acous_dict({}, 4); }},
        {"sizes past the section", [](LstmVoiceSpec& s) { s.dur_size = 1 << 20; }},
        {"negative size", [](LstmVoiceSpec& s) { s.dict_size = -5; s.dict = "x"; }},
        {"no states", [](LstmVoiceSpec& s) { s.states = 0; }},
        {"eight states", [](LstmVoiceSpec& s) { s.states = 8; }},
        {"bad feature set", [](LstmVoiceSpec& s) { s.spec_net = network(184, 42); s.spec_feas_type = 13; }},
        {"no character vectors", [](LstmVoiceSpec& s) { s.dur_net = network(247, 7); s.dur_feas_type = 7; }},
        {"overflowing context count", [](LstmVoiceSpec& s) {
             // The network itself is sound. The refusal comes from the aux count of 1 << 30, for
             // which get_spec_lf0_output_dim gives -1, as checked in LstmWidths.
             s.spec_net = network(184, 42);
             s.spec_output_type = 9;
             s.spec_aux = 1 << 30;
         }},
    };
    for (const Case& c : cases) {
        LstmVoiceSpec spec;
        c.edit(spec);
        std::string bytes = htstool::build_lstm_voice(spec);
        if (spec.dict_size == -5) {
            // Write the negative size over the stored one.
            const int32_t v = -5;
            // Byte 56 of the voice is where the dictionary size is stored as a 32-bit number. It
            // is patched after building so that the loader meets -5 whatever the builder wrote
            // there.
            bytes.replace(56, 4, reinterpret_cast<const char*>(&v), 4);
        }
        EXPECT_EQ(kDnnVoiceFailed, load(bytes)) << c.what;
        EXPECT_EQ(nullptr, mandarin()) << c.what;
    }
}

// A network that cannot be used (unreadable, or rows not as wide as the voice's layout, by
// which the back end sizes its output) leaves its handles empty: the voice loads with the
// other network, and only a block that needs the missing one fails.
TEST_F(LstmVoice, UnusableNetworksLeaveTheirHandlesEmpty) {
    struct Case {
        const char* what;
        void (*edit)(LstmVoiceSpec&);
        // The flags say which network must survive. The default layout wants 42 acoustic and 7
        // duration columns, so a network with 43 or 6 outputs is dropped although it can be read.
        bool acoustic, duration;  // which network is left
    } cases[] = {
        {"unreadable acoustic network", [](LstmVoiceSpec& s) { s.spec_net = std::string(300, '\x07'); }, false, true},
        {"unreadable duration network", [](LstmVoiceSpec& s) { s.dur_net = std::string(300, '\x07'); }, true, false},
        {"acoustic output wider than the layout", [](LstmVoiceSpec& s) { s.spec_net = network(184, 43); }, false, true},
        {"duration output narrower", [](LstmVoiceSpec& s) { s.dur_net = network(180, 6); }, true, false},
        {"both unreadable",
         [](LstmVoiceSpec& s) {
             s.spec_net = std::string(300, '\x07');
             s.dur_net = std::string(300, '\x07');
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LstmVoiceSpec spec;
        spec.spec_net = network(184, 42);
        spec.dur_net = network(180, 7);
        c.edit(spec);
        // Output printed during the load is captured and thrown away, so that it does not clutter
        // the test log.
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, load(htstool::build_lstm_voice(spec)));
        testing::internal::GetCapturedStdout();
        ASSERT_NE(nullptr, mandarin());
        const NNET_Engine* e = mandarin()->m_pNNetEngine;
        // The weights and the scorer built on them must be present or absent together; one without
        // the other would be a half-loaded network.
        EXPECT_EQ(c.acoustic, e->spec_lf0_lstm_scoreW != nullptr);
        EXPECT_EQ(c.acoustic, e->spec_lf0_lstm_scoreNN != nullptr);
        EXPECT_EQ(c.duration, e->dur_lstm_scoreW != nullptr);
        EXPECT_EQ(c.duration, e->dur_lstm_scoreNN != nullptr);
    }
}

// Duration feature type 7 needs a character dictionary and a vector file in the folder of the data
// file. The voice bytes stay the same in all cases; what changes is the two files beside it. A
// name may have up to 7 bytes, so "abcdefg" loads and "abcdefgh" fails.
TEST_F(LstmVoice, CharacterVectorsFromTheDataFileFolder) {
    const std::vector<std::string> names = {"<s>", "<unk1>", "<unk>", "\xc4\xe3", "\xba\xc3", "abcdefg"};
    LstmVoiceSpec spec;
    spec.dur_net = network(247, 7);
    spec.dur_feas_type = 7;
    const std::string voice = htstool::build_lstm_voice(spec);
    struct Case {
        const char* what;
        std::string text, vec;
        int result;
    } cases[] = {
        {"good", htstool::build_char_dict_text(names), htstool::build_char_vec_file(names.size(), 3), 0},
        {"count not N + 1", htstool::build_char_dict_text(names), htstool::build_char_vec_file(names.size(), 3, 6),
         kDnnVoiceFailed},
        {"short vectors", htstool::build_char_dict_text(names),
         htstool::build_char_vec_file(names.size(), 3).substr(0, 40), kDnnVoiceFailed},
        {"no dimension", htstool::build_char_dict_text(names), htstool::build_char_vec_file(names.size(), 0),
         kDnnVoiceFailed},
        {"name of 8 bytes", htstool::build_char_dict_text({"a", "b", "c", "abcdefgh"}),
         htstool::build_char_vec_file(4, 3), kDnnVoiceFailed},
        {"names missing", "9\n0 a\n1 b\n", htstool::build_char_vec_file(9, 3), kDnnVoiceFailed},
    };
    for (const Case& c : cases) {
        zltest::write_file(dir_.file(kCharDictFile), c.text);
        zltest::write_file(dir_.file(kCharVecFile), c.vec);
        EXPECT_EQ(c.result, load(voice)) << c.what;
    }
    // The last case left broken files behind, so a good pair is written again before the contents
    // are checked.
    zltest::write_file(dir_.file(kCharDictFile), htstool::build_char_dict_text(names));
    zltest::write_file(dir_.file(kCharVecFile), htstool::build_char_vec_file(names.size(), 3));
    ASSERT_EQ(0, load(voice));
    const CHAR_VEC_DICT& d = mandarin()->m_pNNetEngine->char_vec_dict;
    EXPECT_EQ(6, d.char_num);
    EXPECT_EQ(3, d.vec_dim);
    EXPECT_STREQ("abcdefg", d.char_vec_data[5].ch);
    EXPECT_FLOAT_EQ(2.5f + 2.0f, d.char_vec_data[5].char_vec[2]);
    // The character is stored as the bytes c4 e3, which read as a little-endian 16-bit number give
    // 0xe3c4. It is entry 3 of the names above.
    EXPECT_EQ(3, get_char_vec_id(&d, 0xe3c4));
}

// The writer returns 1 for success and 0 for failure, the reverse of the loader. It writes a head
// of 680 bytes and then the three input files in argument order: 4 + 2 + 4 = 10 bytes.
TEST(LstmSectionWriter, SaveThenMergeFails) {
    zltest::TempDir dir;
    VER_DEF ver{1, 2, 3, 4};
    DNNLIBHEAD head{};
    head.pho_acous_data_size = 4;
    const std::string a = dir.file("a.bin"), b = dir.file("b.bin"), d = dir.file("d.bin"), out = dir.file("o.bin");
    zltest::write_file(a, "AAAA");
    zltest::write_file(b, "BB");
    zltest::write_file(d, "DDDD");
    ASSERT_EQ(1, save_dnn_data(&ver, &head, a.c_str(), b.c_str(), d.c_str(), out.c_str()));
    const std::string bytes = zltest::read_file(out);
    ASSERT_EQ(static_cast<size_t>(680 + 10), bytes.size());
    EXPECT_EQ("AAAABBDDDD", bytes.substr(680));
    // The second version number is found in byte 1, so the first one takes a single byte.
    EXPECT_EQ(2, bytes[1]);
    EXPECT_EQ(0, save_dnn_data(&ver, &head, a.c_str(), dir.file("none").c_str(), d.c_str(), out.c_str()));
    // The folder x/y does not exist, so this time it is the output that cannot be opened; the call
    // before it lacked an input.
    EXPECT_EQ(0, save_dnn_data(&ver, &head, a.c_str(), b.c_str(), d.c_str(), dir.file("x/y/z").c_str()));
}

}  // namespace

namespace {

// A linear network of featDim 2 that splices `context` frames (the model stays the caller's).
void* spliced_network(int context, FILE** fp, void** model) {
    // Splicing joins `context` neighbouring rows into one input, so the layer takes 2 * context
    // values, 6 for a context of 3.
    snwriter::ModelWriter w;
    w.setData(2, context);
    w.addFull(2 * context, 3, SPEECH::ACT_LINEAR);
    w.fillRandom(9, 0.5f);
    const std::string bytes = w.resource();
    *fp = std::tmpfile();
    if (*fp == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), *fp) != bytes.size()) return nullptr;
    *model = SPEECH::flat::loadGlobalW_2(*fp, 0, 0, 0, nullptr);
    return *model ? SPEECH::flat::bpNetInit(*model, 1) : nullptr;
}

}  // namespace

// dnn_score_rows must give one output row per input row, while bpNetScore gives rows only where
// the whole window fits. The test compares the two where they overlap.
TEST(LstmScoring, EveryRowIsScoredWhateverTheContext) {
    const std::vector<float> rows = {0.5f, -1.0f, 1.5f, 0.25f, -0.75f, 2.0f, 1.0f, 0.0f};  // 4 rows of 2
    for (int context : {1, 3, 4}) {
        FILE* fp = nullptr;
        void* model = nullptr;
        void* net = spliced_network(context, &fp, &model);
        ASSERT_NE(net, nullptr) << context;
        EXPECT_EQ(SPEECH::flat::bpNetContext(net), context);
        // No real score is expected to equal -99, so a value that is still there marks an output
        // that was never written.
        std::vector<float> out(4 * 3, -99.0f);
        ASSERT_EQ(dnn_score_rows(net, rows.data(), 4, 2, out.data()), 0) << context;
        for (float v : out) EXPECT_NE(v, -99.0f) << context;  // one output row per input row
        // The rows whose whole window lies among the given ones score as without padding.
        const int inner = 4 - context + 1, first = (context - 1) / 2;
        // With context 3, inner is 2 and first is 1: plain rows 0 and 1 must equal padded rows 1
        // and 2. With context 4 one window is left and it belongs to row 1, with one row before it
        // and two after.
        std::vector<float> plain(static_cast<size_t>(inner) * 3, 0.0f);
        ASSERT_EQ(SPEECH::flat::bpNetScore(net, rows.data(), 4, 2, plain.data()), 0);
        for (int k = 0; k < inner * 3; ++k) EXPECT_FLOAT_EQ(out[static_cast<size_t>(first * 3 + k)], plain[static_cast<size_t>(k)]) << context;
        // The network was built on the model, so it is deleted first, then the model, and the file
        // is closed last.
        SPEECH::flat::bpNetDelete(&net);
        SPEECH::flat::bpWDelete(&model);
        std::fclose(fp);
    }
    EXPECT_EQ(SPEECH::flat::bpNetContext(nullptr), 1);
}
