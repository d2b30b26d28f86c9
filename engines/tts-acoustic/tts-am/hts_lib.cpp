// Loading of HTS voices from the speech-model data file, in the sectioned or the fixed layout.
#include <cstring>
#include <initializer_list>

#include "hts_lib.h"
#include "hts_reader.h"
#include "tts_error.h"
#include "tts_text.h"

namespace {

constexpr size_t kSectionEntrySize = 16;
constexpr size_t kFileListSize = 160;
// One duration tree plus n log-F0 and n spectrum trees have to fit, so the fixed layout allows up
// to 7 states.
constexpr int kFixedTrees = 15;
constexpr const char* kFixedLabel = "BasicHtsLibInitial";

// The engine runs one load at a time (its call guard), so one cursor serves them all.
HtsCursor g_cursor;

// The sums are made in 64 bits, so a large position plus length cannot wrap round and pass. For a
// voice at 1000 with 500 bytes, position 1400 allows a length of 100 but not 101.
bool inside(const HTSLIB* lib, uint64_t pos, uint64_t len) {
    return pos >= lib->m_nResStart && pos + len <= static_cast<uint64_t>(lib->m_nResStart) + lib->m_nResLen;
}

void copy_parameters(HTSLIB* lib, const AUDIOLIBHEAD& head, bool sectioned) {
    lib->m_nSampleRate = head.m_nSampleRate;
    lib->m_nFrameShift = head.m_nFrameShift;
    lib->m_fDefaultSpeed = head.m_fDefaultSpeed;
    lib->m_fDefaultVolume = head.m_fDefaultVolume;
    lib->m_fDefaultPhoRatioBeforeSp = head.m_fDefaultBforeSp;
    lib->m_fDefaultSpRatio = head.m_fDefaultSpRatio;
    lib->m_nSpectrumType = head.m_nSpectrumType;
    lib->m_nPinYinSystemIdx = head.m_nPinYinSystemIdx;
    // The source text may fill its array without a terminator, so the scan is bounded and the
    // target needs room for one byte more than the source.
    size_t n = 0;
    while (n < sizeof head.szAudLibDes && head.szAudLibDes[n]) ++n;
    memcpy(lib->szAudLibDes, head.szAudLibDes, n);
    lib->szAudLibDes[n] = '\0';
    lib->m_fAlpha = head.alpha;
    lib->m_nLogGain = head.logGain;
    // The fixed layout does not take gamma from its header. With 1.0, lab_2_pdf leaves GV off for
    // such a voice.
    lib->m_c_gamma = sectioned ? head.c_gamma : 1.0f;
}

// Has to run before anything is loaded into the sets: check_voice walks all tree kinds, including
// those a loader leaves untouched, and relies on their counts.
void start_sets(HTSLIB* lib) {
    lib->m_sLF0StDeNumber = lib->m_sLSPStDeNumber = lib->m_sBAPStDeNumber = 3;
    InitTreeSet(&lib->m_TreeSet);
    InitModelSet(&lib->m_ModelSet);
}

// Reads len bytes at an absolute position into a new pool buffer (one extra zero byte when
// asked). 0, 1 (no memory, unreadable) or 12 (outside the resource).
int read_block(HTSLIB* lib, uint64_t pos, uint64_t len, size_t extra, uint8_t** out, tag_mem_stack_array* stack,
               int mem_type) {
    // Checked before the buffer is taken, so a bad length costs no memory. *out is written on
    // success alone.
    if (!inside(lib, pos, len)) return kHtsBadVoice;
    // The extra byte is not written here, so its zero has to come from hts_take.
    uint8_t* buf = hts_take<uint8_t>(static_cast<size_t>(len) + extra, stack, mem_type);
    if (!buf) return kHtsNoMemory;
    if (!g_cursor.seek(static_cast<long>(pos)) || !g_cursor.read(buf, static_cast<size_t>(len))) return kHtsNoMemory;
    *out = buf;
    return 0;
}

// The PDF count a leaf of tree kind/state may name; -1 where leaves name no PDF table.
long leaf_limit(const _ModelSet& ms, int kind, int s) {
    switch (kind) {
        case DUR:
            return ms.m_nDurPDF;
        case LF0:
            return ms.m_pLF0PDF[s];
        case MCP:
            return ms.m_pLspPDF[s];
        case BAP:
            return ms.m_pBapPDF ? ms.m_pBapPDF[s] : 0;
        case GV_LF0:
            // A record is one mean and one variance, 8 bytes, so an 80-byte table holds 10 PDFs.
            return ms.m_nGVLF0PDFLen / (2 * sizeof(float));
        case GV_MCP: {
            // The GV vector covers one stream's share of the spectrum: 123 values over 3 streams
            // give 41, and a record of 2 × 41 × 4 = 328 bytes. The stream count must not be zero
            // here. A share of 0 gives a limit of 0, which rejects any leaf.
            const size_t g = static_cast<size_t>(ms.m_nLspVsize / ms.m_nLF0Stream);
            return g ? static_cast<long>(ms.m_nGVLspPDFLen / (2 * g * sizeof(float))) : 0;
        }
        case GV_BAP: {
            const size_t g = static_cast<size_t>(ms.m_nBapVsize / ms.m_nLF0Stream);
            return g ? static_cast<long>(ms.m_nGVBapPDFLen / (2 * g * sizeof(float))) : 0;
        }
        default:
            return -1;
    }
}

// The records of all states together must fit in the section; bytes left over are accepted. Counts
// of 100 and 120 with 24-byte records need 5280 bytes. A record size of zero is refused, which
// codewords_fit depends on.
bool per_state_fits(const int32_t* counts, int n, uint32_t record, uint32_t length) {
    uint64_t total = 0;
    for (int s = 0; s < n; ++s) total += static_cast<uint64_t>(counts[s]) * record;
    return record > 0 && total <= length;
}

// Every codeword of a product-quantised section names a codeword of its codebook.
bool codewords_fit(const uint8_t* buf, uint32_t length, uint32_t record, int stride, const _ClusterModel* cb) {
    // Steps through whole records, so a partial one at the end is not looked at. A record size of
    // zero would never advance; check_voice rules it out by calling per_state_fits first.
    for (uint32_t at = 0; at + record <= length; at += record)
        for (int i = 0; i < cb->STREAM_NUM; ++i)
            if (buf[at + static_cast<uint32_t>(i * stride)] >= cb->GAUSSIAN_CB_SIZE) return false;
    return true;
}

// The checks that keep every later lookup and search inside the voice.
int check_voice(HTSLIB* lib) {
    const _ModelSet& ms = lib->m_ModelSet;
    const _TreeSet& ts = lib->m_TreeSet;
    const int n = ms.m_nState;
    // A voice with a phone-duration distribution stores one more value per duration PDF than it
    // has states.
    const int K = n + (ms.exist_pho_dur_dis ? 1 : 0);
    // 200 PDFs of 5 states with the phone value and variances need 200 × 6 × 2 × 4 = 9600 bytes.
    // The product is made in 64 bits so that it cannot wrap.
    const uint64_t dur = static_cast<uint64_t>(ms.m_nDurPDF) * K * (ms.m_bExistDurVari ? 2 : 1) * sizeof(float);
    if (dur > ms.m_nDurPDFLen) return kHtsBadVoice;
    const uint32_t lf0 = hts_lf0_record_size(&ms);
    const uint32_t lsp = hts_vector_record_size(ms.m_nLspVsize, ms.m_bSpecCluster, ms.m_pSpecClusterData,
                                                ms.m_bSpecCovTying);
    if (!per_state_fits(ms.m_pLF0PDF, n, lf0, ms.m_nLF0PDFLen) || !per_state_fits(ms.m_pLspPDF, n, lsp, ms.m_nLspPDFLen))
        return kHtsBadVoice;
    // Log-F0 codewords lie two bytes apart in a record, those of the spectrum and aperiodicity one
    // byte apart, hence the different strides.
    if (ms.m_bLf0Cluster && !codewords_fit(ms.m_pLF0PDFBuffer, ms.m_nLF0PDFLen, lf0, 2, ms.m_pLf0ClusterData))
        return kHtsBadVoice;
    if (ms.m_bSpecCluster && !codewords_fit(ms.m_pLspPDFBuffer, ms.m_nLspPDFLen, lsp, 1, ms.m_pSpecClusterData))
        return kHtsBadVoice;
    // The aperiodicity tables are examined only for a voice that has them.
    if (ms.m_bBap) {
        const uint32_t bap =
            hts_vector_record_size(ms.m_nBapVsize, ms.m_bBapCluster, ms.m_pBapClusterData, ms.m_bBapCovTying);
        if (!per_state_fits(ms.m_pBapPDF, n, bap, ms.m_nBapPDFLen)) return kHtsBadVoice;
        if (ms.m_bBapCluster && !codewords_fit(ms.m_pBapPDFBuffer, ms.m_nBapPDFLen, bap, 1, ms.m_pBapClusterData))
            return kHtsBadVoice;
    }
    for (int kind = 0; kind < kHtsTreeKinds; ++kind) {
        for (int s = 0; s < ts.m_pTrees[kind]; ++s) {
            // A node is three 16-bit values: a question number and two children.
            const int16_t* nodes = ts.m_pTreeBuffer[kind][s];
            const int count = ts.m_pNodeNum[kind][s];
            if (!nodes || count <= 0) return kHtsBadVoice;
            // The limits come from the PDF counts and section lengths, so the PDFs must be loaded
            // before this check runs.
            const long limit = leaf_limit(ms, kind, s);
            for (int k = 0; k < count; ++k) {
                if (nodes[3 * k] < 0 || nodes[3 * k] >= ts.m_nQuesNum) return kHtsBadVoice;
                for (int c = 1; c <= 2; ++c) {
                    const int child = nodes[3 * k + c];
                    // A child of zero or below names node -child of the same tree, and a positive
                    // one names a PDF counted from 1. With 10 nodes -9 passes and -10 fails; with
                    // 50 PDFs 50 passes and 51 fails. A negative limit skips the leaf test.
                    if (child <= 0 ? -child >= count : (limit >= 0 && child > limit)) return kHtsBadVoice;
                }
            }
        }
    }
    return 0;
}

// Pairs a section type with the model set's buffer and length fields. For an unknown type the
// result is null and *length is not set, so the caller must test the result before using the
// length.
uint8_t** pdf_buffer(_ModelSet& ms, int type, uint32_t** length) {
    switch (type) {
        case HTS_MODEL_DUR_PDF:
            *length = &ms.m_nDurPDFLen;
            return &ms.m_pDurPDFBuffer;
        case HTS_MODEL_LF0_PDF:
            *length = &ms.m_nLF0PDFLen;
            return &ms.m_pLF0PDFBuffer;
        case HTS_MODEL_SPEC_PDF:
            *length = &ms.m_nLspPDFLen;
            return &ms.m_pLspPDFBuffer;
        case HTS_MODEL_GV_LF0_PDF:
            *length = &ms.m_nGVLF0PDFLen;
            return &ms.m_pGVLF0PDFBuffer;
        case HTS_MODEL_GV_SPEC_PDF:
            *length = &ms.m_nGVLspPDFLen;
            return &ms.m_pGVLspPDFBuffer;
        case HTS_MODEL_BAP_PDF:
            *length = &ms.m_nBapPDFLen;
            return &ms.m_pBapPDFBuffer;
        case HTS_MODEL_GV_BAP_PDF:
            *length = &ms.m_nGVBapPDFLen;
            return &ms.m_pGVBapPDFBuffer;
        default:
            return nullptr;
    }
}

// Kinds with one tree per state use consecutive section types, so state 3 of log-F0 is
// HTS_MODEL_LF0_TREE_S2 + 3. The other kinds ignore s.
int tree_section_type(int kind, int s) {
    switch (kind) {
        case DUR:
            return HTS_MODEL_DUR_TREE;
        case LF0:
            return HTS_MODEL_LF0_TREE_S2 + s;
        case MCP:
            return HTS_MODEL_SPEC_TREE_S2 + s;
        case GV_LF0:
            return HTS_MODEL_GV_LF0_TREE;
        case GV_MCP:
            return HTS_MODEL_GV_SPEC_TREE;
        case GV_SWITCH:
            return HTS_MODEL_GV_SWITCH_TREE;
        case BAP:
            return HTS_MODEL_BAP_TREE_S2 + s;
        default:
            return HTS_MODEL_GV_BAP_TREE;
    }
}

// Stores one tree read from len bytes at pos.
int read_tree(HTSLIB* lib, int kind, int s, uint64_t pos, uint64_t len, tag_mem_stack_array* stack, int mem_type) {
    if (len / 6 == 0) return kHtsBadVoice;  // a tree without a node
    uint8_t* buf = nullptr;
    // The length is rounded down to whole 16-bit values, which are later used in place, so the
    // file's byte order must match the machine's.
    const int rc = read_block(lib, pos, len / 2 * 2, 0, &buf, stack, mem_type);
    if (rc) return rc;
    lib->m_TreeSet.m_pTreeBuffer[kind][s] = reinterpret_cast<int16_t*>(buf);
    // Six bytes make a node: a section of 100 bytes gives 16 nodes and its last 4 bytes go unused.
    lib->m_TreeSet.m_pNodeNum[kind][s] = static_cast<int32_t>(len / 6);
    return 0;
}

int load_questions_at(HTSLIB* lib, uint64_t pos, uint64_t len, tag_mem_stack_array* stack, int mem_type) {
    uint8_t* text = nullptr;
    // The extra zero byte ends the text, which expand_tree_nodes scans as a C string.
    const int rc = read_block(lib, pos, len, 1, &text, stack, mem_type);
    if (rc) return rc;
    lib->m_TreeSet.m_pQuesBuffer = reinterpret_cast<char*>(text);
    return expand_tree_nodes(&lib->m_TreeSet, stack, mem_type);
}

}  // namespace

// Gives the shared cursor just while a load of this very file is running. The cursor is reset
// after each load, so outside one the result is null.
HtsCursor* hts_cursor_of(FILE* file) { return file && file == g_cursor.file ? &g_cursor : nullptr; }

// A type number above the list's size counts as absent without a search. If a type occurs twice,
// the first entry wins.
DATA_SECTION* get_data_sec(DATA_SECTION_LIST* list, int type) {
    if (!list || list->size < type) return nullptr;
    for (int i = 0; i < list->size; ++i)
        if (list->data_sec[i].data_section_type == static_cast<uint32_t>(type)) return &list->data_sec[i];
    return nullptr;
}

// Builds one question record per closing brace in the text, in text order; a node's question
// number is the index into this array. An error midway leaves the array partly filled.
int expand_tree_nodes(_TreeSet* ts, tag_mem_stack_array* stack, int mem_type) {
    const char* text = ts->m_pQuesBuffer;
    if (!text) return kHtsNoMemory;
    long count = 0;
    for (const char* p = text; *p; ++p) count += *p == '}';
    // The count is stored in 16 bits and tree nodes name questions with 16-bit numbers, so a
    // larger count could not be represented.
    if (count > INT16_MAX) return kHtsBadVoice;
    ts->m_nQuesNum = static_cast<int16_t>(count);
    ts->m_pTreeNodes = hts_take<_Question*>(static_cast<size_t>(count), stack, mem_type);
    if (!ts->m_pTreeNodes) return kHtsNoMemory;
    const size_t length = strlen(text);
    size_t start = 0;
    for (long j = 0; j < count; ++j) {
        auto* q = hts_take<_Question>(1, stack, mem_type);
        if (!q) return kHtsNoMemory;
        ts->m_pTreeNodes[j] = q;
        const int rc = load_questions_buffer(text, start <= length ? static_cast<int>(start) : static_cast<int>(length),
                                             q, stack, mem_type);
        if (rc) return rc;
        const char* close = strchr(text + (start <= length ? start : length), '}');
        // The next question starts two characters on, past the brace and one separator: a brace at
        // 40 gives 42. If the text ends right after the brace, start lies beyond the end, which is
        // why its uses are clamped to length.
        start = close ? static_cast<size_t>(close - text) + 2 : length;
    }
    return 0;
}

// m_pTrees[kind] must be set beforehand, since it decides how many sections are fetched; a count
// of 0 loads nothing and succeeds. Reading goes through the shared cursor, not the file argument.
int load_tree(HTSLIB* lib, FILE*, int kind, tag_mem_stack_array* stack, int mem_type) {
    for (int s = 0; s < lib->m_TreeSet.m_pTrees[kind]; ++s) {
        DATA_SECTION* sec = get_data_sec(&lib->m_listData.m_sectionList, tree_section_type(kind, s));
        if (!sec) return kHtsBadVoice;
        const int rc = read_tree(lib, kind, s, sec->pos_byte, sec->len_byte, stack, mem_type);
        if (rc) return rc;
    }
    return 0;
}

int load_ques(HTSLIB* lib, FILE*, tag_mem_stack_array* stack, int mem_type) {
    DATA_SECTION* sec = get_data_sec(&lib->m_listData.m_sectionList, HTS_MODEL_QUESINF);
    if (!sec) return kHtsBadVoice;
    return load_questions_at(lib, sec->pos_byte, sec->len_byte, stack, mem_type);
}

// Fills the buffer and length that pdf_buffer picks for the type. The length is stored after a
// successful read, so it does not describe a buffer that was not loaded.
int load_pdf(HTSLIB* lib, FILE*, int type, tag_mem_stack_array* stack, int mem_type) {
    uint32_t* length = nullptr;
    uint8_t** buffer = pdf_buffer(lib->m_ModelSet, type, &length);
    DATA_SECTION* sec = get_data_sec(&lib->m_listData.m_sectionList, type);
    if (!buffer || !sec) return kHtsBadVoice;
    const int rc = read_block(lib, sec->pos_byte, sec->len_byte, 0, buffer, stack, mem_type);
    if (!rc) *length = sec->len_byte;
    return rc;
}

// Loads the sectioned layout: the section list, the header, the model set, then the questions,
// trees and PDFs that the model set calls for. The cursor must already cover the voice.
int load_hts_lib_zq(HTSLIB* lib, FILE* file, tag_mem_stack_array* stack, int mem_type, uint32_t start) {
    DATA_SECTION_LIST& list = lib->m_listData.m_sectionList;
    // The size is limited before the loop, because the entries go into the list's own array.
    if (!g_cursor.seek(static_cast<long>(start) + 4) || !g_cursor.get(list.size) || list.size > kHtsMaxSections)
        return kHtsBadVoice;
    for (int i = 0; i < list.size; ++i) {
        // Entries are copied field by field from 16 raw bytes, of which 14 are used, so the
        // padding of DATA_SECTION does not matter.
        uint8_t raw[kSectionEntrySize];
        if (!g_cursor.read(raw, sizeof raw)) return kHtsBadVoice;
        DATA_SECTION& e = list.data_sec[i];
        memcpy(&e.pos_byte, raw, 4);
        memcpy(&e.len_byte, raw + 4, 4);
        memcpy(&e.data_section_type, raw + 8, 4);
        memcpy(&e.reserved, raw + 12, 2);
        // Positions in the file count from the voice's start: with a start of 4096, position 200
        // becomes 4296. The sum is checked in 64 bits before it is stored back in 32, and later
        // readers rely on absolute positions.
        const uint64_t pos = static_cast<uint64_t>(e.pos_byte) + start;
        if (!inside(lib, pos, e.len_byte)) return kHtsBadVoice;
        e.pos_byte = static_cast<uint32_t>(pos);
    }
    AUDIOLIBHEAD head;
    // The header follows directly after the last list entry, so it must be read before the cursor
    // is moved elsewhere.
    if (!g_cursor.get(head)) return kHtsBadVoice;
    copy_parameters(lib, head, true);
    start_sets(lib);

    _ModelSet& ms = lib->m_ModelSet;
    _TreeSet& ts = lib->m_TreeSet;
    DATA_SECTION* model = get_data_sec(&list, HTS_MODEL_MODELSET);
    if (!model || !g_cursor.seek(static_cast<long>(model->pos_byte))) return kHtsBadVoice;
    // Comes before the other sections, because it supplies the state count and the flags that
    // decide which trees and PDFs to load.
    int rc = load_model_set(&ms, lib, stack, mem_type);
    if (rc) return rc;
    ts.m_pTrees[DUR] = 1;
    ts.m_pTrees[LF0] = ts.m_pTrees[MCP] = ts.m_pTrees[BAP] = ms.m_nState;
    if ((rc = load_ques(lib, file, stack, mem_type)) || (rc = load_tree(lib, file, DUR, stack, mem_type)) ||
        (rc = load_tree(lib, file, LF0, stack, mem_type)) || (rc = load_tree(lib, file, MCP, stack, mem_type)))
        return rc;
    for (int type : {HTS_MODEL_DUR_PDF, HTS_MODEL_LF0_PDF, HTS_MODEL_SPEC_PDF})
        if ((rc = load_pdf(lib, file, type, stack, mem_type))) return rc;
    if (ms.m_bExistsGV) {
        if ((rc = load_pdf(lib, file, HTS_MODEL_GV_LF0_PDF, stack, mem_type)) ||
            (rc = load_pdf(lib, file, HTS_MODEL_GV_SPEC_PDF, stack, mem_type)))
            return rc;
        // The GV trees are asked once per sentence, so one tree of each kind is enough whatever
        // the state count.
        ts.m_pTrees[GV_LF0] = ts.m_pTrees[GV_MCP] = ts.m_pTrees[GV_SWITCH] = 1;
        for (int kind : {GV_LF0, GV_MCP, GV_SWITCH})
            if ((rc = load_tree(lib, file, kind, stack, mem_type))) return rc;
    }
    if (ms.m_bBap) {
        if ((rc = load_pdf(lib, file, HTS_MODEL_BAP_PDF, stack, mem_type)) ||
            (rc = load_tree(lib, file, BAP, stack, mem_type)))
            return rc;
        if (ms.m_bExistsGV) {
            if ((rc = load_pdf(lib, file, HTS_MODEL_GV_BAP_PDF, stack, mem_type))) return rc;
            ts.m_pTrees[GV_BAP] = 1;
            if ((rc = load_tree(lib, file, GV_BAP, stack, mem_type))) return rc;
        }
    } else {
        // Takes back the count set above, so check_voice does not demand aperiodicity trees from a
        // voice without them.
        ts.m_pTrees[BAP] = 0;
    }
    return check_voice(lib);
}

// Loads the fixed layout, where a list at the start gives the position and length of each part. It
// holds just duration, log-F0 and spectrum data, so no GV or aperiodicity is loaded. Both layouts
// end in check_voice.
int load_hts_lib_fixed(HTSLIB* lib, FILE*, tag_mem_stack_array* stack, int mem_type, uint32_t start) {
    auto* list = hts_take<HTSFILELIST>(1, stack, mem_type);
    if (!list) {
        ttsERROR(kHtsNoMemory, kFixedLabel, "Error! Cannot alloc memory!\n");
        return kHtsNoMemory;
    }
    AUDIOLIBHEAD head;
    // The header lies directly behind the file list, so the two reads must stay in this order.
    if (!g_cursor.seek(static_cast<long>(start)) || !g_cursor.read(list, kFileListSize) || !g_cursor.get(head)) {
        ttsERROR(kHtsBadVoice, kFixedLabel, "Error! Cannot read file!\n");
        return kHtsBadVoice;
    }
    lib->m_listData.m_pFileList = list;
    // Positions are turned from voice-relative to absolute ones. Adding as unsigned avoids signed
    // overflow for positions above 2 GiB.
    for (int32_t* p : {&list->m_nPosDURPDF, &list->m_nPosLF0PDF, &list->m_nPosLSPPDF, &list->m_nPosMODELSET,
                       &list->m_nPosQUESINF})
        *p = static_cast<int32_t>(static_cast<uint32_t>(*p) + start);
    for (int32_t& p : list->m_nPosArray) p = static_cast<int32_t>(static_cast<uint32_t>(p) + start);
    copy_parameters(lib, head, false);
    start_sets(lib);

    _ModelSet& ms = lib->m_ModelSet;
    _TreeSet& ts = lib->m_TreeSet;
    // load_model_set reads from the cursor's place, so it is skipped when the seek fails.
    int rc = g_cursor.seek(static_cast<uint32_t>(list->m_nPosMODELSET)) ? load_model_set(&ms, lib, stack, mem_type)
                                                                        : kHtsBadVoice;
    if (rc) {
        ttsERROR(rc, kFixedLabel, "Error! \n");
        return rc;
    }
    ts.m_pTrees[DUR] = 1;
    ts.m_pTrees[LF0] = ts.m_pTrees[MCP] = ms.m_nState;
    // The casts to unsigned keep a position above 2 GiB from turning into a huge value when it is
    // widened to 64 bits.
    rc = load_questions_at(lib, static_cast<uint32_t>(list->m_nPosQUESINF), static_cast<uint32_t>(list->m_nLenQUESINF),
                           stack, mem_type);
    if (rc) {
        ttsERROR(rc, kFixedLabel, "Error! \n");
        return rc;
    }
    // Runs on across the kinds and is not reset: with 5 states, entry 0 is the duration tree, 1 to
    // 5 are log-F0 and 6 to 10 are spectrum.
    int entry = 0;
    for (int kind : {DUR, LF0, MCP}) {
        for (int s = 0; s < ts.m_pTrees[kind]; ++s, ++entry) {
            if (entry >= kFixedTrees) return kHtsBadVoice;
            rc = read_tree(lib, kind, s, static_cast<uint32_t>(list->m_nPosArray[entry]),
                           static_cast<uint32_t>(list->m_nLenArray[entry]), stack, mem_type);
            if (rc) {
                ttsERROR(rc, kFixedLabel, " [%s:%d] Error! Cannot read memory!\n", __FILE__, __LINE__);
                return rc;
            }
        }
    }
    const struct {
        int32_t pos, len;
        uint8_t** buffer;
        uint32_t* length;
    } pdfs[] = {{list->m_nPosDURPDF, list->m_nLenDURPDF, &ms.m_pDurPDFBuffer, &ms.m_nDurPDFLen},
                {list->m_nPosLF0PDF, list->m_nLenLF0PDF, &ms.m_pLF0PDFBuffer, &ms.m_nLF0PDFLen},
                {list->m_nPosLSPPDF, list->m_nLenLSPPDF, &ms.m_pLspPDFBuffer, &ms.m_nLspPDFLen}};
    for (const auto& pdf : pdfs) {
        // Rounded down to whole 4-byte values, so a length of 1003 is read and recorded as 1000.
        const uint32_t words = static_cast<uint32_t>(pdf.len) / 4 * 4;
        rc = read_block(lib, static_cast<uint32_t>(pdf.pos), words, 0, pdf.buffer, stack, mem_type);
        if (rc) {
            ttsERROR(rc, kFixedLabel, "Error! Cannot read memory!\n");
            return rc;
        }
        *pdf.length = words;
    }
    return check_voice(lib);
}

// Loads one voice from len bytes at offset and picks the layout by its version. The slot is filled
// before loading starts, so after a failure it points to an incomplete voice and the caller must
// go by the return code.
int basic_hts_lib_initial_fp(FILE* file, uint32_t offset, uint32_t len, HTSLIB** slot,
                             tag_mem_stack_array* stack, int mem_type) {
    auto* lib = hts_take<HTSLIB>(1, stack, mem_type);
    if (!lib) return kHtsNoMemory;
    if (slot) *slot = lib;
    lib->m_nResStart = offset;
    lib->m_nResLen = len;
    lib->m_pResFile = file;
    // The shared cursor is bound to this voice's byte range before the first read and reset on the
    // way out, so a later load cannot pick up its position.
    g_cursor = HtsCursor{file, static_cast<long>(offset), static_cast<long>(offset) + static_cast<long>(len)};
    VER_DEF ver{};
    if (!file || !g_cursor.get(ver)) {
        g_cursor = HtsCursor{};
        lib->m_pResFile = nullptr;
        return kHtsBadVoice;
    }
    // Versions 0xE0 and 0 both select the fixed layout. That loader goes back to offset, because
    // there the bytes just taken as a version belong to the file list.
    if (ver.version == 0xE0) ver = VER_DEF{};
    lib->m_verModel = ver;
    const int rc = ver.version == 0 ? load_hts_lib_fixed(lib, file, stack, mem_type, offset)
                                    : load_hts_lib_zq(lib, file, stack, mem_type, offset);
    g_cursor = HtsCursor{};
    // The vocoders stage whole frames in a buffer of kWavChunkSamples samples.
    if (rc == 0 && (lib->m_nFrameShift <= 0 || kWavChunkSamples % lib->m_nFrameShift != 0 || lib->m_nSampleRate <= 0)) {
        ttsERROR(kHtsBadVoice, kFixedLabel, "Error! Frame shift %d at %d Hz cannot be staged!\n", lib->m_nFrameShift,
                 lib->m_nSampleRate);
        lib->m_pResFile = nullptr;
        return kHtsBadVoice;
    }
    // The file belongs to the caller, so the voice keeps no pointer to it once loading is over.
    lib->m_pResFile = nullptr;
    return rc;
}

// Tries the Mandarin and the English voice of a file and puts them in language slots 0 and 2. One
// failure does not stop the other voice from loading, but the call still reports kHtsVoiceFailed.
int hts_lib_initial_fromfile(FILE* file, TTS_RES_SEC* sections, int section_count, TTSRESOURCE* resource,
                             tag_mem_stack_array* stack, int mem_type) {
    if (!resource) return kHtsVoiceFailed;
    // At these stop levels no voice is loaded, yet the call reports success and leaves the slots
    // as they were.
    if (g_stop_module <= 5) return 0;
    const struct {
        int section;
        void** slot;
    } voices[] = {{TTS_DATA_HTS_MAN, &resource->m_hHtsLibArr[0][0]}, {TTS_DATA_HTS_ENG, &resource->m_hHtsLibArr[2][0]}};
    int result = 0;
    for (const auto& v : voices) {
        if (!sections || v.section >= section_count) continue;
        const TTS_RES_SEC& sec = sections[v.section];
        // A zero offset or length means the file has no such voice, which is no error; its slot
        // stays unchanged.
        if (!sec.offset || !sec.len) continue;
        HTSLIB* lib = nullptr;
        if (basic_hts_lib_initial_fp(file, sec.offset, sec.len, &lib, stack, mem_type) != 0) {
            *v.slot = nullptr;  // a voice that failed to load is never used
            result = kHtsVoiceFailed;
        } else {
            *v.slot = lib;
        }
    }
    return result;
}

// The voice's buffers were taken from the memory pool named at load time, and nothing is given
// back to it here.
void BasicHtsLibFree(HTSLIB*) {}

// Leaves the slots in the resource filled; acoustic_speech_free clears the one for its language
// after this call.
void HtsLibFree(TTSRESOURCE* resource) {
    if (!resource) {
        ttsERROR(kHtsNoMemory, "HtsLibFree", "Error! Handle is NULL!\n");
        return;
    }
    for (auto& language : resource->m_hHtsLibArr)
        for (void* voice : language)
            if (voice) BasicHtsLibFree(static_cast<HTSLIB*>(voice));
}
