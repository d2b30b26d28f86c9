// The binary dump of an utterance tree (a debugging aid; nothing in the engine writes or reads
// one): little-endian counts and indices, the records as fixed images (utterance_image.h), the
// same on every architecture. A loaded tree is built on the heap and released with
// FreeUtterance.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tts_error.h"
#include "utterance.h"
#include "utterance_image.h"

namespace {

// Levels in dump order, with their list heads and counts.
constexpr char kLevels[] = {ELEM_SENTENCE, ELEM_MAJOR_PHRASE, ELEM_MINOR_PHRASE, ELEM_WORD,
                            ELEM_SYLLABLE, ELEM_PHONE,        ELEM_STATE};

// Returns the address of the level's head field, not the head itself, so the same lookup serves
// for walking a level and for starting its list while loading. An unknown type gives null, which
// callers here dereference without a check. They therefore pass only levels from kLevels or
// kSynLevels.
Element** head_of(TUTTERANCE* u, char type) {
    switch (type) {
        case ELEM_STATE: return &u->m_pState;
        case ELEM_PHONE: return &u->m_pPhone;
        case ELEM_SYLLABLE: return &u->m_pSyllable;
        case ELEM_WORD: return &u->m_pWord;
        case ELEM_MINOR_PHRASE: return &u->m_pMinorPhrase;
        case ELEM_MAJOR_PHRASE: return &u->m_pMajorPhrase;
        case ELEM_SENTENCE: return &u->m_pSentence;
        default: return nullptr;
    }
}

// Size of the content record in memory on this machine, used to allocate it. The size it takes up
// in the dump comes from utt_image::content_size, and the two must not be mixed up. Both phrase
// levels share TPHRACONTENT.
size_t content_bytes(char type) {
    switch (type) {
        case ELEM_STATE: return sizeof(TSTATECONTENT);
        case ELEM_PHONE: return sizeof(TPHONECONTENT);
        case ELEM_SYLLABLE: return sizeof(TSYLCONTENT);
        case ELEM_WORD: return sizeof(TWORDCONTENT);
        case ELEM_MINOR_PHRASE:
        case ELEM_MAJOR_PHRASE: return sizeof(TPHRACONTENT);
        case ELEM_SENTENCE: return sizeof(TSENCONTENT);
        default: return 0;
    }
}

// The casts cut n to the width of the field: 256 words would be stored as 0. SaveUtterance
// therefore refuses such a level, and the loader's n comes from a stored count that already fits.
void set_count(TUTTERANCE* u, char type, size_t n) {
    switch (type) {
        case ELEM_STATE: u->m_uStateAmount = static_cast<uint16_t>(n); break;
        case ELEM_PHONE: u->m_uPhoneAmount = static_cast<uint16_t>(n); break;
        case ELEM_SYLLABLE: u->m_uSyllableAmount = static_cast<uint16_t>(n); break;
        case ELEM_WORD: u->m_cWordAmount = static_cast<uint8_t>(n); break;
        case ELEM_MINOR_PHRASE: u->m_cMinorPhraseAmount = static_cast<uint8_t>(n); break;
        case ELEM_MAJOR_PHRASE: u->m_cMajorPhraseAmount = static_cast<uint8_t>(n); break;
        case ELEM_SENTENCE: u->m_cSentenceAmount = static_cast<uint8_t>(n); break;
        default: break;
    }
}

// Writes numbers byte by byte, low byte first, whatever the order of the machine. Failure is
// sticky: after one short write nothing more goes out, so a caller can write a whole record and
// test ok() once at the end.
class Writer {
public:
    explicit Writer(FILE* fp) : fp_(fp) {}
    // A length of zero succeeds without touching p, which lets text() pass a null string on.
    void bytes(const void* p, size_t n) { ok_ = ok_ && (n == 0 || fwrite(p, 1, n, fp_) == n); }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) {
        // For example 258 (0x0102) goes out as the bytes 2, 1, and Reader::u16 rebuilds it as 2 |
        // 1 << 8.
        const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        bytes(b, 2);
    }
    void i32(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
        bytes(b, 4);
    }
    void text(const char* s) {
        // A null string is written as length 0, so it reads back as an empty text rather than as
        // null. The terminator is not stored.
        const size_t n = s ? strlen(s) : 0;
        i32(static_cast<int32_t>(n));
        bytes(s, n);
    }
    bool ok() const { return ok_; }

private:
    FILE* fp_;
    bool ok_ = true;
};

// The counterpart of Writer, with the same sticky failure: after a short read or a call of fail()
// nothing more is consumed from the file. Values returned from then on carry no meaning, so test
// ok() before acting on one.
class Reader {
public:
    explicit Reader(FILE* fp) : fp_(fp) {}
    bool bytes(void* p, size_t n) { return ok_ = ok_ && (n == 0 || fread(p, 1, n, fp_) == n); }
    uint8_t u8() {
        uint8_t v = 0;
        bytes(&v, 1);
        return v;
    }
    uint16_t u16() {
        uint8_t b[2] = {0, 0};
        bytes(b, 2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    int32_t i32() {
        uint8_t b[4] = {0, 0, 0, 0};
        bytes(b, 4);
        // Each byte is widened to unsigned before the shift, because shifting a byte of 128 or
        // more by 24 as a plain int would run into the sign bit.
        return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                    static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
    // A length that the rest of the file can hold; anything else fails the read.
    size_t length(size_t limit) {
        const int32_t n = i32();
        // The limit is the caller's cap. Against kTextLimit, a stored -1 or 2000000 fails the
        // reader and yields 0, so no allocation is ever sized from a damaged length.
        if (n < 0 || static_cast<size_t>(n) > limit) ok_ = false;
        return ok_ ? static_cast<size_t>(n) : 0;
    }
    bool ok() const { return ok_; }
    void fail() { ok_ = false; }

private:
    FILE* fp_;
    bool ok_ = true;
};

// Caps on what a dump may ask to have allocated: 1048576 characters for a text and 65536 floats
// for a vector.
constexpr size_t kTextLimit = 1 << 20;
constexpr int32_t kVectorLimit = 1 << 16;

// Writes no marker and no length. The reader learns from the content image whether a vector
// follows and how long it is, so the test here must match the one in read_vector, or all later
// fields would be read from the wrong place.
void write_vector(Writer& w, const float* v, int dim) {
    if (v && dim > 0) w.bytes(v, sizeof(float) * static_cast<size_t>(dim));
}

// Floats of a state vector, or null when the state had none.
float* read_vector(Reader& r, bool present, int dim) {
    if (!present || dim <= 0) return nullptr;
    // Checked before allocating, since dim comes straight from the file.
    if (dim > kVectorLimit) {
        r.fail();
        return nullptr;
    }
    auto* v = static_cast<float*>(calloc(static_cast<size_t>(dim), sizeof(float)));
    // After a failed read the block is still returned, so that the state owns it and it is
    // released with the tree.
    if (!v || !r.bytes(v, sizeof(float) * static_cast<size_t>(dim))) r.fail();
    return v;
}

// The order of the fields is the file format: read_element must take them in this same order.
// Links are written as positions within a level, since addresses have no meaning in another run.
void write_element(Writer& w, const Element* e) {
    w.u16(e->m_uSize);
    w.u8(static_cast<uint8_t>(e->m_cType));
    w.u16(e->m_uPositionIndex);
    w.u16(e->m_uSyllableAmount);
    w.u16(e->m_uPhoneAmount);
    w.text(e->m_szDesc);
    const void* c = e->m_Content.m_pContent;
    const size_t image = utt_image::content_size(e->m_cType);
    w.i32(c && image ? 1 : 0);
    if (c && image) {
        uint8_t bytes[utt_image::kSyllable];
        utt_image::pack_content(e->m_cType, c, bytes);
        w.bytes(bytes, image);
        if (e->m_cType == ELEM_STATE) {
            const TSTATECONTENT* s = e->m_Content.m_pStateContent;
            // Which vectors follow: the image's pointers say it, read back as present or not.
            write_vector(w, s->m_pLF0Mean, s->m_nLF0Dim);
            // The two log-F0 vectors share m_nLF0Dim and the two spectrum vectors share m_nLspDim.
            // The Bap vectors are not stored, and the loader sets their pointers to null.
            write_vector(w, s->m_pLF0Variance, s->m_nLF0Dim);
            write_vector(w, s->m_pLspMean, s->m_nLspDim);
            write_vector(w, s->m_pLspVariance, s->m_nLspDim);
        }
    }
    // The shift by one leaves 0 free for "no link": a parent at position 0 is stored as 1, one at
    // position 2 as 3. The sum is an int, so position 65535 becomes 65536 and does not wrap.
    w.i32(e->m_pParent ? e->m_pParent->m_uPositionIndex + 1 : 0);
    w.i32(e->m_pChild ? e->m_pChild->m_uPositionIndex + 1 : 0);
}

// One element with its stored parent and child positions (+1, 0 for none).
struct Loaded {
    // Not owned here: the element belongs to the utterance's list, and this record only remembers
    // it until the links are resolved.
    Element* e;
    int32_t parent, child;
};

// Returns null only when no element was allocated. If reading fails later on, the partly filled
// element is returned with the reader marked failed, and the caller must still link it so that it
// gets freed.
Element* read_element(Reader& r, char type, Loaded& out) {
    const uint16_t size = r.u16();
    const char t = static_cast<char>(r.u8());
    const uint16_t pos = r.u16();
    const uint16_t syllables = r.u16();
    const uint16_t phones = r.u16();
    const size_t len = r.length(kTextLimit);
    // The level is already known from the place in the file, so a different type byte means the
    // reading has lost its place or the data is damaged.
    if (!r.ok() || t != type) {
        r.fail();
        return nullptr;
    }
    // The larger of the recorded size and what the text needs. The size field alone cannot be
    // relied on, as it holds 16 bits while a text may be up to 1048576 characters long. calloc
    // leaves the byte after the text zero, which terminates it.
    const size_t bytes = element_bytes(len + 1) > size ? element_bytes(len + 1) : size;
    auto* e = static_cast<Element*>(calloc(1, bytes));
    if (!e) {
        r.fail();
        return nullptr;
    }
    e->m_uSize = size;
    e->m_cType = t;
    e->m_uPositionIndex = pos;
    e->m_uSyllableAmount = syllables;
    e->m_uPhoneAmount = phones;
    r.bytes(e->m_szDesc, len);
    out.e = e;
    if (r.i32() != 0 && r.ok()) {
        const size_t image = utt_image::content_size(t);
        uint8_t bytes[utt_image::kSyllable];
        void* c = image ? calloc(1, content_bytes(t)) : nullptr;
        // c is null when the level has no image or memory ran out. It is not attached to the
        // element yet, so it has to be freed on this path.
        if (!c || !r.bytes(bytes, image)) {
            free(c);
            r.fail();
            return e;
        }
        utt_image::unpack_content(t, bytes, c);
        // Attached before the vectors are read, so that a failure among them leaves everything
        // reachable from the element.
        e->m_Content.m_pContent = c;
        // Pointers of the image mean nothing here: what the dump holds is read, the rest cleared.
        if (t == ELEM_STATE) {
            TSTATECONTENT* s = e->m_Content.m_pStateContent;
            // The unpacked pointers serve only as present or absent marks and must be noted before
            // they are cleared. The four reads below then follow the writer's order.
            const bool lf0_mean = s->m_pLF0Mean, lf0_var = s->m_pLF0Variance;
            const bool lsp_mean = s->m_pLspMean, lsp_var = s->m_pLspVariance;
            s->m_pLF0Mean = s->m_pLF0Variance = s->m_pLspMean = s->m_pLspVariance = nullptr;
            s->m_pBapMean = s->m_pBapVariance = nullptr;
            s->m_pLF0Mean = read_vector(r, lf0_mean, s->m_nLF0Dim);
            s->m_pLF0Variance = read_vector(r, lf0_var, s->m_nLF0Dim);
            s->m_pLspMean = read_vector(r, lsp_mean, s->m_nLspDim);
            s->m_pLspVariance = read_vector(r, lsp_var, s->m_nLspDim);
        } else if (t == ELEM_PHONE) {
            e->m_Content.m_pPhoneContent->m_pProsody = nullptr;
        } else if (t == ELEM_SYLLABLE) {
            e->m_Content.m_pSylContent->m_pProsody = nullptr;
        } else if (t == ELEM_SENTENCE) {
            TSENCONTENT* s = e->m_Content.m_pSenContent;
            s->m_pGVLF0Mean = s->m_pGVLF0Variance = s->m_pGVLspMean = s->m_pGVLspVariance = nullptr;
            s->m_pGVBapMean = s->m_pGVBapVariance = nullptr;
        }
    }
    out.parent = r.i32();
    out.child = r.i32();
    return e;
}

// The SynModel's element pointers in field order.
void syn_model_pointers(SynModel& m, Element** (&p)[14]) {
    // Addresses of the fields rather than their values, so that the saver can read through them
    // and the loader can assign through them. This order, the order of kSynLevels and the order in
    // the file must stay the same.
    Element** all[14] = {&m.m_pFirstState,  &m.m_pEndState,    &m.m_pFirstPhone,    &m.m_pEndPhone,  &m.m_pFirstSyll,
                         &m.m_pEndSyll,     &m.m_pFirstWord,   &m.m_pEndWord,       &m.m_pFirstPhrase,
                         &m.m_pEndPhrase,   &m.m_pFirstMPhrase, &m.m_pEndMPhrase,   &m.m_pFirstSentence,
                         &m.m_pEndSentence};
    for (int k = 0; k < 14; ++k) p[k] = all[k];
}

// The level of each SynModel pointer, in field order.
constexpr char kSynLevels[14] = {ELEM_STATE,        ELEM_STATE,        ELEM_PHONE,    ELEM_PHONE,   ELEM_SYLLABLE,
                                 ELEM_SYLLABLE,     ELEM_WORD,         ELEM_WORD,     ELEM_MINOR_PHRASE,
                                 ELEM_MINOR_PHRASE, ELEM_MAJOR_PHRASE, ELEM_MAJOR_PHRASE, ELEM_SENTENCE,
                                 ELEM_SENTENCE};

// A linear search that returns the first match, so links survive a round trip only if positions
// are unique within a level. An empty list or an unknown position gives null.
Element* at_position(Element* head, int32_t pos) {
    for (Element* e = head; e; e = e->m_pNext)
        if (e->m_uPositionIndex == pos) return e;
    return nullptr;
}

}  // namespace

// Writes a zero word, the utterance's size and text, the seven levels from sentence down to state,
// the optional text info, the content image and last the fourteen SynModel positions.
// LoadUtterance depends on exactly this sequence.
int SaveUtterance(TUTTERANCE* u, const char* path) {
    if (!u || !path) {
        ttsERROR(3, "SaveUtterance: ", "Pointer is NULL!\n");
        return 3;
    }
    // Counts of the levels, which the dump holds in 8 or 16 bits.
    size_t counts[7];
    // Counts come from walking the lists, not from the utterance's amount fields, so the number
    // stored always equals the number of elements written. This runs before the file is opened, so
    // a refused tree leaves an existing file untouched.
    for (int l = 0; l < 7; ++l) {
        counts[l] = 0;
        for (Element* e = *head_of(u, kLevels[l]); e; e = e->m_pNext) ++counts[l];
        // The first four levels, sentence to word, have 8-bit counts and the other three 16-bit
        // ones: 256 words are refused, 256 syllables are not.
        if (counts[l] > (l < 4 ? 0xFFu : 0xFFFFu)) {
            ttsERROR(3, "SaveUtterance: ", "too many elements of one level to save\n");
            return 3;
        }
    }
    FILE* fp = fopen(path, "wb");
    if (!fp) {
        ttsERROR(3, "SaveUtterance: ", "open %s error!\n", path);
        return 3;
    }
    Writer w(fp);
    // LoadUtterance accepts a file only if this first word is 0.
    w.i32(0);
    w.u16(u->m_uSize);
    w.text(u->m_szDesc);
    for (int l = 0; l < 7; ++l) {
        if (l < 4) w.u8(static_cast<uint8_t>(counts[l]));
        else w.u16(static_cast<uint16_t>(counts[l]));
        for (Element* e = *head_of(u, kLevels[l]); e; e = e->m_pNext) write_element(w, e);
    }
    if (u->m_pTextInfo) {
        w.i32(1);
        uint8_t info[utt_image::kTextInfo];
        utt_image::pack(*u->m_pTextInfo, info);
        w.bytes(info, sizeof info);
        // With no syllable array no records follow, whatever m_uSylAmount says. The loader reaches
        // the same decision from the pointer mark in the image.
        for (uint16_t k = 0; u->m_pTextInfo->m_pSylInfo && k < u->m_pTextInfo->m_uSylAmount; ++k) {
            uint8_t syl[utt_image::kSylInfo];
            utt_image::pack(u->m_pTextInfo->m_pSylInfo[k], syl);
            w.bytes(syl, sizeof syl);
        }
    } else {
        w.i32(0);
    }
    uint8_t content[utt_image::kUttContent];
    utt_image::pack(u->m_Content, content);
    w.bytes(content, sizeof content);
    Element** p[14];
    syn_model_pointers(u->m_Content.sSynModel, p);
    // Null is stored as -1 here, with positions unshifted, unlike the parent and child links,
    // where 0 means none.
    for (Element** q : p) w.i32(*q ? (*q)->m_uPositionIndex : -1);
    const bool ok = w.ok();
    // fclose comes first in the condition so that the file is closed in either case. Its result
    // counts because buffered data may reach the disk, and fail, only then.
    if (fclose(fp) != 0 || !ok) {
        ttsERROR(3, "SaveUtterance: ", "write %s error!\n", path);
        return 3;
    }
    return 0;
}

// Works in two passes: it builds and links the seven lists, then turns stored positions into
// pointers. A child lies on a level that is read later, so links cannot be resolved while elements
// are still coming in. With valid arguments, *out is null after any failure.
int LoadUtterance(TUTTERANCE** out, const char* path) {
    if (!out || !path) {
        ttsERROR(3, "LoadUtterance: ", "Pointer is NULL!\n");
        return 3;
    }
    *out = nullptr;
    FILE* fp = fopen(path, "rb");
    if (!fp) {
        ttsERROR(3, "LoadUtterance: ", "open %s error!\n", path);
        return 3;
    }
    Reader r(fp);
    TUTTERANCE* u = nullptr;
    // Per level, the elements with their stored link positions, kept until all levels exist.
    std::vector<Loaded> links[7];
    if (r.i32() == 0) {
        const uint16_t size = r.u16();
        const size_t len = r.length(kTextLimit);
        // TUTTERANCE already contains one character of the text, so len more bytes leave room for
        // the terminator, which calloc has zeroed.
        if (r.ok()) u = static_cast<TUTTERANCE*>(calloc(1, sizeof(TUTTERANCE) + len));
        if (u) {
            u->m_uSize = size;
            r.bytes(u->m_szDesc, len);
        }
    }
    // Covers a wrong first word, a bad text length and a lack of memory alike. The later steps use
    // u only while the reader is ok.
    if (!u) r.fail();
    for (int l = 0; l < 7 && r.ok(); ++l) {
        // The count widths must mirror those in SaveUtterance.
        const size_t n = l < 4 ? r.u8() : r.u16();
        Element* last = nullptr;
        for (size_t i = 0; i < n && r.ok(); ++i) {
            Loaded one{nullptr, 0, 0};
            Element* e = read_element(r, kLevels[l], one);
            if (!e) break;
            // Linked at once, so that a failed read frees what was read.
            if (last) {
                last->m_pNext = e;
                e->m_pPrev = last;
            } else {
                *head_of(u, kLevels[l]) = e;
            }
            last = e;
            links[l].push_back(one);
        }
        // Uses the number of elements actually linked, so the count matches the list even when
        // reading broke off midway.
        set_count(u, kLevels[l], links[l].size());
    }
    if (r.ok()) {
        const int32_t has_info = r.i32();
        if (has_info) {
            auto* info = static_cast<TEXTINFO*>(calloc(1, sizeof(TEXTINFO)));
            uint8_t image[utt_image::kTextInfo];
            if (!info || !r.bytes(image, sizeof image)) {
                // Not yet attached to the utterance, so it must be freed here; once it is in
                // m_pTextInfo, the general cleanup takes care of it.
                free(info);
                r.fail();
            } else {
                utt_image::unpack(image, *info);
                // The mark has to be taken before the pointer is cleared, as it alone tells
                // whether syllable records follow.
                const bool syllables = utt_image::marked(info->m_pSylInfo);
                // The image's pointers mean nothing here.
                info->m_pSylInfo = nullptr;
                TSENCONTENT& sen = info->m_SenInfo.m_SenContent;
                sen.m_pGVLF0Mean = sen.m_pGVLF0Variance = sen.m_pGVLspMean = sen.m_pGVLspVariance = nullptr;
                sen.m_pGVBapMean = sen.m_pGVBapVariance = nullptr;
                u->m_pTextInfo = info;
                if (syllables && info->m_uSylAmount > 0) {
                    info->m_pSylInfo = static_cast<SYLINFO*>(calloc(info->m_uSylAmount, sizeof(SYLINFO)));
                    for (uint16_t k = 0; info->m_pSylInfo && k < info->m_uSylAmount && r.ok(); ++k) {
                        uint8_t syl[utt_image::kSylInfo];
                        if (r.bytes(syl, sizeof syl)) utt_image::unpack(syl, info->m_pSylInfo[k]);
                    }
                    if (!info->m_pSylInfo) r.fail();
                }
            }
        }
    }
    uint8_t content[utt_image::kUttContent];
    if (r.ok() && r.bytes(content, sizeof content)) {
        utt_image::unpack(content, u->m_Content);
        // The loaded tree lives on the heap and has no memory stack behind it.
        u->m_Content.sGlobalP.p_mem_stack_handle = nullptr;
        Element** p[14];
        syn_model_pointers(u->m_Content.sSynModel, p);
        // All fourteen pointers from the image are replaced. A negative position gives null, and
        // so does one that matches no element, which is not treated as an error here.
        for (int k = 0; k < 14; ++k) {
            const int32_t pos = r.i32();
            *p[k] = pos < 0 ? nullptr : at_position(*head_of(u, kSynLevels[k]), pos);
        }
    }
    // Parents are on the level above, first children on the level below.
    for (int l = 0; l < 7 && r.ok(); ++l) {
        // A stored parent of 3 means the element at position 2 on the level above. Sentences have
        // no level above and states none below, so a nonzero link there finds nothing and fails
        // the load, as does any other link without a target.
        for (const Loaded& one : links[l]) {
            Element* above = l > 0 ? *head_of(u, kLevels[l - 1]) : nullptr;
            Element* below = l < 6 ? *head_of(u, kLevels[l + 1]) : nullptr;
            one.e->m_pParent = one.parent > 0 ? at_position(above, one.parent - 1) : nullptr;
            one.e->m_pChild = one.child > 0 ? at_position(below, one.child - 1) : nullptr;
            if ((one.parent > 0 && !one.e->m_pParent) || (one.child > 0 && !one.e->m_pChild)) r.fail();
        }
    }
    // The file must end exactly here: a single extra byte makes the load fail.
    const bool ok = r.ok() && fgetc(fp) == EOF;
    fclose(fp);
    if (!ok) {
        // u is null when the header itself could not be read.
        if (u) {
            u->m_pHtsLib = u->m_pDnnLib = nullptr;
            FreeUtterance(u);
        }
        ttsERROR(3, "LoadUtterance: ", "%s is not a saved utterance\n", path);
        return 3;
    }
    u->m_pHtsLib = u->m_pDnnLib = nullptr;
    *out = u;
    return 0;
}

// The pointers set here are borrowed from the utterance, so call this again after a level's head
// or count has changed. The frame amount, state amount and first state index are left as they
// were.
void AddSynModel(TUTTERANCE* u) {
    if (!u) return;
    SynModel& m = u->m_Content.sSynModel;
    m.m_pFirstState = u->m_pState;
    m.m_pFirstPhone = u->m_pPhone;
    m.m_pFirstSyll = u->m_pSyllable;
    m.m_pFirstWord = u->m_pWord;
    m.m_pFirstPhrase = u->m_pMinorPhrase;
    m.m_pFirstMPhrase = u->m_pMajorPhrase;
    m.m_pFirstSentence = u->m_pSentence;
    m.m_pEndState = m.m_pEndPhone = m.m_pEndSyll = m.m_pEndWord = nullptr;
    m.m_pEndPhrase = m.m_pEndMPhrase = m.m_pEndSentence = nullptr;
    m.m_uPhoneAmount = u->m_uPhoneAmount;
    m.m_uSyllAmount = u->m_uSyllableAmount;
    m.m_uWordAmount = u->m_cWordAmount;
    m.m_uPhraseAmount = u->m_cMinorPhraseAmount;
    m.m_uMPhraseAmount = u->m_cMajorPhraseAmount;
    m.m_uSentenceAmount = u->m_cSentenceAmount;
}

namespace {

constexpr int kModelStates = 64;

// Fills the three sizes and tells whether they are usable. At least one state is required, while a
// width of 0 is allowed and simply means rows without floats. The upper bounds limit what
// ReadModel allocates.
bool model_sizes(const UttModel* sizes, int& states, int& lf0, int& lsp) {
    if (!sizes) return false;
    states = sizes->m_nStateInPhone;
    lf0 = sizes->m_nLF0Stream;
    lsp = sizes->m_nLspVsize;
    return states >= 1 && states <= kModelStates && lf0 >= 0 && lf0 <= kVectorLimit && lsp >= 0 && lsp <= kVectorLimit;
}

// Per state `width` floats of a table, or of zeros where the table or a row is missing.
void write_rows(Writer& w, float* const* rows, int states, int width) {
    for (int k = 0; k < states; ++k)
        for (int i = 0; i < width; ++i) {
            // Missing data is written as zeros so that the record's length depends only on the
            // sizes and the name. A null table therefore reads back as a table of zeros.
            float f = rows && rows[k] ? rows[k][i] : 0.0f;
            uint32_t u;
            // Copies the bits of the float into an integer, so that floats also go out in the
            // fixed byte order.
            memcpy(&u, &f, 4);
            w.i32(static_cast<int32_t>(u));
        }
}

void write_ints(Writer& w, const int* v, int states) {
    for (int k = 0; k < states; ++k) w.i32(v ? v[k] : 0);
}

// May return a partly filled array with the reader failed; the caller stores it in the model all
// the same, so that FreeModel can release it.
int* read_ints(Reader& r, int states) {
    auto* v = static_cast<int*>(calloc(static_cast<size_t>(states), sizeof(int)));
    if (!v) r.fail();
    for (int k = 0; v && k < states; ++k) v[k] = r.i32();
    return v;
}

float** read_rows(Reader& r, int states, int width) {
    auto** rows = static_cast<float**>(calloc(static_cast<size_t>(states), sizeof(float*)));
    if (!rows) {
        r.fail();
        return nullptr;
    }
    for (int k = 0; k < states && r.ok(); ++k) {
        // A width of 0 still allocates one float, because calloc of zero bytes may return null,
        // which would be mistaken for a lack of memory.
        rows[k] = static_cast<float*>(calloc(static_cast<size_t>(width > 0 ? width : 1), sizeof(float)));
        if (!rows[k]) r.fail();
        for (int i = 0; rows[k] && i < width; ++i) {
            const uint32_t u = static_cast<uint32_t>(r.i32());
            memcpy(&rows[k][i], &u, 4);
        }
    }
    return rows;
}

// Accepts a table whose reading broke off: the rows not reached are null from calloc, and free
// ignores null.
void free_rows(float** rows, int states) {
    if (!rows) return;
    for (int k = 0; k < states; ++k) free(rows[k]);
    free(rows);
}

// Rows are kept with their count, so that FreeModel needs no sizes.
struct HeapModel {
    // Must remain the first member: ReadModel hands out its address and FreeModel converts that
    // back to the whole block.
    Model model;
    int states;
};

}  // namespace

// The sizes are not part of the record, so ReadModel must be given the same ones. With 5 states
// and widths 3 and 40 a record takes 1812 bytes plus the name: 1720 for the four float tables, 80
// for the four integer arrays and 12 for the name length and two single values.
int WriteModel(FILE* fp, const Model* m, const UttModel* sizes) {
    int states = 0, lf0 = 0, lsp = 0;
    if (!fp || !m || !model_sizes(sizes, states, lf0, lsp)) {
        ttsERROR(3, "WriteModel: ", "Pointer is NULL or the model sizes are out of range!\n");
        return 3;
    }
    Writer w(fp);
    w.text(m->m_szName);
    w.i32(m->m_nDurPDF);
    write_ints(w, m->m_pLF0PDF, states);
    write_ints(w, m->m_pLspPDF, states);
    write_ints(w, m->m_pDur, states);
    w.i32(m->m_nTotalDur);
    write_rows(w, m->m_pLF0Mean, states, lf0);
    write_rows(w, m->m_pLF0Variance, states, lf0);
    write_rows(w, m->m_pLspMean, states, lsp);
    write_rows(w, m->m_pLspVariance, states, lsp);
    write_ints(w, m->m_pVoiced, states);
    // The stream stays open and belongs to the caller. Data may still be buffered, so a late write
    // error shows up only when the caller flushes or closes it.
    if (!w.ok()) {
        ttsERROR(3, "WriteModel: ", "write error!\n");
        return 3;
    }
    return 0;
}

// Reads one record and leaves the stream just behind it, without requiring the end of the file, so
// other data may follow.
int ReadModel(FILE* fp, Model** out, const UttModel* sizes) {
    int states = 0, lf0 = 0, lsp = 0;
    if (!fp || !out || !model_sizes(sizes, states, lf0, lsp)) {
        ttsERROR(3, "ReadModel: ", "Pointer is NULL or the model sizes are out of range!\n");
        return 3;
    }
    *out = nullptr;
    auto* h = static_cast<HeapModel*>(calloc(1, sizeof(HeapModel)));
    if (!h) return 3;
    // Set before anything is read, because FreeModel needs the count to release a partly read
    // model.
    h->states = states;
    Model& m = h->model;
    Reader r(fp);
    const size_t len = r.length(kTextLimit);
    if (r.ok()) {
        m.m_szName = static_cast<char*>(calloc(len + 1, 1));
        if (!m.m_szName || !r.bytes(m.m_szName, len)) r.fail();
    }
    // Each step runs only while the reader is ok; after a failure the remaining pointers stay null
    // from calloc.
    if (r.ok()) m.m_nDurPDF = r.i32();
    if (r.ok()) m.m_pLF0PDF = read_ints(r, states);
    if (r.ok()) m.m_pLspPDF = read_ints(r, states);
    if (r.ok()) m.m_pDur = read_ints(r, states);
    if (r.ok()) m.m_nTotalDur = r.i32();
    if (r.ok()) m.m_pLF0Mean = read_rows(r, states, lf0);
    if (r.ok()) m.m_pLF0Variance = read_rows(r, states, lf0);
    if (r.ok()) m.m_pLspMean = read_rows(r, states, lsp);
    if (r.ok()) m.m_pLspVariance = read_rows(r, states, lsp);
    if (r.ok()) m.m_pVoiced = read_ints(r, states);
    if (!r.ok()) {
        // Works on a half-built model, since every pointer is either null or a finished
        // allocation.
        FreeModel(&m);
        ttsERROR(3, "ReadModel: ", "not a whole model record\n");
        return 3;
    }
    *out = &m;
    return 0;
}

// Null is accepted. The row count comes from the block around the model, so a Model that did not
// come from ReadModel must not be passed.
void FreeModel(Model* m) {
    if (!m) return;
    // Only ReadModel makes one: the record is the first member of its heap block.
    auto* h = reinterpret_cast<HeapModel*>(m);
    free(m->m_szName);
    free(m->m_pLF0PDF);
    free(m->m_pLspPDF);
    free(m->m_pDur);
    free_rows(m->m_pLF0Mean, h->states);
    free_rows(m->m_pLF0Variance, h->states);
    free_rows(m->m_pLspMean, h->states);
    free_rows(m->m_pLspVariance, h->states);
    free(m->m_pVoiced);
    free(h);
}
