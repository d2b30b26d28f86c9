// G.726 at 32 kbit/s (the former G.721), decoder side, block by block as the Recommendation
// describes it: RECONST, ADDA, ANTILOG (inverse adaptive quantizer); FMULT, ACCUM (adaptive
// predictor); MIX, FUNCTW, FILTD, LIMB, FILTE (scale factor); FUNCTF, FILTA, FILTB, SUBTC,
// FILTC, TRIGA (speed control); UPA1, UPA2, LIMC, LIMD, UPB, TRIGB (coefficient update);
// TONE, TRANS (tone and transition detector); FLOATA, FLOATB, DELAY.
#include "g72x.h"

namespace {

// Tables of the 32 kbit/s coder, indexed by |I| (0 to 7).
constexpr int kDqln[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};  // RECONST, log2 scale
constexpr int kW[8] = {-12, 18, 41, 64, 112, 198, 355, 1122};       // FUNCTW
constexpr int kF[8] = {0, 0, 0, 1, 1, 1, 3, 7};                     // FUNCTF

// Number of bits needed for a non-negative magnitude (0 for 0).
int bit_length(int mag) { return mag > 0 ? 32 - __builtin_clz(static_cast<unsigned>(mag)) : 0; }

// FLOATA / FLOATB: sign and magnitude to the 11-bit floating format.
int16_t to_float(bool negative, int mag) {
    const int exp = bit_length(mag);
    const int mant = mag == 0 ? 32 : (mag << 6) >> exp;
    return static_cast<int16_t>((negative ? 1 << 10 : 0) | exp << 6 | mant);
}

// FMULT: a predictor coefficient (16-bit, 2's complement) times a floating-format value.
int fmult(int an, int srn) {
    const bool an_negative = an < 0;
    const int an_mag = an_negative ? ((-(an >> 2)) & 8191) : an >> 2;
    const int an_exp = bit_length(an_mag);
    const int an_mant = an_mag == 0 ? 32 : (an_mag << 6) >> an_exp;
    const bool sr_negative = (srn >> 10) & 1;
    const int sr_exp = (srn >> 6) & 15;
    const int sr_mant = srn & 63;
    const int wa_exp = sr_exp + an_exp;
    const int wa_mant = (sr_mant * an_mant + 48) >> 4;
    const int wa_mag = wa_exp <= 26 ? (wa_mant << 7) >> (26 - wa_exp) : ((wa_mant << 7) << (wa_exp - 26)) & 32767;
    return (sr_negative != an_negative) ? -wa_mag : wa_mag;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void g72x_init_state(g72x_state* s) {
    s->yl = 34816;
    s->yu = 544;
    s->dms = s->dml = s->ap = 0;
    for (int i = 0; i < 2; ++i) {
        s->a[i] = 0;
        s->pk[i] = 0;
        s->sr[i] = 32;
    }
    for (int i = 0; i < 6; ++i) {
        s->b[i] = 0;
        s->dq[i] = 32;
    }
    s->td = 0;
}

int g721_decoder(int code, int out_coding, g72x_state* s) {
    if (out_coding != AUDIO_ENCODING_LINEAR || !s) return -1;
    code &= 15;

    // Adaptive predictor: signal estimate from the six zeros and the two poles.
    int sezi = 0;
    for (int i = 0; i < 6; ++i) sezi += fmult(s->b[i], s->dq[i]);
    const int sei = sezi + fmult(s->a[1], s->sr[1]) + fmult(s->a[0], s->sr[0]);
    const int sez = sezi >> 1;
    const int se = sei >> 1;

    // Quantizer scale factor: fast and slow factors mixed by the speed control.
    const int al = s->ap >= 256 ? 64 : s->ap >> 2;  // LIMA
    const int dif = s->yu - (s->yl >> 6);
    const int prod = dif >= 0 ? (dif * al) >> 6 : -((-dif * al) >> 6);
    const int y = (s->yl >> 6) + prod;  // MIX

    // Inverse adaptive quantizer: the code's sign is its top bit, negative magnitudes are
    // stored as one's complement.
    const bool dqs = (code & 8) != 0;
    const int im = dqs ? 15 - code : code;
    const int dql = kDqln[im] + (y >> 2);  // ADDA
    int dq_mag = 0;
    if (dql >= 0) {  // ANTILOG
        const int dex = (dql >> 7) & 15;
        const int dqt = 128 + (dql & 127);
        dq_mag = (dqt << 7) >> (14 - dex);
    }
    const int dq = dqs ? -dq_mag : dq_mag;

    // Reconstructed signal and partial reconstruction (ADDB, ADDC).
    const int sr = se + dq;
    const int dqsez = sez + dq;
    const int pk0 = dqsez < 0 ? 1 : 0;
    const bool sigpk = dqsez == 0;

    // Transition detector (TRANS) on the previous tone detect.
    const int ylint = s->yl >> 15;
    const int ylfrac = (s->yl >> 10) & 31;
    const int thr1 = (32 + ylfrac) << ylint;
    const int thr2 = ylint > 9 ? 31 << 10 : thr1;
    const int dqthr = (thr2 + (thr2 >> 1)) >> 1;
    const bool tr = s->td == 1 && dq_mag > dqthr;

    // Scale factor adaptation (FUNCTW, FILTD, LIMB, FILTE).
    const int yut = y + ((kW[im] * 32 - y) >> 5);
    const int yup = clamp(yut, 544, 5120);
    s->yl = s->yl + (((yup << 6) - s->yl) >> 6);
    s->yu = static_cast<int16_t>(yup);

    // Predictor coefficient update (UPA2, LIMC, UPA1, LIMD, UPB), cleared on a transition.
    int a2p = 0;
    if (tr) {
        s->a[0] = s->a[1] = 0;
        for (int16_t& bn : s->b) bn = 0;
    } else {
        const bool pks1 = (pk0 ^ s->pk[0]) != 0;
        const bool pks2 = (pk0 ^ s->pk[1]) != 0;
        const int a1 = s->a[0], a2 = s->a[1];
        a2p = a2 - (a2 >> 7);
        if (!sigpk) {
            const int fa1 = clamp(a1, -8191, 8191) * 4;
            const int fa = pks1 ? fa1 : -fa1;
            a2p += ((pks2 ? -16384 : 16384) + fa) >> 7;
        }
        a2p = clamp(a2p, -12288, 12288);
        int a1t = a1 - (a1 >> 8);
        if (!sigpk) a1t += pks1 ? -192 : 192;
        const int a1ul = 15360 - a2p;
        s->a[1] = static_cast<int16_t>(a2p);
        s->a[0] = static_cast<int16_t>(clamp(a1t, -a1ul, a1ul));
        for (int i = 0; i < 6; ++i) {
            int bn = s->b[i] - (s->b[i] >> 8);
            if (dq_mag != 0) {
                const bool dqn_negative = (s->dq[i] >> 10) & 1;
                bn += dqs != dqn_negative ? -128 : 128;
            }
            s->b[i] = static_cast<int16_t>(bn);
        }
    }

    // Delay lines (FLOATA, FLOATB, DELAY).
    for (int i = 5; i > 0; --i) s->dq[i] = s->dq[i - 1];
    s->dq[0] = to_float(dqs, dq_mag);
    s->sr[1] = s->sr[0];
    s->sr[0] = sr < 0 ? to_float(true, (-sr) & 32767) : to_float(false, sr);
    s->pk[1] = s->pk[0];
    s->pk[0] = static_cast<int16_t>(pk0);

    // Tone detector (TONE, TRIGB).
    s->td = (!tr && a2p < -11776) ? 1 : 0;

    // Adaptation speed control (FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA).
    const int fi = kF[im];
    s->dms = static_cast<int16_t>(s->dms + (((fi << 9) - s->dms) >> 5));
    s->dml = static_cast<int16_t>(s->dml + (((fi << 11) - s->dml) >> 7));
    const int diff = (s->dms << 2) - s->dml;
    const int diffm = diff < 0 ? -diff : diff;
    const int ax = (y >= 1536 && diffm < (s->dml >> 3)) ? s->td : 1;
    const int app = s->ap + (((ax << 9) - s->ap) >> 4);
    s->ap = static_cast<int16_t>(tr ? 256 : app);

    // 14-bit reconstructed signal to 16-bit linear.
    return static_cast<int16_t>(sr * 4);
}
