// The vocoder record's per-block set-up and the sample-by-sample source-filter vocoder: a
// pulse-train or m-sequence excitation through an MLSA (mel-cepstrum) or MGLSA (line spectral
// pairs) filter, pitch and coefficients interpolated across each frame.
#include <cmath>
#include <cstring>

#include "hts_vocoder.h"
#include "sp_sub.h"
#include "tts_error.h"

namespace {

constexpr int kPadeOrder = 5;
constexpr int kSeqStart = 0x55555555;
constexpr double kPi = 3.1415926;

short clip(float y) {
    if (y > 32767.0f) return 32767;
    if (y < -32768.0f) return -32768;
    // NaN fails both comparisons above, and converting it to short would be undefined.
    if (std::isnan(y)) return 0;
    return static_cast<short>(y);
}

void clear(void* p, int bytes) {
    if (p && bytes > 0) memset(p, 0, static_cast<size_t>(bytes));
}

// The work vector lives in the speech-model pool and goes back there.
void drop_lpc(HTS_Vocoder* v) {
    if (v->lpc) {
        v->lpc->~DVectorClass();
        DVectorClass::operator delete(v->lpc, MEM_SPEECH_INIT);
    }
    v->lpc = nullptr;
}

}  // namespace

// May be called again on the same record: work buffers that exist are cleared and reused, and
// those that don't get a recorded size of 0.
void HTS_Vocoder_initialize(HTS_Vocoder* v, int m, int stage, HTS_Boolean use_log_gain, int rate, int fperiod, int) {
    if (!v) return;
    if (v->EQFlag != 0) {
        init_equliazer(&v->eq, v->BAND_NUMBER);
        set_eq_value(v->BAND1_TO_ADJUST, 0, v->GAIN1);
        set_eq_value(v->BAND2_TO_ADJUST, 0, v->GAIN2);
    }
    v->stage = stage;
    // A stage of 3 gives gamma -1/3. Stage 0 selects the mel-cepstrum filter throughout, and gamma
    // is then 0.
    v->gamma = stage != 0 ? static_cast<float>(-1.0 / stage) : 0.0f;
    v->use_log_gain = use_log_gain;
    v->fprd = fperiod;
    v->iprd = 1;
    v->seed = 1;
    v->next = 1;
    v->gauss = 0;
    v->rate = static_cast<float>(rate);
    // A negative period marks a record that has not produced a frame; fea_2_c tests for it.
    v->p1 = -1.0f;
    v->sw = 0;
    v->x = kSeqStart;

    if (v->freqt_buff) clear(v->freqt_buff, v->freqt_mem_size);
    else v->freqt_size = 0;
    if (v->spectrum2en_buff) clear(v->spectrum2en_buff, v->spectrum2en_mem_size);
    else v->spectrum2en_size = 0;
    if (v->postfilter_buff) clear(v->postfilter_buff, v->postfilter_mem_size);
    else v->postfilter_size = 0;
    if (v->lsp2lpc_buff) clear(v->lsp2lpc_buff, v->lsp2lpc_mem_size);
    else v->lsp2lpc_size = 0;
    if (v->gc2gc_buff) clear(v->gc2gc_buff, v->gc2gc_mem_size);
    else v->gc2gc_size = 0;
    if (!v->pade) v->pade_mem_size = 0;

    const int floats = hts_coefficient_floats(m, stage > 0 ? stage : 0);
    if (v->c && floats <= v->c_mem_size) {
        clear(v->c, v->c_mem_size * static_cast<int>(sizeof(float)));
    } else {
        // A larger order or more stages than before: a bigger block (the old one stays in the pool).
        v->c = static_cast<float*>(HTS_calloc_from_init(static_cast<size_t>(floats), sizeof(float)));
        v->c_mem_size = v->c ? floats : 0;
    }
    if (v->c) {
        // One block holds the current coefficients, the frame's target, the per-sample increments
        // and then the filter's delay memory. For m = 24 these begin at 0, 25, 50 and 75.
        v->cc = v->c + (m + 1);
        v->cinc = v->cc + (m + 1);
        v->d1 = v->cinc + (m + 1);
    } else {
        v->cc = v->cinc = v->d1 = nullptr;
    }

    if (stage == 0) {
        if (!v->pade) {
            v->pade = static_cast<float*>(HTS_calloc_from_init(21, sizeof(float)));
            v->pade_mem_size = v->pade ? static_cast<int>(sizeof kHtsPade) : 0;
        }
        if (v->pade) memcpy(v->pade, kHtsPade, sizeof kHtsPade);
    }

    if (v->lpc && v->lpc->_length >= m + 1) {
        v->lpc->_length = m + 1;
        v->lpc->set_value(0.0f);
    } else {
        drop_lpc(v);
        v->lpc = new (MEM_SPEECH_INIT) DVectorClass(m + 1, 0.0f, MEM_SPEECH_INIT);
        if (v->lpc && v->lpc->_length != m + 1) drop_lpc(v);
    }
}

void HTS_Vocoder_initialize_excitation(HTS_Vocoder* v) { v->p1 = v->pc = v->p = v->inc = 0.0f; }

// Pitch is a period in samples, with 0 or less meaning unvoiced. Going from 100 to 110 over an
// 80-sample frame with iprd 1 gives an increment of 0.125.
void HTS_Vocoder_start_excitation(HTS_Vocoder* v, float pitch) {
    const float p = pitch > 0.0f ? pitch : 0.0f;
    if (v->p1 != 0.0f && p != 0.0f) {
        v->inc = (p - v->p1) * static_cast<float>(v->iprd) / static_cast<float>(v->fprd);
    } else {
        // A voiced frame after an unvoiced one is noise-excited; its pulses start a frame later.
        v->inc = 0.0f;
        // A zero p1 makes the whole frame noise. Priming the counter with the new period makes the
        // first sample of the next voiced frame a pulse.
        v->p1 = 0.0f;
        v->pc = p;
    }
    v->p = p;
}

float HTS_Vocoder_get_excitation(HTS_Vocoder* v, int, int) {
    if (v->p1 == 0.0f) return static_cast<float>(mseq(&v->x));
    v->pc += 1.0f;
    if (v->pc >= v->p1) {
        // Keeping the remainder preserves fractional periods. The pulse height sqrt(p1) gives unit
        // mean power, matching the +1/-1 noise: a period of 100 gives a pulse of 10, and 10 * 10 /
        // 100 = 1.
        v->pc -= v->p1;
        return static_cast<float>(std::sqrt(static_cast<double>(v->p1)));
    }
    return 0.0f;
}

// Sets the period to the exact target, dropping the rounding of the summed increments. After a
// noise frame this is also what turns the pulses on.
void HTS_Vocoder_end_excitation(HTS_Vocoder* v) { v->p1 = v->p; }

void fea_2_c(HTS_Vocoder* v, float* spectrum, int m, float alpha, float beta, bool skip_postfilter, int ptype,
             float f1, float f2) {
    if (v->p1 < 0.0f) {
        HTS_Vocoder_initialize_excitation(v);
        if (v->stage > 0) {
            // The first frame needs coefficients to interpolate from. These have almost no gain
            // and evenly spaced line spectral frequencies, which describe a flat spectrum.
            v->c[0] = v->use_log_gain ? -1e10f : 1e-10f;
            for (int j = 1; j <= m; ++j) v->c[j] = static_cast<float>(j * kPi / (m + 1));
            HTS_lsp2mgc(v, v->c, v->c, m, alpha);
            HTS_mc2b(v->c, v->c, m, alpha);
            HTS_gnorm(v->c, v->c, m, v->gamma);
            for (int j = 1; j <= m; ++j) v->c[j] *= v->gamma;
        } else {
            // Taken before the postfilter call below, so the first frame starts from its own
            // unfiltered spectrum.
            HTS_mc2b(spectrum, v->c, m, alpha);
        }
    }
    if (v->stage > 0) {
        // Both cc and cinc can be lent to lsppost, because they are rewritten further down.
        if (!skip_postfilter) lsppost(spectrum, v->cc, v->cinc, m, static_cast<int>(v->rate), ptype, f1, f2);
        HTS_lsp2mgc(v, spectrum, v->cc, m, alpha);
        HTS_mc2b(v->cc, v->cc, m, alpha);
        HTS_gnorm(v->cc, v->cc, m, v->gamma);
        for (int j = 1; j <= m; ++j) v->cc[j] *= v->gamma;
    } else {
        HTS_Vocoder_postfilter_mcp(v, spectrum, m, alpha, beta);
        HTS_mc2b(spectrum, v->cc, m, alpha);
    }
    // Spreads the change over the frame: a difference of 0.8 with 80 samples and iprd 1 adds 0.01
    // per sample.
    for (int k = 0; k <= m; ++k)
        v->cinc[k] = (v->cc[k] - v->c[k]) * static_cast<float>(v->iprd) / static_cast<float>(v->fprd);
}

float excit_2_speech(HTS_Vocoder* v, float x, int m, float alpha) {
    if (v->stage == 0) {
        // In this mode c[0] is a log gain, hence the exponential, which is skipped for the zero
        // samples between pulses. In the other mode c[0] multiplies directly.
        if (x != 0.0f) x *= static_cast<float>(std::exp(static_cast<double>(v->c[0])));
        return HTS_mlsadf(x, v->c, m, alpha, kPadeOrder, v->d1, v->pade);
    }
    return HTS_mglsadf(x * v->c[0], v->c, m, alpha, v->stage, v->d1);
}

// Runs one frame and returns its sample count, or 0 when the coefficient block or the needed Pade
// table is absent. The excitation must start before fea_2_c and end after the loop, as both steps
// use p1.
int SPTK_Vocoder_synthesize(HTS_Vocoder* v, int m, float p, float* spectrum, float alpha, float beta, short* rawdata,
                            float fVolume) {
    if (!v->c || (v->stage == 0 && !v->pade)) return 0;
    HTS_Vocoder_start_excitation(v, p);
    fea_2_c(v, spectrum, m, alpha, beta, false, 3, 0.6f, 1.0f);
    for (int j = 0, i = v->iprd; j < v->fprd; ++j) {
        const float e = HTS_Vocoder_get_excitation(v, j, i) * fVolume;
        const short y = clip(excit_2_speech(v, e, m, alpha));
        if (rawdata) rawdata[j] = y;
        if (--i == 0) {
            // Coefficients and period move after the sample is made, so the first sample still
            // uses the previous frame's values.
            for (int k = 0; k <= m; ++k) v->c[k] += v->cinc[k];
            v->p1 += v->inc;
            i = v->iprd;
        }
    }
    HTS_Vocoder_end_excitation(v);
    // Copies the exact target over the interpolated values so that rounding does not build up
    // between frames.
    HTS_movem(v->cc, v->c, m + 1);
    return v->fprd;
}

namespace {

// Equalises and hands n staged samples over: 0, or -1 when the output function says stop.
int deliver(VocoderSetup* vs, globalP* gp, callback_wav_output* out, int n) {
    // The samples are 16-bit, so the byte count is n * 2.
    if (vs->EQFlag > 0) do_equliazer(&vs->eq, out->szWavBuf, n * 2, gp->m_nRATE, 1);
    return zq_tts_callback_output_data(out->szWavBuf, n, 0) != 0 ? -1 : 0;
}

}  // namespace

// Returns 0 when done, 1 for unusable arguments, the memory error if the work vector fails, and -1
// when the output function asks to stop.
int sptk_vocoder(DMATRIX spec, DVECTOR f0v, globalP* gp, VocoderSetup* vs, callback_wav_output* out) {
    if (!out || !out->m_pfnTTSSynthOutput) return 1;
    if (!spec || !f0v || !gp || !vs || !spec->_data || spec->_col < 1) return 1;
    if (!g_wav_output) g_wav_output = out;
    memset(out->szWavBuf, 0, sizeof out->szWavBuf);
    const int m = spec->_col - 1;
    // The staging buffer holds whole frames only (voices whose period does not divide it are refused).
    if (vs->fprd <= 0 || vs->fprd > kWavChunkSamples) return 1;
    DVectorClass work(spec->_col);
    if (work._length != spec->_col) return TTS_ERR_MEMORY;
    auto* staged = reinterpret_cast<short*>(out->szWavBuf);
    const float beta = gp->m_bUsingGV ? 0.0f : gp->m_fBETA;
    int n = 0, reported = 0;
    const int rows = spec->_row;
    for (int j = 0; j < rows; ++j) {
        // Each row is copied because synthesis is given a writable spectrum; the caller's matrix
        // keeps its values.
        memcpy(work._data, spec->_data[j], static_cast<size_t>(spec->_col) * sizeof(float));
        // Frames beyond the end of the pitch vector count as unvoiced.
        const float p = j < f0v->_length ? f0v->_data[j] : 0.0f;
        SPTK_Vocoder_synthesize(vs, m, p, work._data, gp->m_fALPHA, beta, staged + n, gp->m_fVolumn);
        n += vs->fprd;
        // Hands over as soon as another whole frame would not fit. If the buffer held 1000
        // samples, a period of 300 would deliver at 900.
        if (n + vs->fprd > kWavChunkSamples) {
            if (deliver(vs, gp, out, n) != 0) return -1;
            memset(out->szWavBuf, 0, sizeof out->szWavBuf);
            // Reports the frames since the last report, not counting the current one. The final
            // call adds rows - reported, so the reports sum to rows: deliveries at j = 2 and 5 of
            // 7 rows report 2, 3 and 2.
            zq_tts_callback_output_voice_done(j - reported);
            reported = j;
            n = 0;
        }
    }
    if (n > 0) {
        if (deliver(vs, gp, out, n) != 0) return -1;
        memset(out->szWavBuf, 0, sizeof out->szWavBuf);
    }
    zq_tts_callback_output_voice_done(rows - reported);
    return 0;
}
