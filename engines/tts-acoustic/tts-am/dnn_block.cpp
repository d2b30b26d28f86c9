/*
 * Takes one block of a synthesis model from phone labels to speech through a neural network. Label
 * features and state durations become input rows, the scored output rows are cut into spectrum,
 * log F0, voicing and bap matrices with one row per frame, and paras_2_speech receives the result.
 * State durations tie everything together: each step walks the same states in the same order, so
 * frame t means the same moment in all the matrices. Voicing must be settled before log F0 is
 * packed down to its voiced frames. The last functions build similar matrices from the means
 * stored in the states, without the network.
 */
#include "dnn_block.h"

#include <cmath>
#include <cstring>

#include "NeuralNetwork.h"
#include "dnn_mlpg.h"
#include "dnn_param.h"
#include "hts_lib.h"
#include "pinyin_tables.h"
#include "tts_error.h"

namespace {

constexpr int kTimeScore = 32;
constexpr int kTimeScoreSpecLf0 = 34;
constexpr int kBapWidth = kDnnBapOrder;

// Hands rc back unchanged and logs only when it is nonzero, so an error exit can be written as a
// single return statement.
int report(int rc, const char* message) {
    if (rc) ttsERROR(rc, "Pdf2Speech_block_NNet", "%s", message);
    return rc;
}

// A null phone or one without content yields a string literal rather than null, so callers can
// compare the name without testing for those two cases.
const char* phone_name(const Element* phone) {
    const TPHONECONTENT* pc = phone ? phone->m_Content.m_pPhoneContent : nullptr;
    return pc ? pc->m_Pron.m_szDesc : "";
}

// A state without content counts as zero frames. The stored duration is not clamped, so a caller
// that sums or sizes by it has to deal with negative values itself.
int state_frames(const Element* state) {
    const TSTATECONTENT* sc = state->m_Content.m_pStateContent;
    return sc ? sc->m_pDur : 0;
}

// Walks the block's states in order: f(state, index in the block).
template <typename F>
void for_block_states(const SynModel* block, F f) {
    // The walk crosses phone boundaries through m_pNext. It ends at a null link, at m_pEndState,
    // which is not visited, or after m_uStateAmount states, whichever comes first.
    uint32_t i = 0;
    for (Element* st = block->m_pFirstState; st && st != block->m_pEndState && i < block->m_uStateAmount;
         st = st->m_pNext, ++i)
        f(st, static_cast<int>(i));
}

// The feature blocks of one phone's label.
struct PhoneBlocks {
    // Filled by extract_blocks in this order from the context, posind, mood, charvec and syllid
    // extractors. The last stays empty unless with_s is set.
    std::vector<float> c, p, m, v, s;
    int width(bool with_s) const {
        return static_cast<int>(c.size() + p.size() + m.size() + v.size() + (with_s ? s.size() : 0));
    }
};

// Each extractor runs twice: with a null buffer to learn its width, then to fill a vector of that
// size. A width of zero skips the second call and a negative result fails the whole phone. After a
// false return b may be partly filled and must not be used.
bool extract_blocks(const NNET_Engine* e, const char* label, bool with_s, PhoneBlocks* b) {
    const int set = e->spec_lf0_feas_type;
    const int c = extract_context_feas(label, nullptr, 0, set, &e->pho_acous_dict);
    const int p = extract_posind_feas(label, nullptr, set);
    const int m = extract_mood_feas(label, nullptr, set);
    const int v = extract_charvec_feas(label, nullptr, set, &e->char_vec_dict);
    const int s = with_s ? extract_syllid_feas(label, nullptr, set) : 0;
    if (c < 0 || p < 0 || m < 0 || v < 0 || s < 0) return false;
    b->c.assign(static_cast<size_t>(c), 0.0f);
    b->p.assign(static_cast<size_t>(p), 0.0f);
    b->m.assign(static_cast<size_t>(m), 0.0f);
    b->v.assign(static_cast<size_t>(v), 0.0f);
    b->s.assign(static_cast<size_t>(s), 0.0f);
    if (c > 0 && extract_context_feas(label, b->c.data(), c, set, &e->pho_acous_dict) < 0) return false;
    if (p > 0 && extract_posind_feas(label, b->p.data(), set) < 0) return false;
    if (m > 0 && extract_mood_feas(label, b->m.data(), set) < 0) return false;
    if (v > 0 && extract_charvec_feas(label, b->v.data(), set, &e->char_vec_dict) < 0) return false;
    if (s > 0 && extract_syllid_feas(label, b->s.data(), set) < 0) return false;
    return true;
}

void put(std::vector<float>& rows, const std::vector<float>& block) { rows.insert(rows.end(), block.begin(), block.end()); }
void put(std::vector<float>& rows, double value) { rows.push_back(static_cast<float>(value)); }

// Index of a state among its phone's states, and the frames of the states before it.
int state_index(const Element* phone, const Element* state, int* frames_before) {
    // The state chain runs on into the next phone, so the parent test is what ends the walk there.
    // With durations 3, 5 and 4, the third state gives index 2 and 8 frames before it.
    int k = 0, before = 0;
    for (const Element* s = phone->m_pChild; s && s != state && s->m_pParent == phone; s = s->m_pNext, ++k)
        before += state_frames(s);
    if (frames_before) *frames_before = before;
    return k;
}

// Sums all states of the phone, including those that lie outside the current block.
int phone_frames(const Element* phone) {
    int total = 0;
    for (const Element* s = phone->m_pChild; s && s->m_pParent == phone; s = s->m_pNext) total += state_frames(s);
    return total;
}

}  // namespace

// Writes the rows back to back into one flat vector and returns their number, or -1 with rows
// empty. The order of the put calls is the column order the network is fed, so it must not change
// on its own.
int get_input_feas(const NNET_Engine* e, Element* first_phone, const SynModel* block, std::vector<float>& rows) {
    rows.clear();
    if (!e || !block || !block->m_pFirstState) return -1;
    const int unit = e->spec_lf0_unit_type;
    const int set = e->spec_lf0_feas_type;
    const bool with_s = unit == STATE_FRAME_BASED;
    int phones_to_end = 0;
    for (const Element* p = first_phone; p; p = p->m_pNext) ++phones_to_end;
    const uint32_t expected = unit == STATE_BASED ? block->m_uStateAmount : block->m_uFrameAmount;
    if (e->spec_lf0_input_dim > 0) rows.reserve(static_cast<size_t>(expected) * static_cast<size_t>(e->spec_lf0_input_dim));
    PhoneBlocks b;
    const Element* phone = nullptr;
    int count = 0, phone_in_block = -1, frame_in_phone = 0, phone_total = 0;
    bool ok = true;
    for_block_states(block, [&](Element* st, int i) {
        // The walker has no early exit, so after a failure the remaining calls must do nothing.
        if (!ok) return;
        const int d = state_frames(st);
        // Checked before state_index, which dereferences the parent.
        if (d < 0 || !st->m_pParent) {
            ok = false;
            return;
        }
        int before = 0;
        const int s = state_index(st->m_pParent, st, &before);
        // Label features depend only on the phone, so they are extracted once and reused for its
        // other states. A block may begin inside a phone: if 8 frames of the phone precede this
        // state, frame_in_phone starts at 8, not 0.
        if (st->m_pParent != phone) {
            phone = st->m_pParent;
            ++phone_in_block;
            phone_total = phone_frames(phone);
            frame_in_phone = before;
            if (!extract_blocks(e, phone->m_szDesc, with_s, &b)) {
                ok = false;
                return;
            }
            // Number of single values added to the label blocks: state index and, unless the set
            // leaves it out, duration for a state row; four positions for a frame row. Label
            // blocks totalling 300 values thus need an input width of 302 for a state row, or 301
            // without the duration.
            const int extra = unit == STATE_BASED ? (set == FEAS_TYPE_POSIND_NOSTATEDUR ? 1 : 2) : 4;
            // The range test relies on STATE_FRAME_BASED being the lowest unit value and
            // STATE_BASED the highest. Every row must be exactly spec_lf0_input_dim wide, because
            // the scorer is given only a row count and that width to find its way in the flat
            // vector.
            if (unit < STATE_FRAME_BASED || unit > STATE_BASED || b.width(with_s) + extra != e->spec_lf0_input_dim) {
                ok = false;
                return;
            }
        }
        // One row per state whatever its duration, so a state of zero frames still takes a row
        // here, while the frame units below give it none.
        if (unit == STATE_BASED) {
            put(rows, b.c);
            if (set != FEAS_TYPE_POSIND_NOSTATEDUR) put(rows, d);
            put(rows, b.p);
            put(rows, b.m);
            put(rows, b.v);
            put(rows, s);
            ++count;
            return;
        }
        // f restarts with each state, while frame_in_phone runs on across the states of a phone.
        for (int f = 0; f < d; ++f, ++count, ++frame_in_phone) {
            put(rows, b.c);
            if (unit == STATE_FRAME_BASED) {
                put(rows, d);
                put(rows, f);
                put(rows, s);
                // The index continues from the block's own start: with m_nFirstStateIndex 10, the
                // third state of the block writes 12.
                put(rows, block->m_nFirstStateIndex + i);
            } else {
                put(rows, phone_total);
                put(rows, phones_to_end);
                put(rows, frame_in_phone);
                put(rows, phone_in_block);
            }
            put(rows, b.p);
            put(rows, b.m);
            put(rows, b.v);
            if (with_s) put(rows, b.s);
        }
    });
    if (!ok) {
        rows.clear();
        return -1;
    }
    return count;
}

// Owns all four objects. Pdf2Speech_block_NNet passes the addresses of spectrum and bap to
// paras_2_speech, so whatever pointers are left there afterwards are what gets deleted.
DnnBlockParams::~DnnBlockParams() {
    delete spectrum;
    delete lf0;
    delete uv;
    delete bap;
}

namespace {

// Where each field of an output row lies (offsets from the row's, or for type 9 the used
// block's, start).
struct Layout {
    // Widths and offsets count floats. A bap_at of -1 means the row has no bap field.
    int spec_w = 0, lf0_w = 1, spec_at = 0, bap_at = -1, lf0_at = 0, uv_at = 0;
    int block_at = 0;  // type 9: the used block's offset in the row
    bool four = false;  // type 10: log F0 from four values
    // Window counts for spectrum, log F0 and bap, in that order.
    int windows[3] = {1, 1, 1};
};

// Derives the field positions from the row width alone: the fixed-size fields are subtracted and
// the spectrum takes what remains. Returns false for an unknown type or a width that does not work
// out.
bool layout_of(int type, int od, int aux, Layout* l) {
    if (aux < 0 || od <= 0) return false;
    // A centre plus aux neighbours on either side, so aux 1 gives 3.
    const int D = 2 * aux + 1;
    switch (type) {
        case 0:
        case 6:
            // Three log F0 values and one voicing value follow the spectrum. A width of 127 gives
            // a spectrum of 123, log F0 at 123 and voicing at 126. Type 0 also splits the spectrum
            // into three windows, type 6 does not.
            l->spec_w = od - 4;
            l->lf0_w = 3;
            if (type == 0) l->windows[0] = l->windows[2] = 3;
            l->windows[1] = 3;
            break;
        case 2: l->spec_w = od - 2; break;
        case 7:
            l->spec_w = od - D - 1;
            l->lf0_w = D;
            break;
        case 8:
            l->spec_w = od - D - 1 - kBapWidth;
            l->lf0_w = D;
            // In this type bap sits between spectrum and log F0, which is why lf0_at is moved on
            // by kBapWidth below.
            l->bap_at = l->spec_w;
            break;
        case 9:
            // The row holds D equal blocks, each with a spectrum, one log F0 and one voicing
            // value, and only the middle one is used. With width 129 and aux 1, D is 3, the
            // spectrum is 41 wide and the used block starts at 43.
            if (od % D) return false;
            l->spec_w = od / D - 2;
            l->block_at = aux * (l->spec_w + 2);
            break;
        case 10:
            l->spec_w = od - 5;
            l->four = true;
            break;
        default: return false;  // 1, 3, 4, 5 and above 10 have no layout
    }
    if (l->spec_w < 1) return false;
    l->lf0_at = l->spec_w + (l->bap_at >= 0 ? kBapWidth : 0);
    l->uv_at = l->lf0_at + (l->four ? 4 : l->lf0_w);
    // Voicing is the last field of the layout, so if it falls inside the row, all the others do
    // too.
    return l->block_at + l->uv_at < od;
}

}  // namespace

int dnn_spectrum_order(int output_type, int output_dim, int aux) {
    Layout l;
    if (!layout_of(output_type, output_dim, aux, &l)) return -1;
    // Width of one window minus one: a type 0 row of 127 values has 123 / 3 = 41 per window, hence
    // order 40.
    return l.spec_w / l.windows[0] - 1;
}

// Returns 0, 5 for arguments or sizes that do not fit, or TTS_ERR_MEMORY. The pointers in out are
// overwritten without a delete, so it should come in empty; after a failure its destructor frees
// what was already allocated.
int parse_output(const NNET_Engine* e, Element*, const SynModel* block, const float* output, int output_rows,
                 int od, int output_type, int aux, DnnBlockParams* out) {
    if (!e || !block || !output || !out || output_rows < 0) return 5;
    Layout l;
    if (!layout_of(output_type, od, aux, &l)) return 5;
    const bool state_unit = e->spec_lf0_unit_type == STATE_BASED;
    const int real = static_cast<int>(state_unit ? block->m_uStateAmount : block->m_uFrameAmount);
    const int frames = static_cast<int>(block->m_uFrameAmount);
    if (real <= 0 || frames <= 0) return 5;
    // Type 9 may bring more rows than the block needs, and the surplus is not read. Any other type
    // must match exactly.
    if (output_type == 9 ? output_rows < real : output_rows != real) return 5;
    // Rows of each real row's expansion: its state's frames for the state unit, else 1.
    std::vector<int> repeat(static_cast<size_t>(real), 1);
    if (state_unit) {
        int total = 0;
        for_block_states(block, [&](Element* st, int i) {
            if (i < real) total += (repeat[static_cast<size_t>(i)] = state_frames(st) > 0 ? state_frames(st) : 0);
        });
        // The copy loop below advances t by these repeats, so their sum must equal the rows
        // allocated. Durations 2, 0 and 3 need a frame amount of 5, and the second state's row is
        // then skipped.
        if (total != frames) return 5;
    }
    out->spectrum = new DMatrixClass(frames, l.spec_w);
    out->lf0 = new DMatrixClass(frames, l.lf0_w);
    out->uv = new DVectorClass(frames, 0.0f);
    if (l.bap_at >= 0) out->bap = new DMatrixClass(frames, kBapWidth);
    if (!out->spectrum || !out->spectrum->_data || !out->lf0 || !out->lf0->_data || !out->uv ||
        out->uv->_length != frames || (l.bap_at >= 0 && (!out->bap || !out->bap->_data)))
        return report(TTS_ERR_MEMORY, "Error! Malloc failed!\n");
    out->spectrum_windows = l.windows[0];
    out->lf0_windows = l.windows[1];
    out->bap_windows = l.windows[2];
    const size_t spec_bytes = static_cast<size_t>(l.spec_w) * sizeof(float);
    for (int r = 0, t = 0; r < real; ++r) {
        const float* row = output + static_cast<size_t>(r) * od + l.block_at;
        float lf0_four = 0.0f;
        // Computed once per network row and repeated for each frame it covers. The log F0 matrix
        // is one column wide in this case.
        if (l.four) lf0_four = lf0_from_four(row + l.lf0_at);
        for (int k = 0; k < repeat[static_cast<size_t>(r)]; ++k, ++t) {
            memcpy(out->spectrum->_data[t], row + l.spec_at, spec_bytes);
            if (l.bap_at >= 0) memcpy(out->bap->_data[t], row + l.bap_at, kBapWidth * sizeof(float));
            if (l.four)
                out->lf0->_data[t][0] = lf0_four;
            else
                memcpy(out->lf0->_data[t], row + l.lf0_at, static_cast<size_t>(l.lf0_w) * sizeof(float));
            out->uv->_data[t] = row[l.uv_at];
        }
    }
    // Has to run on the raw scores, since proc_uv then replaces them with the marks 1, 0 and -1.
    middle_filter(out->uv->_data, frames, 3);
    proc_uv(block, out->uv);
    return 0;
}

// Turns voicing scores into marks: 1 from 0.5 upwards, otherwise -1 inside a silence phone and 0
// elsewhere. A voiced score wins over the phone, so 0.7 in "sil" becomes 1, while 0.2 there
// becomes -1. Frames beyond the block's states count as outside silence.
void proc_uv(const SynModel* block, DVECTOR uv) {
    if (!block || !uv || !uv->_data) return;
    std::vector<bool> pause(static_cast<size_t>(uv->_length), false);
    int j = 0;
    const Element* phone = nullptr;
    bool in_pause = false;
    for_block_states(block, [&](Element* st, int) {
        if (st->m_pParent != phone) {
            phone = st->m_pParent;
            const char* name = phone_name(phone);
            in_pause = !strcmp(name, "sil") || !strcmp(name, "sp1") || !strcmp(name, "sp2");
        }
        for (int f = 0; f < state_frames(st) && j < uv->_length; ++f) pause[static_cast<size_t>(j++)] = in_pause;
    });
    for (int t = 0; t < uv->_length; ++t)
        uv->_data[t] = uv->_data[t] >= 0.5f ? 1.0f : (pause[static_cast<size_t>(t)] ? -1.0f : 0.0f);
}

// Divides the first spectrum coefficient by ten in the frames of pause phones, in place. The
// phones are chosen by IsPausePhone, not by the three names proc_uv compares.
void remove_breath(Element*, const SynModel* block, DMATRIX spectrum) {
    if (!block || !spectrum || !spectrum->_data) return;
    int j = 0;
    for_block_states(block, [&](Element* st, int) {
        const bool pause = IsPausePhone(phone_name(st->m_pParent)) != 0;
        for (int f = 0; f < state_frames(st) && j < spectrum->_row; ++f, ++j)
            if (pause) spectrum->_data[j][0] /= 10.0f;
    });
}

// Packs the voiced rows together: marks 1, 0, 1 keep rows 0 and 2 as rows 0 and 1. The threshold
// is fixed at 0.5, whatever the caller passes last. The caller owns the result; null means missing
// input or failed allocation.
DMATRIX extract_lf0(DMATRIX lf0, DVECTOR uv, float) {
    if (!lf0 || !lf0->_data || !uv || !uv->_data) return nullptr;
    const int n = uv->_length < lf0->_row ? uv->_length : lf0->_row;
    int voiced = 0;
    for (int t = 0; t < n; ++t) voiced += uv->_data[t] >= 0.5f ? 1 : 0;
    DMATRIX m = new DMatrixClass(voiced, lf0->_col);
    if (!m || !m->_data) {
        delete m;
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(lf0->_col) * sizeof(float);
    if (!voiced) memset(m->_data[0], 0, bytes);
    for (int t = 0, j = 0; t < n; ++t)
        if (uv->_data[t] >= 0.5f) memcpy(m->_data[j++], lf0->_data[t], bytes);
    return m;
}

// Both output pointers must be null or deletable on entry, as they are freed first. Either both
// matrices are produced or both stay null, and the caller owns them.
void get_hts_vari(const NNET_Engine*, const SynModel* block, Element*, DVECTOR uv, int spec_w, int lf0_w,
                  DMATRIX* spec_var, DMATRIX* lf0_var) {
    if (!spec_var || !lf0_var) return;
    delete *spec_var;
    delete *lf0_var;
    *spec_var = *lf0_var = nullptr;
    if (!block || !uv || !uv->_data || uv->_length <= 0) return;
    // Only variances that every state has, in the widths the network's streams have, are used.
    bool usable = block->m_pFirstState != nullptr;
    int frames = 0, voiced = 0;
    for_block_states(block, [&](Element* st, int) {
        const TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        if (!sc || !sc->m_pLspVariance || !sc->m_pLF0Variance || sc->m_nLspDim != spec_w || sc->m_nLF0Dim != lf0_w)
            usable = false;
        for (int f = 0; f < state_frames(st) && frames < uv->_length; ++f, ++frames) voiced += uv->_data[frames] >= 0.5f;
    });
    if (!usable || frames != uv->_length) return;
    DMATRIX sv = new DMatrixClass(frames, spec_w);
    // One row per voiced frame, found with the same 0.5 threshold as in extract_lf0, so that its
    // rows line up with the packed log F0.
    DMATRIX lv = new DMatrixClass(voiced, lf0_w);
    if (!sv || !sv->_data || !lv || !lv->_data) {
        delete sv;
        delete lv;
        return;
    }
    if (!voiced) memset(lv->_data[0], 0, static_cast<size_t>(lf0_w) * sizeof(float));
    int t = 0, j = 0;
    for_block_states(block, [&](Element* st, int) {
        const TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        // The content pointer needs no test here, because the first pass has already turned away
        // blocks with a state lacking it.
        for (int f = 0; f < sc->m_pDur && t < frames; ++f, ++t) {
            memcpy(sv->_data[t], sc->m_pLspVariance, static_cast<size_t>(spec_w) * sizeof(float));
            if (uv->_data[t] >= 0.5f) memcpy(lv->_data[j++], sc->m_pLF0Variance, static_cast<size_t>(lf0_w) * sizeof(float));
        }
    });
    *spec_var = sv;
    *lf0_var = lv;
}

// Returns 1 for a block without frames, an error code if preparation or scoring fails, and
// otherwise the result of paras_2_speech.
int Pdf2Speech_block_NNet(NNET_Engine* e, SynModel* block, globalP* run, Element* first_phone,
                          callback_wav_output* output, tag_mem_stack_array*) {
    if (!e || !e->spec_lf0_lstm_scoreNN) return report(4, "Error! No acoustic network!\n");
    if (!block || !run) return report(3, "Error! Point is NULL!\n");
    const int od = e->spec_lf0_output_dim;
    std::vector<float> rows;
    const int n = get_input_feas(e, first_phone, block, rows);
    if (n < 0 || od <= 0) return report(5, "Error! Input features do not fit the network!\n");
    if (n == 0) return 1;  // a block without frames has nothing to say
    std::vector<float> scores(static_cast<size_t>(n) * static_cast<size_t>(od), 0.0f);
    time_module_begin(g_time_used, kTimeScore);
    time_module_begin(g_time_used, kTimeScoreSpecLf0);
    const int rc = dnn_score_rows(e->spec_lf0_lstm_scoreNN, rows.data(), n, e->spec_lf0_input_dim, scores.data());
    // Comes before rc is examined, so the history is cleared after a failed run as well.
    SPEECH::flat::clearHistory(e->spec_lf0_lstm_scoreNN);
    time_module_end(g_time_used, kTimeScoreSpecLf0);
    time_module_end(g_time_used, kTimeScore);
    // Swapping with an empty temporary releases the memory at once, whereas clear would keep the
    // capacity.
    std::vector<float>().swap(rows);
    if (rc < 0) return report(5, "Error! Network scoring failed!\n");

    DnnBlockParams p;
    int r = parse_output(e, first_phone, block, scores.data(), n, od, e->spec_lf0_output_type,
                         e->spec_lf0_assit_paras, &p);
    if (r) return report(r, "Error! Output layout does not fit!\n");
    std::vector<float>().swap(scores);
    DMATRIX lf0 = extract_lf0(p.lf0, p.uv, 0.5f);
    if (!lf0) return report(TTS_ERR_MEMORY, "Error! Malloc failed!\n");
    remove_breath(first_phone, block, p.spectrum);
    DMATRIX spec_var = nullptr, lf0_var = nullptr;
    int mode = 0;
    if (e->spec_lf0_unit_type == STATE_BASED || e->spec_lf0_output_type == 0) {
        // The widths are those of the whole streams, all windows included, since the stored
        // variances must match them. Mode becomes 1 even if no usable variances were found and
        // both pointers are null.
        get_hts_vari(e, block, first_phone, p.uv, p.spectrum->_col, p.lf0->_col, &spec_var, &lf0_var);
        mode = 1;
    }
    r = paras_2_speech(&p.spectrum, &lf0, &p.bap, spec_var, lf0_var, nullptr, p.uv, mode, run, output,
                       p.spectrum_windows, p.lf0_windows, p.bap_windows);
    // These three are not members of p, so its destructor does not cover them.
    delete lf0;
    delete spec_var;
    delete lf0_var;
    return r;
}

namespace {

// Frames of the block with their states, in order: f(state, frame index); at most limit frames.
template <typename F>
int for_block_frames(const SynModel* block, int limit, F f) {
    // f is called only for states with a positive duration, and such a state always has content.
    // That is why callbacks passed here read m_pStateContent without a test.
    int t = 0;
    for_block_states(block, [&](Element* st, int) {
        for (int k = 0; k < state_frames(st) && t < limit; ++k, ++t) f(st, t);
    });
    return t;
}

// Negative durations are left out so that they cannot cancel the frames of other states, in
// keeping with for_block_frames, which skips them.
int block_frames(const SynModel* block) {
    int n = 0;
    for_block_states(block, [&](Element* st, int) { n += state_frames(st) > 0 ? state_frames(st) : 0; });
    return n;
}

// Null stands for an empty size as well as for failed allocation, so callers cannot tell a block
// with no voiced frame from a lack of memory.
DMATRIX matrix(int rows, int cols) {
    DMATRIX m = rows > 0 && cols > 0 ? new DMatrixClass(rows, cols) : nullptr;
    if (m && !m->_data) {
        delete m;
        return nullptr;
    }
    return m;
}

}  // namespace

// Number of rows the given unit needs: frames for the two frame units, states for STATE_BASED, and
// 0 for any other value.
int get_frame_number(Element*, const SynModel* block, int unit) {
    if (!block) return 0;
    if (unit == STATE_FRAME_BASED || unit == PHONEME_FRAME_BASED) return block_frames(block);
    if (unit == STATE_BASED) {
        int n = 0;
        for_block_states(block, [&](Element*, int) { ++n; });
        return n;
    }
    return 0;
}

// Spreads each state's voicing flag over its frames. If the states cover fewer than the requested
// frames, the rest stay 0. The caller owns the vector.
DVECTOR extract_uv(Element*, const SynModel* block, int frames) {
    if (!block || frames <= 0) return nullptr;
    DVECTOR uv = new DVectorClass(frames, 0.0f);
    if (!uv || uv->_length != frames) {
        delete uv;
        return nullptr;
    }
    for_block_frames(block, frames, [&](Element* st, int t) {
        uv->_data[t] = static_cast<float>(st->m_Content.m_pStateContent->m_pVoiced);
    });
    return uv;
}

// Every frame writes to its state's single flag, so the last frame decides: marks 1, 1, 0 leave 0.
// The cast drops fractions, and states without frames keep their old flag.
void set_uv(Element*, const SynModel* block, DVECTOR uv) {
    if (!block || !uv || !uv->_data) return;
    for_block_frames(block, uv->_length, [&](Element* st, int t) {
        st->m_Content.m_pStateContent->m_pVoiced = static_cast<int>(uv->_data[t]);
    });
}

// Unlike extract_lf0, this honours the threshold passed in and takes the logarithm of each value,
// so voiced rows must hold positive F0. Without any voiced frame the result is null.
DMATRIX extract_hts_lf0(DMATRIX f0, DVECTOR uv, float threshold) {
    if (!f0 || !f0->_data || !uv || !uv->_data) return nullptr;
    const int n = uv->_length < f0->_row ? uv->_length : f0->_row;
    int voiced = 0;
    for (int t = 0; t < n; ++t) voiced += uv->_data[t] >= threshold;
    DMATRIX m = matrix(voiced, f0->_col);
    if (!m) return nullptr;
    for (int t = 0, j = 0; t < n; ++t) {
        if (uv->_data[t] < threshold) continue;
        for (int c = 0; c < f0->_col; ++c)
            m->_data[j][c] = static_cast<float>(std::log(static_cast<double>(f0->_data[t][c])));
        ++j;
    }
    return m;
}

// The first state sets the width and must have a mean, even if it is unvoiced. Other states are
// checked only where they have a voiced frame, so unvoiced ones may lack a mean.
DMATRIX extract_hts_lf0_from_statemean(Element*, const SynModel* block, DVECTOR uv) {
    if (!block || !block->m_pFirstState || !uv || !uv->_data) return nullptr;
    const TSTATECONTENT* first = block->m_pFirstState->m_Content.m_pStateContent;
    if (!first || !first->m_pLF0Mean || first->m_nLF0Dim <= 0) return nullptr;
    const int dim = first->m_nLF0Dim;
    int voiced = 0;
    bool usable = true;
    for_block_frames(block, uv->_length, [&](Element* st, int t) {
        const TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        if (uv->_data[t] < 0.5f) return;
        ++voiced;
        if (!sc->m_pLF0Mean || sc->m_nLF0Dim != dim) usable = false;
    });
    DMATRIX m = usable ? matrix(voiced, dim) : nullptr;
    if (!m) return nullptr;
    int j = 0;
    for_block_frames(block, uv->_length, [&](Element* st, int t) {
        if (uv->_data[t] >= 0.5f)
            memcpy(m->_data[j++], st->m_Content.m_pStateContent->m_pLF0Mean, static_cast<size_t>(dim) * sizeof(float));
    });
    return m;
}

// Repeats each state's spectrum mean over its frames. The first state sets the width, and one
// state with a different width or no mean makes the result null.
DMATRIX extract_hts_spec_from_statemean(Element*, const SynModel* block) {
    if (!block || !block->m_pFirstState) return nullptr;
    const TSTATECONTENT* first = block->m_pFirstState->m_Content.m_pStateContent;
    if (!first || !first->m_pLspMean || first->m_nLspDim <= 0) return nullptr;
    const int dim = first->m_nLspDim;
    bool usable = true;
    for_block_states(block, [&](Element* st, int) {
        const TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        if (!sc->m_pLspMean || sc->m_nLspDim != dim) usable = false;
    });
    const int frames = block_frames(block);
    DMATRIX m = usable ? matrix(frames, dim) : nullptr;
    if (!m) return nullptr;
    for_block_frames(block, frames, [&](Element* st, int t) {
        memcpy(m->_data[t], st->m_Content.m_pStateContent->m_pLspMean, static_cast<size_t>(dim) * sizeof(float));
    });
    return m;
}

DMATRIX get_bap_def(Element*, const SynModel* block, int frames, int rate) {
    if (!block) return nullptr;
    const int dim = GetBapVSize(rate);
    DMATRIX m = matrix(frames, dim);
    if (!m) return nullptr;
    // Frames whose state has no stored mean, or that lie beyond the block's states, keep these
    // zeros.
    for (int t = 0; t < frames; ++t) memset(m->_data[t], 0, static_cast<size_t>(dim) * sizeof(float));
    for_block_frames(block, frames, [&](Element* st, int t) {
        // State numbers in this lookup start at 2, so the first state of a phone asks for 2 and
        // the second for 3.
        const float* mean = GetStateBapMean(phone_name(st->m_pParent), state_index(st->m_pParent, st, nullptr) + 2);
        if (mean) memcpy(m->_data[t], mean, static_cast<size_t>(dim) * sizeof(float));
    });
    return m;
}

// Undoes the packing of extract_lf0 for the first column: marks 1, 0, 1 with packed values 5.1 and
// 5.3 give 5.1, kLogFloor, 5.3. If the packed rows run out early, the remaining voiced frames get
// kLogFloor too.
DMATRIX voiced_2_full_lf0(DMATRIX lf0, DVECTOR uv) {
    if (!lf0 || !lf0->_data || !uv || !uv->_data) return nullptr;
    DMATRIX m = matrix(uv->_length, 1);
    if (!m) return nullptr;
    for (int t = 0, j = 0; t < uv->_length; ++t) {
        const bool voiced = uv->_data[t] >= 0.5f && j < lf0->_row;
        m->_data[t][0] = voiced ? lf0->_data[j++][0] : static_cast<float>(kLogFloor);
    }
    return m;
}
