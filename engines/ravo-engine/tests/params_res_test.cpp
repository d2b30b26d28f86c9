/*
 * Checks how a PARAMSRes takes its values from a keyed text or from packed bytes, and how it gives
 * them back. One sample text feeds most of the tests. It is loaded as it stands, with its task
 * changed, or filled out until each field of both records is named. The filled text is written as
 * binary by the class and by the packer, the two results are compared, and the bytes are read back
 * as a bare file and as a section of a resource. The other tests feed texts and sections that must
 * be refused, and check the result, the printed line and the values left behind.
 */
#include "params_res.h"

#include "resource_packer.h"
#include "temp_dir.h"
#include "engine_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The first six characters must stay "task=1", because other tests overwrite exactly that span to
// change the task. The text mixes plain numbers, a hexadecimal value (1F), flags set to numbers
// above 1, and three lines that match no field; those three must be passed over without failing
// the load.
const char* kText =
    "task=1\n"
    "ignored=5\n"
    "PARAMS_WAKEUP_zqRAVO:\n"
    "wakeup_mode_=3\n"
    "needGbgThr_=7\n"
    "WAKE_UP_THRESH_=-1200\n"
    "wk_dnnSkipNum_=2\n"
    "END\n"
    "PARAMS_COMMON_zqRAVO:\n"
    "DECODER_INIT_id_=2\n"
    "DECODER_INIT_vadID_=-1\n"
    "DECODER_PARAM_PRUN_10_=1.25\n"
    "VAD_INIT_max_speech_len_=5.5\n"
    "APM_INIT_enable_=1F\n"
    "APM_PARAM_hpf_SET_FLAG_=2\n"
    "APM_PARAM_drc_type_drc_=4\n"
    "no equals sign here\n"
    "UNKNOWN_KEY_=9\n"
    "END\n";

// kText with every field of both records: those it leaves out are given as 0.
std::string complete_text() {
    // Searching for newline, key and equals sign finds a key only as a whole name at the start of
    // a line, so a key that is the tail of a longer one is not taken as present.
    std::string text = kText, common, wake;
    for (const std::string& k : PARAMSRes::keys(false))
        if (text.find("\n" + k + "=") == std::string::npos) common += k + "=0\n";
    for (const std::string& k : PARAMSRes::keys(true))
        if (text.find("\n" + k + "=") == std::string::npos) wake += k + "=0\n";
    // The wake-up section comes first in kText, so the last END closes the common record and the
    // first END closes the wake-up record. Swapping the two sections in kText would put the added
    // fields in the wrong record.
    text.insert(text.rfind("END\n"), common);
    text.insert(text.find("END\n"), wake);
    return text;
}

// Value getters and flag getters answer differently for the same key. A value getter returns -1
// for a flag field or an unknown key, and a flag getter returns 1 for a field that is not a flag.
TEST(ParamsRes, TextFormSetsFieldsByKey) {
    zltest::TempDir dir;
    zltest::write_file(dir.file("p.txt"), kText);
    PARAMSRes p(1);
    ASSERT_EQ(p.param_read_txt(dir.file("p.txt").c_str()), 0);
    // This field is read as hexadecimal: 1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(p.get_apminit_param_enable(), 31u);
    EXPECT_FLOAT_EQ(p.get_common_param_value("APM_INIT_enable_"), 31.0f);
    EXPECT_FLOAT_EQ(p.get_common_param_value("DECODER_INIT_id_"), 2.0f);
    // Here -1 is the stored value. The getter also returns -1 for a key it refuses, so a caller
    // cannot tell the two apart by the result alone.
    EXPECT_FLOAT_EQ(p.get_common_param_value("DECODER_INIT_vadID_"), -1.0f);
    EXPECT_FLOAT_EQ(p.get_common_param_value("DECODER_PARAM_PRUN_10_"), 1.25f);
    EXPECT_FLOAT_EQ(p.get_common_param_value("VAD_INIT_max_speech_len_"), 5.5f);
    EXPECT_FLOAT_EQ(p.get_common_param_value("APM_PARAM_drc_type_drc_"), 4.0f);
    // The text gives 2, and the flag reads back as 1.
    EXPECT_EQ(p.get_common_param_bool("APM_PARAM_hpf_SET_FLAG_"), 1);
    EXPECT_EQ(p.get_common_param_bool("APM_PARAM_aec_SET_FLAG_"), 0);
    // The text never sets this key, yet the answer is 1, since the field is not a flag.
    EXPECT_EQ(p.get_common_param_bool("VAD_INIT_id_"), 1);
    EXPECT_FLOAT_EQ(p.get_common_param_value("APM_PARAM_hpf_SET_FLAG_"), -1.0f);
    EXPECT_FLOAT_EQ(p.get_common_param_value("UNKNOWN_KEY_"), -1.0f);
    EXPECT_EQ(p.get_wakeup_param_value("wakeup_mode_"), 3);
    EXPECT_EQ(p.get_wakeup_param_value("WAKE_UP_THRESH_"), -1200);
    EXPECT_EQ(p.get_wakeup_param_value("needGbgThr_"), -1);
    EXPECT_EQ(p.get_wakeup_param_bool("needGbgThr_"), 1);
    EXPECT_EQ(p.get_wakeup_param_bool("wakeup_mode_"), 1);
    // Fields the text does not set read as zero.
    EXPECT_EQ(p.get_wakeup_param_value("aHeadGBGState_"), 0);
    EXPECT_FLOAT_EQ(p.get_common_param_value("DECODER_INIT_nBeam_"), 0.0f);

    EXPECT_EQ(p.set_common_param("NOT_A_KEY", "1"), -1);
    // The key is valid, but it belongs to the common record, so the wake-up setter refuses it.
    EXPECT_EQ(p.set_wakeup_param("DECODER_INIT_id_", "1"), -1);
    EXPECT_EQ(p.set_common_param("APM_PARAM_ns_SET_FLAG_", "0"), 0);
    EXPECT_EQ(p.get_common_param_bool("APM_PARAM_ns_SET_FLAG_"), 0);
}

TEST(ParamsRes, RefusedTexts) {
    EngineLogOn log_on;  // the engine's lines are read below
    zltest::TempDir dir;
    struct Case {
        const char* text;
        const char* printed;
    };
    const Case cases[] = {
        {"TASK=1\nPARAMS_COMMON_zqRAVO:\nDECODER_INIT_id_=3\nEND\n", "Config Format Error!\n"},
        {"", "Config Format Error!\n"},
    };
    for (const Case& c : cases) {
        zltest::write_file(dir.file("p.txt"), c.text);
        PARAMSRes p(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(p.param_read_txt(dir.file("p.txt").c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line(c.printed));
        // The first text does name this field with the value 3. Reading 0 shows that a refused
        // text has not changed the object.
        EXPECT_FLOAT_EQ(p.get_common_param_value("DECODER_INIT_id_"), 0.0f);
    }
    PARAMSRes p(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.param_read_txt(dir.file("missing").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("No such File!\n"));
}

// The task in the file replaces the one given to the constructor, and a file with task 0 leaves
// its wake-up section unread while the common section still loads.
TEST(ParamsRes, WakeupSectionNeedsTaskOne) {
    zltest::TempDir dir;
    std::string text = kText;
    text.replace(0, 6, "task=0");
    zltest::write_file(dir.file("p.txt"), text);
    for (int task : {0, 1}) {
        PARAMSRes p(task);
        ASSERT_EQ(p.param_read_txt(dir.file("p.txt").c_str()), 0);
        EXPECT_EQ(p.task(), 0);
        // After the load both objects report task 0, yet they answer differently. The one built
        // with task 1 still has a wake-up record, all zero, and the one built with task 0 has
        // none, so its getter returns -1.
        EXPECT_EQ(p.get_wakeup_param_value("wakeup_mode_"), task == 1 ? 0 : -1);  // unchanged
        EXPECT_EQ(p.get_apminit_param_enable(), 31u);
    }
}

TEST(ParamsRes, BinaryRoundTripThroughTheResource) {
    zltest::TempDir dir;
    zltest::write_file(dir.file("p.txt"), complete_text());
    PARAMSRes src(1);
    ASSERT_EQ(src.param_read_txt(dir.file("p.txt").c_str()), 0);
    ASSERT_EQ(src.param_write(dir.file("p.bin").c_str()), 0);
    std::string bin = zltest::read_file(dir.file("p.bin"));
    // The common record takes 232 bytes and the wake-up record 28, with no header or padding
    // between them, 260 bytes in all.
    ASSERT_EQ(bin.size(), 232u + 28u);
    // The layout is fixed: APM_INIT_enable_ at 136, the wake-up threshold at 232 + 12.
    EXPECT_EQ(static_cast<unsigned char>(bin[136]), 0x1F);
    int32_t thresh;
    // Copying the four bytes out avoids reading an integer through a pointer that may not be
    // aligned. They lie at 244 to 247 of the file.
    std::memcpy(&thresh, bin.data() + 232 + 12, 4);
    EXPECT_EQ(thresh, -1200);

    // The packer writes the same records, and the detector reads them from section f_7.
    std::string packed;
    ASSERT_TRUE(ravo_tools::param_from_text(complete_text(), &packed));
    EXPECT_EQ(packed, bin);
    ravo_tools::ResourcePacker pack;
    // The seven bytes of f_1 push f_7 away from the start of the data area, so a reader that
    // ignored the section offset would load the wrong bytes.
    ASSERT_TRUE(pack.add("f_1", "grammar"));
    ASSERT_TRUE(pack.add("f_7", packed));
    ASSERT_TRUE(pack.write(dir.file("res")));

    const std::string paths[] = {dir.file("p.bin"), dir.file("res") + ":f_7"};
    for (const std::string& path : paths) {
        PARAMSRes back(1);
        ASSERT_EQ(back.param_read(path.c_str()), 0) << path;
        for (const char* key : {"DECODER_INIT_id_", "DECODER_INIT_vadID_", "DECODER_PARAM_PRUN_10_",
                                "VAD_INIT_max_speech_len_", "APM_INIT_enable_", "APM_PARAM_drc_type_drc_"})
            EXPECT_EQ(back.get_common_param_value(key), src.get_common_param_value(key)) << key;
        EXPECT_EQ(back.get_common_param_bool("APM_PARAM_hpf_SET_FLAG_"), 1);
        EXPECT_EQ(back.get_wakeup_param_value("wk_dnnSkipNum_"), 2);
        EXPECT_EQ(back.get_wakeup_param_bool("needGbgThr_"), 1);
    }
}

TEST(ParamsRes, MissingOrShortSectionsFail) {
    EngineLogOn log_on;  // the engine's lines are read below
    zltest::TempDir dir;
    PARAMSRes p(1);
    testing::internal::CaptureStdout();
    // Nothing has been written to this path yet, so the open itself fails.
    EXPECT_EQ(p.param_read((dir.file("res") + ":f_7").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("Can't open " + dir.file("res") + ":f_7\n"));
    // A truncated record is refused and leaves the values as they were.
    ravo_tools::ResourcePacker pack;
    // 240 bytes hold the whole common record of 232 but only 8 of the 28 bytes of the wake-up
    // record. Task 1 needs both and fails, while task 2 needs only the first and succeeds.
    ASSERT_TRUE(pack.add("f_7", std::string(240, '\x01')));
    ASSERT_TRUE(pack.write(dir.file("res")));
    EXPECT_EQ(p.param_read((dir.file("res") + ":f_7").c_str()), -1);
    EXPECT_EQ(p.get_wakeup_param_value("wakeup_mode_"), 0);
    PARAMSRes common_only(2);
    EXPECT_EQ(common_only.param_read((dir.file("res") + ":f_7").c_str()), 0);
    // Four bytes of 1 make the integer 16843009, which is above 2^24 and has no exact float, so
    // the expected value goes through the same conversion.
    EXPECT_FLOAT_EQ(common_only.get_common_param_value("DECODER_INIT_id_"), static_cast<float>(0x01010101));
    EXPECT_FALSE(ravo_tools::param_from_text("TASK=1\n", nullptr));
}

// The packer refuses a text that leaves out fields of a record the task holds, naming them:
// a zero it would write in their place gives a detector that prunes everything.
TEST(ParamsRes, PackerRefusesTextsWithMissingFields) {
    const std::string full = complete_text();
    // Removes one whole line, its newline included. With the newline before the key at 10 and the
    // next at 20, it erases the ten characters 11 to 20. The key must be present: otherwise the
    // position wraps to 0 and the first line, the task, is erased instead.
    auto without = [&](const std::string& key) {
        std::string t = full;
        const size_t at = t.find("\n" + key + "=");
        t.erase(at + 1, t.find('\n', at + 1) - at);
        return t;
    };
    std::string common_only = full;
    common_only.replace(0, 6, "task=2");
    const size_t w = common_only.find("PARAMS_WAKEUP_zqRAVO:");
    // The search for END starts at the section's own heading, and the added 4 takes in the END
    // line with its newline.
    common_only.erase(w, common_only.find("END\n", w) + 4 - w);
    const struct {
        std::string text;
        bool ok;
        std::vector<std::string> named;
    } cases[] = {
        {full, true, {}},
        {common_only, true, {}},  // a task without a wake-up record needs none
        {kText, false, {"DECODER_INIT_nBeam_", "DECODER_PARAM_PRUN_1_", "aHeadGBGState_", "WAKE_UP_GBGTHRESH_"}},
        {without("DECODER_PARAM_PRUN_3_"), false, {"DECODER_PARAM_PRUN_3_"}},
        {without("wk_dnnSkipNum_"), false, {"wk_dnnSkipNum_"}},
        {"task=1\nPARAMS_COMMON_zqRAVO:\nEND\n", false, {"DECODER_INIT_id_", "APM_PARAM_drc_type_drc_", "wakeup_mode_"}},
    };
    for (const auto& c : cases) {
        std::string packed, error;
        EXPECT_EQ(ravo_tools::param_from_text(c.text, &packed, &error), c.ok) << c.text;
        // A refusal must leave the output empty, so a caller cannot go on to pack half a record.
        EXPECT_EQ(packed.empty(), !c.ok);
        for (const std::string& key : c.named) EXPECT_NE(error.find(key), std::string::npos) << key << ": " << error;
        // A case that names one key lacks only that key, so the whole message is known. Longer
        // lists are samples of what is missing and are only searched for.
        if (c.named.size() == 1) {
            EXPECT_EQ(error, "parameter text lacks " + c.named[0]);
        }
    }
}

}  // namespace
