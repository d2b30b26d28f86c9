/*
 * Checks the readers of voice data files against files made by the project's writer, then the
 * writer's domain format itself. Most tests describe a file in a DataFileSpec, write it to a
 * temporary directory and compare a reader's result code or text; damaged files are made by
 * changing the spec or patching the finished bytes. The readers build on each other's ground:
 * version and kind, information block, check sum, section table, and finally data_file_fault,
 * which puts a reason into words. Result codes differ between functions, so each test fixes its
 * own.
 */
#include <cstdio>
#include <functional>
#include <string>

#include "data_version.h"
#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "temp_dir.h"
#include "tts_error.h"

namespace {

using ettstool::DataFileSpec;

// Calls that leave the name out write the same d.dat, so a second one in the same directory
// replaces the first file.
std::string write_spec(const zltest::TempDir& dir, const DataFileSpec& spec, const char* name = "d.dat") {
    std::string path = dir.file(name);
    zltest::write_file(path, ettstool::build_data_file(spec));
    return path;
}

// Accepted versions depend on the kind: for kind 1, 2.3.98 passes while 2.3.99 and 1.7.99 do not.
// Kind 7 is refused outright. In the packed form seen below, where 2.3.0 is 20300, 2.100.0 would
// equal 3.0.0, and such parts above 99 are refused.
TEST(DataHead, VersionWindowOfEachList) {
    struct Case { uint32_t type; const char* version; int result; } cases[] = {
        {1, "2.3.0", 0},  {1, "2.3.98", 0}, {1, "2.3.99", -1}, {2, "1.8.5", 0},   {1, "1.7.99", -1},
        {5, "2.2.0", 0},  {6, "2.1.0", -1}, {4, "1.0.0", 0},   {4, "1.1.0", -1},  {3, "2.0.0", -1},
        {7, "2.0.0", -1}, {1, "100.0.0", -1}, {1, "2.100.0", -1},
    };
    for (const Case& c : cases) {
        TTS_LITE_RES_HEAD head{};
        // An assertion and not an expectation, since a version that did not parse would make the
        // check after it meaningless.
        ASSERT_TRUE(ettstool::parse_version(c.version, reinterpret_cast<uint8_t*>(&head.res_data_ver))) << c.version;
        head.res_type = c.type;
        EXPECT_EQ(c.result, zq_tts_engine_check_res_heard(&head)) << c.type << " " << c.version;
    }
}

// All three must fit together: a text model needs a "txt" speaker, category 1 and the kind the
// caller expects. Each failing row breaks one of them, or the pairing of kind and speaker.
TEST(DataHead, ModelHeadNeedsKindSpeakerAndCategory) {
    zltest::TempDir dir;
    struct Case { const char* speaker; uint8_t category; uint32_t type; TTS_LITE_RES_TYPE expected; int result; } cases[] = {
        {"txt_all", 1, 1, TTS_LITE_RES_TEXT_ANALYSIS, 0},
        {"txt_all", 2, 1, TTS_LITE_RES_TEXT_ANALYSIS, -1},
        {"female", 1, 1, TTS_LITE_RES_TEXT_ANALYSIS, -1},
        {"female", 1, 2, TTS_LITE_RES_SPEECH_MODEL, 0},
        {"txt_all", 1, 2, TTS_LITE_RES_TEXT_ANALYSIS, -1},
    };
    for (const Case& c : cases) {
        DataFileSpec spec;
        spec.speaker = c.speaker;
        spec.category = c.category;
        spec.res_type = c.type;
        spec.sections = {"x"};
        std::string path = write_spec(dir, spec);
        FILE* fp = fopen(path.c_str(), "rb");
        // A modifiable copy, because the reader takes the kind by reference and the table row is
        // const.
        TTS_LITE_RES_TYPE expected = c.expected;
        EXPECT_EQ(c.result, zq_tts_engine_read_file_head(fp, expected)) << c.speaker << " " << int(c.category);
        fclose(fp);
    }
    std::string shortfile = dir.file("short");
    zltest::write_file(shortfile, std::string(100, 'a'));
    FILE* fp = fopen(shortfile.c_str(), "rb");
    TTS_LITE_RES_TYPE t = TTS_LITE_RES_TEXT_ANALYSIS;
    EXPECT_EQ(-1, zq_tts_engine_read_file_head(fp, t));
    fclose(fp);
}

// Two readers of the same field with different codes. zq_tts_engine_just_mode_type answers 3 for a
// missing file as well as an unsupported version, while read_resource_type answers 5 when the file
// cannot be opened and 2 when it is too short.
TEST(DataHead, TypeOfAFile) {
    zltest::TempDir dir;
    DataFileSpec spec;
    spec.res_type = 6;
    spec.sections = {"x"};
    std::string path = write_spec(dir, spec);
    TTS_LITE_RES_TYPE type = TTS_LITE_RES_TEXT_ANALYSIS;
    EXPECT_EQ(0, zq_tts_engine_just_mode_type(path.c_str(), &type));
    EXPECT_EQ(TTS_LITE_RES_SPEECH_MODEL_ENG, type);
    EXPECT_EQ(3, zq_tts_engine_just_mode_type(dir.file("missing").c_str(), &type));
    // This makes the version 2.9.0. The next call rewrites d.dat, so path now names that file as
    // well, and read_resource_type still succeeds on it because it does not judge the version.
    spec.version[1] = 9;
    EXPECT_EQ(3, zq_tts_engine_just_mode_type(write_spec(dir, spec).c_str(), &type));
    EXPECT_EQ(0, read_resource_type(path.c_str(), type));
    EXPECT_EQ(5, read_resource_type(dir.file("missing").c_str(), type));
    zltest::write_file(dir.file("short"), std::string(200, 'a'));
    EXPECT_EQ(2, read_resource_type(dir.file("short").c_str(), type));
}

// The stored value is 32 bits wide and has to be checked before it becomes an enum. Kinds 1 and 6
// are the ends of the accepted range, 0 and 7 their nearest neighbours.
TEST(DataHead, TypeOutsideTheKnownKindsRefusesTheFile) {
    zltest::TempDir dir;
    struct Case { uint32_t stored; int result; } cases[] = {
        {1, 0}, {6, 0}, {0, 2}, {7, 2}, {0x10, 2}, {0xFF, 2}, {0x100, 2}, {0xFFFFFFFFu, 2},
    };
    for (const Case& c : cases) {
        DataFileSpec spec;
        spec.speaker = "txt_all";
        spec.res_type = c.stored;
        spec.sections = {"x"};
        std::string path = write_spec(dir, spec);
        // Preset to a known kind, so that a refusal can be seen to leave the caller's variable
        // untouched.
        TTS_LITE_RES_TYPE type = TTS_LITE_RES_SPEECH_MODEL;
        EXPECT_EQ(c.result, read_resource_type(path.c_str(), type)) << c.stored;
        if (c.result == 0) EXPECT_EQ(static_cast<uint32_t>(type), c.stored);
        else EXPECT_EQ(type, TTS_LITE_RES_SPEECH_MODEL) << c.stored;
    }
}

// Numbers in the information block come back as words: language 2 as "eng", quality 0 as "middle".
// "category" and "domain" give the same answer. The version is packed as 2 * 10000 + 3 * 100 + 0,
// so 20300.
TEST(DataParams, InfoBlockKeys) {
    zltest::TempDir dir;
    DataFileSpec spec;
    spec.date = "20191231";
    spec.speaker = "txt_all";
    spec.language = 2;
    spec.category = 3;
    spec.gender = 2;
    spec.md5 = "0123456789abcdef0123456789abcdef";
    spec.quality = 0;
    spec.sections = {"x"};
    std::string path = write_spec(dir, spec);
    struct Case { const char* key; int result; const char* out; } cases[] = {
        {"date", 0, "20191231"}, {"speaker", 0, "txt_all"}, {"language", 0, "eng"},
        {"category", 0, "custom_text_dic"}, {"domain", 0, "custom_text_dic"}, {"gender", 0, "female"},
        {"md5", 0, "0123456789abcdef0123456789abcdef"}, {"quality", 0, "middle"}, {"version", 0, "20300"},
        {"size", -3, ""},
    };
    for (const Case& c : cases) {
        // Filled with text beforehand, so the unknown key "size" proves that a failing call
        // empties the buffer.
        char out[64] = "junk";
        EXPECT_EQ(c.result, DataVersion_GetParam(path.c_str(), c.key, out)) << c.key;
        EXPECT_STREQ(c.out, out) << c.key;
    }
    // A quality without a name is an error, whereas a digest that was not stored succeeds with
    // "undef"; callers cannot tell the latter from the result code.
    spec.quality = 5;
    spec.md5 = "";
    spec.store_md5 = false;
    path = write_spec(dir, spec);
    char out[64];
    EXPECT_EQ(-3, DataVersion_GetParam(path.c_str(), "quality", out));
    EXPECT_EQ(0, DataVersion_GetParam(path.c_str(), "md5", out));
    EXPECT_STREQ("undef", out);
    EXPECT_EQ(-1, DataVersion_GetParam(dir.file("missing").c_str(), "date", out));
    zltest::write_file(dir.file("short"), std::string(255, 'a'));
    EXPECT_EQ(-1, DataVersion_GetParam(dir.file("short").c_str(), "date", out));
    FILE* fp = fopen(path.c_str(), "rb");
    // The position is moved on purpose: the version must be found wherever the stream happens to
    // stand.
    fseek(fp, 100, SEEK_SET);
    EXPECT_EQ(20300, get_data_file_version(fp));
    fclose(fp);
    EXPECT_EQ(-1, get_data_file_version(nullptr));
}

// One bit is flipped in a fresh copy for each case. The digest covers the section table and the
// data, so a change to the information block goes unnoticed.
TEST(DataParams, Md5ConfirmsTheData) {
    zltest::TempDir dir;
    DataFileSpec spec;
    spec.sections = {"some section bytes", "more"};
    std::string intact = write_spec(dir, spec);
    EXPECT_EQ(0, DataVersion_CheckMD5(intact.c_str()));
    std::string bytes = zltest::read_file(intact);
    struct Case { size_t at; int result; } cases[] = {
        {bytes.size() - 1, -4},  // the data
        {300, -4},               // the section table
        {0, 0},                  // the information block is not covered
    };
    for (const Case& c : cases) {
        std::string changed = bytes;
        changed[c.at] = static_cast<char>(changed[c.at] ^ 0x01);
        std::string path = dir.file("changed.dat");
        zltest::write_file(path, changed);
        EXPECT_EQ(c.result, DataVersion_CheckMD5(path.c_str())) << c.at;
    }
    spec.store_md5 = false;
    EXPECT_EQ(-4, DataVersion_CheckMD5(write_spec(dir, spec).c_str()));  // no digest stored
    EXPECT_EQ(-1, DataVersion_CheckMD5(dir.file("missing").c_str()));
}

class SectionTable : public etts_test::EngineMemory {};

// The count is a 32-bit number at byte 300 and entries of 16 bytes follow from 304, so the third
// starts at 336. The damaged values are counts of zero, of too many to fit, and extents of that
// third entry reaching past the end of the file.
TEST_F(SectionTable, CountAndExtentsAreChecked) {
    zltest::TempDir dir;
    DataFileSpec good;
    good.sections = {"conf", "", "hts"};
    std::string path = write_spec(dir, good);
    FILE* fp = fopen(path.c_str(), "rb");
    TTS_RES_SEC* table = nullptr;
    int count = 0;
    ASSERT_EQ(0, read_section_table(fp, stack_, MEM_COMMON, &table, &count));
    fclose(fp);
    ASSERT_EQ(3, count);
    // An empty section is valid and keeps its place, so the indices of later sections do not
    // shift.
    EXPECT_EQ(0u, table[1].len);
    EXPECT_EQ(3u, table[2].len);
    // The table belongs to the caller, who releases it to the stack and category it was requested
    // from.
    EXPECT_EQ(0, mem_stack_release_buf(table, 0, MEM_COMMON, stack_));

    std::string bytes = ettstool::build_data_file(good);
    struct Damage { size_t at; uint32_t value; } damages[] = {
        {300, 0}, {300, 0xFFFFFFFF}, {300, 1000}, {304 + 16 * 2 + 4, 0x7FFFFFF0}, {304 + 16 * 2 + 8, 4096},
    };
    for (const Damage& d : damages) {
        std::string bad = bytes;
        // Written lowest byte first, as the file stores it: 1000 becomes E8 03 00 00.
        for (int i = 0; i < 4; ++i) bad[d.at + i] = static_cast<char>((d.value >> (8 * i)) & 0xFF);
        zltest::write_file(path, bad);
        fp = fopen(path.c_str(), "rb");
        EXPECT_EQ(TTS_ERR_CONFIG, read_section_table(fp, stack_, MEM_COMMON, &table, &count)) << d.at;
        // table still held the released buffer of an earlier call, so null shows that the reader
        // clears it on failure and leaves nothing to release.
        EXPECT_EQ(nullptr, table);
        fclose(fp);
    }
}

}  // namespace

namespace {

// Reads four bytes, lowest first: E8 03 00 00 gives 1000. The casts to uint8_t stop bytes from
// 0x80 up being sign-extended, and the top byte is widened to unsigned before a shift that could
// reach the sign bit of an int.
uint32_t le(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
           (static_cast<uint8_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
}

// The entries are given in descending order and must be stored ascending by bytes, a prefix before
// the longer text. Voices are not sorted separately: each record carries the offsets that lead to
// its own recording.
TEST(DomainWriter, SortedRecordsAndVoiceOffsets) {
    ettstool::DomainSpec spec;
    spec.entries = {{"\xBA\xBA\xBA\xBA", "l2", "VOICE2"}, {"\xBA\xBA", "l1", "V1"}, {"\xB0\xA1", "l0", "V0"}};
    std::string d = ettstool::build_domain(spec);
    EXPECT_EQ(0, d.compare(0, 24, "ZQETTSDOMAINVERSION10000"));
    // The versioned form puts 512 bytes in front of the body. Within the body the record count is
    // at 3, the start of the recordings at 7 and the first record at 11.
    const size_t body = 512;
    EXPECT_EQ(4, d[body]);
    EXPECT_EQ(3u, le(d, body + 3));
    size_t rec = body + 11;
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) {
        // Four numbers open a record: text length, label length, voice start and voice end. Text
        // and label follow, so a record with two bytes of each takes 20 bytes.
        uint32_t tl = le(d, rec), ll = le(d, rec + 4), vs = le(d, rec + 8), ve = le(d, rec + 12);
        texts.push_back(d.substr(rec + 16, tl));
        // The voice offsets count from the start of the recordings, which itself counts from the
        // body, so both are added.
        std::string voice = d.substr(body + le(d, body + 7) + vs, ve - vs);
        // Maps the sorted position back to the order given above: 0, 1, 2 to entries 2, 1, 0.
        EXPECT_EQ(spec.entries[i == 0 ? 2 : i == 1 ? 1 : 0].voice, voice) << i;
        rec += 16 + tl + ll;
    }
    EXPECT_EQ((std::vector<std::string>{"\xB0\xA1", "\xBA\xBA", "\xBA\xBA\xBA\xBA"}), texts);

    spec.versioned = false;
    std::string flat = ettstool::build_domain(spec);
    EXPECT_EQ(4, flat[0]);
    // Without the 512 bytes in front, the same positions count from the start of the file.
    uint32_t voice_start = le(flat, 7);
    // Unversioned records hold only the end; recordings lie back to back.
    EXPECT_EQ("V0", flat.substr(voice_start, le(flat, 11 + 8)));
}

}  // namespace

// What the reader says of a file that does not load, each fault of the head, the table, the
// sections the engine reads itself and the stored check sum, against files of the writer.
TEST(DataHead, FaultOfAFileThatDoesNotLoad) {
    zltest::TempDir dir;
    // Bit n stands for stored kind n, so kinds 2 and 3 both pass as Chinese speech. A mask of 0
    // accepts any kind.
    const unsigned kChineseText = 1u << 1, kChineseSpeech = (1u << 2) | (1u << 3), kEnglishSpeech = 1u << 6;
    DataFileSpec text;
    // A text model needs a whole configuration record as its first section; a speech model, below,
    // keeps its voice in the third.
    text.sections = {ettstool::build_tts_conf({}), "archive"};
    DataFileSpec speech;
    speech.speaker = "female";
    speech.res_type = 2;
    speech.sections = {"", "", "voice"};
    // Takes the spec by value, so a case changes its own copy and the next starts from the intact
    // one.
    auto with = [](DataFileSpec spec, const std::function<void(DataFileSpec&)>& change) {
        change(spec);
        return ettstool::build_data_file(spec);
    };
    const std::string whole_speech = ettstool::build_data_file(speech);
    std::string flipped = whole_speech;
    // The length stays the same, so only the check sum can reveal this change.
    flipped.back() = static_cast<char>(flipped.back() ^ 0x20);
    // An empty fault means that the file loads. The order of the checks matters: the cut file no
    // longer matches its check sum either, but must be reported as cut short. A file without a
    // stored check sum passes here, although DataVersion_CheckMD5 refuses it.
    struct Case {
        const char* what;
        std::string bytes;
        unsigned kinds;
        std::string fault;
    } cases[] = {
        {"whole text model", ettstool::build_data_file(text), kChineseText, ""},
        {"whole speech model", whole_speech, kChineseSpeech, ""},
        {"any kind", whole_speech, 0, ""},
        {"empty", "", kChineseText, "empty file"},
        {"short", std::string(100, 'a'), kChineseText, "not an offline voice (100 bytes, shorter than a data file's head)"},
        {"no category", with(speech, [](DataFileSpec& s) { s.category = 0; }), kChineseSpeech, "not an offline voice"},
        {"unknown kind", with(speech, [](DataFileSpec& s) { s.res_type = 9; }), kChineseSpeech, "not an offline voice"},
        {"another kind", whole_speech, kChineseText, "a Chinese speech model, not a Chinese text model"},
        {"English in a Chinese place", with(speech, [](DataFileSpec& s) { s.res_type = 6; }), kChineseSpeech,
         "an English speech model, not a Chinese speech model"},
        {"text not txt", with(text, [](DataFileSpec& s) { s.speaker = "female"; }), kChineseText,
         "not an offline voice (a text model's speaker is not \"txt\")"},
        {"old version", with(speech, [](DataFileSpec& s) { s.version[0] = 1; s.version[1] = 7; }), kChineseSpeech,
         "data version 10700 is not supported"},
        {"cut", whole_speech.substr(0, whole_speech.size() - 2), kChineseSpeech, "cut short"},
        {"table past the end", with(speech, [](DataFileSpec& s) { s.section_count = 4000; }), kChineseSpeech, "cut short"},
        {"no sections", with(speech, [](DataFileSpec& s) { s.section_count = 0; }), kChineseSpeech,
         "damaged (its section table is invalid)"},
        {"short configuration", with(text, [](DataFileSpec& s) { s.sections[0] = "conf"; }), kChineseText,
         "damaged (no whole configuration record)"},
        {"no voice", with(speech, [](DataFileSpec& s) { s.sections = {"", "", ""}; }), kChineseSpeech, "holds no voice"},
        {"no English voice", with(speech, [](DataFileSpec& s) { s.res_type = 6; }), kEnglishSpeech, "holds no voice"},
        {"data changed", flipped, kChineseSpeech, "damaged (its data does not match its check sum)"},
        {"no check sum", with(speech, [](DataFileSpec& s) { s.store_md5 = false; }), kChineseSpeech, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("f.dat");
        ASSERT_TRUE(zltest::write_file(path, c.bytes)) << c.what;
        EXPECT_EQ(c.fault, data_file_fault(path.c_str(), c.kinds)) << c.what;
    }
    // For paths that cannot be read, the reason is the system's own error text. A directory is
    // named as such, and a null path gets a message of its own.
    EXPECT_EQ("No such file or directory", data_file_fault(dir.file("absent").c_str(), 0));
    EXPECT_EQ("Is a directory", data_file_fault(dir.path().c_str(), 0));
    EXPECT_EQ("no file named", data_file_fault(nullptr, 0));
}
