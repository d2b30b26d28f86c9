// Field-by-field images of the utterance records (see utterance_image.h). One visit per record
// names its fields in order; the packer and the unpacker walk it with the board's alignment.
#include "utterance_image.h"

#include <cstring>
#include <type_traits>

namespace utt_image {

namespace {

// The non-null value unpack gives a pointer whose slot was set.
void* marker() { return reinterpret_cast<void*>(uintptr_t{1}); }

// Rounds at up to a multiple of align: aligned(5, 4) is (5 + 3) / 4 * 4 = 8, and a position
// already on a boundary stays where it is. align must not be 0.
size_t aligned(size_t at, size_t align) { return (at + align - 1) / align * align; }

// Writes fields one after another through the cursor m_at. Alignment is worked out from that count
// and not from the address of m_out, so the buffer may start anywhere. Nothing tests for the end
// of the buffer: the caller supplies the whole image size. Padding is skipped without being
// written, which is why pack_record clears the buffer first.
class Packer {
public:
    explicit Packer(uint8_t* out) : m_out(out) {}
    void u8(uint8_t v) { put(v, 1, 1); }
    void ch(char v) { u8(static_cast<uint8_t>(v)); }
    void u16(uint16_t v) { put(v, 2, 2); }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4, 4); }
    void u32(uint32_t v) { put(v, 4, 4); }
    void f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        put(u, 4, 4);
    }
    void f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        put(u, 8, 8);
    }
    // Stores whether the pointer is set, not its address. The slot stays 4 bytes even where the
    // host's pointers take 8, so the offsets behind it do not move.
    template <class T>
    void ptr(T* const& p) {
        put(p ? 1u : 0u, 4, 4);
    }
    void boolean(bool v) { u8(v ? 1 : 0); }
    // Copies the whole array, including bytes behind a terminator, and does not align. A record
    // that opens with such an array has to call align itself.
    void chars(const char* s, size_t n) {
        std::memcpy(m_out + m_at, s, n);
        m_at += n;
    }
    void align(size_t a) { m_at = aligned(m_at, a); }
    size_t at() const { return m_at; }

private:
    // Aligns, then writes the low n bytes of v lowest first, whatever the host's own byte order:
    // 0x1234 with n = 2 becomes 0x34, 0x12.
    void put(uint64_t v, size_t n, size_t a) {
        m_at = aligned(m_at, a);
        for (size_t i = 0; i < n; ++i) m_out[m_at + i] = static_cast<uint8_t>(v >> (8 * i));
        m_at += n;
    }
    uint8_t* m_out;
    size_t m_at = 0;
};

// Mirror of Packer whose field calls fill their argument instead of reading it, so one visit
// function serves both directions. Sizes and alignments have to stay the same as in Packer;
// changing one class without the other shifts the fields that follow.
class Unpacker {
public:
    explicit Unpacker(const uint8_t* in) : m_in(in) {}
    void u8(uint8_t& v) { v = static_cast<uint8_t>(get(1, 1)); }
    void ch(char& v) { v = static_cast<char>(get(1, 1)); }
    void u16(uint16_t& v) { v = static_cast<uint16_t>(get(2, 2)); }
    void i16(int16_t& v) { v = static_cast<int16_t>(get(2, 2)); }
    void i32(int32_t& v) { v = static_cast<int32_t>(static_cast<uint32_t>(get(4, 4))); }
    void u32(uint32_t& v) { v = static_cast<uint32_t>(get(4, 4)); }
    void f32(float& v) {
        const uint32_t u = static_cast<uint32_t>(get(4, 4));
        std::memcpy(&v, &u, 4);
    }
    void f64(double& v) {
        const uint64_t u = get(8, 8);
        std::memcpy(&v, &u, 8);
    }
    // Restores presence alone: a non-zero slot becomes the address 1, which must not be
    // dereferenced and stands until the caller puts a real pointer there.
    template <class T>
    void ptr(T*& p) {
        p = get(4, 4) != 0 ? static_cast<T*>(marker()) : nullptr;
    }
    void boolean(bool& v) { v = get(1, 1) != 0; }
    void chars(char* s, size_t n) {
        std::memcpy(s, m_in + m_at, n);
        m_at += n;
    }
    void align(size_t a) { m_at = aligned(m_at, a); }
    size_t at() const { return m_at; }

private:
    // Each byte is widened to 64 bits before its shift, since the top byte of a double moves up by
    // 56 places, more than an int can take.
    uint64_t get(size_t n, size_t a) {
        m_at = aligned(m_at, a);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(m_in[m_at + i]) << (8 * i);
        m_at += n;
        return v;
    }
    const uint8_t* m_in;
    size_t m_at = 0;
};

// An int field of either visitor (the records' ints are 32-bit on both architectures).
template <class V, class T>
void int32(V& v, T& x) {
    static_assert(sizeof(T) == 4, "a 32-bit field");
    using I = typename std::conditional<std::is_const<T>::value, const int32_t, int32_t>::type;
    // The cast keeps the field's constness: packing passes a const reference that i32 reads,
    // unpacking a plain one through which i32 fills the record's own field.
    v.i32(reinterpret_cast<I&>(x));
}
template <class V, class T>
void enum32(V& v, T& x) {
    static_assert(sizeof(T) == 4, "a 32-bit enumeration");
    using I = typename std::conditional<std::is_const<T>::value, const int32_t, int32_t>::type;
    v.i32(reinterpret_cast<I&>(x));
}

// Each record's fields in order; a nested record starts at its own alignment and ends padded to it.
template <class V, class S>
void visit_pron(V& v, S& p) {
    // The array that comes first has no alignment of its own, so the record's start is aligned
    // here on behalf of the uint16_t.
    v.align(2);
    v.chars(p.m_szDesc, sizeof p.m_szDesc);
    v.u16(p.m_uICode);
    v.align(2);
}
template <class V, class S>
void visit_tag(V& v, S& t) {
    v.align(4);
    v.chars(t.m_szPos, sizeof t.m_szPos);
    v.f32(t.m_fProb);
    // Counted from the end of the float: chars at 0 and 1, the pitch value at 2, a char at 4, one
    // pad byte, the duration value at 6, a char at 8, three pad bytes, the energy value at 12, the
    // silence value at 16, then four single bytes from 18 to 21.
    v.ch(t.m_cEmphasisLevel);
    v.ch(t.m_cPitchLevel);
    v.u16(t.m_uPitchValue);
    v.ch(t.m_cDurationLevel);
    v.u16(t.m_uDurationValue);
    v.ch(t.m_cEnergyLevel);
    int32(v, t.m_nEnergyValue);
    v.u16(t.m_uSilence);
    v.u8(t.m_cSilRatio);
    v.ch(t.m_cIsParenthesis);
    v.ch(t.m_cIsRepeat);
    v.ch(t.m_cPuncType);
    // Takes the 22 bytes counted above to 24, so the next field starts where it would behind the
    // whole struct.
    v.align(4);
}
template <class V, class S>
void visit_accent(V& v, S& a) {
    v.align(4);
    v.chars(a.text, sizeof a.text);
    int32(v, a.id);
}
template <class V, class S>
void visit_pos(V& v, S& p) {
    v.align(8);  // the double
    v.chars(p.m_szDesc, sizeof p.m_szDesc);
    v.u8(p.m_cID);
    int32(v, p.m_nFreq);
    // In the 24-byte word image this double takes bytes 16 to 23, so the record already ends on a
    // multiple of 8 and the closing align moves nothing.
    v.f64(p.m_pProb);
    v.align(8);
}
template <class V, class S>
void visit_state(V& v, S& s) {
    int32(v, s.m_nDurPDF);
    int32(v, s.m_pLF0PDF);
    int32(v, s.m_pLspPDF);
    int32(v, s.m_pDur);
    int32(v, s.m_nStartFrm);
    v.f32(s.m_fDurMean);
    v.f32(s.m_fDurVariance);
    int32(v, s.m_nLF0Dim);
    v.ptr(s.m_pLF0Mean);
    v.ptr(s.m_pLF0Variance);
    int32(v, s.m_nLspDim);
    v.ptr(s.m_pLspMean);
    v.ptr(s.m_pLspVariance);
    v.f32(s.m_fMSDWeight);
    int32(v, s.m_pVoiced);
    int32(v, s.m_pBapPDF);
    int32(v, s.m_nBapDim);
    v.ptr(s.m_pBapMean);
    v.ptr(s.m_pBapVariance);
    int32(v, s.m_nState);
}
template <class V, class S>
void visit_phone(V& v, S& p) {
    v.ptr(p.m_pProsody);
    v.f32(p.m_fDurRatio);
    v.f32(p.m_fDuration);
    int32(v, p.m_nTotalDur);
    int32(v, p.m_nDurPDF);
    int32(v, p.m_cSenidx);
    int32(v, p.m_cEleidx);
    visit_pron(v, p.m_Pron);
    int32(v, p.m_cLanguagetype);
}
template <class V, class S>
void visit_syllable(V& v, S& s) {
    v.ch(s.m_cPauseType);
    v.ch(s.m_cPauseType_ta);
    v.ch(s.m_cSyntaxType);
    v.ch(s.m_cPinyinTagType);
    // The reference reaches each element in place; with a copy, the value the unpacker reads would
    // be lost.
    for (auto& p : s.punc_array) enum32(v, p);
    visit_pron(v, s.m_Pron);
    visit_tag(v, s.m_Tag);
    v.ptr(s.m_pProsody);
    v.ch(s.m_cLetter);
    int32(v, s.m_cLanguagetype);
    int32(v, s.m_cStress);
    visit_accent(v, s.m_sAccent);
    visit_accent(v, s.m_sTone);
}
template <class V, class S>
void visit_word(V& v, S& w) {
    visit_pos(v, w.m_Pos);
}
template <class V, class S>
void visit_phrase(V& v, S& p) {
    int32(v, p.m_nEmphrasize);
    int32(v, p.m_nStartAccent);
    v.ch(p.m_cBoundryTone);
    // Two ints and a char take 9 bytes; this brings them to the image's 12.
    v.align(4);
}
template <class V, class S>
void visit_sentence(V& v, S& s) {
    // The first field is a char, which would not align a nested sentence, so the record sets its
    // own start. In a TEXTINFO the cursor already stands at 8, and the sentence runs from there to
    // 64.
    v.align(4);
    v.ch(s.m_cIntonation);
    v.ch(s.m_cEmotion);
    int32(v, s.m_cLanguageType);
    int32(v, s.m_nGVLf0PDF);
    int32(v, s.m_nGVLspPDF);
    int32(v, s.m_nGVLF0Dim);
    v.ptr(s.m_pGVLF0Mean);
    v.ptr(s.m_pGVLF0Variance);
    int32(v, s.m_nGVLspDim);
    v.ptr(s.m_pGVLspMean);
    v.ptr(s.m_pGVLspVariance);
    int32(v, s.m_nGVBapPDF);
    int32(v, s.m_nGVBapDim);
    v.ptr(s.m_pGVBapMean);
    v.ptr(s.m_pGVBapVariance);
}
template <class V, class S>
void visit_syl_info(V& v, S& s) {
    v.ch(s.m_cIsPyForce);
    visit_pron(v, s.m_Pron);
    visit_pos(v, s.m_Pos);
    v.chars(s.m_cPunc, sizeof s.m_cPunc);
    v.u8(s.m_cPuncAmount);
    v.f32(s.m_fPsdWordProb);
    v.f32(s.m_fMinorPhraseProb);
    v.f32(s.m_fMajorPhraseProb);
    // Eight and not four, because the nested pos record holds a double and the outer record takes
    // on its alignment.
    v.align(8);
}
template <class V, class S>
void visit_text_info(V& v, S& t) {
    v.u16(t.m_uSylAmount);
    v.ptr(t.m_pSylInfo);
    visit_sentence(v, t.m_SenInfo.m_SenContent);
    v.chars(t.m_cBeginPunc, sizeof t.m_cBeginPunc);
    v.u8(t.m_cBeginPuncAmount);
    v.u8(t.m_cWordAmount);
    v.align(4);
}
template <class V, class S>
void visit_global(V& v, S& g) {
    int32(v, g.m_nRATE);
    int32(v, g.m_nFPERIOD);
    v.f32(g.m_fRHO);
    v.f32(g.m_fALPHA);
    v.f32(g.m_fCGAMMA);
    int32(v, g.m_nLogGain);
    v.f32(g.m_fF0_STD);
    v.f32(g.m_fF0_MEAN);
    v.f32(g.m_fBETA);
    v.f32(g.m_fUV);
    v.f32(g.m_fLENGTH);
    int32(v, g.m_hAlgnst);
    int32(v, g.m_halgnph);
    int32(v, g.m_nProcFrameNum);
    int32(v, g.m_nHeadSilFrameNum);
    int32(v, g.m_nTailSilFrameNum);
    v.f32(g.m_fVolumn);
    v.f32(g.m_fSilDurRatio);
    v.f32(g.m_fPhoAdjustRatioBforeSp);
    int32(v, g.m_nState);
    int32(v, g.m_bUsingBap);
    int32(v, g.m_bUsingGV);
    v.f32(g.m_fSpecGVWeight);
    v.f32(g.m_fLf0GVWeight);
    v.f32(g.m_fBapGVWeight);
    v.f32(g.m_fLowerF0);
    v.f32(g.m_fUpperF0);
    int32(v, g.m_nHtsOutputMode);
    // One byte at 112, behind 28 four-byte fields; the int after it skips three pad bytes to 116.
    v.boolean(g.b_open_voice_data_mode);
    int32(v, g.EQFlag);
    int32(v, g.BAND_NUMBER);
    int32(v, g.BAND1_TO_ADJUST);
    v.f32(g.GAIN1);
    int32(v, g.BAND2_TO_ADJUST);
    v.f32(g.GAIN2);
    v.u16(g.vocoder_type);
    v.ptr(g.p_mem_stack_handle);
}
template <class V, class S>
void visit_content(V& v, S& c) {
    visit_global(v, c.sGlobalP);
    int32(v, c.sUttModel.m_nModel);
    int32(v, c.sUttModel.m_nState);
    int32(v, c.sUttModel.m_nStateInPhone);
    int32(v, c.sUttModel.m_nTotalFrame);
    int32(v, c.sUttModel.m_nLF0Stream);
    int32(v, c.sUttModel.m_nLspVsize);
    auto& m = c.sSynModel;
    v.ptr(m.m_pFirstState);
    v.ptr(m.m_pEndState);
    v.ptr(m.m_pFirstPhone);
    v.ptr(m.m_pEndPhone);
    v.ptr(m.m_pFirstSyll);
    v.ptr(m.m_pEndSyll);
    v.ptr(m.m_pFirstWord);
    v.ptr(m.m_pEndWord);
    v.ptr(m.m_pFirstPhrase);
    v.ptr(m.m_pEndPhrase);
    v.ptr(m.m_pFirstMPhrase);
    v.ptr(m.m_pEndMPhrase);
    v.ptr(m.m_pFirstSentence);
    v.ptr(m.m_pEndSentence);
    v.u32(m.m_uFrameAmount);
    v.u32(m.m_uStateAmount);
    v.u16(m.m_uPhoneAmount);
    v.u16(m.m_uSyllAmount);
    v.u16(m.m_uWordAmount);
    v.u8(m.m_uPhraseAmount);
    v.u8(m.m_uMPhraseAmount);
    v.u8(m.m_uSentenceAmount);
    // The counts before it, three of 2 bytes and three of 1, end at 245, so this int lands at 248.
    int32(v, m.m_nFirstStateIndex);
    v.i16(c.m_nInputType);
    // The fields end at 254 and this takes them to 256. The 4 reserved bytes up to 260 get their
    // zeros from pack_record, not from a visit.
    v.align(4);
}

// Packs one record into its image of `size` bytes, or unpacks it (the record zeroed first).
template <class R, void (*Visit)(Packer&, const R&)>
void pack_record(const R& r, uint8_t* out, size_t size) {
    // Clears padding and reserved bytes too, so records with equal fields give identical images.
    std::memset(out, 0, size);
    Packer p(out);
    Visit(p, r);
}
template <class R, void (*Visit)(Unpacker&, R&)>
void unpack_record(const uint8_t* in, R& r) {
    // The visits assign members by name, so whatever they leave out reads as zero afterwards
    // instead of keeping what the caller's memory held.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    Unpacker u(in);
    Visit(u, r);
}

}  // namespace

size_t content_size(char type) {
    switch (type) {
        case ELEM_STATE: return kState;
        case ELEM_PHONE: return kPhone;
        case ELEM_SYLLABLE: return kSyllable;
        case ELEM_WORD: return kWord;
        case ELEM_MINOR_PHRASE:
        case ELEM_MAJOR_PHRASE: return kPhrase;
        case ELEM_SENTENCE: return kSentence;
        default: return 0;
    }
}

// record must point to the struct that belongs to type, since the cast is not checked, and must
// not be null for a known type. The minor phrases built in convert.cpp carry no content record, so
// the pointer needs a test before one is packed. An unknown type leaves out untouched.
void pack_content(char type, const void* record, uint8_t* out) {
    const size_t n = content_size(type);
    switch (type) {
        case ELEM_STATE:
            pack_record<TSTATECONTENT, visit_state<Packer, const TSTATECONTENT>>(
                *static_cast<const TSTATECONTENT*>(record), out, n);
            break;
        case ELEM_PHONE:
            pack_record<TPHONECONTENT, visit_phone<Packer, const TPHONECONTENT>>(
                *static_cast<const TPHONECONTENT*>(record), out, n);
            break;
        case ELEM_SYLLABLE:
            pack_record<TSYLCONTENT, visit_syllable<Packer, const TSYLCONTENT>>(
                *static_cast<const TSYLCONTENT*>(record), out, n);
            break;
        case ELEM_WORD:
            pack_record<TWORDCONTENT, visit_word<Packer, const TWORDCONTENT>>(
                *static_cast<const TWORDCONTENT*>(record), out, n);
            break;
        case ELEM_MINOR_PHRASE:
        case ELEM_MAJOR_PHRASE:
            pack_record<TPHRACONTENT, visit_phrase<Packer, const TPHRACONTENT>>(
                *static_cast<const TPHRACONTENT*>(record), out, n);
            break;
        case ELEM_SENTENCE:
            pack_record<TSENCONTENT, visit_sentence<Packer, const TSENCONTENT>>(
                *static_cast<const TSENCONTENT*>(record), out, n);
            break;
        default: break;
    }
}

// in must hold content_size(type) bytes, and record must be the struct for that type. For an
// unknown type the record is not even zeroed, so its old contents stay.
void unpack_content(char type, const uint8_t* in, void* record) {
    switch (type) {
        case ELEM_STATE:
            unpack_record<TSTATECONTENT, visit_state<Unpacker, TSTATECONTENT>>(in, *static_cast<TSTATECONTENT*>(record));
            break;
        case ELEM_PHONE:
            unpack_record<TPHONECONTENT, visit_phone<Unpacker, TPHONECONTENT>>(in, *static_cast<TPHONECONTENT*>(record));
            break;
        case ELEM_SYLLABLE:
            unpack_record<TSYLCONTENT, visit_syllable<Unpacker, TSYLCONTENT>>(in, *static_cast<TSYLCONTENT*>(record));
            break;
        case ELEM_WORD:
            unpack_record<TWORDCONTENT, visit_word<Unpacker, TWORDCONTENT>>(in, *static_cast<TWORDCONTENT*>(record));
            break;
        case ELEM_MINOR_PHRASE:
        case ELEM_MAJOR_PHRASE:
            unpack_record<TPHRACONTENT, visit_phrase<Unpacker, TPHRACONTENT>>(in, *static_cast<TPHRACONTENT*>(record));
            break;
        case ELEM_SENTENCE:
            unpack_record<TSENCONTENT, visit_sentence<Unpacker, TSENCONTENT>>(in, *static_cast<TSENCONTENT*>(record));
            break;
        default: break;
    }
}

// The array reference carries the size in its type: with 100, 88 and 260 bytes for the three
// records, a buffer sized for another one does not compile.
void pack(const TEXTINFO& info, uint8_t (&out)[kTextInfo]) {
    pack_record<TEXTINFO, visit_text_info<Packer, const TEXTINFO>>(info, out, kTextInfo);
}
void unpack(const uint8_t (&in)[kTextInfo], TEXTINFO& info) {
    unpack_record<TEXTINFO, visit_text_info<Unpacker, TEXTINFO>>(in, info);
}
void pack(const SYLINFO& info, uint8_t (&out)[kSylInfo]) {
    pack_record<SYLINFO, visit_syl_info<Packer, const SYLINFO>>(info, out, kSylInfo);
}
void unpack(const uint8_t (&in)[kSylInfo], SYLINFO& info) {
    unpack_record<SYLINFO, visit_syl_info<Unpacker, SYLINFO>>(in, info);
}
void pack(const TUTTCONTENT& content, uint8_t (&out)[kUttContent]) {
    pack_record<TUTTCONTENT, visit_content<Packer, const TUTTCONTENT>>(content, out, kUttContent);
}
void unpack(const uint8_t (&in)[kUttContent], TUTTCONTENT& content) {
    unpack_record<TUTTCONTENT, visit_content<Unpacker, TUTTCONTENT>>(in, content);
}

// The images' sizes, as the visits lay them out.
size_t laid_out_size(int which) {
    // Larger than the biggest image, 260 bytes. It can stay uninitialised because its contents are
    // not read back.
    uint8_t scratch[512];
    Packer p(scratch);
    const TSTATECONTENT state{};
    const TPHONECONTENT phone{};
    const TSYLCONTENT syllable{};
    const TWORDCONTENT word{};
    const TPHRACONTENT phrase{};
    const TSENCONTENT sentence{};
    const TEXTINFO text{};
    const SYLINFO syl{};
    const TUTTCONTENT content{};
    // Zeroed records are enough here: the cursor moves by amounts that depend on the field types
    // and not on their values.
    switch (which) {
        case 0: visit_state(p, state); break;
        case 1: visit_phone(p, phone); break;
        case 2: visit_syllable(p, syllable); break;
        case 3: visit_word(p, word); break;
        case 4: visit_phrase(p, phrase); break;
        case 5: visit_sentence(p, sentence); break;
        case 6: visit_text_info(p, text); break;
        case 7: visit_syl_info(p, syl); break;
        case 8: visit_content(p, content); break;
        default: return 0;
    }
    return p.at();
}

}  // namespace utt_image
