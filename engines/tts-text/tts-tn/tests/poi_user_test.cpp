#include <cstdio>
#include <string>
#include <vector>

#include "etts_test_support.h"
#include "poi_user.h"
#include "tn_data_writer.h"

namespace {

class PoiUser : public etts_test::EngineMemory {
protected:
    void TearDown() override {
        if (fp_) fclose(fp_);
        etts_test::EngineMemory::TearDown();
    }
    // Loads the member placed after a few bytes of something else, as in an archive.
    tag_poi_user_data_msg* load(const std::string& member, long length = -1) {
        if (fp_) fclose(fp_);
        fp_ = tmpfile();
        std::string bytes = "head" + member;
        fwrite(bytes.data(), 1, bytes.size(), fp_);
        fflush(fp_);
        return init_poi_data(fp_, 4, length < 0 ? static_cast<long>(member.size()) : length);
    }
    FILE* fp_ = nullptr;
};

const std::string kBeijing = "\xB1\xB1\xBE\xA9" /* 北京 */, kShanghai = "\xC9\xCF\xBA\xA3" /* 上海 */, kGuangzhou = "\xB9\xE3\xD6\xDD" /* 广州 */, kChangAnJie = "\xB3\xA4\xB0\xB2\xBD\xD6" /* 长安街 */,
                  kWangJingXiYuan = "\xCD\xFB\xBE\xA9\xCE\xF7\xD4\xB0" /* 望京西园 */;

TEST_F(PoiUser, FindsWordsOfTheirLength) {
    tntool::PoiUserSpec spec;
    spec.words = {kBeijing, kShanghai, kGuangzhou, kWangJingXiYuan};
    tag_poi_user_data_msg* h = load(tntool::poi_user_member(spec));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(2, h->c_MIN_WORD_CNT);
    EXPECT_EQ(4, h->c_MAX_WORD_CNT);
    struct Case {
        std::string text;
        int L, want;
    } cases[] = {
        {kBeijing, 2, 1}, {kShanghai, 2, 1}, {kGuangzhou, 2, 1}, {kWangJingXiYuan, 4, 1},
        {kBeijing + kShanghai, 2, 1},       // only the first 2L bytes count
        {kWangJingXiYuan, 2, 0},            // 望京 is no word of its own
        {kChangAnJie, 3, 0},                // a length without words
        {kBeijing + kShanghai, 1, 0},       // outside MIN to MAX
        {kBeijing + kShanghai + "xx", 5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, search_in_poi_user_data(h, c.text.c_str(), c.L)) << c.L;
    // A table that does not hold words of 2L bytes.
    h->p_poi_citiao_msg[0].n_element_size = 6;
    EXPECT_EQ(-1, search_in_poi_user_data(h, kBeijing.c_str(), 2));
    EXPECT_EQ(0, uninit_poi_data(h));
    EXPECT_EQ(nullptr, h->p_poi_citiao_msg);
    EXPECT_EQ(0, search_in_poi_user_data(h, kBeijing.c_str(), 2));
}

TEST_F(PoiUser, AscendingOrderFindsOnlyTheMiddleWord) {
    tntool::PoiUserSpec spec;
    spec.min_len = spec.max_len = 2;
    spec.words = {kBeijing, kShanghai, kGuangzhou};
    spec.descending = false;
    tag_poi_user_data_msg* h = load(tntool::poi_user_member(spec));
    ASSERT_NE(nullptr, h);
    // Ascending byte order: 北京 < 广州 < 上海.
    EXPECT_EQ(0, search_in_poi_user_data(h, kBeijing.c_str(), 2));
    EXPECT_EQ(1, search_in_poi_user_data(h, kGuangzhou.c_str(), 2));
    EXPECT_EQ(0, search_in_poi_user_data(h, kShanghai.c_str(), 2));
}

TEST_F(PoiUser, DamagedMembersAreRefused) {
    tntool::PoiUserSpec spec;
    spec.words = {kBeijing, kWangJingXiYuan};
    std::string good = tntool::poi_user_member(spec);
    std::string max_below_min = good;
    max_below_min[1] = 1;
    std::string negative = good;
    negative[2 + 4] = '\xFF';  // count of length 3
    negative[2 + 7] = '\xFF';
    std::string huge = good;
    huge[2 + 3] = 0x7F;  // count of length 2 far beyond the member
    struct Case {
        const char* what;
        std::string member;
        long length;
    } cases[] = {
        {"max below min", max_below_min, -1},
        {"negative count", negative, -1},
        {"count past the member", huge, -1},
        {"words cut short", good, static_cast<long>(good.size()) - 1},
        {"counts cut short", good.substr(0, 8), -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(nullptr, load(c.member, c.length)) << c.what;
    EXPECT_EQ(nullptr, init_poi_data(nullptr, 0, 100));
    EXPECT_NE(nullptr, load(good));
}

TEST_F(PoiUser, Separator) {
    tntool::PoiUserSpec spec;
    spec.words = {kWangJingXiYuan, kBeijing};
    tag_poi_user_data_msg* h = load(tntool::poi_user_member(spec));
    ASSERT_NE(nullptr, h);
    struct Case {
        std::string text;
        int result;
        std::vector<uint16_t> words;
    } cases[] = {
        {"\xB1\xB1\xBE\xA9" /* 北京 */, 1, {2}},
        {"\xB3\xA4\xB0\xB2\xBD\xD6" /* 长安街 */, 1, {3}},
        {"\xB8\xDF\xCB\xD9\xB9\xAB\xC2\xB7" /* 高速公路 */, 2, {2, 2}},               // one road word of four characters
        {"\xCD\xFB\xBE\xA9\xCE\xF7\xD4\xB0" /* 望京西园 */, 1, {4}},                  // one user place name
        {"\xD6\xD0\xC9\xBD\xC2\xB7\xB6\xAB" /* 中山路东 */, 2, {1, 3}},                // 中 | 山路 东: a direction, a road word, a direction
        {"\xB1\xB1\xBE\xA9\xB3\xA4\xB0\xB2\xBD\xD6" /* 北京长安街 */, 2, {2, 3}},
        {std::string("\xB1\xB1\xBE\xA9" /* 北京 */) + "x", -1, {}},   // odd length
        {"\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF\xB0\xCB\xBE\xC5" /* 一二三四五六七八九 */, -1, {}},         // longer than the room for its words
    };
    for (const Case& c : cases) {
        uint16_t pos[8] = {};
        int n = sepword_poi(c.text.c_str(), pos, 8, h, stack_);
        EXPECT_EQ(c.result, n) << c.text.size();
        if (n > 0) {
            EXPECT_EQ(c.words, std::vector<uint16_t>(pos, pos + n)) << c.text.size();
        }
    }
    uint16_t pos[8];
    EXPECT_EQ(-1, sepword_poi("\xB1\xB1\xBE\xA9" /* 北京 */, pos, 8, nullptr, stack_));
}

}  // namespace
