/*
 * Turns phone labels into frame counts for the states below each phone. One pass builds a row per
 * phone, the duration network scores all the rows together, and the scores are reduced to seven
 * values per phone. These become whole frames, which are then laid end to end to give start frames
 * and phone totals. The last rows and their scores stay on the engine, so a call with identical
 * rows goes straight to the reduction.
 */
#include "dnn_duration.h"

#include <cstring>
#include <vector>

#include "NeuralNetwork.h"
#include "dnn_param.h"
#include "tts_error.h"

namespace {

constexpr int kTimeScore = 32;
constexpr int kTimeScoreDur = 33;

bool is_sil(const Element* phone) {
    const TPHONECONTENT* pc = phone->m_Content.m_pPhoneContent;
    return pc && !strncmp(pc->m_Pron.m_szDesc, "sil", sizeof pc->m_Pron.m_szDesc);
}

}  // namespace

// The network starts every scoring from a cleared history, so its scores depend on the rows
// alone and the kept ones stand for a new scoring of the same rows, bit for bit.
struct DurScores {
    // rows is filled only after a successful scoring; while it is empty, out stands for nothing.
    std::vector<float> rows, out;
};

// Has to run before the engine structure is zeroed, since dur_last is the only pointer to the kept
// scores.
void dnn_duration_forget(NNET_Engine* e) {
    if (!e) return;
    delete e->dur_last;
    e->dur_last = nullptr;
}

// The first four calls only measure. The blocks then lie in the order context, position, mood,
// character vector: with widths 10, 4, 2 and 3, they start at 0, 10, 14 and 16.
int dnn_duration_row(const NNET_Engine* e, const char* label, float* buf, int cap) {
    if (!e || !label) return -1;
    const int set = e->dur_feas_type;
    const int c = extract_context_feas(label, nullptr, 0, set, &e->pho_acous_dict);
    const int p = extract_posind_feas(label, nullptr, set);
    const int m = extract_mood_feas(label, nullptr, set);
    const int v = extract_charvec_feas(label, nullptr, set, &e->char_vec_dict);
    if (c < 0 || p < 0 || m < 0 || v < 0) return -1;
    const int width = c + p + m + v;
    if (!buf) return width;
    if (width > cap) return -1;
    if (extract_context_feas(label, buf, c, set, &e->pho_acous_dict) < 0) return -1;
    extract_posind_feas(label, buf + c, set);
    extract_mood_feas(label, buf + c + p, set);
    if (v > 0 && extract_charvec_feas(label, buf + c + p + m, set, &e->char_vec_dict) < 0) return -1;
    return width;
}

int get_dur_nnet(NNET_Engine* e, void*, globalP* run, Element* first) {
    // Tested before the network, so an utterance with given durations succeeds even for a voice
    // without one.
    if (run && run->m_hAlgnst) return 0;
    if (!e || !e->dur_lstm_scoreNN || !run) return 4;
    int m = 0;
    for (const Element* p = first; p; p = p->m_pNext) ++m;
    if (m == 0) return 0;
    // Only the first label is measured here; the filling loop holds every other row to the same
    // width.
    const int width = dnn_duration_row(e, first->m_szDesc, nullptr, 0);
    if (width != e->dur_input_dim || width <= 0) return 5;
    if (e->dur_output_type == 1 || e->dur_output_dim <= 0) return 5;
    std::vector<float> rows(static_cast<size_t>(m) * static_cast<size_t>(width), 0.0f);
    int i = 0;
    for (const Element* p = first; p; p = p->m_pNext, ++i)
        if (dnn_duration_row(e, p->m_szDesc, &rows[static_cast<size_t>(i) * width], width) != width) return 5;
    const size_t out_size = static_cast<size_t>(m) * static_cast<size_t>(e->dur_output_dim);
    DurScores* kept = e->dur_last;
    // The sizes are compared first, so memcmp stays within both buffers.
    const bool same = kept && kept->rows.size() == rows.size() && kept->out.size() == out_size &&
                      std::memcmp(kept->rows.data(), rows.data(), rows.size() * sizeof(float)) == 0;
    if (!same) {
        if (!kept) kept = e->dur_last = new DurScores;
        // Emptied before scoring: after a failure the kept rows cannot match a later call, which
        // always has at least one value.
        kept->rows.clear();
        kept->out.assign(out_size, 0.0f);
        time_module_begin(nullptr, kTimeScore);
        time_module_begin(nullptr, kTimeScoreDur);
        const int rc = dnn_score_rows(e->dur_lstm_scoreNN, rows.data(), m, width, kept->out.data());
        SPEECH::flat::clearHistory(e->dur_lstm_scoreNN);
        time_module_end(nullptr, kTimeScoreDur);
        time_module_end(nullptr, kTimeScore);
        if (rc < 0) {
            kept->out.clear();
            return 5;
        }
        kept->rows.swap(rows);
    }
    const std::vector<float>& out = kept->out;
    std::vector<float> dur(static_cast<size_t>(m) * 7);
    if (parse_dur_output(out.data(), m, e->dur_output_dim, dur.data(), e->dur_output_type) != 0) return 5;

    // Declared outside the loops, so what one state leaves over reaches the next, across phone
    // borders too.
    float remainder = 0.0f;
    int frame = 0;
    i = 0;
    for (Element* p = first; p; p = p->m_pNext, ++i) {
        TPHONECONTENT* pc = p->m_Content.m_pPhoneContent;
        // The row index still advances for a skipped phone, which keeps later phones on their own
        // rows.
        if (!pc) continue;
        pc->m_nTotalDur = 0;
        int k = 0;
        // The state list can run on into the next phone, hence the parent test; the limit of 7
        // matches the values held per phone.
        for (Element* s = p->m_pChild; s && s->m_pParent == p && k < 7; s = s->m_pNext, ++k) {
            int d = 0;
            dnn_state_frames(&dur[static_cast<size_t>(i) * 7 + k], 1, run->m_fRHO, is_sil(p), &remainder, &d);
            if (s->m_Content.m_pStateContent) s->m_Content.m_pStateContent->m_pDur = d;
        }
        // For states of 3, 5 and 2 frames from frame 10, the starts are 10, 13 and 18, the total
        // is 10, and the next phone starts at 20.
        k = 0;
        for (Element* s = p->m_pChild; s && s->m_pParent == p && k < 7; s = s->m_pNext, ++k) {
            TSTATECONTENT* sc = s->m_Content.m_pStateContent;
            if (!sc) continue;
            sc->m_nStartFrm = frame;
            frame += sc->m_pDur;
            pc->m_nTotalDur += sc->m_pDur;
        }
        // Frames times samples per frame over the sample rate: 20 frames of 80 samples at 16000 Hz
        // give 0.1 s.
        pc->m_fDuration = run->m_nRATE > 0 ? static_cast<float>(pc->m_nTotalDur) * static_cast<float>(run->m_nFPERIOD) /
                                                 static_cast<float>(run->m_nRATE)
                                           : 0.0f;
    }
    return 0;
}
