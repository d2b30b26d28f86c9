/*
 * Checks how MapData loads its word lists and key-value maps from an archive, and how lookups
 * answer afterwards. The fixture opens an archive built from a member list, sets the version,
 * reads under a prefix and keeps what was printed. Tests drop or replace members first, then
 * compare the count Read returns, the lookups and the log. One dictionary serves a whole test, so
 * it is freed before it is read again.
 */
#include <cstring>
#include <string>

#include "map_data.h"
#include "tn_data_writer.h"
#include "tn_test_support.h"

namespace {

using etts::MapData;

class MapDataTest : public tn_test::TnMemory {
protected:
    void TearDown() override {
        // A test may have freed the dictionary already, so Free has to stand a second call.
        dict_.Free();
        tn_test::TnMemory::TearDown();
    }
    // Read over the archive; the error lines printed go to errors_.
    int read(const std::vector<ettstool::ArchiveMember>& members, const char* prefix = "null:", int version = 0) {
        open_archive(members);
        dict_.Initial(version);
        // Only Read is captured, and errors_ is overwritten each time, so it holds the messages of
        // the latest read alone.
        testing::internal::CaptureStdout();
        int n = dict_.Read(prefix);
        errors_ = testing::internal::GetCapturedStdout();
        return n;
    }
    MapData dict_;
    std::string errors_;
};

TEST_F(MapDataTest, LoadsEveryMemberAndSkipsThePinyinListAt180) {
    EXPECT_EQ(17, read(tntool::dictionary_members()));
    EXPECT_EQ("", errors_);
    // The two-argument Get searches a list and returns an index, or -1 for no match. The form with
    // a buffer searches a map, returns whether the key was found and writes its value there.
    EXPECT_EQ(0, dict_.Get("PinyinDict", "guo"));
    char value[MapData::kValueBytes];
    ASSERT_TRUE(dict_.Get("EngToChnUnit", "kg", value));
    EXPECT_STREQ("\xC7\xA7\xBF\xCB" /* 千克 */, value);
    dict_.Free();
    // At version 10800 one member fewer is loaded: the pinyin list has no vector at all, while
    // other lists still answer.
    EXPECT_EQ(16, read(tntool::dictionary_members(), "null:", 10800));
    EXPECT_EQ(-1, dict_.Get("PinyinDict", "guo"));
    EXPECT_EQ(nullptr, dict_.GetVec("PinyinDict"));
    EXPECT_EQ(0, dict_.Get("areacode", "010"));
}

TEST_F(MapDataTest, MissingMembersAreSkippedAndReported) {
    auto members = tntool::dictionary_members();
    tntool::drop_member(members, "HotelDateWord.txt");
    // The stay-date words may be absent from a text model under the engine's prefix.
    EXPECT_EQ(16, read(members));
    // The count drops from 17 to 16, yet nothing is printed for this member under this prefix.
    EXPECT_EQ("", errors_);
    EXPECT_EQ(-1, dict_.Get("HotelDateWord", "\xC8\xEB\xD7\xA1" /* 入住 */));
    dict_.Free();
    // Under another prefix, and for any other member, the gap is logged and the rest served.
    EXPECT_EQ(16, read(members, "x:"));
    EXPECT_NE(std::string::npos, errors_.find("x:HotelDateWord.txt"));
    dict_.Free();
    // The hotel words are already gone from members, so this second gap brings the count to 15.
    tntool::drop_member(members, "money.txt");
    EXPECT_EQ(15, read(members));
    EXPECT_NE(std::string::npos, errors_.find("null:money.txt"));
    char value[MapData::kValueBytes];
    EXPECT_FALSE(dict_.Get("money", "$", value));
    EXPECT_TRUE(dict_.Get("SBC2arabic", "\xA3\xB1" /* １ */, value));
    EXPECT_STREQ("1", value);
}

TEST_F(MapDataTest, MapLines) {
    // The two tokens sit on either side of the length limit: 255 bytes are accepted, 256 are
    // refused both as key and as value.
    std::string long_token(256, 'k'), fit_token(255, 'f');
    auto members = tntool::dictionary_members();
    // A line gives its first two blank-separated tokens, so "a b c" maps a to b. A tab does not
    // separate, leading blanks are skipped, a carriage return is stripped and a repeated key keeps
    // its last value.
    tntool::set_member(members, "money.txt",
                       "a b c\nnospace\nd\tx\ndup first\ndup second\r\n" + long_token + " v\nw " + long_token +
                           "\n" + fit_token + " ok\n  lead one\n");
    ASSERT_EQ(17, read(members));
    struct Case {
        std::string key;
        const char* value;  // null: absent
    } cases[] = {
        {"a", "b"}, {"nospace", nullptr}, {"d", nullptr}, {"dup", "second"},
        {long_token, nullptr}, {"w", nullptr}, {fit_token, "ok"}, {"lead", "one"},
    };
    for (const Case& c : cases) {
        char value[MapData::kValueBytes] = "";
        bool found = dict_.Get("money", c.key.c_str(), value);
        EXPECT_EQ(c.value != nullptr, found) << c.key;
        if (c.value) {
            EXPECT_STREQ(c.value, value) << c.key;
        }
    }
}

TEST_F(MapDataTest, ListsAreSortedAndKeepDuplicates) {
    auto members = tntool::dictionary_members();
    tntool::set_member(members, "carno.txt", "b\na\nc\na\n");
    ASSERT_EQ(17, read(members));
    // Sorted, the four lines become a, a, b, c, which puts b at index 2 and c at 3. The search may
    // land on either a.
    EXPECT_EQ(4, dict_.GetVec("carno")->GetSize());
    int a = dict_.Get("carno", "a");
    EXPECT_TRUE(a == 0 || a == 1) << a;
    EXPECT_EQ(2, dict_.Get("carno", "b"));
    EXPECT_EQ(3, dict_.Get("carno", "c"));
    EXPECT_EQ(-1, dict_.Get("carno", "d"));
    EXPECT_EQ(-1, dict_.Get("nosuch", "a"));
    char value[MapData::kValueBytes];
    EXPECT_FALSE(dict_.Get("nosuch", "a", value));
    dict_.Free();
    EXPECT_EQ(-1, dict_.Get("carno", "b"));
    EXPECT_EQ(0, dict_.nVecDict + dict_.nMapDict);
}

TEST(MapDataNumerals, CharactersAndDigitTables) {
    // The numeral strings are there after construction, without an archive or Initial. The two
    // digit tables part at 1, read 幺 in one and 一 in the other.
    MapData d;
    EXPECT_STREQ("\xC1\xE3" /* 零 */, d.numchs_0);
    EXPECT_STREQ("\xC1\xBD" /* 两 */, d.numchs_22);
    EXPECT_STREQ("\xD5\xD7" /* 兆 */, d.numchs_zhao);
    EXPECT_STREQ("\xB5\xE3" /* 点 */, d.numchs_dian);
    EXPECT_STREQ("\xE7\xDB" /* 幺 */, d.number_arabic2ch_yao[1]);
    EXPECT_STREQ("\xD2\xBB" /* 一 */, d.number_arabic2ch_yi[1]);
    EXPECT_STREQ("\xBE\xC5" /* 九 */, d.number_arabic2ch_yao[9]);
    EXPECT_STREQ("\xC1\xE3" /* 零 */, d.number_arabic2ch_yi[0]);
}

}  // namespace
