#include "poi_user.h"

#include <cstring>

#include "mem_stack.h"

namespace {

void* take(size_t n) { return mem_stack_request_buf(n, MEM_TEXT_INIT, g_mem_stack_handle); }
void give(void* p) {
    if (p) mem_stack_release_buf(p, 0, MEM_TEXT_INIT, g_mem_stack_handle);
}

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

int uninit_poi_user_data(tag_poi_user_data_msg* poi_handle) {
    if (poi_handle) {
        poi_handle->c_MIN_WORD_CNT = 0;
        poi_handle->c_MAX_WORD_CNT = 0;
        poi_handle->p_poi_citiao_msg = nullptr;
    }
    return 0;
}

int uninit_poi_data(tag_poi_user_data_msg* poi_handle) { return uninit_poi_user_data(poi_handle); }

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
