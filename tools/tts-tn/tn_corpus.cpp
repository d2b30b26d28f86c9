// Writes the seed corpora of the normaliser's fuzz targets into a folder:
//   tn_corpus FOLDER   (FOLDER/fuzz_tn_map_data/, fuzz_tn_poi_user/, fuzz_tn_post_proc/,
//                       fuzz_tn_rules/, fuzz_tn_text/, fuzz_tn_rule_tables/)
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tn_data_writer.h"
#include "tool_help.h"

// The text of --help.
const char kHelp[] =
    "usage: tn_corpus FOLDER\n"
    "Writes the seed corpora of the normaliser's fuzz targets into FOLDER/fuzz_tn_map_data/,\n"
    "fuzz_tn_poi_user/, fuzz_tn_post_proc/, fuzz_tn_rules/, fuzz_tn_text/ and\n"
    "fuzz_tn_rule_tables/ (made when missing).\n"
    "  --help   this text\n";

int main(int argc, char** argv) {
    zltool::answer_help(argc, argv, kHelp);
    if (argc != 2) {
        fprintf(stderr, "usage: tn_corpus FOLDER\n");
        return 2;
    }
    std::string root = argv[1];
    std::string maps = root + "/fuzz_tn_map_data", poi = root + "/fuzz_tn_poi_user";
    // The root comes first because mkdir makes no parents. Results are ignored, as a folder that
    // already exists is also reported as an error; the exit status rests on the writes alone.
    mkdir(root.c_str(), 0755);
    mkdir(maps.c_str(), 0755);
    mkdir(poi.c_str(), 0755);
    // Gathered with &=, which does not short-circuit, so one failed write does not keep the later
    // seeds from being written.
    bool ok = true;
    // Map seeds are stored member bytes, as the archive holds them (scrambled); the
    // target sees only bytes, so seeds are named by position.
    int index = 0;
    // The 17 members become member_00 to member_16 in list order, SBC2arabic.txt being the first.
    // Inserting one in the middle renames all that follow.
    for (const auto& m : tntool::dictionary_members()) {
        char seed[32];
        snprintf(seed, sizeof seed, "/member_%02d", index++);
        // The members come with plain text in data and only a flag asking for scrambling, so it
        // has to be done here.
        ok &= ettstool::write_bytes(maps + seed, ettstool::scramble(m.data));
    }
    // Holds a line of three tokens, one without a space, a second entry for "a" ending in CR LF,
    // and an empty line.
    ok &= ettstool::write_bytes(maps + "/three_tokens_and_duplicate",
                                ettstool::scramble("a b c\nnospace\na second\r\n\n"));
    tntool::PoiUserSpec spec;
    // poi_user_member groups words by half their byte length: these are 4, 4, 6 and 8 bytes, so
    // lengths 2, 2, 3 and 4.
    spec.words = {"\xB1\xB1\xBE\xA9", "\xC9\xCF\xBA\xA3", "\xB3\xA4\xB0\xB2\xBD\xD6",  // 北京 上海 长安街
                  "\xCD\xFB\xBE\xA9\xCE\xF7\xD4\xB0"};                                // 望京西园
    ok &= ettstool::write_bytes(poi + "/two_to_four", tntool::poi_user_member(spec));
    // With no words the member is two length bytes of 3 and one 32-bit count of zero, six bytes in
    // all.
    tntool::PoiUserSpec empty;
    empty.min_len = 3;
    empty.max_len = 3;
    ok &= ettstool::write_bytes(poi + "/empty_length", tntool::poi_user_member(empty));
    // Normalised text as the rule passes hand it to the post-processing.
    struct Seed {
        const char* name;
        const char* text;
    } seeds[] = {
        {"segments", "<punc=tnbegin><orgLen=2>\xCA\xAE\xB6\xFE<punc=tnend>\xD6\xD0\xCE\xC4\xA1\xA3\xBA\xC3\xA3\xAC\xD4\xD9\xBC\xFB\xA3\xA1"},
        {"letters_and_marks", "OK CCTV \xD6\xD0 \xCE\xC4\xA3\xAC\xA3\xA3\xBC\xFC\xA2\xD9(\xD6\xD0)\xA1\xB0\xD2\xFD\xA1\xB1<py=zhong1>\xD6\xD0</py><pause=*>W X 12$@-"},
        {"english_tag", "\xD6\xD0\xCE\xC4<punc=english>abc def."},
        {"lines", "ab\r\ncd\nef\xA3\xBA  gh\xA3\xBBij\xA3\xBF<punc=PLB>kl<punc=PLE><orgLen=3>"},
    };
    std::string text = root + "/fuzz_tn_post_proc";
    mkdir(text.c_str(), 0755);
    // Written unscrambled, unlike the map and rule seeds, because this is text already in
    // processing and not a stored member.
    for (const Seed& s : seeds) ok &= ettstool::write_bytes(text + "/" + s.name, s.text);
    // Rule files as stored (scrambled), and input text for the sample rules.
    std::string rules = root + "/fuzz_tn_rules", input = root + "/fuzz_tn_text";
    mkdir(rules.c_str(), 0755);
    mkdir(input.c_str(), 0755);
    ok &= ettstool::write_bytes(rules + "/sample_rules", ettstool::scramble(tntool::rule_member(tntool::sample_rules())));
    // Lines that stray from pattern, transform and level: a "#@" line, an extra leading "zh
    // OPENPY" field with a CR LF ending, an unclosed bracket in "(bad", a call with a literal 1 in
    // place of a group, and "only|||one" without a level.
    ok &= ettstool::write_bytes(
        rules + "/comments_and_openpy",
        ettstool::scramble("#@ comment|||x|||1\nzh OPENPY|||([a-z]+)|||<punc=english>&Func_print_origin($1)&|||4\r\n"
                           "(\\d)(x)?y|||&Func_sequence_yao($2)&z|||3\n(bad|||&Func_year($1)&|||1\n"
                           "(\\d+)|||a<pause=&>b&Func_year(1)&|||1\nonly|||one\n"));
    // Literals are split before digits and letters such as "A" because a hex escape takes in every
    // hex digit that follows: "\xEA12" would be one oversized escape. "long_chunk" ends in D6, the
    // first half of a two-byte character.
    struct Seed text_seeds[] = {
        {"numbers_and_dates", "\xBD\xF1\xCC\xEC 2001\xC4\xEA" "12-25\xBA\xC5 8:05 3.14 1,234 13912345678\xA1\xA3"},
        {"ranges_and_english", "3-5 ab cd 192.168.1.1 \xA3\xB1\xA3\xB2 <py=a>x</py>\xA3\xAC" "7~9"},
        {"long_chunk", "\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0\xD6\xD0"
                       "\xA3\xAC" "0123456789012345678901234567890123456789012345678901234567890123456789"
                       "0123456789012345678901234567890123456789012345678901234567890123456789\xD6"},
    };
    for (const Seed& s : text_seeds) ok &= ettstool::write_bytes(input + "/" + s.name, s.text);
    // The same signs recur in different settings, such as "-" in a range, a telephone number and a
    // negative number, or "/" between letters, digits and units.
    ok &= ettstool::write_bytes(input + "/context_readers",
                                "\xB5\xDA" "2 3-5\xB8\xF6 010-12345678 1.5-2\xB8\xF6 3.1-3.5\xC8\xD5 2008~2010 3:2 "
                                "a/b a--b 10086 5km/h 3-5kg 1.2.3 -5 1/4 2008.10 100M 3\xB8\xF6-5\xB8\xF6");
    // Mixes money, plates, letter codes, web and mail addresses, units, arithmetic signs, toned
    // pinyin and a Greek letter in one input.
    ok &= ettstool::write_bytes(input + "/units_and_codes",
                                "$3.5 RMB100\xD4\xAA \xBE\xA9" "A-12345 ab-12-34 1,2,3 a/b/c 1/2/3.5 http://www.a.com me@b.cn "
                                "km/h kg.km -5kg 1.5-3kg 1.5-2.5m 3.1-3.5\xC8\xD5 -3*2=6 50% #1*+ 12-3 30\xA1\xE3" "15'20\" "
                                "5x* \xD6\xD0(zh\xA8\xA2ng) Zhongguo \xA6\xC1 a b IS hello");
    // Rule table members: a first byte of 1 for the plain form, 0 for the compressed form.
    std::string tables = root + "/fuzz_tn_rule_tables";
    mkdir(tables.c_str(), 0755);
    // The feature names all occur in rule_feature_names, so none is coded as 255. In the
    // compressed form the first rule starts 02 07 15: two features, word1l at index 7 and pos1r at
    // index 21. The other two rules leave their trailing fields at the defaults.
    const std::vector<tntool::TableRule> sample = {
        {{{"word1l", "\xB5\xDA"}, {"pos1r", "21"}}, 1, 25, 3, 22},  // 第
        {{{"ci0", "2"}}, 0},
        {{{"word1r", "b"}, {"ci1l", "a"}, {"pos0", "20"}}, 3},
    };
    // The form byte stays outside the scrambling, so it can be read before the rest is decoded.
    ok &= ettstool::write_bytes(tables + "/plain", "\x01" + ettstool::scramble(tntool::plain_rule_member(sample)));
    // Built by count because a "\0" literal would convert to an empty string and the form byte
    // would be lost.
    ok &= ettstool::write_bytes(tables + "/compressed",
                                std::string(1, '\0') + ettstool::scramble(tntool::compressed_rule_member(sample)));
    return ok ? 0 : 1;
}
