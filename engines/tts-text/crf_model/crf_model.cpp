// CRF model: loader, template expansion, integer Viterbi and forward-backward. The loader
// checks every count and block against the member before it sizes any storage.
#include "crf_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "front_end_tools.h"
#include "mem_pool_tts.h"

namespace etts {

// Labels a sequence of words with a linear-chain CRF read from a packed member. Read fetches the
// bytes and load turns them into labels, feature templates, a transition matrix and, per template,
// a sorted list of strings with one weight per label. ViterbiClassify expands the templates around
// each word, sums the weights of the strings found into node scores and keeps the best label path
// for GetResultClassify. ForwardAndBackward reuses those scores, so it must come after
// ViterbiClassify and before GetProb. Scores are integers in units of 1/8000 of a natural-log
// unit.
const double logsumexp_array_2_13_step01[110] = {
    0.126928011043, 0.11551952318, 0.105083319769, 0.095545464598, 0.0868361521539, 0.0788897342925,
    0.0716446919677, 0.0650435617766, 0.059032826288, 0.053562776218, 0.0485873515737, 0.0440639679386,
    0.0399533331624, 0.0362192588707, 0.0328284704249, 0.0297504182726, 0.0269570930082, 0.0244228459338,
    0.0221242164549, 0.0200397672604, 0.0181499279178, 0.0164368472529, 0.0148842546719, 0.013477330416,
    0.0122025846077, 0.0110477448486, 0.0100016520557, 0.00905416416989, 0.00819606733827, 0.00741899414869,
    0.00671534848912, 0.00607823660178, 0.00550140390966, 0.00497917720433, 0.00450641179925, 0.00407844327057,
    0.00369104342695, 0.00334038017037, 0.00302298093083, 0.00273569937854, 0.00247568513773, 0.00224035624625,
    0.00202737412384, 0.00183462083059, 0.00166017841405, 0.00150231015975, 0.00135944357526, 0.00123015495171,
    0.00111315536046, 0.00100727795423, 0.000911466453774, 0.000824764711326, 0.000746307251828, 0.000675310701585,
    0.000611066022253, 0.000552931475361, 0.000500326249386, 0.000452724687599, 0.000409651060525, 0.000370674832054,
    0.000335406372896, 0.000303493079395, 0.000274615859585, 0.000248485951917, 0.000224842045312, 0.000203447672129,
    0.000184088848276, 0.000166571937112, 0.000150721716007, 0.000136379626358, 0.000123402189723, 0.000111659574328,
    0.0001010342977, 9.14200525379e-05, 8.27206441097e-05, 7.48490286292e-05, 6.77264430034e-05, 6.12816172966e-05,
    5.54500620491e-05, 5.0173423349e-05, 4.53988992169e-05, 4.10787114834e-05, 3.71696278849e-05, 3.36325296059e-05,
    3.04320199499e-05, 2.75360702288e-05, 2.49156993328e-05, 2.25446837799e-05, 2.03992953441e-05, 1.84580636446e-05,
    1.67015613183e-05, 1.51122096299e-05, 1.36741025747e-05, 1.23728477178e-05, 1.11954221735e-05, 1.01300422896e-05,
    9.16604572783e-06, 8.29378476726e-06, 7.50452975604e-06, 6.79038175264e-06, 6.14419347775e-06, 5.55949778751e-06,
    5.03044295448e-06, 4.55173410396e-06, 4.11858022627e-06, 3.7266462281e-06, 3.37200954892e-06, 3.05112090331e-06,
    2.76076876118e-06, 2.49804720581e-06,
};

// Entry i is log(1 + exp(-i / 100)), starting at log 2 for equal terms. The table above does the
// same for differences from 2 to 13 in steps of 0.1.
const double logsumexp_array_0_2_step001[200] = {
    0.69314718056, 0.688159680508, 0.683197179727, 0.678259676341, 0.673347167228, 0.668459648013,
    0.663597113076, 0.658759555549, 0.653946967318, 0.649159339026, 0.644396660074, 0.639658918622,
    0.634946101596, 0.630258194682, 0.625595182337, 0.62095704779, 0.616343773041, 0.611755338871,
    0.607191724841, 0.602652909299, 0.598138869382, 0.593649581022, 0.589185018951, 0.584745156704,
    0.580329966626, 0.575939419879, 0.571573486442, 0.567232135122, 0.56291533356, 0.558623048234,
    0.554355244469, 0.550111886439, 0.54589293718, 0.541698358594, 0.537528111455, 0.533382155419,
    0.52926044903, 0.525162949731, 0.521089613866, 0.517040396695, 0.5130152524, 0.509014134091,
    0.505036993818, 0.50108378258, 0.497154450332, 0.493248945997, 0.489367217474, 0.485509211647,
    0.481674874396, 0.477864150606, 0.47407698418, 0.470313318045, 0.466573094165, 0.46285625355,
    0.459162736271, 0.455492481463, 0.451845427344, 0.448221511221, 0.444620669502, 0.441042837708,
    0.437487950486, 0.433955941617, 0.430446744029, 0.426960289812, 0.423496510223, 0.420055335703,
    0.416636695888, 0.413240519622, 0.409866734964, 0.406515269207, 0.403186048885, 0.399878999791,
    0.39659404698, 0.393331114793, 0.390090126859, 0.386871006115, 0.383673674814, 0.380498054542,
    0.377344066223, 0.374211630142, 0.371100665948, 0.368011092673, 0.364942828742, 0.361895791988,
    0.35886989966, 0.355865068442, 0.352881214461, 0.349918253302, 0.346976100019, 0.344054669151,
    0.341153874732, 0.338273630304, 0.33541384893, 0.332574443207, 0.32975532528, 0.326956406851,
    0.324177599195, 0.321418813172, 0.318679959237, 0.315960947457, 0.313261687518, 0.310582088744,
    0.307922060102, 0.30528151022, 0.302660347398, 0.300058479618, 0.297475814558, 0.294912259605,
    0.292367721864, 0.289842108174, 0.287335325115, 0.284847279025, 0.282377876008, 0.279927021946,
    0.277494622514, 0.275080583186, 0.272684809253, 0.270307205826, 0.267947677858, 0.265606130143,
    0.263282467338, 0.260976593967, 0.258688414435, 0.256417833037, 0.254164753971, 0.251929081345,
    0.249710719193, 0.247509571479, 0.245325542113, 0.243158534955, 0.241008453833, 0.238875202546,
    0.236758684876, 0.234658804601, 0.2325754655, 0.230508571364, 0.228458026006, 0.226423733273,
    0.224405597047, 0.222403521265, 0.220417409918, 0.218447167068, 0.21649269685, 0.214553903485,
    0.212630691286, 0.21072296467, 0.20883062816, 0.2069535864, 0.205091744159, 0.203245006338,
    0.201413277983, 0.199596464286, 0.197794470597, 0.19600720243, 0.194234565472, 0.192476465587,
    0.190732808824, 0.189003501427, 0.187288449837, 0.185587560704, 0.183900740888, 0.182227897471,
    0.180568937757, 0.178923769285, 0.177292299831, 0.175674437415, 0.174070090305, 0.172479167028,
    0.170901576368, 0.169337227379, 0.167786029386, 0.166247891992, 0.16472272508, 0.163210438824,
    0.16171094369, 0.160224150438, 0.158749970135, 0.157288314151, 0.155839094169, 0.154402222188,
    0.152977610526, 0.151565171825, 0.150164819057, 0.148776465523, 0.147400024863, 0.146035411055,
    0.144682538421, 0.14334132163, 0.142011675702, 0.140693516009, 0.139386758283, 0.138091318613,
    0.136807113452, 0.135534059621, 0.134272074308, 0.133021075073, 0.131780979851, 0.130551706955,
    0.129333175076, 0.128125303286,
};

namespace {

const int kMaxLabelBlock = 1024;
const int kMaxTemplEntry = 512;
// Both valid_template and TemplsMatch apply this limit, so a template accepted at load does not
// fail on its offsets later.
const int kMaxOffset = 4;
const double kMaxCostFactor = 1000;

// Lets callers add in 64 bits and clamp once, so a large score sticks at the limit instead of
// wrapping to the other sign.
int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Bounded little-endian reader over a member.
struct Reader {
    // Failure is sticky: once a read does not fit, ok stays false, the position stops and later
    // reads give 0 or null. A caller can therefore read several fields and test ok once.
    const unsigned char* p;
    long size;
    long at = 0;
    bool ok = true;
    bool need(long n) {
        // Comparing n with size - at, rather than at + n with size, cannot overflow for a huge n.
        if (!ok || n < 0 || n > size - at) ok = false;
        return ok;
    }
    int32_t i32() {
        if (!need(4)) return 0;
        // Built byte by byte, so the host's byte order and the alignment of p do not matter; the
        // unsigned casts keep the shift by 24 defined.
        uint32_t v = static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
                     (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
        at += 4;
        return static_cast<int32_t>(v);
    }
    int u8() {
        if (!need(1)) return 0;
        return p[at++];
    }
    int u16() {
        if (!need(2)) return 0;
        int v = p[at] | (p[at + 1] << 8);
        at += 2;
        return v;
    }
    double f64() {
        if (!need(8)) return 0;
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[at + i];
        at += 8;
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Returns a pointer into the member, not a copy. Read frees that memory after load, so
    // whatever must last has to be copied.
    const unsigned char* bytes(long n) {
        if (!need(n)) return nullptr;
        const unsigned char* r = p + at;
        at += n;
        return r;
    }
};

// Parses one "%x[r,c]" at s (s points at '%'); returns the length consumed or 0.
int parse_escape(const char* s, int& row, int& col) {
    // For "%x[-1,0]" row becomes -1, col 0 and the result is 8. Only the row may carry a minus
    // sign, and row and col are written only on success.
    const char* q = s;
    if (q[0] != '%' || q[1] != 'x' || q[2] != '[') return 0;
    q += 3;
    bool minus = *q == '-';
    if (minus) ++q;
    if (*q < '0' || *q > '9') return 0;
    long r = 0;
    while (*q >= '0' && *q <= '9') {
        r = r * 10 + (*q++ - '0');
        // Stops a long run of digits before it can overflow.
        if (r > 1000000) return 0;
    }
    if (*q++ != ',') return 0;
    if (*q < '0' || *q > '9') return 0;
    long c = 0;
    while (*q >= '0' && *q <= '9') {
        c = c * 10 + (*q++ - '0');
        if (c > 1000000) return 0;
    }
    if (*q++ != ']') return 0;
    row = static_cast<int>(minus ? -r : r);
    col = static_cast<int>(c);
    return static_cast<int>(q - s);
}

// A template the expansion can always read: offsets up to 4, columns inside the table.
bool valid_template(const char* t, int featureDim) {
    // A '%' that does not start a complete escape makes the template invalid, so a literal percent
    // sign cannot be used.
    for (const char* s = t; *s;) {
        if (*s != '%') {
            ++s;
            continue;
        }
        int r = 0, c = 0;
        int n = parse_escape(s, r, c);
        if (n == 0 || r > kMaxOffset || r < -kMaxOffset || c >= featureDim) return false;
        s += n;
    }
    return true;
}

// qsort passes pointers to the stored pointers. strcmp ends at the NUL, so the weights behind the
// text do not affect the order.
int record_cmp(const void* a, const void* b) {
    return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

}  // namespace

bool check_crf_model_mode(int mode) { return mode == CRF_MODEL_CUTOFF_VISION || mode == CRF_MODEL_ORIGIN_VISION; }

// Undoes a logistic squashing: stored / 10000 = x stands for log((3 + x) / (3 - x)), times 8000.
// Stored 0 gives 0, 10000 gives log 2 * 8000 = 5545 and -10000 gives -5545. The input must lie
// strictly between -30000 and 30000, where the logarithm is finite; load checks this.
int crf_decode_weight(int16_t stored) {
    double v = stored / 10000.0;
    v = v + 3;
    v = 6 / v;
    v = v - 1;
    return static_cast<int>(-log(v) * 8000);
}

// Approximates log(exp(x) + exp(y)) as the larger value plus a table entry for the difference. For
// 1 and 3.05 the difference 2.05 picks entry 0 of the coarse table, giving about 3.177. Past 13
// the smaller term adds less than 0.000003 and is dropped. first makes the running value x be
// ignored, so a sum can start without a log of zero.
double logsumexp(double x, double y, bool first) {
    if (first) return y;
    double lo = std::min(x, y), hi = std::max(x, y);
    if (lo + 13 < hi) return hi;
    double d = hi - lo;
    if (d >= 2 && d < 13) return hi + logsumexp_array_2_13_step01[static_cast<int>((d - 2) * 10)];
    if (d < 2) return hi + logsumexp_array_0_2_step001[static_cast<int>(d * 100)];
    return hi;
}

CrfModel::CrfModel() {
    for (int i = 0; i < kMaxTempls; ++i) {
        unigram[i] = TemplsInfo{nullptr, nullptr, iVector()};
        bigram[i] = TemplsInfo{nullptr, nullptr, iVector()};
    }
    feature = nullptr;
    bestResult = nullptr;
    nodeArr = nullptr;
    crf_model_initial(MEM_TEXT_INIT);
}

// Forgets pointers without releasing anything, so on a loaded model the releases in Free have to
// come first.
int CrfModel::crf_model_initial(tag_mem_type mem_type) {
    featureDim = 0;
    classifyNum = 0;
    for (int i = 0; i < kMaxClassify; ++i) classify[i] = nullptr;
    for (int i = 0; i < kMaxTempls; ++i) {
        unigram[i].name = unigram[i].templs = nullptr;
        bigram[i].name = bigram[i].templs = nullptr;
        unigram[i].info = iVector();
        bigram[i].info = iVector();
    }
    cost_factor = 1.0;
    mWordNum = 0;
    zProb = 0;
    feature = nullptr;
    bestResult = nullptr;
    nodeArr = nullptr;
    _mem_type = mem_type;
    return 0;
}

// s needs no terminator of its own; len bytes are copied and a NUL is added.
char* CrfModel::crf_add_string(const char* s, int len) {
    char* copy = static_cast<char*>(mem_stack_request_buf(static_cast<unsigned long>(len) + 1, _mem_type, g_mem_stack_handle));
    if (!copy) return nullptr;
    memcpy(copy, s, static_cast<size_t>(len));
    copy[len] = '\0';
    return copy;
}

bool CrfModel::Read(const char* file, int MODE) {
    // Tested before Free, so a wrong mode leaves the loaded model as it was. Past this point the
    // old model is gone even if reading fails.
    if (!check_crf_model_mode(MODE)) return false;
    Free();
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!ParseFileName(file, &fp, offset, length)) return false;
    // tts_handle is a shared package file and must stay open; a handle opened just for this file
    // is closed after the read.
    bool own = fp != tts_handle;
    unsigned char* data = nullptr;
    bool ok = length > 0 && fseek(fp, offset, SEEK_SET) == 0;
    if (ok) {
        data = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
        ok = data && fread(data, 1, static_cast<size_t>(length), fp) == static_cast<size_t>(length);
    }
    if (own) fclose(fp);
    ok = ok && load(data, length, MODE);
    free(data);
    // load may stop halfway with labels or templates already set, so a failure resets the model to
    // empty.
    if (!ok) Free();
    return ok;
}

bool CrfModel::load(const unsigned char* data, long length, int MODE) {
    Reader in{data, length};
    const bool v100 = MODE == CRF_MODEL_CUTOFF_VISION;
    int32_t version = in.i32();
    // The cutoff mode expects version 100 and the other mode version 10, so a file read in the
    // wrong mode is refused at once.
    if (!in.ok || version != (v100 ? 100 : 10)) return false;
    in.i32();  // type
    double cf = in.f64();
    int32_t alpha_num = in.i32();
    int32_t dim = in.i32();
    in.i32();  // dsize
    // A NaN or infinite factor would spoil the scores computed in CalcFeatureCrfScore, so it is
    // refused here together with negative dimensions.
    if (!in.ok || !std::isfinite(cf) || std::fabs(cf) > kMaxCostFactor || dim < 0) return false;
    cost_factor = cf;
    featureDim = dim;

    // Labels.
    int32_t l1 = in.i32();
    if (!in.ok || l1 < 0 || l1 > kMaxLabelBlock) return false;
    const unsigned char* labels = in.bytes(l1);
    if (!labels) return false;
    // The block is a run of NUL-terminated names whose order gives the label indices. A last name
    // without its NUL fails the load, as does one label too many.
    for (int at = 0; at < l1;) {
        const void* nul = memchr(labels + at, 0, static_cast<size_t>(l1 - at));
        if (!nul) return false;
        int n = static_cast<int>(static_cast<const unsigned char*>(nul) - (labels + at));
        if (classifyNum == kMaxClassify) return false;
        classify[classifyNum] = crf_add_string(reinterpret_cast<const char*>(labels + at), n);
        if (!classify[classifyNum++]) return false;
        at += n + 1;
    }
    if (classifyNum < 1) return false;
    const int C = classifyNum;

    // Templates.
    int32_t l2 = in.i32();
    if (!in.ok || l2 < 0) return false;
    const unsigned char* block = in.bytes(l2);
    if (!block) return false;
    int U = 0;
    bool has_bigram = false;
    for (int at = 0; at < l2;) {
        // Zero bytes between entries are padding.
        if (block[at] == 0) {
            ++at;
            continue;
        }
        const void* nul = memchr(block + at, 0, static_cast<size_t>(l2 - at));
        if (!nul) return false;
        int n = static_cast<int>(static_cast<const unsigned char*>(nul) - (block + at));
        if (n >= kMaxTemplEntry) return false;
        const char* entry = reinterpret_cast<const char*>(block + at);
        at += n + 1;
        if (entry[0] == 'U') {
            const char* colon = static_cast<const char*>(memchr(entry, ':', static_cast<size_t>(n)));
            // One slot short of the array size is the limit, so the last unigram slot keeps a null
            // name, which ends the loop in CalcFeatureCrfScore.
            if (!colon || U == kMaxTempls - 1) return false;
            const char* text = colon + 1;
            // "U01:%x[-1,0]" gives the name "U01" and the text "%x[-1,0]"; a second colon, if
            // present, ends the text.
            const char* end = static_cast<const char*>(memchr(text, ':', static_cast<size_t>(entry + n - text)));
            int tlen = static_cast<int>((end ? end : entry + n) - text);
            unigram[U].name = crf_add_string(entry, static_cast<int>(colon - entry));
            unigram[U].templs = crf_add_string(text, tlen);
            if (!unigram[U].name || !unigram[U].templs || !valid_template(unigram[U].templs, featureDim)) return false;
            ++U;
        } else if (entry[0] == 'B' && n == 1 && !has_bigram) {
            has_bigram = true;
            bigram[0].name = crf_add_string(entry, 1);
            if (!bigram[0].name) return false;
        } else {
            return false;
        }
    }

    // Counts, checked before anything is sized by them.
    int64_t rest = static_cast<int64_t>(alpha_num) - static_cast<int64_t>(C) * C;
    // alpha_num counts C * C transitions plus C weights per string: with 4 labels and 416 weights,
    // 400 remain and F is 100. A remainder means the counts do not fit together.
    if (rest < 0 || rest % C != 0) return false;
    int64_t F = rest / C;
    if (U == 0 && F > 0) return false;
    // Every string takes at least 2 (or 5) bytes, every weight 2.
    int64_t left = length - in.at;
    // Ties F and alpha_num to the bytes really left, so a small file with huge counts is refused
    // before the vectors below are sized.
    if (F * (v100 ? 2 : 5) + 2 * static_cast<int64_t>(alpha_num) > left) return false;
    if (v100 && 4 * static_cast<int64_t>(U > 0 ? U - 1 : 0) > left) return false;

    int32_t* transitions = static_cast<int32_t*>(
        mem_stack_request_buf(sizeof(int32_t) * static_cast<unsigned long>(C * C), _mem_type, g_mem_stack_handle));
    if (!transitions) return false;
    memset(transitions, 0, sizeof(int32_t) * static_cast<size_t>(C * C));
    // The vector holds a single element, the pointer to the matrix; ViterbiClassify takes a size
    // of 1 as the sign of a loaded model. The weights are filled in further down through
    // transitions.
    if (!bigram[0].info.Initial(1, 1, sizeof(char*), _mem_type) || bigram[0].info.Add(&transitions) < 0) return false;

    std::vector<uint32_t> starts;
    // For templates 1 to U - 1, the index of the first string of each; template 0 begins at string
    // 0.
    if (v100)
        for (int t = 1; t < U; ++t) starts.push_back(static_cast<uint32_t>(in.i32()));
    if (!in.ok) return false;

    std::vector<char*> records(static_cast<size_t>(F));
    std::vector<int> owner(static_cast<size_t>(F));
    std::vector<int> owned(static_cast<size_t>(U), 0);
    int current = 0;
    size_t cursor = 0;
    // A record is the text, a NUL and C weights of 4 bytes each. The weights follow text of
    // arbitrary length and may be unaligned, hence the memcpy calls that access them.
    const size_t record_tail = 1 + sizeof(int32_t) * static_cast<size_t>(C);
    for (int64_t s = 0; s < F; ++s) {
        int t = current;
        // Equal start indices mean templates without strings: with starts 3 and 3, string 3 moves
        // the cursor twice and belongs to template 2, leaving template 1 empty.
        if (v100) {
            while (cursor < starts.size() && starts[cursor] == static_cast<uint32_t>(s)) t = static_cast<int>(++cursor);
        } else {
            in.u16();  // value index
            t = in.u8();
        }
        int size = in.u8();
        const unsigned char* text = in.bytes(size);
        // Template numbers may not fall from one string to the next, so each template's strings
        // form one unbroken run.
        if (!text || size == 0 || t < current || t >= U) return false;
        current = t;
        char* rec = static_cast<char*>(
            mem_stack_request_buf(static_cast<unsigned long>(size + record_tail), _mem_type, g_mem_stack_handle));
        if (!rec) return false;
        memcpy(rec, text, static_cast<size_t>(size));
        // Also writes the NUL that the strcmp below relies on.
        memset(rec + size, 0, record_tail);
        // Strings hold no NUL of their own, so records compare by their stored bytes.
        if (memchr(text, 0, static_cast<size_t>(size))) return false;
        // In this mode the strings must arrive strictly ascending within a template, since they
        // are not sorted later; this also rules out duplicates. owned[t] > 0 ensures that the
        // previous record belongs to the same template.
        if (v100 && owned[t] > 0 && strcmp(records[s - 1], rec) >= 0) return false;
        records[s] = rec;
        owner[s] = t;
        ++owned[t];
    }
    // The first and last templates must own strings. This also catches start indices that the loop
    // did not reach, because the last template would then have stayed empty.
    if (F > 0 && (owned[0] == 0 || owned[U - 1] == 0)) return false;

    // Weights: transitions, then each string's labels.
    for (int64_t i = 0; i < alpha_num; ++i) {
        int raw = in.u16();
        if (!in.ok) return false;
        int16_t a = static_cast<int16_t>(raw);
        // The limits of crf_decode_weight: at 30000 it would take the log of zero, at -30000
        // divide by zero.
        if (a <= -30000 || a >= 30000) return false;
        int32_t w = crf_decode_weight(a);
        if (i < C * C) {
            transitions[i] = w;
        } else {
            // After the matrix come C weights per string. With C = 4, weight 21 is 5 past the
            // matrix: string 1, label 1.
            int64_t s = (i - C * C) / C;
            int label = static_cast<int>((i - C * C) % C);
            char* rec = records[s];
            memcpy(rec + strlen(rec) + 1 + sizeof(int32_t) * label, &w, sizeof w);
        }
    }

    // A template without strings still gets room for one entry, so its vector is initialised and
    // can be searched.
    for (int t = 0; t < U; ++t)
        if (!unigram[t].info.Initial(owned[t] > 0 ? owned[t] : 1, 16, sizeof(char*), _mem_type)) return false;
    for (int64_t s = 0; s < F; ++s)
        if (unigram[owner[s]].info.Add(&records[s]) < 0) return false;
    // This format does not promise sorted strings, so they are put in the order that the other
    // format is required to have.
    if (!v100) {
        for (int t = 0; t < U; ++t) {
            iVector& v = unigram[t].info;
            qsort(v.elements, static_cast<size_t>(v.num), sizeof(char*), record_cmp);
        }
    }
    return true;
}

// Writes the template's text for word p into out, which must hold kExpandSize bytes. Plain
// characters are copied and escapes replaced by the feature cell they name.
bool CrfModel::TemplsMatch(int p, const char* templs, char* out) {
    int o = 0;
    out[0] = '\0';
    for (const char* s = templs; *s;) {
        const char* piece;
        size_t n;
        char edge[16];
        if (*s != '%') {
            piece = s;
            n = 1;
            ++s;
        } else {
            int r = 0, c = 0;
            int used = parse_escape(s, r, c);
            if (used == 0 || r > kMaxOffset || r < -kMaxOffset || c < 0 || c >= featureDim) return false;
            s += used;
            int row = p + r;
            // Positions outside the sentence get markers that count from its edge: offset -1 at
            // the first word gives "_B-1", and offset 2 at the last word gives "_B+2".
            if (row < 0) {
                snprintf(edge, sizeof edge, "_B-%d", -row);
                piece = edge;
            } else if (row >= mWordNum) {
                snprintf(edge, sizeof edge, "_B+%d", row - mWordNum + 1);
                piece = edge;
            } else {
                piece = feature[row][c];
                if (!piece) piece = "";
            }
            n = strlen(piece);
        }
        // Refuses a piece that would leave no room for the NUL. The output is emptied rather than
        // cut, since a shortened string could match another feature.
        if (n >= static_cast<size_t>(kExpandSize - o)) {
            out[0] = '\0';
            return false;
        }
        memcpy(out + o, piece, n);
        o += static_cast<int>(n);
        out[o] = '\0';
    }
    return true;
}

// Needs feature, mWordNum and nodeArr to be set, as ViterbiClassify does before the call.
void CrfModel::CalcFeatureCrfScore() {
    const int C = classifyNum;
    char text[kExpandSize];
    for (int p = 0; p < mWordNum; ++p) {
        int64_t sums[kMaxClassify] = {};
        for (int t = 0; t < kMaxTempls && unigram[t].name; ++t) {
            if (!TemplsMatch(p, unigram[t].templs, text)) continue;
            char* key = text;
            int idx = unigram[t].info.GetIdx(&key, 0);
            // A string the model does not know adds nothing; the other templates still count.
            if (idx < 0) continue;
            const char* rec = *static_cast<char**>(unigram[t].info.Get(idx));
            const char* w = rec + strlen(rec) + 1;
            for (int c = 0; c < C; ++c) {
                int32_t v;
                memcpy(&v, w + sizeof(int32_t) * c, sizeof v);
                sums[c] += v;
            }
        }
        for (int c = 0; c < C; ++c) {
            // The sum is clamped first, then scaled and cut toward zero: 5545 with factor 1.5
            // gives 8317. The second clamp is needed because scaling can leave the int32 range,
            // where the cast would be undefined.
            double scaled = std::trunc(static_cast<double>(saturate(sums[c])) * cost_factor);
            nodeArr[p][c].score = scaled >= INT32_MAX ? INT32_MAX : scaled <= INT32_MIN ? INT32_MIN : static_cast<int32_t>(scaled);
        }
    }
}

bool CrfModel::ViterbiClassify(const char*** input_feature, int word_num, int feature_dim) {
    // Refuses an empty model or a feature table of another width. A sentence of no words succeeds,
    // but GetResultClassify then returns null.
    if (feature_dim != featureDim || classifyNum < 1 || bigram[0].info.GetSize() != 1) return false;
    ClearCrfAllMem();
    mWordNum = word_num;
    if (word_num <= 0) return true;
    if (!input_feature) return false;
    // Borrowed from the caller and read while the scores are computed, so it must stay valid
    // during this call.
    feature = input_feature;
    const int C = classifyNum;
    bestResult = static_cast<int32_t*>(MemPool_tts::Alloc1d(word_num, sizeof(int32_t), 1));
    nodeArr = reinterpret_cast<TagNode**>(MemPool_tts::Alloc2d(word_num, C, sizeof(TagNode), 1));
    if (!bestResult || !nodeArr) {
        ClearCrfAllMem();
        mWordNum = 0;
        return false;
    }
    // Zeroing also sets bestPreClassify of the first word, which the trace back reads once at the
    // end.
    for (int p = 0; p < word_num; ++p) memset(nodeArr[p], 0, sizeof(TagNode) * static_cast<size_t>(C));
    CalcFeatureCrfScore();
    const int32_t* tr = trans();
    // The first word has no transition, so its path score is its own score.
    for (int c = 0; c < C; ++c) nodeArr[0][c].bestScore = nodeArr[0][c].score;
    for (int k = 1; k < word_num; ++k) {
        for (int e = 0; e < C; ++e) {
            // If CanTrans permits no previous label, the score stays at the minimum and pre at 0.
            // The clamped sums keep such a path at the bottom for later words instead of letting
            // it wrap round.
            int32_t best = INT32_MIN;
            int pre = 0;
            for (int s = 0; s < C; ++s) {
                if (!CanTrans(s, e)) continue;
                int32_t cand = saturate(static_cast<int64_t>(nodeArr[k - 1][s].bestScore) + tr[s * C + e] +
                                        nodeArr[k][e].score);
                if (cand > best) {  // ties keep the lower previous label
                    best = cand;
                    pre = s;
                }
            }
            nodeArr[k][e].bestScore = best;
            nodeArr[k][e].bestPreClassify = pre;
        }
    }
    int last = 0;
    for (int c = 1; c < C; ++c)
        if (nodeArr[word_num - 1][c].bestScore > nodeArr[word_num - 1][last].bestScore) last = c;
    // Follows the stored predecessors from the best last label back to the first word. Among equal
    // last labels the lowest index was kept.
    for (int k = word_num - 1; k >= 0; --k) {
        bestResult[k] = last;
        last = nodeArr[k][last].bestPreClassify;
    }
    return true;
}

// The text belongs to the model and stays valid until the model is freed or read again.
char* CrfModel::GetResultClassify(int wdIdx) {
    if (!bestResult || wdIdx < 0 || wdIdx >= mWordNum) return nullptr;
    return classify[bestResult[wdIdx]];
}

// Computes alpha and beta from the scores left by ViterbiClassify, dividing by 8000 to get back to
// natural logs. Both include the word's own score, which GetProb takes out once. The sums run over
// all label pairs without asking CanTrans.
double CrfModel::ForwardAndBackward() {
    zProb = 0;
    if (!nodeArr || mWordNum <= 0) return 0;
    const int C = classifyNum, N = mWordNum;
    const int32_t* tr = trans();
    for (int k = 0; k < N; ++k) {
        for (int c = 0; c < C; ++c) {
            double a = 0;
            if (k > 0)
                for (int s = 0; s < C; ++s) a = logsumexp(a, tr[s * C + c] / 8000.0 + nodeArr[k - 1][s].alpha, s == 0);
            nodeArr[k][c].alpha = nodeArr[k][c].score / 8000.0 + a;
        }
    }
    for (int k = N - 1; k >= 0; --k) {
        for (int c = 0; c < C; ++c) {
            double b = 0;
            if (k < N - 1)
                for (int n = 0; n < C; ++n) b = logsumexp(b, tr[c * C + n] / 8000.0 + nodeArr[k + 1][n].beta, n == 0);
            nodeArr[k][c].beta = nodeArr[k][c].score / 8000.0 + b;
        }
    }
    double z = 0;
    // beta of the first word covers the whole sentence, so summing it over the labels gives the
    // log of the total, which normalises GetProb.
    for (int c = 0; c < C; ++c) z = logsumexp(z, nodeArr[0][c].beta, c == 0);
    zProb = z;
    return z;
}

double CrfModel::GetProb(int wdIdx, int clsIdx) {
    if (!nodeArr || wdIdx < 0 || wdIdx >= mWordNum || clsIdx < 0 || clsIdx >= classifyNum) return 0;
    const TagNode& n = nodeArr[wdIdx][clsIdx];
    float s = static_cast<float>(n.score) / 8000.0f;
    // Valid once ForwardAndBackward has run on the same words. For one word with scores 0 and
    // 5545, zProb is about 1.0996, and the two labels get about 0.33 and 0.67.
    return exp(n.alpha + n.beta - static_cast<double>(s) - zProb);
}

// Releases the results of the last sentence and keeps the model, so ViterbiClassify can call it
// before each new input.
int CrfModel::ClearCrfAllMem() {
    if (bestResult) MemPool_tts::Free1d(bestResult, 1);
    if (nodeArr) MemPool_tts::Free2d(reinterpret_cast<void**>(nodeArr), 1);
    bestResult = nullptr;
    nodeArr = nullptr;
    return 0;
}

bool CrfModel::Free() {
    // The vectors are released before crf_model_initial clears the fields that point to them. The
    // memory type is passed on, so a later Read allocates from the same kind of pool.
    for (int i = 0; i < kMaxTempls; ++i) {
        if (unigram[i].info.elements) unigram[i].info.Free();
        if (bigram[i].info.elements) bigram[i].info.Free();
    }
    ClearCrfAllMem();
    crf_model_initial(_mem_type);
    return true;
}

// Returns the index that GetProb takes as clsIdx, or -1 for a null or unknown name.
int CrfModel::GetClassifyIdx(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < classifyNum; ++i)
        if (classify[i] && strcmp(classify[i], name) == 0) return i;
    return -1;
}

}  // namespace etts
