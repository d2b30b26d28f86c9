// Reads a text network configuration into an NNConfig and its layer, data and output-map objects,
// then loads the weight, mean/variance and prior files that the text names. NNConfig::readFromTxt
// drives the work: a bracketed header picks the object, whose own readFromTxt consumes lines from
// the same FILE up to [end]. The layer readers go over a section more than once: LayerConfig takes
// the common keys and rewinds, then the derived reader takes its own, so the base call has to come
// first. Weight storage is counted against a per-thread budget before it is allocated, and weight
// files are opened only after the whole text has been read.
#define ZL_SN_LOG_FILE "src/NNConfig.cpp"
// The text network configuration and its side files (offline tooling).
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Log.h"
#include "NNConfig.h"
#include "text_keys.h"

namespace SPEECH {

namespace {

// Upper bound for a dimension, a window width and the prior count taken from text. Two values
// within it multiply to at most 2^40, so the products formed below in 64 bits cannot overflow.
constexpr int kMaxDim = 1 << 20;

// A prefix match, not a whole-word match: "inDim" also accepts a line that starts with "inDimX".
// In the else-if chains below, a key that is a prefix of another would therefore have to be tested
// after the longer one.
bool starts(const char* line, const char* key) { return std::strncmp(line, key, std::strlen(key)) == 0; }

// The result points into the line buffer, so it is good only until the next line is read. A line
// without '=' gives null, while "key=" gives an empty string.
char* value_of(char* line) {
    char* eq = std::strchr(line, '=');
    return eq != nullptr ? eq + 1 : nullptr;
}

// The next line that is not empty once cleaned; false at the end of the file.
bool next_line(FILE* fp, char* buf, int size) {
    // fgets hands over at most size - 1 characters at a time, so a key and its whole value have to
    // fit into one buffer.
    while (std::fgets(buf, size, fp) != nullptr) {
        removeWhiteSpaceAndComment(buf);
        if (buf[0] != '\0') return true;
    }
    return false;
}

bool is_end(const char* line) { return starts(line, "[end]"); }

// The n items of a ':' list scanned with format into a new array, or null on a count mismatch.
template <typename T>
T* scan_list(char* v, const char* format, int n) {
    // At least one element is allocated, so an empty list still yields a non-null array and null
    // is left to mean failure. The caller owns the array and releases it with delete[].
    T* values = new T[n > 0 ? n : 1]();
    // Values are written through a byte pointer with sizeof(T) as the step, so the compiler cannot
    // check the format: it must be "%d" for int and "%f" for float.
    if (getItemFromStr(v, format, n, static_cast<int>(sizeof(T)), reinterpret_cast<char*>(values)) < 0) {
        delete[] values;
        return nullptr;
    }
    return values;
}

// A ':' list of integers into a new array of its item count (or of exactly expected items).
int take_int_list(char* line, const char* key, int*& field, int& count, int expected) {
    char* v = value_of(line);
    // A key without '=' counts as not given: it succeeds and leaves field and count alone.
    if (v == nullptr) return 0;
    const int n = getItemNum(v);
    // A negative expected accepts whatever number of items the line has. With expected = 3, a line
    // of two items is refused before anything is allocated.
    if (expected >= 0 && n != expected) {
        ::SPEECH::console_line("different layers: layerNum=%d, dims=%d\n", expected, n);
        return -1;
    }
    int* values = scan_list<int>(v, "%d", n);
    if (values == nullptr) return -1;
    ::SPEECH::console_line("%s::%s\n", key, v);
    // The old array goes only after the new list has been scanned in full, so a bad line leaves
    // field and count as they were, and a repeated key replaces the earlier list without leaking
    // it.
    delete[] field;
    field = values;
    count = n;
    return 0;
}

// Zero passes on purpose, since a dimension such as recDim or prjDim may be absent. Negative
// values fail here, which is what allows the later casts to unsigned.
bool dim_ok(int v) { return v >= 0 && v <= kMaxDim; }

// The weights of one layer a text block may ask for (in values; 128 MB of floats): the block
// sizes them before any model file is read, so no file length bounds them as it bounds a body.
constexpr uint64_t kMaxLayerValues = uint64_t{1} << 25;
// And all layers of one configuration together (256 MB of floats).
constexpr uint64_t kMaxConfigValues = uint64_t{1} << 26;

// What the configuration being read may still ask for; unbounded outside a whole read (a
// section read on its own has only the layer bound).
thread_local uint64_t t_valuesLeft = UINT64_MAX;

// Opens the allowance for one whole configuration and puts the previous value back when the scope
// ends, whichever way the function is left. Copying is disabled because a second destructor would
// restore the saved value again at the wrong time.
struct ConfigBudget {
    uint64_t saved;
    ConfigBudget() : saved(t_valuesLeft) { t_valuesLeft = kMaxConfigValues; }
    ~ConfigBudget() { t_valuesLeft = saved; }
    ConfigBudget(const ConfigBudget&) = delete;
    ConfigBudget& operator=(const ConfigBudget&) = delete;
};

// Checks a layer's request and, if it passes, charges it, so it must be called once for each set
// of weights and before the allocation. Both limits are inclusive: two layers of 2^25 values use
// up the 2^26 of a configuration, and a third asking for a single weight is refused.
bool layer_fits(uint64_t values, const char* section) {
    if (values > kMaxLayerValues) {
        LOG_INTERNAL_ERROR("%s asks for %" PRIu64 " weights, more than a layer may hold", section, values);
        return false;
    }
    if (values > t_valuesLeft) {
        LOG_INTERNAL_ERROR("%s asks for %" PRIu64 " weights, more than the network may hold", section, values);
        return false;
    }
    // UINT64_MAX marks the unbounded state and is left untouched, so a section read on its own
    // does not slowly turn the marker into a real limit.
    if (t_valuesLeft != UINT64_MAX) t_valuesLeft -= values;
    return true;
}

// Negative values become 0 instead of wrapping to a huge unsigned number.
uint64_t u64(int v) { return static_cast<uint64_t>(v < 0 ? 0 : v); }

// Every member an LSTM of these dimensions holds (the fast form holds the gates twice: apart
// and packed).
uint64_t lstm_values(const LstmConfig& c, bool fast) {
    const uint64_t in = u64(c.inDim), cell = u64(c.cellDim), rec = u64(c.recDim), prj = u64(c.prjDim);
    const uint64_t out = u64(c.outDim), recWidth = rec != 0 ? rec : out;
    // Without a recurrent projection the recurrent width is outDim. For in = 10, cell = 4, rec =
    // 0, out = 4 this gives 4 * (10 + 4 + 2) * 4 = 256, and the fast form adds 4 * (10 + 4 + 1) *
    // 4 = 240, 496 in all. With dimensions that passed dim_ok the sums stay far below 64 bits.
    uint64_t values = 4 * (in + recWidth + 2) * cell;
    // prjDim counts only when recDim is set. With cell = 4, rec = 2, prj = 3, out = 4 this adds 2
    // * 4 + 4 for the first part and 4 * 3 + 3 * 4 for the second, 36 values together.
    if (rec != 0) values += rec * out + out + (prj != 0 ? cell * prj + prj * out : 0);
    if (fast) values += 4 * (in + recWidth + 1) * cell;
    return values;
}

// Pairs of numbers, one pair a line, from a file; false when it cannot be opened or a line
// does not hold two numbers.
bool read_pair_file(const char* path, std::vector<float>& first, std::vector<float>& second) {
    // An empty file opens and reads without error, so success can also mean zero pairs. The
    // callers size their arrays with at least one element for that case.
    FILE* fp = std::fopen(path, "rt");
    if (fp == nullptr) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        float a = 0, b = 0;
        // Text after the second number is ignored; fewer than two numbers makes the line either
        // blank or an error.
        if (std::sscanf(line, "%f %f", &a, &b) != 2) {
            // An empty last line is no feature.
            bool blank = true;
            for (const char* p = line; *p != '\0'; ++p)
                if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') blank = false;
            // Blank lines are skipped wherever they stand, not just at the end of the file.
            if (blank) continue;
            // The vectors may already hold earlier pairs at this point. Both callers pass local
            // vectors and drop them on failure, so no half-read file reaches a configuration.
            std::fclose(fp);
            return false;
        }
        first.push_back(a);
        second.push_back(b);
    }
    std::fclose(fp);
    return true;
}

}  // namespace

// ---- common keys ----------------------------------------------------------------------------

void LayerConfig::readActParam(char* line) {
    if (starts(line, "actScalar")) take_float(line, "actScalar", actScalar, true);
}

// First pass over a layer section: picks out the keys common to the layer types, passes over the
// rest, and seeks back to where it began. The derived reader then sees the same lines again, which
// is why common and specific keys may be mixed in any order within a section.
int LayerConfig::readFromTxt(FILE* fp) {
    // The header line has already been consumed, so this is the position of the first line inside
    // the section.
    const long start = std::ftell(fp);
    char line[2048];
    bool ended = false;
    while (next_line(fp, line, sizeof line)) {
        if (is_end(line)) {
            ended = true;
            break;
        }
        if (starts(line, "actType")) {
            char* v = value_of(line);
            if (v != nullptr) {
                getActType(v, actType);
                ::SPEECH::console_line("actType::%s\n", v);
            }
            continue;
        }
        if (starts(line, "actScalar")) {
            readActParam(line);
            continue;
        }
        if (starts(line, "wType")) {
            char* v = value_of(line);
            if (v != nullptr) {
                getCalType(v, wType);
                ::SPEECH::console_line("wType::%s\n", v);
            }
        } else if (starts(line, "oType")) {
            char* v = value_of(line);
            if (v != nullptr) {
                getLayerOutType(v, oType);
                ::SPEECH::console_line("oType::%s\n", v);
            }
        } else if (starts(line, "read")) {
            take_int(line, "read", read);
        } else if (starts(line, "layerId")) {
            take_int(line, "layerId", layerId);
        } else if (starts(line, "inputs")) {
            // The -1 leaves the number of inputs open; inputNum becomes the item count of the
            // list.
            if (take_int_list(line, "inputs", inputs, inputNum, -1) < 0) return -1;
        } else if (starts(line, "hasBias")) {
            int v = 1;
            // hasBias changes only when a number was really read; a value other than 0 switches it
            // on.
            if (take_int(line, "hasBias", v)) hasBias = v != 0;
        } else if (layerId >= 0 && inputNum <= 0) {
            setLayerId(layerId);
        }
    }
    if (!ended || static_cast<int>(wType) > 5) return -1;  // a section must end; a form must exist
    return std::fseek(fp, start, SEEK_SET) == 0 ? 0 : -1;
}

// ---- type sections ----------------------------------------------------------------------------

int FullConfig::readFromTxt(FILE* fp) {
    if (LayerConfig::readFromTxt(fp) < 0) return -1;
    char line[2048];
    bool ended = false;
    while (next_line(fp, line, sizeof line)) {
        if (is_end(line)) {
            ended = true;
            break;
        }
        if (starts(line, "inDim"))
            take_int(line, "inDim", inDim);
        else if (starts(line, "outDim"))
            take_int(line, "outDim", outDim);
    }
    // The range check comes before the budget check and the casts to unsigned, both of which rely
    // on dimensions from 0 to kMaxDim.
    if (!ended || !dim_ok(inDim) || !dim_ok(outDim)) return -1;
    // The + 1 leaves room for one bias per output and is counted even when hasBias is off. For
    // inDim = 440 and outDim = 1024 the layer is charged 441 * 1024 = 451584 values.
    if (!layer_fits((u64(inDim) + 1) * u64(outDim), "[FullLayer]")) return -1;
    if (static_cast<long long>(inDim) * outDim == 0) LOG_INTERNAL_ERROR(" ");
    // Storage is created as FLOATING whatever wType says. NNConfig::readFromTxt fills it from the
    // model file first and converts it to wType afterwards.
    delete weights;
    weights = new FullWeights(static_cast<unsigned>(inDim), static_cast<unsigned>(outDim), FLOATING, hasBias, 4, 32);
    outSize = outDim;
    return 0;
}

int LinearConfig::readFromTxt(FILE* fp) {
    if (LayerConfig::readFromTxt(fp) < 0) return -1;
    delete[] scalars;
    // inputNum is already final here, because the base pass read the whole section. The scalars
    // key may thus stand before the inputs key, and a section without scalars weighs each input by
    // 1.
    scalars = new float[inputNum > 0 ? inputNum : 1];
    for (int i = 0; i < (inputNum > 0 ? inputNum : 1); ++i) scalars[i] = 1.0f;
    char line[2048];
    bool ended = false;
    while (next_line(fp, line, sizeof line)) {
        if (is_end(line)) {
            ended = true;
            break;
        }
        if (starts(line, "scalars")) {
            char* v = value_of(line);
            if (v == nullptr) continue;
            if (getItemNum(v) != inputNum) LOG_INTERNAL_ERROR("the scalars number must be equal with inputNum");
            // The scan is bounded by inputNum and not by the items on the line, because the array
            // was allocated for inputNum values.
            if (getItemFromStr(v, "%f", inputNum, static_cast<int>(sizeof(float)), reinterpret_cast<char*>(scalars)) < 0)
                return -1;
            ::SPEECH::console_line("scalars::%s\n", v);
        } else if (starts(line, "inDim")) {
            take_int(line, "inDim", inDim);
        } else if (starts(line, "outDim")) {
            take_int(line, "outDim", outDim);
        }
    }
    if (!ended || !dim_ok(inDim) || !dim_ok(outDim)) return -1;
    // One dimension given alone fills in the other: outDim = 512 with inDim = 0 makes both 512.
    // This must come before the equality test below, which would otherwise complain about such a
    // section.
    if (inDim == 0 && outDim != 0) inDim = outDim;
    if (outDim == 0 && inDim != 0) outDim = inDim;
    if (inDim != outDim) LOG_INTERNAL_ERROR("inDim must be equal with outDim");
    outSize = outDim;
    return 0;
}

// Reads the grouped windows, checks them in 64-bit arithmetic, and only then builds the window
// sizes and weights. The sizes, the column count and outSize are derived from the keys, so a
// change to one of those keys after this call would leave them out of step.
int ConvConfig::readFromTxt(FILE* fp) {
    if (LayerConfig::readFromTxt(fp) < 0) return -1;
    char line[2048];
    bool ended = false;
    int startCount = 0, endCount = 0;
    while (next_line(fp, line, sizeof line)) {
        if (is_end(line)) {
            ended = true;
            break;
        }
        if (starts(line, "groupNum")) take_int(line, "groupNum", groupNum);
        else if (starts(line, "filterSize")) take_int(line, "filterSize", filterSize);
        else if (starts(line, "filterNum")) take_int(line, "filterNum", filterNum);
        else if (starts(line, "fbankDim")) take_int(line, "fbankDim", fbankDim);
        else if (starts(line, "splice")) take_int(line, "splice", splice);
        else if (starts(line, "delta")) take_int(line, "delta", delta);
        else if (starts(line, "poolingSize")) take_int(line, "poolingSize", poolingSize);
        else if (starts(line, "convStart")) {
            // The list must have exactly groupNum items, with groupNum as it stands at this line.
            // The groupNum key therefore belongs before convStart and convEnd in the section.
            if (groupNum <= 0 || take_int_list(line, "convStart", convStart_, startCount, groupNum) < 0) return -1;
        } else if (starts(line, "convEnd")) {
            if (groupNum <= 0 || take_int_list(line, "convEnd", convEnd_, endCount, groupNum) < 0) return -1;
        } else if (starts(line, "poolingPivot")) {
            // The pivots may be any number; their count becomes poolingOutDim, which in turn
            // decides outSize below.
            if (take_int_list(line, "poolingPivot", poolingPivot_, poolingOutDim, -1) < 0) return -1;
        }
    }
    if (!ended || groupNum <= 0 || convStart_ == nullptr || convEnd_ == nullptr || !dim_ok(filterSize) ||
        !dim_ok(filterNum) || !dim_ok(splice) || !dim_ok(delta))
        return -1;
    // The window lists were sized by the group count in force when they were read: a count
    // given again after them would walk them past their ends.
    if (startCount != groupNum || endCount != groupNum) {
        LOG_INTERNAL_ERROR("groupNum=%d, but convStart has %d and convEnd %d windows", groupNum, startCount, endCount);
        return -1;
    }
    long long sizeSum = 0;
    for (int g = 0; g < groupNum; ++g) {
        // Both ends belong to the window, so start 0 and end 7 give size 8. The ends come
        // unchecked from the text, and subtracting them as int could overflow, hence the 64-bit
        // difference.
        const long long size = static_cast<long long>(convEnd_[g]) - convStart_[g] + 1;
        if (size < 1) {
            LOG_INTERNAL_ERROR("conv window %d ends before it starts", g);
            return -1;
        }
        if (size > kMaxDim) {
            LOG_INTERNAL_ERROR("conv window %d is wider than any input", g);
            return -1;
        }
        sizeSum += size;
    }
    // Bounding the two totals here is what lets convSizeSum and the new splice be computed in
    // plain int below.
    if (sizeSum > kMaxDim || static_cast<long long>(splice) * delta > kMaxDim) return -1;
    // From here on splice holds the product: splice = 11 with delta = 3 becomes 33, and the column
    // count uses that value.
    splice = splice * delta;
    delete[] convSize_;
    convSize_ = new int[groupNum];
    convSizeSum = 0;
    for (int g = 0; g < groupNum; ++g) {
        convSize_[g] = convEnd_[g] - convStart_[g] + 1;
        convSizeSum += convSize_[g];
    }
    // With filterSize = 8 and splice = 33 a filter has 264 columns; 128 filters are then charged
    // 128 * (264 + 1) = 33920 values.
    const long long cols = static_cast<long long>(filterSize) * splice;
    if (cols > kMaxDim || !layer_fits(u64(filterNum) * (static_cast<uint64_t>(cols) + 1), "[ConvLayer]")) return -1;
    delete weights;
    weights = new ConvWeights(groupNum, filterNum, static_cast<int>(cols), FLOATING, 4, 32);
    // The product is formed in 64 bits before the division, and a remainder is dropped. 128
    // filters with 6 pooling outputs in 2 groups give 128 * 6 / 2 = 384.
    outSize = static_cast<int>(static_cast<long long>(filterNum) * poolingOutDim / groupNum);
    return 0;
}

int LstmConfig::readFromTxt(FILE* fp) { return readLstmTxt(fp, false); }

// Shared reader for both LSTM forms. The keys are the same; fast changes only the amount charged
// to the budget, the name used in the error text and the class of the weights.
int LstmConfig::readLstmTxt(FILE* fp, bool fast) {
    if (LayerConfig::readFromTxt(fp) < 0) return -1;
    char line[2048];
    bool ended = false;
    while (next_line(fp, line, sizeof line)) {
        if (is_end(line)) {
            ended = true;
            break;
        }
        if (starts(line, "inDim")) take_int(line, "inDim", inDim);
        else if (starts(line, "cellDim")) take_int(line, "cellDim", cellDim);
        else if (starts(line, "recActType")) {
            char* v = value_of(line);
            if (v != nullptr) {
                getActType(v, recActType);
                ::SPEECH::console_line("recActType::%s\n", v);
            }
        } else if (starts(line, "recDim")) take_int(line, "recDim", recDim);
        else if (starts(line, "prjDim")) take_int(line, "prjDim", prjDim);
        else if (starts(line, "outDim")) take_int(line, "outDim", outDim);
        else if (starts(line, "Tbptt")) take_int(line, "Tbptt", Tbptt);
    }
    if (!ended || !dim_ok(inDim) || !dim_ok(cellDim) || !dim_ok(recDim) || !dim_ok(prjDim) || !dim_ok(outDim))
        return -1;
    // lstm_values reads the dimensions from this object, so the check has to wait until the
    // section has been read and ranged, and has to precede the allocation.
    if (!layer_fits(lstm_values(*this, fast), fast ? "[FastLstmLayer]" : "[LstmLayer]")) return -1;
    delete weights;
    // The class chosen here matters later: NeuralNetwork::init tests it with dynamic_cast before
    // it builds an LSTM layer on these weights.
    if (fast)
        weights = new FastLstmWeights(inDim, outDim, cellDim, recDim, prjDim, FLOATING, 4, 32);
    else
        weights = new LstmWeights(inDim, outDim, cellDim, recDim, prjDim, FLOATING, 4, 32);
    outSize = outDim;
    return 0;
}

// Goes over the section in stages: the common keys, then isAppend, then a full read by
// forwardLstm, which makes its own passes. The dimensions are stored in the two inner
// configurations, not taken here.
int BiLstmConfig::readFromTxt(FILE* fp) {
    if (LayerConfig::readFromTxt(fp) < 0) return -1;
    const long start = std::ftell(fp);
    char line[2048];
    while (next_line(fp, line, sizeof line)) {
        // No flag for a missing [end] is needed in this loop, because the base pass has already
        // refused such a section.
        if (is_end(line)) break;
        if (!starts(line, "isAppend")) continue;
        char* v = value_of(line);
        if (v != nullptr) {
            if (starts(v, "yes")) isAppend = true;
            else if (starts(v, "no")) isAppend = false;
            else LOG_INTERNAL_ERROR("unknown 'isApeend' value: %s, should be 'yes' or 'no'", v);
            ::SPEECH::console_line("isAppend::%s\n", v);
        }
        // The first isAppend line settles the matter; later ones are not looked at.
        break;
    }
    // The search above stopped somewhere inside the section, or past its end. forwardLstm must
    // start at the first line again or it would miss dimensions that stand before isAppend.
    if (std::fseek(fp, start, SEEK_SET) != 0) return -1;
    // This read also charges the budget for one direction and leaves the file just after [end],
    // where the caller goes on with the next section.
    if (forwardLstm->readFromTxt(fp) < 0) return -1;
    // The backward direction is a second set of the forward one's shape.
    if (!layer_fits(lstm_values(*forwardLstm, false), "[BiLstmLayer]")) return -1;
    backwardLstm->copyFrom(forwardLstm);
    outSize = bilstm_width(isAppend, backwardLstm->outDim);
    return 0;
}

int BatNormConfig::readFromTxt(FILE* fp) {
    if (LayerConfig::readFromTxt(fp) < 0) return -1;
    char line[2048];
    bool ended = false;
    while (next_line(fp, line, sizeof line)) {
        if (is_end(line)) {
            ended = true;
            break;
        }
        // For globalMeanVar only the text is kept at this point; the section reader does not open
        // such a file.
        if (starts(line, "inDim")) take_int(line, "inDim", inDim);
        else if (starts(line, "outDim")) take_int(line, "outDim", outDim);
        else if (starts(line, "globalMeanVar")) take_text(line, "globalMeanVar", globalMeanVar);
    }
    if (!ended || !dim_ok(inDim) || !dim_ok(outDim)) return -1;
    if (static_cast<long long>(inDim) * outDim == 0) LOG_INTERNAL_ERROR(" ");
    if (inDim != outDim) LOG_INTERNAL_ERROR(" ");
    delete gamma;
    delete beta;
    // Both are single rows of inDim values, and gamma starts at 1, the neutral factor.
    // readInitialMeanVar later changes these same matrices in place.
    gamma = new MatrixT<float>(1, static_cast<unsigned>(inDim), 4, 32);
    gamma->setConst(1.0f);
    beta = new MatrixT<float>(1, static_cast<unsigned>(inDim), 4, 32);
    outSize = outDim;
    return 0;
}

// The file holds outDim numbers for A followed by outDim numbers for B. They are folded into the
// existing gamma and beta, so calling this twice applies the change twice.
int BatNormConfig::readInitialMeanVar(const char* path) {
    FILE* fp = std::fopen(path, "rt");
    if (fp == nullptr) {
        LOG_INTERNAL_ERROR("Open file error %s", path);
        return -1;
    }
    const int n = outDim > 0 ? outDim : 0;
    // Both lists are read into temporaries first, so gamma and beta change only once the file has
    // proved long enough.
    std::vector<float> A(static_cast<size_t>(n)), B(static_cast<size_t>(n));
    bool ok = true;
    ::SPEECH::console_line("gamma initial vale: \n");
    for (int j = 0; j < n && ok; ++j) {
        ok = std::fscanf(fp, "%f ", &A[static_cast<size_t>(j)]) == 1;
        if (ok) ::SPEECH::console_line("%f ", static_cast<double>(A[static_cast<size_t>(j)]));
    }
    ::SPEECH::console_line("\nbeta initial vale: \n");
    for (int j = 0; j < n && ok; ++j) {
        ok = std::fscanf(fp, "%f ", &B[static_cast<size_t>(j)]) == 1;
        if (ok) ::SPEECH::console_line("%f ", static_cast<double>(B[static_cast<size_t>(j)]));
    }
    ::SPEECH::console_line("\n");
    std::fclose(fp);
    if (!ok) return -1;  // a short file leaves gamma and beta as they are
    // The matrices were sized by inDim but n comes from outDim, so the widths bound the loop as
    // well. If either matrix is null the loop does nothing and the call still succeeds.
    for (int j = 0; j < n && gamma != nullptr && beta != nullptr && static_cast<unsigned>(j) < gamma->getWidth() &&
                    static_cast<unsigned>(j) < beta->getWidth();
         ++j) {
        float g = gamma->getElement(0, static_cast<unsigned>(j)) / A[static_cast<size_t>(j)];
        gamma->setElement(g, 0, static_cast<unsigned>(j));
        // Uses the gamma already divided by A. With gamma = 1, beta = 0, A = 2, B = 3 the results
        // are 0.5 and -1.5, so gamma * x + beta equals (x - 3) / 2.
        float p = B[static_cast<size_t>(j)] * g;
        beta->setElement(beta->getElement(0, static_cast<unsigned>(j)) - p, 0, static_cast<unsigned>(j));
    }
    return 0;
}

// ---- data section and side files ----------------------------------------------------------

int DataConfig::readFromTxt(FILE* fp) {
    char line[2048];
    bool ended = false;
    while (next_line(fp, line, sizeof line)) {
        if (is_end(line)) {
            ended = true;
            break;
        }
        if (starts(line, "featDim")) take_int(line, "featDim", featDim);
        else if (starts(line, "skipNum")) take_int(line, "skipNum", skipNum);
        else if (starts(line, "gaussMeanV")) take_float(line, "gaussMeanV", gaussMeanV, true);
        else if (starts(line, "gaussStdV")) {
            // gaussOn follows from a gaussStdV that could be read; there is no separate key for it
            // in this section.
            if (take_float(line, "gaussStdV", gaussStdV, true)) gaussOn = true;
        } else if (starts(line, "context")) take_int(line, "context", context);
        else if (starts(line, "testSentenceNum")) take_int(line, "testSentenceNum", testSentenceNum);
        else if (starts(line, "bufSentenceNum")) take_int(line, "bufSentenceNum", bufSentenceNum);
        else if (starts(line, "fileLoadCnt")) take_int(line, "fileLoadCnt", fileLoadCnt);
        else if (starts(line, "dataFileList")) take_text(line, "dataFileList", dataFileList);
        else if (starts(line, "globalMeanVar")) take_text(line, "globalMeanVar", globalMeanVar);
        else if (starts(line, "meanVarLearnRate")) take_float(line, "meanVarLearnRate", meanVarLearnRate, true);
        else if (starts(line, "meanVarMomentum")) take_float(line, "meanVarMomentum", meanVarMomentum, true);
    }
    if (!ended || !dim_ok(featDim) || !framing_ok()) return -1;
    // The file is read after the loop and not at its key, because readGlobalMeanVar sizes its
    // arrays by featDim, which may stand later in the section.
    if (globalMeanVar != nullptr) return readGlobalMeanVar(globalMeanVar);
    return 0;
}

int DataConfig::readGlobalMeanVar(const char* path) {
    std::vector<float> mean, var;
    if (!read_pair_file(path, mean, var)) {
        LOG_INTERNAL_ERROR("Open %s error", path);
        return -1;
    }
    const size_t d = mean.size();
    // A size that differs from featDim is reported but accepted; the arrays below are sized to
    // cope with both cases.
    if (d != static_cast<size_t>(featDim)) LOG_INTERNAL_INFO("size of global mean&var incorrect!!!!");
    LOG_INTERNAL_INFO("mean&var size = %" PRIu64 ", nOneFrmDim = %d", static_cast<uint64_t>(d), featDim);
    // The driver reads featDim entries: a shorter file leaves the rest unnormalised.
    const size_t room = d > static_cast<size_t>(featDim) ? d : static_cast<size_t>(featDim);
    delete[] globalMean;
    delete[] globalInvStd;
    globalMean = new float[room > 0 ? room : 1]();
    globalInvStd = new float[room > 0 ? room : 1];
    for (size_t j = 0; j < room; ++j) globalInvStd[j] = 1.0f;
    for (size_t j = 0; j < d; ++j) {
        globalMean[j] = mean[j];
        // The second column is a variance, stored as its inverse root so that normalising is a
        // multiplication: 4 becomes 0.5. Magnitudes below 1e-6 get the fixed factor 100000 instead
        // of a division by nearly zero.
        globalInvStd[j] = std::fabs(var[j]) < 1e-6f ? 100000.0f
                                                    : static_cast<float>(1.0 / std::sqrt(static_cast<double>(var[j])));
    }
    return 0;
}

// Unlike readGlobalMeanVar, this keeps the second column as it stands in the file, without
// inverting it, and takes the dimension from the number of pairs.
int NNConfig::readOuputMeanVar(const char* path) {
    std::vector<float> mean, var;
    if (!read_pair_file(path, mean, var)) {
        LOG_INTERNAL_ERROR("Open %s error", path);
        return -1;
    }
    LOG_INTERNAL_INFO("mean&var size = %" PRIu64 " ", static_cast<uint64_t>(mean.size()));
    // Frees the arrays of an earlier call, so pointers handed out before are no longer good.
    // NNConfig::readFromTxt passes them to the output map after its loop for that reason.
    delete[] outMean;
    delete[] outVar;
    const size_t n = mean.size();
    outMean = new float[n > 0 ? n : 1]();
    outVar = new float[n > 0 ? n : 1]();
    for (size_t j = 0; j < n; ++j) {
        outMean[j] = mean[j];
        outVar[j] = var[j];
    }
    outMeanVarDim = static_cast<int>(n);
    return 0;
}

// Expects a count followed by that many numbers. A null path means no prior and succeeds; a count
// of 0 or a list that ends early fails.
int NNConfig::readPriorProb(const char* path) {
    if (path == nullptr) return 0;
    FILE* fp = std::fopen(path, "rt");
    if (fp == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return -1;
    }
    int n = 0;
    // The count is checked before it sizes a matrix, and an existing logPrior is released only
    // after this test has passed.
    if (std::fscanf(fp, "%d\n", &n) != 1 || n < 0 || n > kMaxDim) {
        ::SPEECH::console_line("%s-%d: the priorlist %s is wrong format.\n", "readPriorProb", 427, path);
        std::fclose(fp);
        return -1;
    }
    delete logPrior;
    logPrior = new MatrixT<float>(1, static_cast<unsigned>(n), 4, 32);
    int got = 0;
    while (got < n && !std::feof(fp)) {
        float v = 0;
        if (std::fscanf(fp, "%e\n", &v) != 1) break;
        logPrior->setElement(v, 0, static_cast<unsigned>(got++));
    }
    std::fclose(fp);
    if (n != 0 && got == n) {
        // The logarithm is taken once, after the full list has arrived. The scoring code hands
        // this matrix to subBias as it is, so it must already hold logs.
        logPrior->log();
        return 0;
    }
    ::SPEECH::console_line("%s-%d: the priorlist %s is wrong format.\n", "readPriorProb", 427, path);
    return -1;
}

// ---- output map keys ------------------------------------------------------------------------

int OutMapConfig::read_map_ids(FILE*, char* line) {
    char* v = value_of(line);
    if (v == nullptr) return 0;
    const int n = getItemNum(v);
    // A count that disagrees with an earlier scalars line is only logged; the outputs list then
    // sets mapNum, and fill_scalars adjusts the scalars later.
    if (mapNum != 0 && mapNum != n) LOG_INTERNAL_ERROR(" ");
    int* values = scan_list<int>(v, "%d", n);
    if (values == nullptr) return -1;
    ::SPEECH::console_line("outputs::%s\n", v);
    delete[] outputs;
    outputs = values;
    mapNum = n;
    return 0;
}

// Brings the scalars to exactly mapNum entries and keeps what was given: {0.5, 0.5} with three
// outputs becomes {0.5, 0.5, 1}, and a list of five is cut to three. It does nothing when the
// count already fits.
void OutMapConfig::fill_scalars() {
    if (mapNum <= 0 || (scalars != nullptr && scalarCount_ == mapNum)) return;
    float* s = new float[mapNum];
    for (int k = 0; k < mapNum; ++k) s[k] = (scalars != nullptr && k < scalarCount_) ? scalars[k] : 1.0f;
    delete[] scalars;
    scalars = s;
    scalarCount_ = mapNum;
}

int OutMapConfig::read_map_scalars(FILE*, char* line) {
    char* v = value_of(line);
    if (v == nullptr) return 0;
    const int n = getItemNum(v);
    if (mapNum != 0 && mapNum != n) LOG_INTERNAL_ERROR(" ");
    // Scanned into a fresh array, so a malformed line leaves the previous scalars and their count
    // in place.
    float* values = scan_list<float>(v, "%f", n);
    if (values == nullptr) return -1;
    ::SPEECH::console_line("scalars::%s\n", v);
    delete[] scalars;
    scalars = values;
    scalarCount_ = n;
    // Once the outputs are read they fix the count: a longer scalar list must not make the
    // maps index past them (fill_scalars fits the scalars to the outputs).
    if (outputs == nullptr) mapNum = n;
    return 0;
}

// ---- the whole configuration ----------------------------------------------------------------

namespace {

// Creates the object for a section header and passes ownership to the caller. Null means the line
// is no layer header, which lets the else-if chain in readFromTxt go on to the remaining keys.
LayerConfig* section_config(const char* line) {
    if (starts(line, "[FullLayer]")) return new FullConfig();
    if (starts(line, "[LstmLayer]")) return new LstmConfig();
    if (starts(line, "[FastLstmLayer]")) return new FastLstmConfig();
    if (starts(line, "[BiLstmLayer]")) return new BiLstmConfig();
    if (starts(line, "[ConvLayer]")) return new ConvConfig();
    if (starts(line, "[BatNormLayer]")) return new BatNormConfig();
    if (starts(line, "[LinearLayer]")) return new LinearConfig();
    if (starts(line, "[SpeakerInfoLayer]")) return new SpkInfoConfig();
    return nullptr;
}

}  // namespace

// Works in a fixed order: the text, the output map, the heter file, the model file, the prior.
// Each stage runs only while result is 0.
int NNConfig::readFromTxt(const char* path) {
    FILE* fp = std::fopen(path, "r");
    if (fp == nullptr) {
        LOG_INTERNAL_ERROR("open %s failed\n", path);
        return -1;
    }
    // Stays in scope until the function returns, so the layer sections of this file draw on one
    // common allowance.
    const ConfigBudget budget;
    // Errors are carried in result instead of returned at once, so control reaches the single
    // fclose at the end.
    int result = 0;
    char line[2048];
    while (result == 0 && next_line(fp, line, sizeof line)) {
        if (starts(line, "batchSize")) take_int(line, "batchSize", batchSize);
        else if (starts(line, "subSeqSize")) take_int(line, "subSeqSize", subSeqSize);
        else if (starts(line, "modelFile")) take_text(line, "modelFile", modelFile);
        else if (starts(line, "heterFile")) take_text(line, "heterFile", heterFile);
        else if (starts(line, "heterStart")) take_int(line, "heterStart", heterStart);
        else if (starts(line, "heterEnd")) take_int(line, "heterEnd", heterEnd);
        else if (starts(line, "priorFile")) take_text(line, "priorFile", priorFile);
        else if (starts(line, "keepHistory")) {
            char* v = value_of(line);
            if (v != nullptr) {
                ::SPEECH::console_line("keepHistory::%s\n", v);
                if (starts(v, "yes")) keepHistory = true;
                else if (starts(v, "no")) keepHistory = false;
                else LOG_INTERNAL_ERROR("unknown 'keepHistory' value: %s, should be 'yes' or 'no'", v);
            }
        } else if (starts(line, "[DataCfg]")) {
            result = dataConfig.readFromTxt(fp);
        } else if (LayerConfig* cfg = section_config(line)) {
            result = cfg->readFromTxt(fp);
            // The size before the push is the position the layer is about to take, so with two
            // layers read a section without layerId gets id 2. NeuralNetwork::init insists that id
            // and position agree.
            if (cfg->layerId < 0) cfg->setLayerId(static_cast<int>(layerConfigs.size_));
            // Pushed even when its section failed, so the new object is always held by the list
            // and not lost.
            layerConfigs.push_back(cfg);
        } else if (starts(line, "outputs")) {
            result = outMapConfig.read_map_ids(fp, line);
        } else if (starts(line, "scalars")) {
            result = outMapConfig.read_map_scalars(fp, line);
        } else if (starts(line, "scoreType")) {
            char* v = value_of(line);
            if (v != nullptr) {
                getScoreType(v, scoreType);
                ::SPEECH::console_line("scoreType::%s\n", v);
            }
        } else if (starts(line, "outMeanVar")) {
            char* name = getFilenameFromStr(line);
            if (name != nullptr) {
                ::SPEECH::console_line("outMeanVar::%s\n", name);
                result = readOuputMeanVar(name);
                // The name came as a C allocation and is released with free, not delete[];
                // readOuputMeanVar has finished with it by now.
                std::free(name);
            }
        }
    }
    std::fflush(stdout);
    const int count = static_cast<int>(layerConfigs.size_);
    if (result == 0) {
        // Without an outputs or scalars line the last layer becomes the single output with weight
        // 1.
        if (outMapConfig.mapNum <= 0 && count > 0) {
            delete[] outMapConfig.outputs;
            delete[] outMapConfig.scalars;
            outMapConfig.mapNum = 1;
            outMapConfig.outputs = new int[1]{count - 1};
            outMapConfig.scalars = new float[1]{1.0f};
        } else if (outMapConfig.mapNum > 0) {
            // Scalars alone set a map count but name no layers, which is refused here before the
            // index check below would read outputs.
            if (outMapConfig.outputs == nullptr) result = -1;
            outMapConfig.fill_scalars();
        }
        // After this check an output index is known to lie within the layer list; the lookup of
        // outputDim at the end depends on it.
        for (int k = 0; result == 0 && k < outMapConfig.mapNum; ++k)
            if (outMapConfig.outputs[k] < 0 || outMapConfig.outputs[k] >= count) result = -1;
    }
    outMapConfig.set_ouput_mean_var(outMean, outVar, outMeanVarDim);
    if (result == 0) {
        if (modelFile == nullptr && heterFile == nullptr) LOG_INTERNAL_ERROR("no model file");
        if (static_cast<long long>(batchSize) * subSeqSize == 0) LOG_INTERNAL_ERROR(" ");
    }
    if (result == 0 && heterFile != nullptr) {
        FILE* hf = std::fopen(heterFile, "rb");
        if (hf == nullptr) {
            LOG_INTERNAL_ERROR("Open %s error", heterFile);
            result = -1;
        } else {
            // The end is exclusive, and a range that is empty or reversed means up to the last
            // layer. With six layers, start 2 and end 4 load layers 2 and 3, while start 2 and end
            // 0 load 2 to 5.
            const int end = heterStart < heterEnd ? (heterEnd < count ? heterEnd : count) : count;
            for (int i = heterStart < 0 ? 0 : heterStart; result == 0 && i < end; ++i) {
                LayerConfig* cfg = layerConfigs[static_cast<unsigned>(i)];
                // The file is read straight through with no index, so the weights must lie in it
                // in layer order.
                if (cfg->weights != nullptr && cfg->weights->readHeterW(hf) < 0) result = -1;
                cfg->setBatchSize(batchSize, subSeqSize);
            }
            std::fclose(hf);
        }
    }
    if (result == 0 && modelFile != nullptr) {
        FILE* mf = std::fopen(modelFile, "rb");
        if (mf == nullptr) {
            LOG_INTERNAL_ERROR("Open %s error", modelFile);
            result = -1;
        } else {
            for (int i = 0; result == 0 && i < count; ++i) {
                LayerConfig* cfg = layerConfigs[static_cast<unsigned>(i)];
                // A layer with read = 0 takes nothing from the model file and does not advance it;
                // it keeps the weights it already has, for example those from the heter file.
                if (cfg->read != 0) {
                    if (cfg->readW(mf) < 0) {
                        LOG_INTERNAL_ERROR("error weights of layer %d in %s", i, modelFile);
                        result = -1;
                        break;
                    }
                    if (cfg->layerType == FASTLSTM_LAYER && cfg->weights != nullptr)
                        static_cast<FastLstmWeights*>(cfg->weights)->package_w();
                }
                // Conversion has to come after readW and package_w, since both work on the
                // FLOATING storage that the section readers created.
                if (cfg->wType != FLOATING) cfg->transWType(cfg->wType);
                cfg->setBatchSize(batchSize, subSeqSize);
            }
            std::fclose(mf);
        }
    }
    if (result == 0 && priorFile != nullptr && readPriorProb(priorFile) < 0) result = -1;
    // The first mapped layer sets the model's output width. copy_out in the scoring code refuses a
    // network whose output turns out wider than this.
    if (result == 0 && outMapConfig.mapNum > 0)
        outputDim = layerConfigs[static_cast<unsigned>(outMapConfig.outputs[0])]->outSize;
    std::fclose(fp);
    return result;
}

}  // namespace SPEECH
