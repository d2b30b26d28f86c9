/*
 * Checks how the context readers of Function turn numbers, ranges, dates and units into Chinese
 * readings depending on the text around them. A fixture writes small dictionaries and rule tables
 * into an archive, loads them and hands both to one Function. Most tests are lists of a reader, an
 * input and the wanted reading, written in UTF-8 and compared as GBK bytes. The inputs are chosen
 * in groups that differ in one neighbour, so a wrong rule or word list shows up as a single
 * failing row. The last test reaches readers by name through RegexTN.
 */
#include <string>
#include <vector>

#include "function.h"
#include "gbk_text.h"
#include "regex_tn.h"
#include "tag_stand_in.h"
#include "templ_rule_tbl.h"
#include "tn_data_writer.h"
#include "tn_test_support.h"

namespace {

using etts::Function;
using etts::IString;
using tn_test::gbk;
using tntool::TableRule;

// These bytes are already GBK, so they are joined to an input directly and must not go through
// gbk(), which takes UTF-8.
const std::string kHotel = "\xC8\xEB\xD7\xA1";  // 入住

// Each rule lists its features and then its class, and the first that holds decides. The features
// match inputs further down: ddb.rls looks for 分 after or a and b before, as in "3-1分", "a3-1" and
// "b3-1"; nn.rls fits "-5度" and "q-5"; sn.rls names whole runs such as "1/4". Changing a rule here
// means checking those rows.
std::vector<std::pair<std::string, std::vector<TableRule>>> sample_tables() {
    return {
        {"ddb.rls", {{{{"ci1r", gbk("分")}}, 2}, {{{"word1l", "a"}}, 1}, {{{"word1l", "b"}}, 5}}},
        {"nn.rls", {{{{"word1r", gbk("度")}}, 2}, {{{"word1l", "q"}}, 3}}},
        {"In2.rls", {{{{"word1l", gbk("第")}}, 1}}},
        {"In4.rls", {{{{"word1r", gbk("年")}}, 1}}},
        {"InDouble.rls", {{{{"word1l", gbk("第")}}, 1}}},
        {"sn.rls", {{{{"ci0", "1/4"}}, 1}, {{{"ci0", "1/3"}}, 4}, {{{"ci0", "1/4.5"}}, 1}}},
        {"ymd.rls", {{{{"word1r", "x"}}, 1}}},
        {"mdd.rls", {{{{"word1l", gbk("第")}}, 1}}},
    };
}

// Everything is built anew for each test. The loading order matters: the archive must hold all
// members before dict_ and tbl_ read from it, and func_ is given pointers to both.
class ContextReaders : public tn_test::TnMemory {
protected:
    void SetUp() override {
        tn_test::TnMemory::SetUp();
        auto members = tntool::dictionary_members();
        // These short lists decide which words count as quantity words or units in the rows below:
        // 个 and 米 are in, 中 is not, so "1.5-2中" and "3中-5个" expect Error.
        tntool::set_member(members, "QuantityWord.txt",
                           tntool::list_member({gbk("个"), gbk("米"), gbk("人"), gbk("转"), gbk("块")}));
        tntool::set_member(members, "EngToChnUnit.txt",
                           tntool::map_member({{"kg", gbk("千克")}, {"km", gbk("公里")}, {"m", gbk("米")}, {"h", gbk("时")}}));
        for (auto& m : tntool::rule_table_members(sample_tables(), false)) members.push_back(m);
        open_archive(members);
        dict_.Initial(0);
        ASSERT_EQ(17, dict_.Read("null:"));
        // Version 0 is not the plain version, so the tables are loaded through the compressed
        // reader.
        tbl_.Initial(0);
        // Read is true once the configuration is found, even if a table failed to load; such a
        // failure shows only in the rows that depend on the table.
        ASSERT_TRUE(tbl_.Read("null:"));
        ASSERT_EQ(1, func_.func_initial(&dict_, &tbl_, nullptr, 0, 0));
    }
    // Undoes SetUp in reverse, func_ first because it was given pointers to the other two. After
    // the explicit tbl_.Free() the destructor's own Free, which runs later than the base TearDown,
    // finds no tables.
    void TearDown() override {
        func_.func_free();
        tbl_.Free();
        dict_.Free();
        tn_test::TnMemory::TearDown();
    }
    etts::MapData dict_;
    TemplRuleTbl tbl_;
    Function func_;
};

using Tagged = IString (Function::*)(void*, const IString&);
using Plain = IString (Function::*)(const IString&);
struct Case {
    Tagged reader;
    std::string in;    // UTF-8
    std::string want;  // UTF-8
};

// Both sides are converted to GBK here, so rows stay readable in UTF-8. EXPECT lets the later rows
// run after a failure, and the input is printed to tell which row it was.
void run(Function& f, void* tagger, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        IString got = (f.*c.reader)(tagger, IString(gbk(c.in).c_str()));
        EXPECT_EQ(gbk(c.want), got.c_str()) << c.in;
    }
}

// Rows come in pairs that differ only in context: "2个" reads 两 and "2" reads 二, while "第2" reads 两
// with the character that In2.rls has a rule on. "Error" is the text a reader returns for input it
// does not take, such as "abc".
TEST_F(ContextReaders, IntegerByItsContext) {
    tn_test::StandInTagger tagger({{gbk("人民"), 3}});
    const Tagged r = &Function::func_int_context_postag;
    run(func_, tagger.tagger(),
        {
            {r, "3个", "三"},
            {r, "2个", "两"},
            {r, "10+人", "十<pause=&>多"},
            {r, "100M宽带", "一<pause=&>百兆"},
            {r, "5M", "Error"},
            {r, "iPhone6", "Error"},
            {r, "5555", "呜呜呜呜"},
            {r, "101路", "幺<pause=&>零<pause=&>幺"},
            {r, "12路", "十二"},
            {r, "2晚", "两"},
            {r, "6000人民", "六千"},
            {r, "报5", "五"},
            {r, "110", "幺<pause=&>幺<pause=&>零"},
            {r, "10086+", "幺<pause=&>零<pause=&>零<pause=&>八<pause=&>六<pause=&>加"},
            {r, "7", "七"},
            // The rule tables decide the rest.
            {r, "第2", "两"},
            {r, "2", "二"},
            {r, "2008年", "两<pause=&>千<pause= >零八"},
            {r, "1234", "<pause=|>幺<pause=&>二<pause=&>三<pause=&>四<pause=|>"},
            {r, "第12", "<pause=|>幺<pause=&>二<pause=|>"},
            {r, "12", "十二"},
            {r, "12年", "十二"},
            {r, "abc", "Error"},
        });
}

TEST_F(ContextReaders, IntegerRanges) {
    tn_test::StandInTagger tagger({});
    const Tagged r = &Function::func_int_barint_context_postag;
    // The digit strings are built with the reader for single numbers, so the last check is about
    // how the two halves are joined and not about how each digit is read.
    IString seq = func_.func_pause_sequence_yao(IString("010"));
    IString seq2 = func_.func_pause_sequence_yao(IString("12345678"));
    run(func_, tagger.tagger(),
        {
            {r, "3-5个", "三到五"},
            {r, "1-2个", "一到两"},
            {r, "3-502室", "三<pause= >杠<pause= >五<pause=&>百<pause= >零二"},
            {r, "3-5室", "三到五"},
            {r, "3-5", "三到五"},
            {r, "5-3", "五<pause= >杠<pause= >三"},
            {r, "3-1分", "三比一"},
            {r, "a3-1", "三<pause=|>减<pause=|>一"},
            {r, "b3-1", "三<pause= >-<pause= >一"},
            {r, "35", "Error"},
        });
    // Kept out of the list because run() takes a literal reading and this one is put together from
    // seq and seq2.
    IString got = func_.func_int_barint_context_postag(tagger.tagger(), IString("010-12345678"));
    EXPECT_EQ(std::string(seq.c_str()) + "<pause= >-" + seq2.c_str(), got.c_str());
}

// The same sign, slash or dot changes its reading with its neighbours: "3.5" is a decimal, "3.5日"
// a date, and "第3.5" a date through the character that mdd.rls names.
TEST_F(ContextReaders, SignsSlashesAndDots) {
    tn_test::StandInTagger tagger({});
    const Tagged bi = &Function::func_barint_context_postag, bf = &Function::func_barfloat_context_postag;
    const Tagged si = &Function::func_slash_int_context_postag, sf = &Function::func_slash_float_context_postag;
    const Tagged ym = &Function::func_year_dotmonth_context_postag, md = &Function::func_month_dotday_context_postag;
    const Tagged mg = &Function::func_month_gang_day_context_postag;
    run(func_, tagger.tagger(),
        {
            {bi, "-5", "-<pause= >五"},
            {bi, "-5度", "零下五"},
            {bi, "q-5", "负<pause= >五"},
            {bf, "-1.5", "负<pause= >一点五"},
            {bf, "-1.5度", "零下一点五"},
            {si, "1/4", "<pause=|>除以<pause=|>四"},
            {si, "/5个", "<pause=|>/五"},
            {si, "1/3", "三"},
            {sf, "1.5/2.5", "<pause=|>/二点五"},
            {sf, "1/4.5", "<pause=|>除以<pause=|>四点五"},
            {ym, "2008.10", "二<pause=&>零<pause=&>零<pause=&>八年十月"},
            {ym, "1.5米", "一点五"},
            {ym, "2008.10x", "两<pause=&>千<pause= >零八点一零"},
            {md, "8.1系统", "八点一"},
            {md, "5.4节", "五四"},
            {md, "3.5个", "三点五"},
            {md, "3.5日", "三月五日"},
            {md, "9.11", "九一一"},
            {md, "3.5", "三点五"},
            {md, "第3.5", "三月五日"},
            {mg, "10-1", "Error"},
        });
    // Runs apart from the list since kHotel is already GBK. The same "10-1" without it gives Error
    // above.
    IString got = func_.func_month_gang_day_context_postag(tagger.tagger(), IString((kHotel + "10-1").c_str()));
    EXPECT_EQ(gbk("十月一日"), got.c_str());
}

// The tagger knows three words with their tag numbers. 到 is expected for "中国-人民", with a known
// word on both sides, but not for "中国-b", where the right one is unknown.
TEST_F(ContextReaders, WordsAroundSlashesAndHyphens) {
    tn_test::StandInTagger tagger({{gbk("中国"), 23}, {gbk("人民"), 23}, {gbk("米"), 29}});
    const Tagged s = &Function::func_only_slash_context_postag, b = &Function::func_only_bar_context_postag;
    run(func_, tagger.tagger(),
        {
            {s, "米/秒", "每"},
            {s, "(a+b)/(c+d)", "<pause=|>除以<pause=|>"},
            {s, "a//b", "//"},
            {s, "abc", "Error"},
            {b, "中国-人民", "到"},
            {b, "(a)-(b)", "<pause=|>减<pause=|>"},
            {b, "a--b", "<pause=|>--"},
            {b, "a-b", "<pause= >-"},
            {b, "中国-b", "<pause= >-"},
        });
    // Without a tagger no word is found.
    EXPECT_STREQ("/", func_.func_only_slash_context_postag(nullptr, IString(gbk("米/秒").c_str())).c_str());
    // Only the 30 bytes next to the run are tagged.
    std::string far = gbk("中国") + std::string(40, 'x') + "-" + std::string(40, 'y') + gbk("人民");
    // The counter is shared, so it is cleared to count only the next reading. Forty letters on
    // each side keep both known words out of the tagged 30 bytes, which is why the hyphen is not
    // read as 到 here.
    tn_test::tag_words().calls = 0;
    EXPECT_STREQ("<pause= >-", func_.func_only_bar_context_postag(tagger.tagger(), IString(far.c_str())).c_str());
    // One tagging call for each side of the hyphen.
    EXPECT_EQ(2, tn_test::tag_words().calls);
}

// Error rows mark where a reader's form ends: the decimal-to-integer reader refuses "1-2个", which
// has no decimal, "1.5个", which has no second number, and "1.5-2", which has no word after it. For
// years, 年 gives digit by digit reading and 个 gives a quantity.
TEST_F(ContextReaders, YearsRatiosPhonesAndDecimalRanges) {
    tn_test::StandInTagger tagger({});
    const Tagged y = &Function::func_year_context_postag, yy = &Function::func_year_bar_year_context_postag;
    const Tagged ra = &Function::func_ratio_context_postag, ph = &Function::func_phone_context_postag;
    const Tagged fi = &Function::func_float_bar_int_context_postag, ff = &Function::func_float_bar_float_context_postag;
    const Tagged du = &Function::func_digi_unit_bar_digi_unit_postag;
    run(func_, tagger.tagger(),
        {
            {y, "2008年", "二<pause=&>零<pause=&>零<pause=&>八"},
            {y, "2008个", "两<pause=&>千<pause= >零八"},
            {y, "报2008", "两<pause=&>千<pause= >零八"},
            {y, "狂降2008", "两<pause=&>千<pause= >零八"},
            {y, "abc", "Error"},
            {yy, "2008-2010年", "二<pause=&>零<pause=&>零<pause=&>八到二<pause=&>零<pause=&>一<pause=&>零年"},
            {yy, "1990~2000个", "一<pause=&>千<pause= >九<pause=&>百<pause= >九<pause=&>十到两千"},
            {yy, "2008/2010", "Error"},
            {ra, "3:2个", "三比二"},
            {ra, "3-2个", "Error"},
            {ra, "3-2", "三比二"},
            {ra, "1场3:2", "Error"},
            {ph, "10086转", "<pause=|>幺<pause=&>零<pause=&>零<pause=|>八<pause=&>六<pause=|>"},
            {ph, "12345个", "Error"},
            {fi, "1.5-2个", "一点五到两"},
            {fi, "1.5-3个", "一点五到三"},
            {fi, "1.5-2", "Error"},
            {fi, "1-2个", "Error"},
            {fi, "1.5-2中", "Error"},
            {fi, "1.5个", "Error"},
            {ff, "1.5-2.5米", "一点五到二点五"},
            {ff, "3.1-3.5日", "三月一日到三月五日"},
            {ff, "1.5-2.5", "Error"},
            {ff, "1-2.5米", "Error"},
            {du, "3个-5个", "三个到五个"},
            {du, "1.5 米~2米", "一点五米到两米"},
            {du, "3个5个", "Error"},
            {du, "3-5", "Error"},
            {du, "3中-5个", "Error"},
        });
}

TEST_F(ContextReaders, UnitsAndDottedChains) {
    // These readers take no tagger, so Case and run() do not fit. Here want is already GBK,
    // because some rows join it from reader output.
    struct PlainCase {
        Plain reader;
        std::string in, want;
    };
    const Plain eu = &Function::func_int_eng_unit, bu = &Function::func_int_bar_int_eng_unit;
    const Plain sd = &Function::func_sequence_dot, id = &Function::func_integer_dot;
    // Built by the reader for single numbers, so the rows that use them check only what is put
    // between the parts.
    IString s1 = func_.func_pause_sequence_yao(IString("1")), s2 = func_.func_pause_sequence_yao(IString("2"));
    IString s3 = func_.func_pause_sequence_yao(IString("3")), s5 = func_.func_pause_sequence_yao(IString("5"));
    const PlainCase cases[] = {
        {eu, "2kg", gbk("两千克")},
        {eu, "2m", gbk("二米")},
        {eu, "5km/h", gbk("五公里每时")},
        {eu, "2 km/s", gbk("两公里每") + "s"},
        {eu, "5+kg", gbk("五<pause=&>多千克")},
        {eu, "3km.h", gbk("三公里时")},
        {eu, "10M", "Error"},
        {eu, "10", "Error"},
        {eu, "10xyz", "Error"},
        {bu, "3-5kg", gbk("三到五千克")},
        {bu, "1-2km/h", gbk("一到两公里每时")},
        {bu, "3-5ab1", std::string(s3.c_str()) + "<pause=|>-<pause=|>" + s5.c_str() + "ab" + gbk("幺")},
        {bu, "35kg", "Error"},
        {sd, "1.2.3", std::string(s1.c_str()) + gbk("点") + s2.c_str() + gbk("点") + s3.c_str()},
        {id, "1.2.3", gbk("一点二点三")},
    };
    // The inputs are plain ASCII, the same bytes in UTF-8 and GBK, and need no conversion.
    for (const PlainCase& c : cases) EXPECT_EQ(c.want, (func_.*c.reader)(IString(c.in.c_str())).c_str()) << c.in;
}

// Call finds a reader by its registered name and returns 0 on success. Both kinds are covered,
// those that take a tagger and those that take only the text.
TEST_F(ContextReaders, RuleEngineCallsThemByName) {
    tn_test::StandInTagger tagger({});
    etts::RegexTN regex;
    ASSERT_TRUE(regex.Initial(&func_));
    char out[etts::RegexTN::kResultBytes];
    ASSERT_EQ(0, regex.Call("Func_Int_Context_PosTag", gbk("2个").c_str(), out, tagger.tagger()));
    EXPECT_EQ(gbk("两"), out);
    // Without a tagger the reader still reads, finding no words.
    ASSERT_EQ(0, regex.Call("Func_Int_Context_PosTag", gbk("2个").c_str(), out, nullptr));
    // The same input read 两 with a tagger; without one 个 is not seen as a word, so the plain 二
    // comes back.
    EXPECT_EQ(gbk("二"), out);
    ASSERT_EQ(0, regex.Call("Func_integer_dot", "1.2", out, nullptr));
    EXPECT_EQ(gbk("一点二"), out);
    // The destructor body of RegexTN is empty, so Free is called by hand, while func_ is still
    // loaded.
    regex.Free();
}

}  // namespace
