/*
 * Splits Chinese place names into words, using fixed word lists and a table of user names read
 * from a file. init_poi_user_data loads that table and search_in_poi_user_data looks names up in
 * it. sepword_poi drives a Sep, which reads the text from its end to its start and builds a linked
 * list of groups, each made of sub-words with a length and a class. rule_match then joins small
 * groups and sets word-end flags, and split_long_term_ex turns the flags into word lengths in
 * reading order. Text is handled as two-byte characters throughout.
 */
#include "poi_user.h"

#include <cstring>

#include "mem_stack.h"

namespace {

void* take(size_t n) { return mem_stack_request_buf(n, MEM_TEXT_INIT, g_mem_stack_handle); }
void give(void* p) {
    if (p) mem_stack_release_buf(p, 0, MEM_TEXT_INIT, g_mem_stack_handle);
}

// Also works on a half-built table: the structures are zeroed after allocation and give ignores
// null, so texts not yet read are skipped.
void give_all(tag_poi_user_data_msg* h, int lengths) {
    if (!h) return;
    if (h->p_poi_citiao_msg) {
        for (int i = 0; i < lengths; ++i) give(h->p_poi_citiao_msg[i].p_text);
        give(h->p_poi_citiao_msg);
    }
    give(h);
}

bool read_exact(FILE* fp, void* dst, size_t n) { return fread(dst, 1, n, fp) == n; }

int32_t le32(const unsigned char* b) {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

// The layout is one byte each for the smallest and largest word length, a 32-bit count per length,
// then the words of each length back to back. With lengths 2 to 4 there are three counts, so 2 +
// 12 bytes precede the words, which take 4, 6 and 8 bytes each. Any failure returns null with the
// buffers given back.
tag_poi_user_data_msg* init_poi_user_data(FILE* fp_poi, long u_offset, long u_length) {
    if (!fp_poi || u_offset < 0 || u_length < 2) return nullptr;
    if (fseek(fp_poi, u_offset, SEEK_SET) != 0) return nullptr;
    unsigned char mm[2];
    if (!read_exact(fp_poi, mm, 2) || mm[1] < mm[0]) return nullptr;
    int lengths = mm[1] - mm[0] + 1;
    long left = u_length - 2;
    if (left < 4L * lengths) return nullptr;
    left -= 4L * lengths;
    auto* h = static_cast<tag_poi_user_data_msg*>(take(sizeof(tag_poi_user_data_msg)));
    if (!h) return nullptr;
    memset(h, 0, sizeof *h);
    h->c_MIN_WORD_CNT = mm[0];
    h->c_MAX_WORD_CNT = mm[1];
    h->p_poi_citiao_msg = static_cast<poi_citiao_msg*>(take(sizeof(poi_citiao_msg) * lengths));
    if (!h->p_poi_citiao_msg) {
        give_all(h, 0);
        return nullptr;
    }
    memset(h->p_poi_citiao_msg, 0, sizeof(poi_citiao_msg) * lengths);
    for (int i = 0; i < lengths; ++i) {
        unsigned char b[4];
        if (!read_exact(fp_poi, b, 4) || le32(b) < 0) {
            give_all(h, lengths);
            return nullptr;
        }
        h->p_poi_citiao_msg[i].n_citiao_cnt = le32(b);
    }
    for (int i = 0; i < lengths; ++i) {
        poi_citiao_msg& m = h->p_poi_citiao_msg[i];
        if (m.n_citiao_cnt <= 0) continue;
        long size = 2L * (h->c_MIN_WORD_CNT + i);
        // Checked against the member, so a count cannot ask for more than the file holds.
        if (size == 0 || m.n_citiao_cnt > left / size) {
            give_all(h, lengths);
            return nullptr;
        }
        // The check above divides left instead of multiplying first, which keeps this product from
        // overflowing.
        size_t bytes = static_cast<size_t>(m.n_citiao_cnt) * static_cast<size_t>(size);
        left -= static_cast<long>(bytes);
        m.n_element_size = static_cast<int32_t>(size);
        m.p_text = static_cast<char*>(take(bytes));
        if (!m.p_text || !read_exact(fp_poi, m.p_text, bytes)) {
            give_all(h, lengths);
            return nullptr;
        }
    }
    return h;
}

tag_poi_user_data_msg* init_poi_data(FILE* fp_poi, long u_offset, long u_length) {
    return init_poi_user_data(fp_poi, u_offset, u_length);
}

// Clears only the header fields, after which every search through this handle returns 0.
int uninit_poi_user_data(tag_poi_user_data_msg* poi_handle) {
    if (poi_handle) {
        poi_handle->c_MIN_WORD_CNT = 0;
        poi_handle->c_MAX_WORD_CNT = 0;
        poi_handle->p_poi_citiao_msg = nullptr;
    }
    return 0;
}

int uninit_poi_data(tag_poi_user_data_msg* poi_handle) { return uninit_poi_user_data(poi_handle); }

// Binary search for a word of L characters. Returns 1 when found, 0 when absent or when L lies
// outside the table's lengths, and -1 when the block's element size disagrees with L or its text
// is null. The file must hold the words in descending byte order, since loading does not sort
// them.
int search_in_poi_user_data(tag_poi_user_data_msg* h, const char* text, int L) {
    if (!h || !text || !h->p_poi_citiao_msg || L < h->c_MIN_WORD_CNT || L > h->c_MAX_WORD_CNT) return 0;
    const poi_citiao_msg& m = h->p_poi_citiao_msg[L - h->c_MIN_WORD_CNT];
    if (m.n_citiao_cnt <= 0) return 0;
    if (m.n_element_size != 2 * L || !m.p_text) return -1;
    size_t n = static_cast<size_t>(2 * L);
    int lo = 0, hi = m.n_citiao_cnt - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = memcmp(m.p_text + static_cast<size_t>(mid) * n, text, n);
        if (c == 0) return 1;
        if (c > 0) lo = mid + 1;  // descending order: smaller words come later
        else hi = mid - 1;
    }
    return 0;
}

namespace {

// g_psz_road (115): 高速公路 快速通道 快速干道 绕城高速 迎宾大道 海景大道 中心大街 地下通道 中心大道 立交桥 美食街 步行街 快速路 延长线 高架桥 连接线 联络线 商业街 花园路 高架路 珠三角 滨河路 货运路 进场路 停车场 体育场 联络道 工业区 北三环 商贸区 风景区 清真寺 北门外 南门外 桥头堡 中心路 中心街 电子街 大学城 专用路 度假村 口 出口 公路 马路 隧道 专线 环线 环路 支路 胡同 立交 互通 环桥 围路 支路 广场 匝道 河沿 环村 支线 辅路 绕城 枢纽 堤路 西里 东里 南里 北里 山路 联线 环道 金街 环城 通道 中轴 延线 头条 辅道 高速 环岛 侧路 国道 省道 桥头 沿岸 斜街 市场 码头 外环 内环 中环 水库 旧址 商业 干线 干道 酒吧 茶艺 主路 街 道 线 路 桥 市 区 巷 县 乡 镇 村 段 条 祠
const char* const g_psz_road[] = {
    "\xB8\xDF\xCB\xD9\xB9\xAB\xC2\xB7", "\xBF\xEC\xCB\xD9\xCD\xA8\xB5\xC0",
    "\xBF\xEC\xCB\xD9\xB8\xC9\xB5\xC0", "\xC8\xC6\xB3\xC7\xB8\xDF\xCB\xD9",
    "\xD3\xAD\xB1\xF6\xB4\xF3\xB5\xC0", "\xBA\xA3\xBE\xB0\xB4\xF3\xB5\xC0",
    "\xD6\xD0\xD0\xC4\xB4\xF3\xBD\xD6", "\xB5\xD8\xCF\xC2\xCD\xA8\xB5\xC0",
    "\xD6\xD0\xD0\xC4\xB4\xF3\xB5\xC0", "\xC1\xA2\xBD\xBB\xC7\xC5", "\xC3\xC0\xCA\xB3\xBD\xD6",
    "\xB2\xBD\xD0\xD0\xBD\xD6", "\xBF\xEC\xCB\xD9\xC2\xB7", "\xD1\xD3\xB3\xA4\xCF\xDF",
    "\xB8\xDF\xBC\xDC\xC7\xC5", "\xC1\xAC\xBD\xD3\xCF\xDF", "\xC1\xAA\xC2\xE7\xCF\xDF",
    "\xC9\xCC\xD2\xB5\xBD\xD6", "\xBB\xA8\xD4\xB0\xC2\xB7", "\xB8\xDF\xBC\xDC\xC2\xB7",
    "\xD6\xE9\xC8\xFD\xBD\xC7", "\xB1\xF5\xBA\xD3\xC2\xB7", "\xBB\xF5\xD4\xCB\xC2\xB7",
    "\xBD\xF8\xB3\xA1\xC2\xB7", "\xCD\xA3\xB3\xB5\xB3\xA1", "\xCC\xE5\xD3\xFD\xB3\xA1",
    "\xC1\xAA\xC2\xE7\xB5\xC0", "\xB9\xA4\xD2\xB5\xC7\xF8", "\xB1\xB1\xC8\xFD\xBB\xB7",
    "\xC9\xCC\xC3\xB3\xC7\xF8", "\xB7\xE7\xBE\xB0\xC7\xF8", "\xC7\xE5\xD5\xE6\xCB\xC2",
    "\xB1\xB1\xC3\xC5\xCD\xE2", "\xC4\xCF\xC3\xC5\xCD\xE2", "\xC7\xC5\xCD\xB7\xB1\xA4",
    "\xD6\xD0\xD0\xC4\xC2\xB7", "\xD6\xD0\xD0\xC4\xBD\xD6", "\xB5\xE7\xD7\xD3\xBD\xD6",
    "\xB4\xF3\xD1\xA7\xB3\xC7", "\xD7\xA8\xD3\xC3\xC2\xB7", "\xB6\xC8\xBC\xD9\xB4\xE5", "\xBF\xDA",
    "\xB3\xF6\xBF\xDA", "\xB9\xAB\xC2\xB7", "\xC2\xED\xC2\xB7", "\xCB\xED\xB5\xC0", "\xD7\xA8\xCF\xDF",
    "\xBB\xB7\xCF\xDF", "\xBB\xB7\xC2\xB7", "\xD6\xA7\xC2\xB7", "\xBA\xFA\xCD\xAC", "\xC1\xA2\xBD\xBB",
    "\xBB\xA5\xCD\xA8", "\xBB\xB7\xC7\xC5", "\xCE\xA7\xC2\xB7", "\xD6\xA7\xC2\xB7", "\xB9\xE3\xB3\xA1",
    "\xD4\xD1\xB5\xC0", "\xBA\xD3\xD1\xD8", "\xBB\xB7\xB4\xE5", "\xD6\xA7\xCF\xDF", "\xB8\xA8\xC2\xB7",
    "\xC8\xC6\xB3\xC7", "\xCA\xE0\xC5\xA6", "\xB5\xCC\xC2\xB7", "\xCE\xF7\xC0\xEF", "\xB6\xAB\xC0\xEF",
    "\xC4\xCF\xC0\xEF", "\xB1\xB1\xC0\xEF", "\xC9\xBD\xC2\xB7", "\xC1\xAA\xCF\xDF", "\xBB\xB7\xB5\xC0",
    "\xBD\xF0\xBD\xD6", "\xBB\xB7\xB3\xC7", "\xCD\xA8\xB5\xC0", "\xD6\xD0\xD6\xE1", "\xD1\xD3\xCF\xDF",
    "\xCD\xB7\xCC\xF5", "\xB8\xA8\xB5\xC0", "\xB8\xDF\xCB\xD9", "\xBB\xB7\xB5\xBA", "\xB2\xE0\xC2\xB7",
    "\xB9\xFA\xB5\xC0", "\xCA\xA1\xB5\xC0", "\xC7\xC5\xCD\xB7", "\xD1\xD8\xB0\xB6", "\xD0\xB1\xBD\xD6",
    "\xCA\xD0\xB3\xA1", "\xC2\xEB\xCD\xB7", "\xCD\xE2\xBB\xB7", "\xC4\xDA\xBB\xB7", "\xD6\xD0\xBB\xB7",
    "\xCB\xAE\xBF\xE2", "\xBE\xC9\xD6\xB7", "\xC9\xCC\xD2\xB5", "\xB8\xC9\xCF\xDF", "\xB8\xC9\xB5\xC0",
    "\xBE\xC6\xB0\xC9", "\xB2\xE8\xD2\xD5", "\xD6\xF7\xC2\xB7", "\xBD\xD6", "\xB5\xC0", "\xCF\xDF",
    "\xC2\xB7", "\xC7\xC5", "\xCA\xD0", "\xC7\xF8", "\xCF\xEF", "\xCF\xD8", "\xCF\xE7", "\xD5\xF2",
    "\xB4\xE5", "\xB6\xCE", "\xCC\xF5", "\xEC\xF4",
};
// g_psz_adj (14): 大 小 新 旧 老 正 上 下 前 后 直 斜 横 竖
const char* const g_psz_adj[] = {
    "\xB4\xF3", "\xD0\xA1", "\xD0\xC2", "\xBE\xC9", "\xC0\xCF", "\xD5\xFD", "\xC9\xCF", "\xCF\xC2",
    "\xC7\xB0", "\xBA\xF3", "\xD6\xB1", "\xD0\xB1", "\xBA\xE1", "\xCA\xFA",
};
// g_psz_foward (7): 东 西 南 北 中 内 外
const char* const g_psz_foward[] = {
    "\xB6\xAB", "\xCE\xF7", "\xC4\xCF", "\xB1\xB1", "\xD6\xD0", "\xC4\xDA", "\xCD\xE2",
};
// g_psz_num (11): 一 二 三 四 五 六 七 八 九 十 零
const char* const g_psz_num[] = {
    "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB",
    "\xBE\xC5", "\xCA\xAE", "\xC1\xE3",
};
// g_psz_num_unit_suffix (3): 号 级 经
const char* const g_psz_num_unit_suffix[] = {
    "\xBA\xC5", "\xBC\xB6", "\xBE\xAD",
};
// g_psz_num_unit_prefix (1): 第
const char* const g_psz_num_unit_prefix[] = {
    "\xB5\xDA",
};

#define POI_N(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Bytes of the first list word that ends text[0..n), or 0.
int str_match(const char* text, int n, const char* const* list, int count) {
    // The list order decides, not the length: 高速公路 stands before 公路 and 路, so text ending in it
    // yields 8 bytes, not 4 or 2.
    for (int i = 0; i < count; ++i) {
        int l = static_cast<int>(strlen(list[i]));
        if (l <= n && memcmp(text + n - l, list[i], static_cast<size_t>(l)) == 0) return l;
    }
    return 0;
}

// Bytes of the shortest user place name of two or more characters that ends text[0..n).
int str_match_for_user_data(const char* text, int n, tag_poi_user_data_msg* h) {
    for (int L = 2; L <= n / 2; ++L)
        if (search_in_poi_user_data(h, text + n - 2 * L, L) == 1) return 2 * L;
    return 0;
}

// Bytes of the run of numerals that ends text[0..n).
int str_match_for_num(const char* text, int n) {
    // For 第十二 the run takes 二, then 十, and stops at 第, which gives 4 bytes.
    int run = 0;
    while (int l = str_match(text, n - run, g_psz_num, POI_N(g_psz_num))) run += l;
    return run;
}

bool is_adn(tag_poi_class k) { return k == POI_ADJ || k == POI_FOWARD || k == POI_NUM; }
bool is_nu(tag_poi_class k) { return k == POI_NUM || k == POI_NUM_UNIT; }
bool is_adnu(tag_poi_class k) { return is_adn(k) || k == POI_NUM_UNIT; }

// Works from the end of the text towards its start, so the first group in the list is the
// rightmost one and sub-word 0 is the rightmost piece of its group. Groups in the list go back to
// the stack through unlink_after or release_sepword_msg.
struct Sep {
    const char* text;
    int total;
    tag_poi_user_data_msg* h;
    tag_mem_stack_array* stack;
    tag_sepword_msg list{nullptr, nullptr, 0};

    element_msg* new_group() {
        auto* g = static_cast<element_msg*>(mem_stack_request_buf(sizeof(element_msg), MEM_COMMON, stack));
        if (g) memset(g, 0, sizeof *g);
        return g;
    }
    void append(element_msg* g) {
        if (list.p_cur_element) list.p_cur_element->p_nxt_element = g;
        else list.p_first_element = g;
        list.p_cur_element = g;
        ++list.n_element_cnt;
    }
    // Lengths are stored in characters, hence the halving. A full group refuses the sub-word and
    // stays unchanged.
    static bool add(element_msg* g, int bytes, tag_poi_class k) {
        if (g->n_sepword_msg_cnt >= kPoiMaxSubWords) return false;
        g->a_word_cnt[g->n_sepword_msg_cnt] = static_cast<uint16_t>(bytes / 2);
        g->a_poi_class[g->n_sepword_msg_cnt] = k;
        ++g->n_sepword_msg_cnt;
        return true;
    }

    // The group that ends text[0..n): its bytes (appended), 0 when none, -1 without memory.
    int sepword_poi_once(int n) {
        element_msg* g = new_group();
        if (!g) return -1;
        int cur = n;
        bool head = false, matched = true, done = false;
        while (matched && !done && cur > 0 && g->n_sepword_msg_cnt < kPoiMaxSubWords) {
            matched = false;
            int l, run;
            tag_poi_class last = g->n_sepword_msg_cnt ? g->a_poi_class[g->n_sepword_msg_cnt - 1] : POI_PLACE;
            const int from_user = str_match_for_user_data(text, cur, h);
            if ((l = from_user) || (l = str_match(text, cur, g_psz_road, POI_N(g_psz_road)))) {
                bool user = from_user == l && l > 0;
                if (head) break;  // a second head starts the next group
                add(g, l, user ? POI_USER : POI_ROAD);
                head = matched = true;
            } else if ((l = str_match(text, cur, g_psz_adj, POI_N(g_psz_adj)))) {
                if (!head) break;
                add(g, l, POI_ADJ);
                matched = true;
            } else if ((l = str_match(text, cur, g_psz_foward, POI_N(g_psz_foward)))) {
                // Only at the very end of the text may a direction come before the head, as in
                // 长安路东.
                if (!head && cur != total) break;
                add(g, l, POI_FOWARD);
                matched = true;
            } else if ((l = str_match(text, cur, g_psz_num_unit_suffix, POI_N(g_psz_num_unit_suffix))) &&
                       (run = str_match_for_num(text, cur - l)) > 0) {
                // A unit and its number go in together or not at all, hence the check for two free
                // slots.
                if (!head || g->n_sepword_msg_cnt + 2 > kPoiMaxSubWords) break;
                add(g, l, POI_NUM_UNIT);
                add(g, run, POI_NUM);
                l += run;
                matched = true;
            } else if ((l = str_match(text, cur, g_psz_num_unit_prefix, POI_N(g_psz_num_unit_prefix))) &&
                       g->n_sepword_msg_cnt > 0 && last == POI_NUM) {
                if (!head) break;
                add(g, l, POI_NUM_UNIT);
                matched = true;
            } else if ((l = str_match_for_num(text, cur))) {
                if (!head) break;
                add(g, l, POI_NUM);
                matched = true;
            }
            if (matched) cur -= l;
        }
        if (head && cur < n) {
            append(g);
            return n - cur;
        }
        mem_stack_release_buf(g, 0, MEM_COMMON, stack);
        return 0;
    }

    // An unrecognised character at the end of text[0..n).
    bool add_place(bool lengthen) {
        // lengthen is set when the character to the right was also unrecognised: in 长安三号路, 安 opens
        // a POI_PLACE sub-word and 长 raises its length to 2. The sub-word joins the group to its
        // right, so a name stays with its road word; a new group starts only when the list is
        // empty or that group is full.
        element_msg* g = list.p_cur_element;
        if (g && lengthen && g->n_sepword_msg_cnt > 0 && g->a_poi_class[g->n_sepword_msg_cnt - 1] == POI_PLACE) {
            ++g->a_word_cnt[g->n_sepword_msg_cnt - 1];
            return true;
        }
        if (!g || g->n_sepword_msg_cnt >= kPoiMaxSubWords) {
            g = new_group();
            if (!g) return false;
            append(g);
        }
        return add(g, 2, POI_PLACE);
    }

    static int chars(const element_msg* g) {
        int n = 0;
        for (int i = 0; i < g->n_sepword_msg_cnt; ++i) n += g->a_word_cnt[i];
        return n;
    }
    static bool short_road(const element_msg* g) {
        return g && g->n_sepword_msg_cnt == 1 && g->a_poi_class[0] == POI_ROAD && g->a_word_cnt[0] == 1;
    }
    // Accepts a single-character road word, alone or with one more character to its left, such as
    // 路 or 大路.
    static bool mergeable(const element_msg* g) {
        return g && g->n_sepword_msg_cnt >= 1 && g->n_sepword_msg_cnt <= 2 && g->a_poi_class[0] == POI_ROAD &&
               g->a_word_cnt[0] == 1 && chars(g) <= 2;
    }
    // g must have a successor. The first pointer never needs changing, because the removed group
    // always has another before it.
    void unlink_after(element_msg* g) {
        element_msg* gone = g->p_nxt_element;
        g->p_nxt_element = gone->p_nxt_element;
        if (list.p_cur_element == gone) list.p_cur_element = g;
        --list.n_element_cnt;
        mem_stack_release_buf(gone, 0, MEM_COMMON, stack);
    }

    void rule_match() {
        for (element_msg* g = list.p_first_element; g;) {
            if (short_road(g) && mergeable(g->p_nxt_element)) {
                element_msg* next = g->p_nxt_element;
                // Of three such groups at the end of the text, the rightmost stays alone and the
                // two to its left join: 市区路 gives 市区 and 路.
                if (g == list.p_first_element && short_road(next) && mergeable(next->p_nxt_element)) {
                    g = next;
                    continue;
                }
                g->a_word_cnt[0] = static_cast<uint16_t>(g->a_word_cnt[0] + chars(next));
                unlink_after(g);
                continue;
            }
            g = g->p_nxt_element;
        }
        // A lone road character nearest the text start joins the group before it.
        element_msg* before = nullptr;
        for (element_msg* g = list.p_first_element; g && g->p_nxt_element; g = g->p_nxt_element) before = g;
        if (before && short_road(before->p_nxt_element)) {
            int last = before->n_sepword_msg_cnt - 1;
            if (last >= 0 && before->a_poi_class[last] == POI_PLACE) {
                // In 市长安路 the opening 市 lengthens the sub-word 长安 to 3 characters and loses its
                // own group.
                ++before->a_word_cnt[last];
                unlink_after(before);
            } else if (before->n_sepword_msg_cnt < kPoiMaxSubWords) {
                add(before, 2, POI_PLACE);
                unlink_after(before);
            }
        }
        for (element_msg* g = list.p_first_element; g; g = g->p_nxt_element) set_flags(g);
    }

    // A flag of 1 on sub-word i ends a word there, counting leftwards from the previous flag. The
    // last sub-word always gets one, so no word crosses a group boundary.
    static void set_flags(element_msg* g) {
        int n = g->n_sepword_msg_cnt;
        if (n == 0) return;
        uint16_t* f = g->a_word_seg_flag;
        const uint16_t* c = g->a_word_cnt;
        const tag_poi_class* k = g->a_poi_class;
        for (int i = 0; i < n; ++i) f[i] = 0;
        f[n - 1] = 1;
        switch (n) {
            case 1: break;
            // 路 with 长安 makes 3 characters and stays one word; 公路 with 长安 makes 4 and is cut
            // between them.
            case 2: f[0] = c[0] + c[1] > 3; break;
            case 3:
                if (c[0] + c[1] + c[2] > 3) {
                    if (is_adn(k[1]) && c[2] == 1) {
                        // Sub-word 0 stands alone, and the modifier joins the single character on
                        // its left unless the modifier itself has more than 2 characters.
                        f[0] = 1;
                        f[1] = c[1] > 2;
                    } else {
                        f[1] = 1;
                        f[0] = c[0] > 2 || c[0] + c[1] > 3;
                    }
                } else if (k[0] == POI_ROAD && is_adn(k[1])) {
                    // Three single characters: 京西路 is cut into 京 and 西路 because 京 is unrecognised;
                    // otherwise all three stay together.
                    f[1] = k[2] == POI_PLACE;
                }
                break;
            case 4:
                if (is_adn(k[1]) && is_adn(k[2]) && c[3] == 1) {
                    f[1] = 1;
                } else if (k[0] == POI_ROAD && c[0] > 1 && is_adnu(k[1]) && is_adnu(k[2]) && c[1] + c[2] > 1 && c[3] > 1) {
                    f[0] = f[2] = 1;
                } else if (k[0] == POI_ROAD && is_nu(k[1]) && is_nu(k[2]) && c[1] + c[2] > 2) {
                    // 长安十二号路 has 1 + 2 = 3 characters in the middle and gives 长安, 十二号 and 路. With
                    // 一二三 the middle reaches 4, so the number parts from 号 as well.
                    f[0] = f[2] = 1;
                    f[1] = c[1] + c[2] > 3;
                } else {
                    // 长安三号路 ends up here: 三号路 stays whole and 长安 becomes its own word.
                    f[2] = 1;
                }
                break;
            case 5:
                if (is_adn(k[3]) && c[4] == 1) {
                    // The two leftmost sub-words form one word; the three on the right form
                    // another, with sub-word 0 cut off when they exceed 3 characters.
                    f[0] = c[0] + c[1] + c[2] > 3;
                    f[2] = 1;
                } else {
                    // When sub-words 2 and 3 are number and unit with at least 4 characters
                    // together, each becomes its own word; otherwise sub-words 0 to 3 form one.
                    // The leftmost stands apart either way.
                    f[1] = f[2] = is_nu(k[3]) && is_nu(k[2]) && c[2] + c[3] >= 4;
                    f[3] = 1;
                }
                break;
            default: break;  // larger groups end a word only after their last sub-word
        }
    }

    // Word lengths from the flags; -1 without memory or room.
    int split_long_term_ex(uint16_t* out, int max) {
        // Collected in a scratch array first, since the words arrive from right to left and out is
        // written only when all of them fit.
        auto* lens = static_cast<uint16_t*>(mem_stack_request_buf(sizeof(uint16_t) * max, MEM_COMMON, stack));
        if (!lens) return -1;
        int cnt = 0, sum = 0;
        bool ok = true;
        auto emit = [&](int l) {
            if (cnt >= max) ok = false;
            else lens[cnt++] = static_cast<uint16_t>(l);
        };
        for (element_msg* g = list.p_first_element; g && ok; g = g->p_nxt_element)
            for (int i = 0; i < g->n_sepword_msg_cnt && ok; ++i) {
                sum += g->a_word_cnt[i];
                if (!g->a_word_seg_flag[i]) continue;
                int n = sum;
                sum = 0;
                // The class is tested at the sub-word where the word ends, so a user name keeps
                // its full length when it is the leftmost piece.
                if (n <= 3 || g->a_poi_class[i] == POI_USER) { emit(n); continue; }
                if (n == 4) { emit(2); emit(2); continue; }
                // Emitted from right to left, so 5 characters read as 2, then 3.
                if (n == 5) { emit(3); emit(2); continue; }
                // An odd length from 7 on gives its last character a word of its own: 7 reads as
                // 2, 2, 2, 1.
                if (n % 2) { emit(1); --n; }
                for (; n > 0 && ok; n -= 2) emit(2);
            }
        if (ok)
            for (int i = 0; i < cnt; ++i) out[i] = lens[cnt - 1 - i];
        mem_stack_release_buf(lens, 0, MEM_COMMON, stack);
        return ok ? cnt : -1;
    }

    void release_sepword_msg() {
        for (element_msg* g = list.p_first_element; g;) {
            element_msg* next = g->p_nxt_element;
            mem_stack_release_buf(g, 0, MEM_COMMON, stack);
            g = next;
        }
        list = tag_sepword_msg{nullptr, nullptr, 0};
    }
};

}  // namespace

// Writes word lengths in characters, not positions, to p_sep_pos and returns their number, or -1
// on bad arguments or lack of memory. The lengths add up to the whole text: 长安三号路 returns 2 with
// lengths 2 and 3 if no user name matches.
int sepword_poi(const char* p_poi_text, uint16_t* p_sep_pos, int MAX_SEP_CNT, tag_poi_user_data_msg* poi_handle,
                tag_mem_stack_array* p_mem_stack) {
    if (!poi_handle || !p_poi_text || !p_sep_pos || MAX_SEP_CNT < 1 || !p_mem_stack) return -1;
    size_t len = strlen(p_poi_text);
    // An odd byte count cannot be two-byte text. The upper limit leaves room for one word per
    // character.
    if (len % 2 || len > 2 * static_cast<size_t>(MAX_SEP_CNT)) return -1;
    // Up to three characters count as one word without any analysis; empty text returns 1 with a
    // length of 0.
    if (len <= 6) {
        p_sep_pos[0] = static_cast<uint16_t>(len / 2);
        return 1;
    }
    Sep s{p_poi_text, static_cast<int>(len), poi_handle, p_mem_stack};
    int n = static_cast<int>(len);
    bool prev_place = false;
    while (n > 0) {
        int got = s.sepword_poi_once(n);
        if (got < 0) {
            s.release_sepword_msg();
            return -1;
        }
        if (got > 0) {
            n -= got;
            // A recognised group ends the run, so the next unrecognised character opens a new
            // sub-word.
            prev_place = false;
            continue;
        }
        if (!s.add_place(prev_place)) {
            s.release_sepword_msg();
            return -1;
        }
        prev_place = true;
        n -= 2;
    }
    // The flags must be set before the lengths are worked out, and the groups are released only
    // after both.
    s.rule_match();
    int words = s.split_long_term_ex(p_sep_pos, MAX_SEP_CNT);
    s.release_sepword_msg();
    return words;
}
