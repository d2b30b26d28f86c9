/*
 * Reads a grapheme-to-phoneme model from a stream into memory and answers probability queries on
 * it. The loader takes the parts in stream order: left and right symbol texts, pairs of multigrams
 * over those symbols, and a back-off sequence model stored as a tree of histories. One running
 * offset, counted from the member's start, passes through the load calls and is checked against
 * the member's length before each read. Loaded parts live in the MEM_TEXT_ENG_INIT pool, while
 * read buffers come from MEM_COMMON and go back before the load ends. After loading, a search
 * starts at initial(), steps with advanced() and scores with probability().
 */
#include "g2p_model.h"

#include <cstring>
#include <new>

#include "front_end_tools.h"

namespace etts {

namespace {

// Indices of the format are 20 bits wide, so no count of a sound model reaches this; it also
// keeps every array size far inside the pool's request limit on 32-bit targets.
constexpr uint32_t kCountLimit = 1u << 20;
// Phone texts are formatted through a buffer of this size by the translator.
constexpr size_t kPhoneTextLimit = 64;
// Two bytes of token, four of back-off weight, then three each for parent with depth, first child
// and first probability: 2 + 4 + 3 + 3 + 3 = 15.
constexpr int kNodeRecord = 15;
// Two bytes of token and four of probability.
constexpr int kProbRecord = 6;

// Reads n member bytes; false when they would pass the member's end or the stream is short.
bool read_bytes(FILE* fp, long& off, long len, void* dst, size_t n) {
    // Once off is known to lie within 0 and len, len - off cannot be negative, and comparing it
    // with n avoids the overflow that off + n could have. The offset moves only after a full read.
    if (off < 0 || off > len || static_cast<unsigned long>(len - off) < n) return false;
    if (n && fread(dst, 1, n, fp) != n) return false;
    off += static_cast<long>(n);
    return true;
}

bool read_u32(FILE* fp, long& off, long len, uint32_t& v) {
    uint8_t b[4];
    if (!read_bytes(fp, off, len, b, 4)) return false;
    // Low byte first, whatever the host's byte order. The top byte is widened before its shift,
    // since shifting an int by 24 could reach the sign bit.
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool read_u16(FILE* fp, long& off, long len, uint16_t& v) {
    uint8_t b[2];
    if (!read_bytes(fp, off, len, b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

// Gives 0 at or past the end, so the size checks built on it cannot wrap round.
unsigned long bytes_left(long off, long len) { return off < len ? static_cast<unsigned long>(len - off) : 0; }

float float_at(const uint8_t* p) {
    uint32_t u = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    float f;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    memcpy(&f, &u, sizeof f);
    return f;
}

// Stored tokens are signed 16-bit values widened with their sign.
Token token_at(const uint8_t* p) { return static_cast<Token>(static_cast<int32_t>(static_cast<int16_t>(p[0] | (p[1] << 8)))); }

// The upper half of the third byte is masked off because node records keep the depth there. Bytes
// 34 12 A5 (hex) give index 0x51234, and the A is the depth, 10.
uint32_t index20_at(const uint8_t* p) { return p[0] | (p[1] << 8) | ((p[2] & 0x0Fu) << 16); }

void put_u16(FILE* fp, uint32_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    fwrite(b, 1, 2, fp);
}

void put_u32(FILE* fp, uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    fwrite(b, 1, 4, fp);
}

// Writes the low 24 bits, low byte first, the counterpart of what index20_at reads.
void put_u24(FILE* fp, uint32_t v) {
    uint8_t b[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
    fwrite(b, 1, 3, fp);
}

void put_f32(FILE* fp, float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    put_u32(fp, u);
}

// Bisection over a run sorted by ascending token; both bounds inclusive.
template <typename T>
const T* find_token(const T* run, int count, Token w) {
    // An empty run starts with last at -1 and gives null at once. The run must be sorted by token,
    // or present entries are missed.
    int first = 0, last = count - 1;
    while (first <= last) {
        int middle = first + (last - first) / 2;
        Token t = run[middle].token();
        if (w < t) {
            last = middle - 1;
        } else if (w > t) {
            first = middle + 1;
        } else {
            return run + middle;
        }
    }
    return nullptr;
}

}  // namespace

// ---- Multigram ----

Multigram::Multigram(const Symbol* begin, const Symbol* end) : _data{0, 0, 0, 0} {
    g2p_require(begin <= end && begin + maximumLength >= end, "begin <= end && begin + maximumLength >= end");
    // Slots past the given symbols keep their zero, which is what ends the sequence for length();
    // symbol 0 can therefore not be part of a multigram's content.
    for (int i = 0; begin + i < end && i < maximumLength; ++i) _data[i] = begin[i];
}

int Multigram::length() const {
    int n = 0;
    while (n < maximumLength && _data[n]) ++n;
    return n;
}

// ---- SymbolInventory ----

SymbolInventory::~SymbolInventory() {
    // The list holds only pointers, so each text goes back to the pool before the list's storage
    // does.
    for (int i = 0; i < _list.GetSize(); ++i)
        mem_stack_release_buf(*static_cast<char**>(_list.Get(i)), 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
    _list.Free();
}

int SymbolInventory::load(FILE* fp, long& res_offset, long res_len) {
    uint32_t L = 0;
    if (!read_u32(fp, res_offset, res_len, L)) return -1;
    // A length beyond what the member still holds is refused before any memory is requested for
    // it.
    if (L >= kCountLimit || L > bytes_left(res_offset, res_len)) return -1;
    // Each text takes at least its terminator, so L bytes hold at most L texts and the list never
    // has to grow.
    if (!_list.Initial(static_cast<int>(L) + 1, 1000, sizeof(char*), MEM_TEXT_ENG_INIT)) return -1;
    if (L == 0) return 0;
    auto* buf = static_cast<char*>(mem_stack_request_buf(L, MEM_COMMON, g_mem_stack_handle));
    if (!buf) return -1;
    int rc = read_bytes(fp, res_offset, res_len, buf, L) ? 0 : -1;
    for (uint32_t used = 0; rc == 0 && used < L;) {
        // Texts lie one after another, each ended by a zero byte. For "a", 0, "bc", 0 with L = 5,
        // n is 1 and used becomes 2, then n is 2 and used becomes 5, which ends the loop. The
        // bound keeps strnlen inside the buffer.
        size_t n = strnlen(buf + used, L - used);
        if (n == L - used) {  // the last text has no terminator
            rc = -1;
            break;
        }
        auto* copy = static_cast<char*>(mem_stack_request_buf(n + 1, MEM_TEXT_ENG_INIT, g_mem_stack_handle));
        if (!copy) {
            rc = -1;
            break;
        }
        memcpy(copy, buf + used, n + 1);
        if (_list.Add(&copy) < 0) {
            // A copy that did not reach the list would be missed by the destructor, so it goes
            // back here; copies already listed are left to the destructor.
            mem_stack_release_buf(copy, 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
            rc = -1;
            break;
        }
        used += static_cast<uint32_t>(n) + 1;
    }
    mem_stack_release_buf(buf, 0, MEM_COMMON, g_mem_stack_handle);
    return rc;
}

int SymbolInventory::index(char sym) const {
    // Entries 0 and 1 are never returned. Only the first character of a text is compared, and the
    // lowest matching index wins.
    for (int i = 2; i < _list.GetSize(); ++i)
        if (symbol(i)[0] == sym) return i;
    return -1;
}

const char* SymbolInventory::symbol(int ind) const {
    if (ind < 0 || ind >= _list.GetSize()) return nullptr;
    return *static_cast<char**>(const_cast<iVector&>(_list).Get(ind));
}

// ---- MultigramInventory ----

MultigramInventory::~MultigramInventory() { _list.Free(); }

int MultigramInventory::load(FILE* fp, long& res_offset, long res_length) {
    uint32_t skip = 0, N = 0;
    if (!read_u32(fp, res_offset, res_length, skip) || !read_u32(fp, res_offset, res_length, N)) return -1;
    // Every entry holds at least its two side lengths.
    if (N >= kCountLimit || N > bytes_left(res_offset, res_length) / 8) return -1;
    if (!_list.Initial(static_cast<int>(N) + 1, 1000, sizeof(JointMultigram), MEM_TEXT_ENG_INIT)) return -1;
    for (uint32_t i = 0; i < N; ++i) {
        JointMultigram jm;
        Multigram* sides[2] = {&jm._left, &jm._right};
        // Each side is a 32-bit length followed by one byte per symbol, so an entry with one left
        // and two right symbols takes 4 + 1 + 4 + 2 = 11 bytes. The length is checked before the
        // ids are read, because ids has room for maximumLength symbols only.
        for (Multigram* side : sides) {
            uint32_t n = 0;
            Symbol ids[Multigram::maximumLength];
            if (!read_u32(fp, res_offset, res_length, n) || n > static_cast<uint32_t>(Multigram::maximumLength) ||
                !read_bytes(fp, res_offset, res_length, ids, n))
                return -1;
            *side = Multigram(ids, ids + n);
        }
        if (_list.Add(&jm) < 0) return -1;
    }
    return 0;
}

bool MultigramInventory::ids_within(int left_count, int right_count) const {
    for (int i = 0; i < _list.GetSize(); ++i) {
        // Unused slots count too: they are 0, so a side with no symbols at all fails as soon as
        // one entry exists. With 30 left symbols, ids 0 to 29 pass.
        JointMultigram jm = symbol(static_cast<Index>(i));
        for (int k = 0; k < Multigram::maximumLength; ++k)
            if (jm._left[k] >= left_count || jm._right[k] >= right_count) return false;
    }
    return true;
}

JointMultigram MultigramInventory::symbol(Index i) const {
    // An index past the end gives an empty pair instead of reading outside the list.
    if (i >= static_cast<Index>(_list.GetSize())) return JointMultigram();
    return *static_cast<const JointMultigram*>(const_cast<iVector&>(_list).Get(static_cast<int>(i)));
}

// ---- SequenceModel ----

const SequenceModel::Node* SequenceModel::Node::find_child(Token w) const {
    return find_token(children_begin(), static_cast<int>(children_end() - children_begin()), w);
}

const SequenceModel::WordProbability* SequenceModel::Node::find_word_probability(Token w) const {
    return find_token(probabilities_begin(), static_cast<int>(probabilities_end() - probabilities_begin()), w);
}

SequenceModel::Internal::~Internal() {
    _nodes.Free();
    _word_probabilities.Free();
}

int SequenceModel::load(FILE* fp, long& res_offset, long res_length) {
    uint32_t skip = 0, begin = 0, end = 0;
    if (!read_u32(fp, res_offset, res_length, skip) || !read_u32(fp, res_offset, res_length, begin) ||
        !read_u32(fp, res_offset, res_length, end))
        return -1;
    // The begin and end tokens are set before the arrays load; initial() later looks the begin
    // token up among the root's children.
    set_init_and_term(begin, end);
    return g2p_data_new_uncompress(fp, res_offset, res_length);
}

int SequenceModel::g2p_data_new_uncompress(FILE* fp, long& res_offset, long res_length) {
    uint32_t K = 0, P = 0;
    if (!read_u32(fp, res_offset, res_length, K) || !read_u32(fp, res_offset, res_length, P)) return -1;
    if (K == 0 || K >= kCountLimit || P >= kCountLimit) return -1;  // the root must exist
    // Both counts are below 2^20, so the sum stays under 2^20 * 21 = 22020096 and fits a 32-bit
    // unsigned long.
    unsigned long need = static_cast<unsigned long>(K) * kNodeRecord + static_cast<unsigned long>(P) * kProbRecord;
    if (need > bytes_left(res_offset, res_length)) return -1;
    // Sized once, never grown: the links below point into these arrays.
    if (!_internal._nodes.Initial(static_cast<int>(K) + 5, 100, sizeof(Node), MEM_TEXT_ENG_INIT) ||
        !_internal._word_probabilities.Initial(static_cast<int>(P) + 5, 100, sizeof(WordProbability),
                                               MEM_TEXT_ENG_INIT))
        return -1;
    auto* buf = static_cast<uint8_t*>(mem_stack_request_buf(need, MEM_COMMON, g_mem_stack_handle));
    if (!buf) return -1;
    int rc = read_bytes(fp, res_offset, res_length, buf, need) ? 0 : -1;
    auto* nodes = static_cast<Node*>(_internal._nodes.elements);
    auto* probs = static_cast<WordProbability*>(_internal._word_probabilities.elements);
    // Run starts may stay equal or rise, never fall, so no run has a negative length; a start
    // equal to K or P is an empty run at the end of the array.
    uint32_t last_child = 0, last_prob = 0;
    for (uint32_t i = 0; rc == 0 && i < K; ++i) {
        const uint8_t* r = buf + static_cast<size_t>(i) * kNodeRecord;
        uint32_t parent = index20_at(r + 6), child = index20_at(r + 9), prob = index20_at(r + 12);
        // Runs follow each other in node order, and a parent precedes its children.
        if (child > K || prob > P || child < last_child || prob < last_prob || (i > 0 && parent >= i)) {
            rc = -1;
            break;
        }
        last_child = child;
        last_prob = prob;
        Node n;
        n._token = token_at(r);
        n._back_off_weight = LogProbability(float_at(r + 2));
        // The depth comes from four bits and so is at most 15, which bounds the history buffer
        // that advanced() fills.
        n._depth = static_cast<uint16_t>(r[8] >> 4);
        // The root's stored parent is ignored. Every other parent has a lower index than its node,
        // so a walk along parents always ends at the root's null.
        n._parent = i > 0 ? nodes + parent : nullptr;
        n.firstChild_ = nodes + child;
        n.firstWordProbability_ = probs + prob;
        _internal._nodes.Add(&n);  // within the capacity set above
    }
    for (uint32_t i = 0; rc == 0 && i < P; ++i) {
        // Probability records start right behind the K node records.
        const uint8_t* r = buf + static_cast<size_t>(K) * kNodeRecord + static_cast<size_t>(i) * kProbRecord;
        WordProbability wp;
        wp.token_ = token_at(r);
        wp.probability_ = LogProbability(float_at(r + 2));
        _internal._word_probabilities.Add(&wp);
    }
    mem_stack_release_buf(buf, 0, MEM_COMMON, g_mem_stack_handle);
    if (rc != 0) return rc;
    // Nodes store only where their runs begin, so this extra node supplies the end of the last
    // node's runs. It fits because the array was sized for K + 5 nodes.
    Node sentinel;
    sentinel._token = 0;
    sentinel._back_off_weight = LogProbability::certain();
    sentinel._depth = 0;
    sentinel._parent = nodes + K;
    sentinel.firstChild_ = nodes + K;
    sentinel.firstWordProbability_ = probs + P;
    _internal._nodes.Add(&sentinel);
    WordProbability end_prob{0, LogProbability::certain()};
    _internal._word_probabilities.Add(&end_prob);
    // The root is set only after everything has loaded; until then initial() returns null.
    _root = nodes;
    return 0;
}

SequenceModel::History SequenceModel::initial() const {
    if (!_root) return nullptr;
    // Without a child for the begin token, the search starts from the empty history at the root.
    const Node* n = _root->find_child(_sentence_begin);
    g2p_require(n != nullptr, "n");
    return n ? n : _root;
}

SequenceModel::History SequenceModel::advanced(History old, Token w, void* hist_mem) const {
    if (!old || !_root) return cul_de_sac();
    // The zeroed buffer exceeds the 16 entries that depths 0 to 15 can need. A caller's buffer
    // needs at least those 16, with its first entry zero on entry.
    Token local[128] = {};
    Token* hist = hist_mem ? static_cast<Token*>(hist_mem) : local;
    g2p_require(!hist[0], "!hist[0]");
    // Each token lands at its node's depth, so hist[1] is the most recent token and higher entries
    // are older. The root writes entry 0, so the new token must be stored after this loop.
    for (const Node* n = old; n; n = n->parent()) hist[n->depth()] = n->token();
    hist[0] = w;
    // Walks from the newest token to older ones and keeps the longest stored history. With 7
    // arriving after 5 and, before it, 3, it looks up 7, 5, 3; if 3 is missing below 5, the result
    // is the node for 7, 5.
    const Node* result = _root;
    for (int d = 0; d <= old->depth(); ++d) {
        const Node* c = result->find_child(hist[d]);
        if (!c) break;
        result = c;
    }
    g2p_require(result != nullptr, "result");
    return result;
}

LogProbability SequenceModel::probability(Token w, History h) const {
    LogProbability p = LogProbability::certain();
    // Backs off to shorter histories until one knows the token, multiplying in the weight of each
    // node passed. If the token is missing at depth 2 and found at depth 1, the result is the
    // depth-2 weight times the depth-1 probability. A token found nowhere keeps the product of all
    // the weights, and a null history gives certain().
    for (const Node* n = h; n; n = n->parent()) {
        const WordProbability* wp = n->find_word_probability(w);
        if (wp) {
            p *= wp->probability();
            break;
        }
        p *= n->back_off_weight();
    }
    return p;
}

LogProbability SequenceModel::probability(Token w, iVector& history) const {
    const Node* n = _root;
    // The vector holds the oldest token first, so it is read from its end; the walk stops at the
    // first token without a node and the longest match is scored.
    for (int i = history.GetSize() - 1; n && i >= 0; --i) {
        const Node* c = n->find_child(*static_cast<Token*>(history.Get(i)));
        if (!c) break;
        n = c;
    }
    return probability(w, n);
}

void SequenceModel::reverse_history(Token* begin, Token* end) {
    // The range is half-open, so end steps back before each swap. A null or empty range is left as
    // it is.
    while (begin && end && begin < end) {
        --end;
        Token t = *begin;
        *begin = *end;
        *end = t;
        ++begin;
    }
}

unsigned long SequenceModel::memory_used() const {
    // Counts reserved capacity, so the spare elements and the sentinels are included.
    const iVector& a = _internal._nodes;
    const iVector& b = _internal._word_probabilities;
    return static_cast<unsigned long>(a.capacity) * a.elementSize +
           static_cast<unsigned long>(b.capacity) * b.elementSize + 64;
}

void SequenceModel::dump(const char* fn) const {
    if (!fn || !_root) return;
    FILE* fp = fopen(fn, "wb");
    if (!fp) return;
    int K = node_count();
    int P = _internal._word_probabilities.GetSize() - 1;
    put_u32(fp, _sentence_begin);
    put_u32(fp, _sentence_end);
    // Each probability and each node's back-off weight is written as one token and score, which
    // makes K + P such records.
    put_u32(fp, static_cast<uint32_t>(K + P));
    bool stop = false;
    for (int i = 0; i < K && !stop; ++i) {
        const Node* n = node(i);
        fputc(n->depth(), fp);
        // The history goes out from the node up to, but without, the root, so the oldest token
        // comes first; the depth byte before it gives its length.
        for (const Node* h = n; h && h != _root && !stop; h = h->parent()) {
            // Tokens are written in 16 bits, so a larger one ends the dump.
            if (h->token() > 65534) stop = true;
            else put_u16(fp, h->token());
        }
        for (const WordProbability* wp = n->probabilities_begin(); wp < n->probabilities_end() && !stop; ++wp) {
            if (wp->token() > 65534) {
                stop = true;
            } else {
                put_u16(fp, wp->token());
                put_f32(fp, wp->probability().score());
            }
        }
        if (stop) break;
        // Token 0 closes the node's run, and its score is the back-off weight.
        put_u16(fp, 0);
        put_f32(fp, n->back_off_weight().score());
    }
    fclose(fp);
}

int SequenceModel::Internal::offline_new_data_compress(iVector* nodes, iVector* word_probabilities, FILE* dst_fp) {
    if (!nodes || !word_probabilities || !dst_fp || nodes->GetSize() < 1 || word_probabilities->GetSize() < 1) return 0;
    // The last element of each array is the sentinel, which is not written because loading builds
    // it again.
    int K = nodes->GetSize() - 1;
    int P = word_probabilities->GetSize() - 1;
    auto* base = static_cast<const Node*>(nodes->elements);
    auto* probs = static_cast<const WordProbability*>(word_probabilities->elements);
    put_u32(dst_fp, static_cast<uint32_t>(K));
    put_u32(dst_fp, static_cast<uint32_t>(P));
    for (int i = 0; i < K; ++i) {
        const Node& n = base[i];
        put_u16(dst_fp, n._token);
        put_f32(dst_fp, n._back_off_weight.score());
        uint32_t parent = n._parent ? static_cast<uint32_t>(n._parent - base) : 0;
        // The parent takes the low 20 bits and the depth the top four. Parent 5 at depth 2 gives
        // 0x200005, written as bytes 05 00 20, from which loading takes index 5 and depth 2.
        put_u24(dst_fp, (parent & 0xFFFFFu) | (static_cast<uint32_t>(n._depth & 0xF) << 20));
        put_u24(dst_fp, static_cast<uint32_t>(n.firstChild_ - base) & 0xFFFFFFu);
        put_u24(dst_fp, static_cast<uint32_t>(n.firstWordProbability_ - probs) & 0xFFFFFFu);
    }
    for (int i = 0; i < P; ++i) {
        put_u16(dst_fp, probs[i].token_);
        put_f32(dst_fp, probs[i].probability_.score());
    }
    return 0;
}

// ---- the model member ----

namespace {

// Deleting a null pointer does nothing, so this also serves a load that got only some of its
// parts.
void destroy_parts(SymbolInventory* left, SymbolInventory* right, MultigramInventory* inv, SequenceModel* model) {
    delete inv;
    delete model;
    delete left;
    delete right;
}

bool phone_texts_fit(const SymbolInventory& phones) {
    // A text of 63 characters is the longest accepted, since the terminator needs the 64th byte.
    for (int i = 0; i < phones.count(); ++i)
        if (strlen(phones.symbol(i)) >= kPhoneTextLimit) return false;
    return true;
}

}  // namespace

int load_g2p_model(const char* file_name, THANDLE* g2p_handle) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!file_name || !ParseFileName(file_name, &fp, offset, length)) return 12;
    // The stream may be the shared tts_handle, which must stay open for its other users; only a
    // stream opened for this call is closed.
    bool own = fp != tts_handle;
    auto* left = new (std::nothrow) SymbolInventory;
    auto* right = new (std::nothrow) SymbolInventory;
    auto* inv = new (std::nothrow) MultigramInventory;
    auto* model = new (std::nothrow) SequenceModel;
    _G2P_DATA* handle = nullptr;
    long used = 0;
    uint32_t tag = 0;
    uint16_t M = 0;
    // The && chain follows the layout of the stream, so its order must not change, and ids_within
    // needs both symbol lists loaded first. The null test of g2p_handle sits here, after the open,
    // so that the stream is still closed on that path.
    bool ok = g2p_handle && left && right && inv && model && fseek(fp, offset, SEEK_SET) == 0 &&
              read_u32(fp, used, length, tag) && read_u16(fp, used, length, M) &&
              left->load(fp, used, length) == 0 && right->load(fp, used, length) == 0 && phone_texts_fit(*right) &&
              inv->load(fp, used, length) == 0 && inv->ids_within(left->count(), right->count()) &&
              model->load(fp, used, length) == 0;
    if (ok) {
        // The handle is requested last, so on failure there is none to give back, only the parts.
        handle = static_cast<_G2P_DATA*>(mem_stack_request_buf(sizeof(_G2P_DATA), MEM_TEXT_ENG_INIT, g_mem_stack_handle));
        ok = handle != nullptr;
    }
    if (own) fclose(fp);
    if (!ok) {
        destroy_parts(left, right, inv, model);
        return -1;
    }
    handle->M = M;
    handle->pLeftSym = left;
    handle->pRightSym = right;
    handle->pInv = inv;
    handle->pModel = model;
    *g2p_handle = handle;
    return 0;
}

// Takes a null handle as already closed. The parts go first because their pointers are read from
// the handle, and their destructors return storage to the pool, so the pool must still exist.
int close_g2p_model(G2P_DATA_HANDLE handle) {
    if (!handle) return 0;
    destroy_parts(static_cast<SymbolInventory*>(handle->pLeftSym), static_cast<SymbolInventory*>(handle->pRightSym),
                  static_cast<MultigramInventory*>(handle->pInv), static_cast<SequenceModel*>(handle->pModel));
    return mem_stack_release_buf(handle, 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
}

}  // namespace etts
