// Model set, PDF lookups, questions and tree search of an HTS voice.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "hts_lib.h"
#include "hts_reader.h"
#include "tts_error.h"

namespace {

// The added asterisks count towards this limit, and a longer candidate makes the question fail
// instead of being cut short.
constexpr size_t kCandidateMax = 19;  // the comparison buffer of the field matcher
constexpr int kValueMax = 10;
// A value that holds one of these characters would span more than one label field, so candidate_of
// moves on to the next start.
const char kValueSeparators[] = "/!#$&'()+-;<=>@[]^_`|~";

// The index counts floats, not bytes. Copying through memcpy lets the record start at an unaligned
// address.
float float_at(const uint8_t* buf, size_t index) {
    float v;
    memcpy(&v, buf + index * sizeof(float), sizeof v);
    return v;
}

// Reserves one byte more than it copies. The terminator is not written here, so the later strlen
// and string comparison depend on hts_take returning zeroed memory.
char* pool_text(const char* text, size_t length, tag_mem_stack_array* stack, int mem_type) {
    char* copy = hts_take<char>(length + 1, stack, mem_type);
    if (copy) memcpy(copy, text, length);
    return copy;
}

bool has_separator(const char* value, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (strchr(kValueSeparators, value[i])) return true;
    return false;
}

// The label field the question tests, as a candidate for exact comparison; false when the
// label has no such field or the candidate does not fit the comparison buffer.
bool candidate_of(const char* label, const _Question* q, std::string& out) {
    // The result is spelled like a pattern, asterisks included, because QMatch compares whole
    // strings and expands no wildcards. With start "-" and end "+", the label "a^b-c+d" gives
    // "*-c+*"; with only the end "^", it gives "a^*".
    const size_t ls = strlen(q->m_pQstart), le = strlen(q->m_pQend), n = strlen(label);
    if (!ls && !le) return false;
    if (!ls) {
        const char* end = strstr(label, q->m_pQend);
        if (!end) return false;
        out.assign(label, static_cast<size_t>(end - label) + le);
        out += '*';
    } else if (le) {
        // The search begins past the first ls characters, so a start string at the very beginning
        // of the label is not found. A label no longer than the start string leaves nothing to
        // search.
        const char* from = n > ls ? label + ls : label + n;
        for (const char* p = strstr(from, q->m_pQstart); p; p = strstr(p + ls, q->m_pQstart)) {
            const char* value = p + ls;
            // The end is looked for from p + 1, so with a start of several characters it can turn
            // up inside the start itself. It then lies before the value, and this occurrence is
            // given up for the next one.
            const char* end = strstr(p + 1, q->m_pQend);
            if (!end || end < value) continue;
            const size_t length = static_cast<size_t>(end - value);
            if (length < 1 || length > kValueMax || has_separator(value, length)) continue;
            out = std::string("*") + q->m_pQstart + std::string(value, length) + q->m_pQend + "*";
            break;
        }
        // An empty string is the sign that no occurrence fitted, so the caller has to pass in an
        // empty string.
        if (out.empty()) return false;
    } else {
        // With no end string the field is the tail of the label, and only its last five characters
        // are searched. A label ending in "-12_7" with start "_" gives "*_7", with no closing
        // asterisk.
        const char* first = strstr(label + (n > 5 ? n - 5 : 0), q->m_pQstart);
        if (!first) return false;
        const char* last = first;
        // The last occurrence wins, so an earlier use of the same character within the tail does
        // not lengthen the value.
        for (const char* p = strstr(first + 1, q->m_pQstart); p; p = strstr(p + 1, q->m_pQstart)) last = p;
        out = std::string("*") + last;
    }
    return out.size() <= kCandidateMax;
}

// Offset of state s's block in a per-state PDF section.
size_t state_block(const int32_t* counts, int s, uint32_t record) {
    // States can have different PDF counts, so the offset is a running sum. With counts 3 and 5
    // and records of 8 bytes, state 1 starts at byte 24 and state 2 at byte 64.
    size_t offset = 0;
    for (int t = 0; t < s; ++t) offset += static_cast<size_t>(counts[t]) * record;
    return offset;
}

// The record of 1-based PDF pdf of state s, or null when it does not lie inside the section.
const uint8_t* state_record(const uint8_t* buffer, uint32_t length, const int32_t* counts, int nstate, int s,
                            int pdf, uint32_t record) {
    // The PDF number is checked against its own state's count first. The length test alone would
    // let a number that is too large reach into the next state's block.
    if (!buffer || !counts || s < 0 || s >= nstate || pdf < 1 || pdf > counts[s] || record == 0) return nullptr;
    const size_t at = state_block(counts, s, record) + static_cast<size_t>(pdf - 1) * record;
    return at + record <= length ? buffer + at : nullptr;
}

// Mean and second value of dimension j of a product-quantised record.
void centre(const _ClusterModel* cb, const uint8_t* codewords, int stride, int j, float* mean, float* var) {
    // The stride is 1 where codewords are packed and 2 where a weight byte follows each one. With
    // i = 2, 256 codewords, c = 5, L = 3 and p = 1, the element is (2 * 256 + 5) * 3 + 1 = 1552.
    // load_cluster_model has already bounded i and p.
    const int i = cb->subSpaceIndex[j], p = cb->subSpaceDim[j];
    const int c = codewords[i * stride];
    const size_t at = (static_cast<size_t>(i) * cb->GAUSSIAN_CB_SIZE + c) * cb->SUBSPACE_SIZE + p;
    *mean = cb->pSubSpaceCenter_mean[at];
    *var = cb->pSubSpaceCenter_var[at];
}

// The vector belongs to the memory stack of the handle, so nobody frees it singly. A failure is
// logged here, and callers only have to return the code.
float* vector_from(THTS* hts, int size, const char* who, const char* message) {
    float* v = hts_take<float>(static_cast<size_t>(size), hts->p_mem_stack_handle, MEM_COMMON);
    if (!v) ttsERROR(kHtsNoMemory, who, "%s", message);
    return v;
}

// Means and second values of a spectrum-like state record into the state.
int vector_lookup(int s, const _ModelSet* ms, MCPIndex* index, THTS* hts, int vsize, const int32_t* counts,
                  const uint8_t* buffer, uint32_t length, bool cluster, const _ClusterModel* cb, bool tied,
                  const float* shared, float** mean_out, float** var_out, int* dim_out, const char* who) {
    if (!index || !index->m_pTmpModel || !hts) return kHtsNoLeaf;
    const uint32_t record = hts_vector_record_size(vsize, cluster, cb, tied);
    const uint8_t* rec = state_record(buffer, length, counts, ms->m_nState, s, index->m_nPDFIdx, record);
    if (!rec) return kHtsNoLeaf;
    // The index receives the start of the state's block, not of the chosen record; the record
    // itself is reached through rec.
    index->m_pLspPDFBufferCur = const_cast<uint8_t*>(buffer) + state_block(counts, s, record);
    float* mean = vector_from(hts, vsize, who, "Error! Malloc failed!\n");
    // The second vector is requested only if the first succeeded, so the one test on var covers
    // both. The outputs are set after the fill, which leaves the state's old pointers in place on
    // an error.
    float* var = mean ? vector_from(hts, vsize, who, "Error! Malloc failed!\n") : nullptr;
    if (!var) return kHtsNoMemory;
    for (int j = 0; j < vsize; ++j) {
        // The codebook case comes before the tied case, in the same order as in
        // hts_vector_record_size. If the two disagreed, the record would be read with the wrong
        // layout.
        if (cluster && cb) {
            centre(cb, rec, 1, j, &mean[j], &var[j]);
        } else {
            mean[j] = float_at(rec, static_cast<size_t>(j));
            // An untied record keeps its second values after all the means: with vsize 3, floats 0
            // to 2 are means and 3 to 5 second values. A tied record ends after the means and uses
            // the model set's shared vector.
            var[j] = tied ? shared[j] : float_at(rec, static_cast<size_t>(vsize + j));
        }
    }
    *mean_out = mean;
    *var_out = var;
    *dim_out = vsize;
    return 0;
}

// G means then G second values of record pdf − 1 of a GV section into two new vectors.
int gv_lookup(const uint8_t* buffer, uint32_t length, int pdf, int g, THTS* hts, float** mean_out, float** var_out,
              int* dim_out, const char* who) {
    // GV sections come without a PDF count, so the section length is the only upper bound on pdf.
    // With g = 40 a record takes 320 bytes, and PDF 3 starts at byte 640.
    if (!hts || !buffer || g < 1 || pdf < 1) return kHtsNoLeaf;
    const size_t record = 2u * static_cast<size_t>(g) * sizeof(float);
    const size_t at = static_cast<size_t>(pdf - 1) * record;
    if (at + record > length) return kHtsNoLeaf;
    float* mean = vector_from(hts, g, who, " Error! Malloc failed!\n");
    float* var = mean ? vector_from(hts, g, who, " Error! Malloc failed!\n") : nullptr;
    if (!var) return kHtsNoMemory;
    for (int k = 0; k < g; ++k) {
        mean[k] = float_at(buffer + at, static_cast<size_t>(k));
        var[k] = float_at(buffer + at, static_cast<size_t>(g + k));
    }
    *mean_out = mean;
    *var_out = var;
    if (dim_out) *dim_out = g;
    return 0;
}

}  // namespace

// A clustered record holds a codeword byte and a weight byte per stream. Otherwise each stream has
// mean, variance and weight as floats, less the variance when it is tied: three streams take 36
// bytes, or 24 tied.
uint32_t hts_lf0_record_size(const _ModelSet* ms) {
    if (ms->m_bLf0Cluster && ms->m_pLf0ClusterData) return 2u * ms->m_pLf0ClusterData->STREAM_NUM;
    return static_cast<uint32_t>(ms->m_nLF0Stream) * (ms->m_bLf0CovTying ? 2u : 3u) * sizeof(float);
}

// A clustered record is one codeword byte per sub-space, whatever the tying flag says. Without a
// codebook, 120 values take 960 bytes, or 480 when the second values are shared.
uint32_t hts_vector_record_size(int vsize, bool cluster, const _ClusterModel* codebook, bool tied) {
    if (cluster && codebook) return codebook->STREAM_NUM;
    return static_cast<uint32_t>(vsize) * (tied ? 1u : 2u) * sizeof(float);
}

// This is not a full reset: it clears the model-set handle and the first three entries of
// m_pFileModel, and the other fields keep what they held.
void InitModelSet(_ModelSet* ms) {
    ms->m_pModelsetFile = nullptr;
    for (int i = 0; i < 3; ++i) ms->m_pFileModel[i] = nullptr;
}

// Clears the file handles only; question and tree buffers and their counts stay as they are.
void InitTreeSet(_TreeSet* ts) {
    ts->m_pFileQues = nullptr;
    for (FILE*& f : ts->m_pFileTree) f = nullptr;
}

// Reads on from the cursor's current position, so it must be called exactly where the codebook
// begins. m_nState must already be checked, since it indexes tree_pdf_num. Null stands for both
// lack of memory and bad data, and load_model_set reports either as a bad voice.
_ClusterModel* load_cluster_model(_ModelSet* ms, FILE* file, int dim, int mem_type, tag_mem_stack_array* stack) {
    HtsCursor* cur = hts_cursor_of(file);
    if (!cur) return nullptr;
    auto* cb = hts_take<_ClusterModel>(1, stack, mem_type);
    // The dimension is kept in one byte, so a clustered vector is limited to 255 values even
    // though plain vectors may be longer.
    if (!cb || dim < 1 || dim > 255) return nullptr;
    cb->ORG_FEATURE_DIM = static_cast<uint8_t>(dim);
    if (!cur->get(cb->SUBSPACE_SIZE) || !cur->get(cb->GAUSSIAN_CB_SIZE)) return nullptr;
    const int n = ms->m_nState;
    unsigned total = 0;
    for (int s = 0; s < n; ++s) {
        if (!cur->get(cb->tree_pdf_num[s])) return nullptr;
        total += cb->tree_pdf_num[s];
    }
    cb->m_nPDFNum = static_cast<uint16_t>(total);
    const int L = cb->SUBSPACE_SIZE, C = cb->GAUSSIAN_CB_SIZE;
    // Zero is ruled out before the remainder is taken. The sub-spaces must fill the vector
    // exactly: 120 dimensions with L = 3 give 40 streams, while L = 7 is refused.
    if (L == 0 || dim % L != 0 || C == 0) return nullptr;
    cb->STREAM_NUM = static_cast<uint8_t>(dim / L);
    cb->subSpaceIndex = hts_take<uint8_t>(static_cast<size_t>(dim), stack, mem_type);
    cb->subSpaceDim = hts_take<uint8_t>(static_cast<size_t>(dim), stack, mem_type);
    if (!cb->subSpaceIndex || !cb->subSpaceDim) return nullptr;
    for (int j = 0; j < dim; ++j) {
        if (!cur->get(cb->subSpaceIndex[j]) || !cur->get(cb->subSpaceDim[j])) return nullptr;
        // These bounds are checked once at load, so that centre can index the codebook without
        // testing them for each lookup.
        if (cb->subSpaceIndex[j] >= cb->STREAM_NUM || cb->subSpaceDim[j] >= L) return nullptr;
    }
    cb->subSpaceIndex_num = cb->subSpaceDim_num = static_cast<uint16_t>(dim);
    // With 40 streams, 256 codewords and L = 3 this is 30720 floats for each array, or 245760
    // bytes in the file. The comparison with the remaining bytes comes before the allocation, so a
    // damaged size takes no memory for centres.
    const size_t m = static_cast<size_t>(cb->STREAM_NUM) * C * L;
    if (m * 2 * sizeof(float) > cur->left()) return nullptr;  // more centres than the section holds
    cb->pSubSpaceCenter_mean = hts_take<float>(m, stack, mem_type);
    cb->pSubSpaceCenter_var = hts_take<float>(m, stack, mem_type);
    if (!cb->pSubSpaceCenter_mean || !cb->pSubSpaceCenter_var) return nullptr;
    // The file alternates mean and second value for each element, while memory keeps them in two
    // separate arrays.
    for (size_t k = 0; k < m; ++k)
        if (!cur->get(cb->pSubSpaceCenter_mean[k]) || !cur->get(cb->pSubSpaceCenter_var[k])) return nullptr;
    cb->pSubSpaceCenter_mean_num = cb->pSubSpaceCenter_var_num = static_cast<uint32_t>(m);
    return cb;
}

// Reads the fields strictly in file order, and the codebook loader continues on the same resource
// file. Moving, adding or skipping a read shifts everything after it. Memory taken before a
// failure stays in the pool.
int load_model_set(_ModelSet* ms, HTSLIB* voice, tag_mem_stack_array* stack, int mem_type) {
    HtsCursor* cur = hts_cursor_of(voice->m_pResFile);
    if (!cur) return kHtsBadVoice;
    auto fail = [] { return kHtsBadVoice; };
    if (!cur->get(ms->m_nState) || !cur->get(ms->m_nDurPDF) || !cur->get(ms->m_nLspVsize)) return fail();
    const int n = ms->m_nState;
    // The state limit protects the fixed tree_pdf_num array of the codebooks, and the vector limit
    // bounds the allocations that lookups make later.
    if (n < 1 || n > kHtsMaxState || ms->m_nDurPDF < 0 || ms->m_nLspVsize < 1 || ms->m_nLspVsize > kHtsMaxVectorSize)
        return fail();
    ms->m_pLspPDF = hts_take<int32_t>(static_cast<size_t>(n), stack, mem_type);
    ms->m_pLF0PDF = hts_take<int32_t>(static_cast<size_t>(n), stack, mem_type);
    if (!ms->m_pLspPDF || !ms->m_pLF0PDF) return kHtsNoMemory;
    for (int s = 0; s < n; ++s)
        if (!cur->get(ms->m_pLspPDF[s]) || ms->m_pLspPDF[s] < 0) return fail();
    // The lower bound also matters to the GV lookups, which divide by this count.
    if (!cur->get(ms->m_nLF0Stream) || ms->m_nLF0Stream < 1 || ms->m_nLF0Stream > 255) return fail();
    for (int s = 0; s < n; ++s)
        if (!cur->get(ms->m_pLF0PDF[s]) || ms->m_pLF0PDF[s] < 0) return fail();

    if (voice->m_verModel.version == 0) return 0;  // fixed layout: nothing more
    // This form has a single byte in place of the flag word, and duration variances are taken as
    // present.
    if (voice->m_verModel.extraversion == 0) {
        uint8_t dis = 0;
        if (!cur->get(dis)) return fail();
        ms->exist_pho_dur_dis = dis != 0;
        ms->m_bExistDurVari = true;
        return 0;
    }
    uint32_t flags = 0;
    if (!cur->get(flags)) return fail();
    // The whole word is kept because not every bit gets its own field; bit 8, for example, is not
    // split out below.
    ms->m_nFlags = static_cast<int32_t>(flags);
    // Conversion to bool turns any non-zero result into true, so no shift back is needed. Flags of
    // 0x21 switch on duration variances and the spectrum codebook.
    ms->m_bExistDurVari = flags & (1u << 0);
    ms->exist_pho_dur_dis = flags & (1u << 1);
    ms->m_bExistsGV = flags & (1u << 2);
    ms->m_bSpecCovTying = flags & (1u << 3);
    ms->m_bLf0CovTying = flags & (1u << 4);
    ms->m_bSpecCluster = flags & (1u << 5);
    ms->m_bLf0Cluster = flags & (1u << 6);
    ms->m_bMixExcit = flags & (1u << 7);
    ms->m_bBap = flags & (1u << 9);
    ms->m_bBapCluster = flags & (1u << 10);
    ms->m_bBapCovTying = flags & (1u << 11);
    // Reads one value per dimension for a tied vector, and keeps lack of memory apart from a
    // section that ends too early.
    auto shared = [&](int size, float** out) {
        *out = hts_take<float>(static_cast<size_t>(size), stack, mem_type);
        if (!*out) return kHtsNoMemory;
        for (int k = 0; k < size; ++k)
            if (!cur->get((*out)[k])) return kHtsBadVoice;
        return 0;
    };
    int rc;
    // Each optional block is in the file only if its flag is set. The order is both tied vectors
    // first, then both codebooks, then all of the aperiodicity data.
    if (ms->m_bSpecCovTying && (rc = shared(ms->m_nLspVsize, &ms->m_pSpecCovTying)) != 0) return rc;
    if (ms->m_bLf0CovTying && (rc = shared(ms->m_nLF0Stream, &ms->m_pLf0CovTying)) != 0) return rc;
    if (ms->m_bSpecCluster && !(ms->m_pSpecClusterData = load_cluster_model(ms, voice->m_pResFile, ms->m_nLspVsize,
                                                                             mem_type, stack)))
        return fail();
    if (ms->m_bLf0Cluster && !(ms->m_pLf0ClusterData = load_cluster_model(ms, voice->m_pResFile, ms->m_nLF0Stream,
                                                                           mem_type, stack)))
        return fail();
    // The size and counts exist only under this flag, which is why the aperiodicity lookups test
    // m_bBap before anything else.
    if (ms->m_bBap) {
        if (!cur->get(ms->m_nBapVsize) || ms->m_nBapVsize < 1 || ms->m_nBapVsize > kHtsMaxVectorSize) return fail();
        ms->m_pBapPDF = hts_take<int32_t>(static_cast<size_t>(n), stack, mem_type);
        if (!ms->m_pBapPDF) return kHtsNoMemory;
        for (int s = 0; s < n; ++s)
            if (!cur->get(ms->m_pBapPDF[s]) || ms->m_pBapPDF[s] < 0) return fail();
        if (ms->m_bBapCovTying && (rc = shared(ms->m_nBapVsize, &ms->m_pBapCovTying)) != 0) return rc;
        if (ms->m_bBapCluster && !(ms->m_pBapClusterData = load_cluster_model(ms, voice->m_pResFile,
                                                                               ms->m_nBapVsize, mem_type, stack)))
            return fail();
    }
    return 0;
}

// Expects text such as "{*-a+*,*-b+*,}" at position. Each pattern needs a comma after it, and
// anything between the last comma and the brace is dropped. Text without braces still returns 0,
// leaving a question with no patterns that matches nothing.
int load_questions_buffer(const char* text, int position, _Question* q, tag_mem_stack_array* stack, int mem_type) {
    _Pattern* end = hts_take<_Pattern>(1, stack, mem_type);
    if (!end) return kHtsNoMemory;
    // The list starts as a lone end node, so that walks can compare with m_pTail even when no
    // pattern follows.
    q->m_pHead = q->m_pTail = end;
    if (!text || position < 0 || text[position] != '{') return 0;
    const char* close = strchr(text + position, '}');
    if (!close) return 0;
    for (const char* p = text + position + 1; p < close;) {
        const char* comma = strchr(p, ',');
        if (!comma || comma > close) break;
        const size_t length = static_cast<size_t>(comma - p);
        if (length > kHtsMaxPattern) return kHtsBadVoice;
        // The pattern goes into the current end node and a fresh empty node is linked behind it,
        // which keeps the tail empty and the patterns in file order.
        q->m_pTail->m_pPattern = pool_text(p, length, stack, mem_type);
        _Pattern* next = hts_take<_Pattern>(1, stack, mem_type);
        if (!q->m_pTail->m_pPattern || !next) return kHtsNoMemory;
        q->m_pTail->m_pNext = next;
        q->m_pTail = next;
        p = comma + 1;
    }
    // The start and end strings come from the first pattern alone, so all patterns of a question
    // must test the same field.
    const char* first = q->m_pHead->m_pPattern;
    if (!first) return 0;
    const size_t n = strlen(first);
    if (n >= 2 && first[0] == '*') {
        const size_t take_n = (first[1] == '/' && n >= 4) ? 3 : 1;
        memcpy(q->m_pQstart, first + 1, take_n);
    }
    if (n >= 2 && first[n - 1] == '*') {
        if (first[n - 2] == ':' && n >= 4)
            memcpy(q->m_pQend, first + n - 4, 3);
        else
            q->m_pQend[0] = first[n - 2];
    }
    return 0;
}

// The label is cut down to one candidate first, and each pattern then costs one exact comparison.
// The label "a^b-c+d" answers yes to "{*-c+*,*-d+*,}", because the candidate "*-c+*" equals the
// first pattern.
int QMatch(const char* label, const _Question* q) {
    if (!label || !q || !q->m_pHead) return 0;
    std::string candidate;
    if (!candidate_of(label, q, candidate)) return 0;
    for (const _Pattern* p = q->m_pHead; p && p != q->m_pTail; p = p->m_pNext)
        if (p->m_pPattern && candidate == p->m_pPattern) return 1;
    return 0;
}

int SearchExpandedTree(const char* label, _Question** questions, const int16_t* nodes, int node_count, int* leaf) {
    // Set before any check, so the caller sees -1 on every failure.
    if (leaf) *leaf = -1;
    if (!nodes || !questions || node_count <= 0) return kHtsNoLeaf;
    int k = 0;
    // A tree whose children point back would never end: at most one step per node.
    for (int step = 0; step < node_count; ++step) {
        if (k < 0 || k >= node_count) return kHtsNoLeaf;
        // A node is three numbers: the question, the child for no and the child for yes. The
        // question number has to be valid already, since the size of the question table is not
        // known here.
        const int16_t* node = nodes + 3 * k;
        const int child = QMatch(label, questions[node[0]]) ? node[2] : node[1];
        // A positive child is the leaf's 1-based PDF number, and any other value is the negated
        // index of the next node. With node {4, -1, 7}, a match on question 4 ends at leaf 7 and a
        // miss goes on to node 1.
        if (child > 0) {
            if (leaf) *leaf = child;
            return 0;
        }
        k = -child;
    }
    return kHtsNoLeaf;
}

// The pointers lead into the loaded section and are not copies, so they last only as long as that
// buffer. With 5 states, the extra value and variances, K is 6 and a record 12 floats: PDF 3
// starts at float 24 and its variances at float 30.
void GetDurPointer(const _ModelSet* ms, int pdf, const float** means, const float** variances) {
    const int K = ms->m_nState + (ms->exist_pho_dur_dis ? 1 : 0);
    const size_t record = static_cast<size_t>(K) * (ms->m_bExistDurVari ? 2 : 1);
    // The end of the record is tested, not just its start, so every value behind the returned
    // pointers lies inside the section.
    const bool inside = ms->m_pDurPDFBuffer && pdf >= 1 && pdf <= ms->m_nDurPDF &&
                        static_cast<size_t>(pdf) * record * sizeof(float) <= ms->m_nDurPDFLen;
    const float* rec =
        inside ? reinterpret_cast<const float*>(ms->m_pDurPDFBuffer) + static_cast<size_t>(pdf - 1) * record : nullptr;
    if (means) *means = rec;
    if (variances) *variances = rec && ms->m_bExistDurVari ? rec + K : nullptr;
}

// Gives zeros when the record or state is out of range. A caller that must tell this from a true
// zero has to check GetDurPointer first, as FindDurPDF_buffer does.
void GetDurMeanVar(const _ModelSet* ms, int pdf, int s, float* mean, float* variance) {
    const float *means, *vars;
    GetDurPointer(ms, pdf, &means, &vars);
    const bool ok = means && s >= 0 && s < ms->m_nState;
    if (mean) *mean = ok ? means[s] : 0.0f;
    if (variance) *variance = ok && vars ? vars[s] : 0.0f;
}

namespace {
constexpr float kMaxStateFrames = 100000.0f;
}  // namespace

// Rounding error is carried to the next state through remainder, so the caller passes the same
// variable along in state order. Three means of 2.4 with rho 1 and remainder 0 give 2, 3 and 2
// frames, and leave 0.2.
int FindDurPDF_buffer(TSTATECONTENT* state, const _ModelSet* ms, float rho, float* remainder) {
    if (!state || !ms || !remainder) return kHtsNoLeaf;
    const float* means;
    GetDurPointer(ms, state->m_nDurPDF, &means, nullptr);
    if (!means || state->m_nState < 0 || state->m_nState >= ms->m_nState) return kHtsNoLeaf;
    GetDurMeanVar(ms, state->m_nDurPDF, state->m_nState, &state->m_fDurMean, &state->m_fDurVariance);
    const float x = state->m_fDurMean * rho;
    const float sum = *remainder + x;
    // A mean no voice holds (not finite, or a state of minutes) has no duration in frames.
    if (!(sum > -kMaxStateFrames && sum < kMaxStateFrames)) return kHtsNoLeaf;
    // The range check above must come first, because converting a float outside the range of int
    // is undefined.
    int d = static_cast<int>(static_cast<double>(sum) + 0.5);
    // Every state lasts at least one frame. A mean of 0.2 becomes 1 frame and leaves -0.8, which
    // shortens the states that follow.
    if (d < 1) d = 1;
    *remainder = *remainder + (x - static_cast<float>(d));
    state->m_pDur = d;
    return 0;
}

// Unlike the spectrum and GV lookups, this one allocates nothing: the caller supplies both
// vectors, with room for every stream.
int FindLF0PDF_buffer(int s, TSTATECONTENT* state, const _ModelSet* ms, float uv_threshold) {
    if (!state || !ms || !state->m_pLF0Mean || !state->m_pLF0Variance || state->m_nLF0Dim < ms->m_nLF0Stream)
        return kHtsNoLeaf;
    const uint32_t record = hts_lf0_record_size(ms);
    // The name m_pLF0PDF has two meanings here: in the model set it is the array of PDF counts per
    // state, in the state it is the 1-based number of the chosen PDF.
    const uint8_t* rec =
        state_record(ms->m_pLF0PDFBuffer, ms->m_nLF0PDFLen, ms->m_pLF0PDF, ms->m_nState, s, state->m_pLF0PDF, record);
    if (!rec) return kHtsNoLeaf;
    float weight0 = 0.0f;
    const _ClusterModel* cb = ms->m_bLf0Cluster ? ms->m_pLf0ClusterData : nullptr;
    for (int k = 0; k < ms->m_nLF0Stream; ++k) {
        if (cb) {
            centre(cb, rec, 2, k, &state->m_pLF0Mean[k], &state->m_pLF0Variance[k]);
            // The weight is stored as a percentage in the byte after the codeword, so 87 becomes
            // 0.87. Only the weight of the first stream is used.
            if (k == 0) state->m_fMSDWeight = weight0 = rec[cb->subSpaceIndex[0] * 2 + 1] / 100.0f;
        } else {
            const int per = ms->m_bLf0CovTying ? 2 : 3;
            state->m_pLF0Mean[k] = float_at(rec, static_cast<size_t>(k * per));
            state->m_pLF0Variance[k] =
                ms->m_bLf0CovTying ? ms->m_pLf0CovTying[k] : float_at(rec, static_cast<size_t>(k * per + 1));
            // This field is overwritten for each stream and ends with the last one's weight. The
            // first stream's weight is kept apart for the voicing decision.
            state->m_fMSDWeight = float_at(rec, static_cast<size_t>(k * per + per - 1));
            if (k == 0) weight0 = state->m_fMSDWeight;
        }
    }
    // The comparison is strict, so a weight equal to the threshold counts as unvoiced.
    state->m_pVoiced = weight0 > uv_threshold ? 1 : 0;
    return 0;
}

// The caller puts the 1-based PDF number and the target state into index beforehand; the state
// then receives new vectors and their size.
int FindMcpPDF_buffer(int s, const _ModelSet* ms, MCPIndex* index, THTS* hts) {
    if (!ms || !index || !index->m_pTmpModel) return kHtsNoLeaf;
    TSTATECONTENT* st = index->m_pTmpModel;
    return vector_lookup(s, ms, index, hts, ms->m_nLspVsize, ms->m_pLspPDF, ms->m_pLspPDFBuffer, ms->m_nLspPDFLen,
                         ms->m_bSpecCluster, ms->m_pSpecClusterData, ms->m_bSpecCovTying, ms->m_pSpecCovTying,
                         &st->m_pLspMean, &st->m_pLspVariance, &st->m_nLspDim, "FindMcpPDF_buffer");
}

int FindBapPDF_buffer(int s, const _ModelSet* ms, MCPIndex* index, THTS* hts) {
    if (!ms || !ms->m_bBap || !index || !index->m_pTmpModel) return kHtsNoLeaf;
    TSTATECONTENT* st = index->m_pTmpModel;
    return vector_lookup(s, ms, index, hts, ms->m_nBapVsize, ms->m_pBapPDF, ms->m_pBapPDFBuffer, ms->m_nBapPDFLen,
                         ms->m_bBapCluster, ms->m_pBapClusterData, ms->m_bBapCovTying, ms->m_pBapCovTying,
                         &st->m_pBapMean, &st->m_pBapVariance, &st->m_nBapDim, "FindBapPDF_buffer");
}

// The GV record of LF0 has a single mean and a single second value, hence the size of 1.
int FindGVLf0PDF_buffer(const _ModelSet* ms, TSENCONTENT* sentence, THTS* hts) {
    if (!ms || !sentence) return kHtsNoLeaf;
    return gv_lookup(ms->m_pGVLF0PDFBuffer, ms->m_nGVLF0PDFLen, sentence->m_nGVLf0PDF, 1, hts,
                     &sentence->m_pGVLF0Mean, &sentence->m_pGVLF0Variance, &sentence->m_nGVLF0Dim,
                     "FindGVLf0PDF_buffer");
}

// The GV size is the vector size divided by the LF0 stream count, so 120 values with 3 streams
// give 40. load_model_set has made sure that the divisor is at least 1.
int FindGVLspPDF_buffer(const _ModelSet* ms, TSENCONTENT* sentence, THTS* hts) {
    if (!ms || !sentence) return kHtsNoLeaf;
    return gv_lookup(ms->m_pGVLspPDFBuffer, ms->m_nGVLspPDFLen, sentence->m_nGVLspPDF,
                     ms->m_nLspVsize / ms->m_nLF0Stream, hts, &sentence->m_pGVLspMean, &sentence->m_pGVLspVariance,
                     &sentence->m_nGVLspDim, "FindGVLspPDF_buffer");
}

int FindGVBapPDF_buffer(const _ModelSet* ms, TSENCONTENT* sentence, THTS* hts) {
    if (!ms || !sentence || !ms->m_bBap) return kHtsNoLeaf;
    return gv_lookup(ms->m_pGVBapPDFBuffer, ms->m_nGVBapPDFLen, sentence->m_nGVBapPDF,
                     ms->m_nBapVsize / ms->m_nLF0Stream, hts, &sentence->m_pGVBapMean, &sentence->m_pGVBapVariance,
                     &sentence->m_nGVBapDim, "FindGVBapPDF_buffer");
}

// The result is a multiple of 3 that grows slowly with the sample rate. At 16000, f is 8000 and z
// about 21.00; the upper correction raises it to about 21.20, which rounds to 21 and gives 63. At
// 48000 the result is 75.
int GetBapVSize(int sample_rate) {
    const int f = sample_rate / 2;
    float z = static_cast<float>(f * 26.81 / (f + 1960) - 0.53);
    if (z < 2) z = z + (2 - z) * 0.15f;
    if (z > 20.1f) z = z + (z - 20.1f) * 0.22f;
    return 3 * static_cast<int>(z + 0.5f);
}

// Both arguments are ignored and the answer is null for any phone and state, as in GetStateBapVar,
// so callers must cope with having no vector.
const float* GetStateBapMean(const char*, int) { return nullptr; }

const float* GetStateBapVar(const char*, int) { return nullptr; }
