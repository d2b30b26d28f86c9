/*
 * Pins the readers for money, plates, web addresses, units, arithmetic, coordinates, pinyin and
 * English words, comparing their GBK output byte for byte. The fixture puts its own tone table and
 * syllable list into the archive before the dictionary is read, so the pinyin results depend on
 * data visible here. Most tests feed a table to one shared helper that calls readers through
 * member pointers. The last test reaches some of the same readers by name through RegexTN.
 */
#include <string>
#include <vector>

#include "function.h"
#include "gbk_text.h"
#include "regex_tn.h"
#include "tn_data_writer.h"
#include "tn_test_support.h"

namespace {

using etts::Function;
using etts::IString;
using tn_test::gbk;

// Initialises only Function, on top of a dictionary whose pinyin members are set by the fixture.
class UnitReaders : public tn_test::TnMemory {
protected:
    void SetUp() override {
        tn_test::TnMemory::SetUp();
        auto members = tntool::dictionary_members();
        // Maps an accented letter to its plain letter plus tone digit, with ǚ written as v. Since
        // ǘ has no entry, a reading spelled with it must fail. These members have to be set before
        // open_archive receives the collection.
        tntool::set_member(members, "ChTone.txt",
                           tntool::map_member({{gbk("ā"), "a1"}, {gbk("á"), "a2"}, {gbk("ǚ"), "v3"}, {"l" + gbk("ǚ"), "lv3"}}));
        // zhuangzhuang is listed on purpose: when it is refused, the cause is its length and not a
        // missing entry.
        tntool::set_member(members, "PinyinDict.txt",
                           tntool::list_member({"zhong", "guo", "ren", "ma", "lv", "zhuangzhuang"}));
        open_archive(members);
        dict_.Initial(0);
        ASSERT_EQ(17, dict_.Read("null:"));
        ASSERT_EQ(1, func_.func_initial(&dict_, nullptr, nullptr, 0, 0));
    }
    void TearDown() override {
        func_.func_free();
        dict_.Free();
        tn_test::TnMemory::TearDown();
    }
    // Builds expected text with the digit reader itself, so rows using it test how a reader embeds
    // a digit run, not the exact marks within. The std::string is made before the temporary
    // IString dies, so the pointer does not dangle.
    std::string ps(const char* digits) { return func_.func_pause_sequence_yao(IString(digits)).c_str(); }
    etts::MapData dict_;
    Function func_;
};

using Reader = IString (Function::*)(const IString&);
// Both strings are already GBK, so rows can mix converted text with raw bytes.
struct Case {
    Reader reader;
    std::string in;    // GBK
    std::string want;  // GBK
};

// EXPECT lets the remaining rows run after a mismatch. Every failure is reported from this one
// line, so the printed input is what identifies the row.
void run(Function& f, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.want, (f.*c.reader)(IString(c.in.c_str())).c_str()) << c.in;
}

TEST_F(UnitReaders, MoneyPlatesAndCodes) {
    // The sign is written first but spoken last: $3.5 becomes 三点五美元. A currency that is not known,
    // a missing amount or trailing letters refuse the whole text.
    const Reader mf = &Function::func_money_de_float, mi = &Function::func_money_de_int;
    // A plate needs a region character, a letter and exactly five digits, with an optional hyphen
    // that is not spoken; four or six digits fail. The second reader speaks both slash and hyphen
    // as 杠.
    const Reader car = &Function::func_car_num_de, ne = &Function::func_sequence_de_no_eng;
    // Letters are wrapped as English for is and xyzw but left bare for ab. Text without digits,
    // such as xyz中, passes through unchanged.
    const Reader de = &Function::func_sequence_de, comma = &Function::func_sequence_comma;
    const Reader ms = &Function::func_multi_slash_sequence, mn = &Function::func_multi_slash_integer;
    run(func_, {
                   {mf, "$3.5", gbk("三点五美元")},
                   {mf, "$ 3.5x", "Error"},
                   {mf, "EUR3.5", "Error"},
                   {mf, "$", "Error"},
                   {mi, "RMB 100" + gbk("元"), gbk("人民币一<pause=&>百元")},
                   {mi, "$100", gbk("一<pause=&>百美元")},
                   {mi, "$100x", "Error"},
                   {mi, "EUR5", "Error"},
                   {car, gbk("京A") + "-12345", gbk("京A") + ps("12345")},
                   {car, gbk("京A") + "1234", "Error"},
                   {car, gbk("京A") + "123456", "Error"},
                   {car, gbk("中A") + "12345", "Error"},
                   {ne, "AB12/3-4", "AB" + ps("12") + gbk("杠") + ps("3") + gbk("杠") + ps("4")},
                   {de, "ab-12-34", gbk("ab <pause= >幺<pause=&>二<pause= >三<pause=&>四")},
                   {de, "12xyzw", gbk("<pause= >幺<pause=&>二<pause=|><punc=english>xyzw<punc=tnend>")},
                   {de, "is12", gbk("<punc=english>is<punc=tnend><pause= >幺<pause=&>二")},
                   {de, "xyz" + gbk("中"), "xyz" + gbk("中")},
                   {comma, "12,34", ps("12") + "," + ps("34")},
                   {ms, "ab/12", "ab<pause=|>/" + gbk("<pause= >幺<pause=&>二")},
                   {mn, "1.5/20", gbk("一点五<pause=|>/二<pause=&>十")},
               });
}

TEST_F(UnitReaders, Addresses) {
    const Reader url = &Function::func_url_de;
    run(func_, {
                   {url, "http://www.abc.com", gbk("http杠杠www点abc点com")},
                   {url, "a.b.xyz", "a.b.xyz"},
                   {url, "a1.cn", "a" + ps("1") + gbk("点cn")},
                   {url, "me@abc.com", gbk("<punc=tnbegin>me艾<py=te0>特</py>abc点com<punc=tnend>")},
                   {url, "a@b@c.cn", gbk("<punc=tnbegin>a艾<py=te0>特</py>b@c点cn<punc=tnend>")},
                   // A trail byte of 0x40 is part of a character, not an at sign.
                   {url, "a\x81\x40" "b", "a\x81\x40" "b"},
               });
}

TEST_F(UnitReaders, Units) {
    // These two differ on unknown input: the first hands ab back, the second answers Error. In a
    // ratio one known side is enough, so km/h becomes 公里每h, whereas kg.h stays untouched.
    const Reader eu = &Function::func_eng_unit, only = &Function::func_only_eng_unit;
    // The unit decides how the number is read: -5kg gives the integer 五, but with no unit or the
    // unknown zz the 5 goes through the digit reader. The range reader is stricter, needing a
    // decimal on the left and a known unit.
    const Reader bar = &Function::func_bar_int_eng_unit, fi = &Function::func_float_bar_int_eng_unit;
    // Both sides must be decimals. Before 日 they are taken as month and day, so 3.1-3.5 becomes
    // 三月一日到三月五日.
    const Reader ff = &Function::func_float_bar_float_eng_unit;
    run(func_, {
                   {eu, "kg", gbk("千克")},
                   {eu, "km/h", gbk("公里每h")},
                   {eu, "h/km", gbk("h每公里")},
                   {eu, "kg.km", gbk("千克公里")},
                   {eu, "kg.h", "kg.h"},
                   {eu, "ab", "ab"},
                   {only, "ab", "Error"},
                   {only, "kg", gbk("千克")},
                   {bar, "-5kg", gbk("-<pause= >五千克")},
                   {bar, "-12 km/s", gbk("-<pause= >十二公里每s")},
                   {bar, "-5", "-<pause= >" + ps("5")},
                   {bar, "-5zz", "-<pause= >" + ps("5") + "zz"},
                   {bar, "abc", "Error"},
                   {fi, "1.5-3kg", gbk("一点五到三千克")},
                   {fi, "1-3kg", "Error"},
                   {fi, "1.5-3", "Error"},
                   {fi, "1.5-3zz", "Error"},
                   {fi, "1.5kg", "Error"},
                   {ff, "1.5-2.5kg", gbk("一点五到二点五千克")},
                   {ff, "3.1-3.5" + gbk("日"), gbk("三月一日到三月五日")},
                   {ff, "1.5-2.5", "Error"},
                   {ff, "1-2.5kg", "Error"},
               });
}

TEST_F(UnitReaders, ArithmeticSymbolsAndBuses) {
    // Position settles the meaning of a sign in arithmetic: a leading minus is 负 and one between
    // operands 减; a final percent is 百分之, spoken before the number, while 7%2 reads 整除. For buses,
    // three digits are read one by one and two as an integer.
    const Reader math = &Function::func_math, sym = &Function::func_digit_and_symbol, bus = &Function::func_bus_num;
    run(func_, {
                   {math, "50%", gbk("百分之<pause= >五<pause=&>十<pause=|>")},
                   {math, "1+2=3", gbk("一<pause=|>加<pause=|>二<pause=|>等于<pause=|>三<pause=|>")},
                   {math, "-3*2", gbk("负<pause= >三<pause=|>乘以<pause=|>二<pause=|>")},
                   {math, "+3/2", gbk("正<pause= >三<pause=|>除以<pause=|>二<pause=|>")},
                   {math, "7%2", gbk("七<pause=|>整除<pause=|>二<pause=|>")},
                   {math, "1.5>1<2", gbk("一点五<pause=|>大于<pause=|>一<pause=|>小于<pause=|>二<pause=|>")},
                   {math, "3x4-1", gbk("三<pause=|>乘以<pause=|>四<pause=|>减<pause=|>一<pause=|>")},
                   {math, "2a", gbk("二<pause=|>a")},
                   {sym, "#1*", gbk("井幺星")},
                   {sym, "1+2=3-4a", gbk("幺加二等于三<pause=#>四a")},
                   {bus, "123", gbk("幺<pause=&>二<pause=&>三")},
                   {bus, "12", gbk("十二")},
                   {bus, "1-2-3", gbk("一<pause=#>二<pause=#>三")},
                   {bus, "12.345", gbk("十二<pause=#>三<pause=&>四<pause=&>五")},
               });
}

TEST_F(UnitReaders, CoordinatesRepeatsPinyinAndLetters) {
    // Minutes may be absent from a coordinate, and straight or curly marks are accepted. The
    // repeat reader wants only 5, x or *, and one other character or an empty string refuses. A
    // pinyin note needs a Chinese character before it, a listed syllable and a tone.
    const Reader loc = &Function::func_location, five = &Function::func_555, zy = &Function::func_zhu_yin;
    // Case is ignored, and each syllable is carried by the character 釠 with tone 3. Two syllables
    // are split and accepted; zhongguorenma has four and is refused although each is listed.
    const Reader van = &Function::func_eng_vantoro, greek = &Function::func_greek_letter;
    run(func_, {
                   {loc, "30" + gbk("°") + "15'20\"", gbk("三<pause=&>十度十五分二<pause=&>十秒")},
                   {loc, "2" + gbk("°") + "02" + gbk("′") + "0" + gbk("”"), gbk("两度零二分零秒")},
                   {loc, "0" + gbk("°") + "30" + gbk("”"), gbk("零度三<pause=&>十秒")},
                   {loc, "1.5" + gbk("°") + "2.5'", gbk("一点五度二点五分")},
                   {loc, "12", "Error"},
                   {five, "5x*", gbk("呜呜呜")},
                   {five, "xxx", gbk("某某某")},
                   {five, "**", gbk("星星")},
                   {five, "5a", "Error"},
                   {five, "", "Error"},
                   {zy, gbk("中") + "(zhong1)", "<py=zhong1>" + gbk("中") + "</py>"},
                   {zy, gbk("中") + " m" + gbk("ā"), "<py=ma1>" + gbk("中") + "</py>"},
                   {zy, gbk("中") + "l" + gbk("ǚ"), "<py=lv3>" + gbk("中") + "</py>"},
                   {zy, gbk("中") + "m" + gbk("ǘ"), "Error"},
                   {zy, gbk("中") + "abc1", "Error"},
                   {zy, gbk("中") + "zhong", "Error"},
                   {zy, gbk("中") + "zhuangzhuang1", "Error"},  // longer than a reading's syllable
                   {zy, "a(zhong1)", "Error"},
                   {van, "Zhong", "<py=zhong3>" + gbk("釠") + "</py>"},
                   {van, "zhongguo", "<py=zhong3>" + gbk("釠") + "</py><py=guo3>" + gbk("釠") + "</py>"},
                   {van, "renma", "<py=ren3>" + gbk("釠") + "</py><py=ma3>" + gbk("釠") + "</py>"},
                   {van, "zhuangzhuang", "Error"},
                   {van, "abc", "Error"},
                   {van, "zhongguorenma", "Error"},
                   {greek, gbk("α"), "<punc=english>" + gbk("阿尔法")},
                   {greek, "\xA6\xC2", "Error"},
               });
    // At data version 10800 any syllable with a tone digit is taken.
    func_.func_initial(&dict_, nullptr, nullptr, 0, 10800);
    // The same input gave Error in the table above, where the object had been initialised with
    // version 0.
    EXPECT_EQ("<py=abc1>" + gbk("中") + "</py>", func_.func_zhu_yin(IString((gbk("中") + "abc1").c_str())).c_str());
}

// Only the first word is returned, and the tag depends on the word and its case: is gets it, IS
// does not. Leading digits are skipped, so 12a yields a, and text with no letters is an error.
TEST_F(UnitReaders, EnglishOrLetters) {
    struct EngCase {
        const char* in;
        const char* want;
    } cases[] = {
        {"a ", "<punc=english>a"}, {"A b", "<punc=english>A"}, {"b ", "b"},   {"IS", "IS"},
        {"is", "<punc=english>is"}, {"ab", "ab"},              {"xyz", "xyz"}, {"hello", "<punc=english>hello"},
        {"12a", "a"},               {"123", "Error"},
    };
    for (const EngCase& c : cases)
        EXPECT_STREQ(c.want, func_.func_eng_context_postag(nullptr, IString(c.in)).c_str()) << c.in;
}

// Shows that calls by name give the results the direct calls gave. The engine holds on to func_ as
// its target, so it is freed here, before TearDown releases func_.
TEST_F(UnitReaders, RuleEngineCallsThemByName) {
    etts::RegexTN regex;
    ASSERT_TRUE(regex.Initial(&func_));
    // Call writes into the caller's buffer, so it is sized by the engine's own constant; a return
    // of 0 means the reader ran and out can be compared.
    char out[etts::RegexTN::kResultBytes];
    ASSERT_EQ(0, regex.Call("Func_BusNum", "123", out, nullptr));
    EXPECT_EQ(gbk("幺<pause=&>二<pause=&>三"), out);
    ASSERT_EQ(0, regex.Call("func_eng_vantoro", "ren", out, nullptr));
    EXPECT_EQ("<py=ren3>" + gbk("釠") + "</py>", out);
    ASSERT_EQ(0, regex.Call("Func_Eng_Context_PosTag", "a b", out, nullptr));
    EXPECT_STREQ("<punc=english>a", out);
    regex.Free();
}

}  // namespace
