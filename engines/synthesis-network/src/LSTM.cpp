// Runs LSTM layers over a call of input rows laid out step by step, with one row per stream in
// each step. Each state keeps the previous call's last step directly above the current rows, so
// block t of its full view is step t - 1 and step 0 needs no special case. A forward call first
// multiplies the whole input into the gate and cell rows, then walks the steps in order and
// finally forms the output. The caller saves the last step afterwards, before the next forward or
// resize overwrites it. The packed variant computes all gates in one product, and the
// bidirectional layer runs one inner LSTM twice.
#define ZL_SN_LOG_FILE "src/LSTM.cpp"
#include <cmath>
#include <cstring>

#include "Layers.h"
#include "Log.h"

namespace SPEECH {

namespace {

// Rounds up to a multiple of four: 0 stays 0, 1 to 4 give 4, and 5 gives 8.
unsigned round4(int v) { return static_cast<unsigned>((v + 3) / 4 * 4); }

// A window over rows [first, first + rows) of a matrix's block.
MatrixT<float>* window(MatrixT<float>& m, unsigned first, unsigned rows) {
    // The view shares the block's memory, so it is valid only until that block is reallocated.
    // getRow is skipped when there is no data yet, and a zero stride is replaced by 1.
    return new MatrixT<float>(m.getData() == nullptr ? nullptr : m.getRow(first), rows, m.getWidth(), 1,
                              m.getStrideW() == 0 ? 1 : m.getStrideW(), false);
}

// Takes the pointer by reference and nulls it, so dropping the same view twice does nothing the
// second time.
void drop(MatrixT<float>*& v) {
    if (v == nullptr) return;
    v->clear();
    delete v;
    v = nullptr;
}

// Runs w on the rows in (lent to io for the product) and leaves the float product in io.
void product(Weight* w, InOutput& io, MatrixT<float>& in) {
    // The input is only borrowed: the pointer is set for the product and taken back below, so the
    // holder never keeps a matrix that belongs to a state or a caller.
    io.inFloat = &in;
    io.rows = in.getHeight();
    io.inCols = in.getWidth();
    w->mul(io, FLOAT_TYPE, FLOAT_TYPE, nullptr, 1.0f, 0.0f);
    io.inFloat = nullptr;
}

}  // namespace

// ---- StateMatrix ---------------------------------------------------------------------------

StateMatrix::~StateMatrix() { dropViews(); }

// Leaves the three view pointers null, which the rest of the code reads as "not sized".
void StateMatrix::dropViews() {
    drop(allRows);
    drop(current);
    drop(history);
}

// Lays out the store as H history rows followed by C current rows, both rounded up to four, with
// the history pushed down against the current rows. For 3 streams and 2 steps, H is 4 and C is 8:
// history is rows 1 to 3, current is rows 4 to 9, and allRows is rows 1 to 9. Block 0 of allRows
// is then the history and block 1 is step 0. A store that is already large enough is reused, which
// leaves its history rows in place.
void StateMatrix::resize(int rows, int historyRows, int width) {
    const unsigned H = round4(historyRows), C = round4(rows);
    if (store.getHeight() < H + C || store.getWidth() != static_cast<unsigned>(width)) {
        // A call larger than any before grows the store: the history rows at its top are
        // carried over, or the state would restart from zero in the middle of a stream.
        MatrixT<float> kept;
        // History can be carried over only when the width is unchanged and the old store has at
        // least H rows. On the first sizing the store is empty, so nothing is kept.
        const bool keep = store.getWidth() == static_cast<unsigned>(width) && store.getHeight() >= H && H > 0;
        if (keep) {
            kept.resize(H, static_cast<unsigned>(width), 4, 32);
            for (unsigned i = 0; i < H; ++i) std::memcpy(kept.getRow(i), store.getRow(i), width * sizeof(float));
        }
        store.resize(H + C, static_cast<unsigned>(width), 4, 32);
        if (keep)
            for (unsigned i = 0; i < H; ++i) std::memcpy(store.getRow(i), kept.getRow(i), width * sizeof(float));
    }
    // The views point into the store and depend on the row counts, so they are rebuilt on each
    // sizing, even when the store itself did not change.
    dropViews();
    // An empty state leaves all three views null, and callers test for that. The product is taken
    // in 64 bits so that it cannot overflow an int.
    if (static_cast<long long>(rows) * width == 0) return;
    const unsigned hr = static_cast<unsigned>(historyRows);
    // Starting at H - hr and not at 0 skips the padding rows, so that history and current rows are
    // contiguous and can be indexed as blocks of one step.
    allRows = window(store, H - hr, hr + static_cast<unsigned>(rows));
    current = window(store, H, static_cast<unsigned>(rows));
    history = window(store, H - hr, hr);
    // Only the current rows are cleared; the history above them must survive a resize. Results of
    // the previous call therefore have to be stored before resizing.
    current->zero();
}

// ---- gates and cells -------------------------------------------------------------------------

Gate::Gate(int d, unsigned in, unsigned cell, unsigned rec)
    : subSeqSize(0), batchSize(0), delay(d), inDim(in), cellDim(cell), recWidth(rec), bias(nullptr), peephole(nullptr),
      inWeight(nullptr), recWeight(nullptr) {}

// One step of history is kept, which is one row per stream, hence streams as the history row
// count.
void Gate::setBatchSize(int steps, int streams) {
    state.resize(steps * streams, streams, static_cast<int>(cellDim));
    subSeqSize = steps;
    batchSize = streams;
}

namespace {

// Input rows of io times w into the current rows of a state, for the whole call.
void input_product(Weight* w, StateMatrix& state, InOutput& io, IN_OUT_TYPE_T in, IN_OUT_TYPE_T out) {
    // The product below is written as float whatever out says; another type is logged and the call
    // goes on.
    if (out != FLOAT_TYPE) LOG_INTERNAL_ERROR("Not Support!");
    if (w == nullptr || state.current == nullptr) return;
    state.inputIo.setInput(io, in, true);
    // Writing a product of a different height would not fit the lent rows, so it is skipped and
    // the current rows keep what they held.
    if (state.inputIo.rows != state.current->getHeight()) {
        // The stores hold the rows of the last sizing only.
        LOG_INTERNAL_ERROR(" ");
    } else {
        // The state's own rows are lent as the output, so the product lands in the state without a
        // copy.
        state.inputIo.lendOutput(state.current);
        w->mul(state.inputIo, in, FLOAT_TYPE, nullptr, 1.0f, 0.0f);
    }
    // Both loans are ended on either path, including after the size error, so the holder does not
    // keep the caller's input or the state's view.
    state.inputIo.clearInput(in);
    state.inputIo.clearOutput(FLOAT_TYPE);
}

// Adds r(t - 1) x w to the rows of step t of a state (S rows).
void add_recurrent(Weight* w, StateMatrix& state, MatrixT<float>& rAll, int t, unsigned S) {
    const unsigned tu = static_cast<unsigned>(t);
    // rAll begins with the history rows, so its block t holds r(t - 1): at t = 0 it is the stored
    // step of the previous call, and at t = 1 it is step 0 of this one.
    product(w, state.stepIo, *rAll.rangeRow(tu, tu + 1, S));
    MatrixT<float>* cur = state.current->rangeRow(tu, tu + 1, S);
    // The first factor scales the destination and the second the added matrix, so 1 and 1
    // accumulate onto the input product already in these rows.
    if (state.stepIo.outFloat != nullptr) cur->add(*state.stepIo.outFloat, 1.0f, 1.0f);
}

// Fills the rows of step t of a state from block g of the packed gate rows.
void take_block(StateMatrix& state, const MatrixT<float>& packed, int t, unsigned S, gate_type g, unsigned width) {
    // Each packed row holds four gates side by side, each of the given width. With width 3, block
    // 2 is floats 6 to 8 of the row. With S = 2 and t = 1, the rows read are 2 and 3.
    const unsigned tu = static_cast<unsigned>(t);
    MatrixT<float>* cur = state.current->rangeRow(tu, tu + 1, S);
    for (unsigned s = 0; s < S; ++s)
        std::memcpy(cur->getRow(s), packed.getRow(tu * S + s) + static_cast<unsigned>(g) * width, width * sizeof(float));
}

}  // namespace

void Gate::inputForward(InOutput& io, IN_OUT_TYPE_T in, IN_OUT_TYPE_T out) { input_product(inWeight, state, io, in, out); }

// Completes a gate once its rows for step t hold the input and recurrent sums: adds the cell state
// scaled per column by the peephole, then applies the sigmoid in place. peepholeBlock chooses the
// cell block; in cAll, block t is c(t - 1) and block t + 1 is c(t), so a gate that reads c(t) has
// to run after the cells.
void Gate::finishStep(int t, MatrixT<float>& cAll) {
    MatrixT<float>* cur = state.current->rangeRow(static_cast<unsigned>(t), static_cast<unsigned>(t) + 1,
                                                  static_cast<unsigned>(batchSize));
    MatrixT<float>* c = cAll.rangeRow(static_cast<unsigned>(peepholeBlock(t)), static_cast<unsigned>(peepholeBlock(t)) + 1,
                                      static_cast<unsigned>(batchSize));
    cur->mulDiagMat(*c, *peephole, 1.0f, 1.0f);
    cur->sigmoid();
}

// Needs inputForward to have filled the current rows for the whole call, because the recurrent
// part is added to them.
void Gate::timeForward(int t, MatrixT<float>& cAll, MatrixT<float>& rAll) {
    add_recurrent(recWeight, state, rAll, t, static_cast<unsigned>(batchSize));
    finishStep(t, cAll);
}

// Packed counterpart of timeForward: the block copied in already contains both the input and the
// recurrent part, so no product is made here.
void Gate::timeForward_oc(int t, gate_type g, MatrixT<float>& cAll, MatrixT<float>& packed) {
    take_block(state, packed, t, static_cast<unsigned>(batchSize), g, cellDim);
    finishStep(t, cAll);
}

Cells::Cells(int d, unsigned in, unsigned cell, unsigned rec)
    : batchSize(0), subSeqSize(0), delay(d), bias(nullptr), inWeight(nullptr), recWeight(nullptr), inDim(in),
      cellDim(cell), recWidth(rec), clipMax(0.0f), clipMin(0.0f) {}

void Cells::setBatchSize(int steps, int streams) {
    state.resize(steps * streams, streams, static_cast<int>(cellDim));
    batchSize = streams;
    subSeqSize = steps;
}

void Cells::inputForward(InOutput& io, IN_OUT_TYPE_T in, IN_OUT_TYPE_T out) { input_product(inWeight, state, io, in, out); }

// Computes c(t) = i x tanh(sum) + f x c(t - 1), element by element and in place. The order
// matters: the tanh applies to the new candidate alone, and the previous cell state is added only
// after the input gate has scaled it.
void Cells::finishStep(int t, MatrixT<float>& iCur, MatrixT<float>& fCur) {
    const unsigned S = static_cast<unsigned>(batchSize);
    MatrixT<float>* cur = state.current->rangeRow(static_cast<unsigned>(t), static_cast<unsigned>(t) + 1, S);
    // Block t of allRows lies one step above block t of current, so this is c(t - 1).
    MatrixT<float>* cPrev = state.allRows->rangeRow(static_cast<unsigned>(t), static_cast<unsigned>(t) + 1, S);
    cur->tanh();
    cur->elem_mul(iCur, 1.0f, 0.0f);
    cur->elemMul(fCur, *cPrev, 1.0f, 1.0f);
    // Equal limits, such as the initial 0 and 0, turn clipping off; limits of -50 and 50 give a
    // span of 100 and turn it on. Clipping is in place, so the next step and the output both see
    // the clipped value.
    const float span = clipMax - clipMin;
    if (static_cast<double>(span) > 1e-6) cur->limit(clipMin, clipMax);
}

void Cells::timeForward(int t, MatrixT<float>& rAll, MatrixT<float>& iCur, MatrixT<float>& fCur) {
    add_recurrent(recWeight, state, rAll, t, static_cast<unsigned>(batchSize));
    finishStep(t, iCur, fCur);
}

void Cells::timeForward_ofci(int t, gate_type g, MatrixT<float>& packed, MatrixT<float>& iCur, MatrixT<float>& fCur) {
    take_block(state, packed, t, static_cast<unsigned>(batchSize), g, cellDim);
    finishStep(t, iCur, fCur);
}

// ---- LstmLayer --------------------------------------------------------------------------------

LstmLayer::LstmLayer(LstmConfig& config) : LstmLayer(config, dynamic_cast<LstmWeights*>(config.weights), false) {}

// The packed flag decides which path setBatchSize, step and forward take. FastLstmLayer passes
// true, and the downcasts in step and forward rely on the flag matching the real type. A failed
// cast of the weights arrives here as null and leaves a layer whose forward returns at once.
LstmLayer::LstmLayer(LstmConfig& config, LstmMembers* w, bool packed) : Layer(config), packed_(packed) {
    init();
    float clipMin = 0.0f, clipMax = 0.0f;
    if (auto* lw = dynamic_cast<LstmWeights*>(config.weights)) {
        clipMin = lw->clipMin;
        clipMax = lw->clipMax;
    } else if (auto* fw = dynamic_cast<FastLstmWeights*>(config.weights)) {
        clipMin = fw->clipMin;
        clipMax = fw->clipMax;
        packedInWeight_ = &fw->packedInWeight;
        packedRecWeight_ = &fw->packedRecWeight;
    }
    build(config, w, clipMin, clipMax);
}

// The order is fixed: setWeights writes into the gates and cells, so these must exist first, and
// it may change recDim, which setBatchSize then uses to size the recurrent state.
void LstmLayer::build(LstmConfig& config, LstmMembers* w, float clipMin, float clipMax) {
    weights = w;
    recDim = config.recDim;
    // Kept apart because setWeights can overwrite recDim with outDim, while the auxiliary path
    // depends on the configured value.
    configuredRecDim_ = config.recDim;
    inDim = config.inDim;
    cellDim = config.cellDim;
    prjDim = config.prjDim;
    outDim = config.outDim;
    delay = 1;
    const unsigned width = static_cast<unsigned>(recDim != 0 ? recDim : outDim);
    outputGate = new OutGate(1, static_cast<unsigned>(inDim), static_cast<unsigned>(cellDim), width);
    inputGate = new Gate(1, static_cast<unsigned>(inDim), static_cast<unsigned>(cellDim), width);
    forgetGate = new Gate(1, static_cast<unsigned>(inDim), static_cast<unsigned>(cellDim), width);
    cells = new Cells(1, static_cast<unsigned>(inDim), static_cast<unsigned>(cellDim), width);
    setWeights(w);
    cells->clipMax = clipMax;
    cells->clipMin = clipMin;
    recAct = Activation::create(config.recActType);
    setBatchSize(config.subSeqSize, config.batchSize);
}

// Frees the gates, cells and activation that build created. The weights are borrowed and are left
// alone.
LstmLayer::~LstmLayer() {
    delete inputGate;
    delete forgetGate;
    delete outputGate;
    delete cells;
    delete recAct;
    init();
}

void LstmLayer::init() {
    inputGate = forgetGate = nullptr;
    outputGate = nullptr;
    cells = nullptr;
    recAct = nullptr;
    projWeight = auxInWeight = outWeight = auxOutWeight = nullptr;
    recDim = prjDim = subSeqSize = 0;
}

// Points the gates and cells at another weight set without touching any state. The bidirectional
// layer uses this to run both directions through one layer.
void LstmLayer::setWeights(LstmMembers* w) {
    if (w == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        weights = nullptr;
        return;
    }
    weights = w;
    projWeight = &w->projWeight;
    if (prjDim != 0 && configuredRecDim_ != 0) {
        auxOutWeight = &w->auxOutWeight;
        auxInWeight = &w->auxInWeight;
    }
    if (w->outWeight.hasMatrix()) {
        outWeight = &w->outWeight;
    } else {
        outWeight = nullptr;
        // Without an output matrix the recurrent output is itself the layer's output, so it takes
        // the output width.
        recDim = outDim;
    }
    struct {
        Gate* g;
        Weight* in;
        Weight* rec;
        MatrixT<float>* peep;
        MatrixT<float>* bias;
    } gates[] = {{inputGate, &w->inputGateInWeight, &w->inputGateRecWeight, &w->inputGatePeephole, &w->inputGateBias},
                 {outputGate, &w->outputGateInWeight, &w->outputGateRecWeight, &w->outputGatePeephole,
                  &w->outputGateBias},
                 {forgetGate, &w->forgetGateInWeight, &w->forgetGateRecWeight, &w->forgetGatePeephole,
                  &w->forgetGateBias}};
    for (auto& g : gates) {
        g.g->inWeight = g.in;
        g.g->recWeight = g.rec;
        g.g->peephole = g.peep;
        g.g->bias = g.bias;
    }
    cells->inWeight = &w->cellInWeight;
    cells->recWeight = &w->cellRecWeight;
    cells->bias = &w->cellBias;
}

// Splits a row count into steps for the current number of streams: 12 rows with 4 streams make 3
// steps. A remainder is logged and dropped, so 10 rows give 2 steps. Before the first sizing there
// is no stream count to divide by, and the call does nothing.
void LstmLayer::setBatchSize(int rows) {
    if (batchSize <= 0) return;
    if (rows % batchSize != 0) LOG_INTERNAL_ERROR(" ");
    delay = 1;
    inputGate->delay = forgetGate->delay = outputGate->delay = cells->delay = 1;
    setBatchSize(rows / batchSize, batchSize);
}

void LstmLayer::setBatchSize(int steps, int streams) {
    // An unchanged shape returns early and leaves current rows and history as they are. The null
    // test forces the first sizing through even if the numbers happen to agree.
    if (streams == batchSize && steps * streams == batchSize * subSeqSize && hState.current != nullptr) return;
    const int rows = steps * streams;
    hState.resize(rows, streams, cellDim);
    rState.resize(rows, streams, recDim);
    if (recDim != 0 && prjDim != 0 && configuredRecDim_ != 0)
        auxBuffer.resize(static_cast<unsigned>(rows), static_cast<unsigned>(prjDim), 4, 32);
    inputGate->setBatchSize(steps, streams);
    outputGate->setBatchSize(steps, streams);
    forgetGate->setBatchSize(steps, streams);
    cells->setBatchSize(steps, streams);
    if (packed_) {
        // Four gates of cellDim columns each share one packed row.
        packedGates.resize(rows, streams, 4 * cellDim);
        packedStep.resize(rows, streams, 4 * cellDim);
    }
    subSeqSize = steps;
    batchSize = streams;
}

// Advances all streams by one step. The input and forget gates come first because the cells use
// their results, and the output gate comes last, when c(t) is ready. Then h(t) = o x tanh(c) is
// projected to r(t), which step t + 1 reads as its previous output, so steps cannot be reordered
// or run in parallel.
void LstmLayer::step(int t) {
    const unsigned S = static_cast<unsigned>(batchSize);
    const unsigned tu = static_cast<unsigned>(t);
    MatrixT<float>& cAll = *cells->state.allRows;
    MatrixT<float>& rAll = *rState.allRows;
    if (packed_) {
        // Must precede the block copies, since it adds the recurrent part to all four gates at
        // once.
        static_cast<FastLstmLayer*>(this)->time_forward(t, rAll);
        MatrixT<float>& packed = *packedGates.current;
        inputGate->timeForward_oc(t, input_gate, cAll, packed);
        forgetGate->timeForward_oc(t, forget_gate, cAll, packed);
        MatrixT<float>* iCur = inputGate->state.current->rangeRow(tu, tu + 1, S);
        MatrixT<float>* fCur = forgetGate->state.current->rangeRow(tu, tu + 1, S);
        cells->timeForward_ofci(t, cell_gate, packed, *iCur, *fCur);
        outputGate->timeForward_oc(t, output_gate, cAll, packed);
    } else {
        inputGate->timeForward(t, cAll, rAll);
        forgetGate->timeForward(t, cAll, rAll);
        MatrixT<float>* iCur = inputGate->state.current->rangeRow(tu, tu + 1, S);
        MatrixT<float>* fCur = forgetGate->state.current->rangeRow(tu, tu + 1, S);
        cells->timeForward(t, rAll, *iCur, *fCur);
        outputGate->timeForward(t, cAll, rAll);
    }
    MatrixT<float>* h = hState.current->rangeRow(tu, tu + 1, S);
    MatrixT<float>* c = cells->state.current->rangeRow(tu, tu + 1, S);
    MatrixT<float>* o = outputGate->state.current->rangeRow(tu, tu + 1, S);
    h->tanh(*c);
    h->elem_mul(*o, 1.0f, 0.0f);
    product(projWeight, rState.stepIo, *h);
    MatrixT<float>* r = rState.current->rangeRow(tu, tu + 1, S);
    // A destination factor of 0 replaces the old content of r.
    if (rState.stepIo.outFloat != nullptr) r->add(*rState.stepIo.outFloat, 0.0f, 1.0f);
    if (recAct != nullptr) recAct->forward(*r, *r);
}

// Expects setBatchSize to have been called for this number of rows. It does not save the last
// step; without a storeCurrentOut afterwards, the next call starts from the older history.
void LstmLayer::forward(InOutput& io, IN_OUT_TYPE_T inType) {
    if (weights == nullptr || hState.current == nullptr) return;
    if (packed_) {
        static_cast<FastLstmLayer*>(this)->input_forward(io, inType, FLOAT_TYPE);
    } else {
        inputGate->inputForward(io, inType, FLOAT_TYPE);
        outputGate->inputForward(io, inType, FLOAT_TYPE);
        forgetGate->inputForward(io, inType, FLOAT_TYPE);
        cells->inputForward(io, inType, FLOAT_TYPE);
    }
    const int R = static_cast<int>(io.rows);
    if (batchSize <= 0 || R % batchSize != 0) LOG_INTERNAL_ERROR(" ");
    int steps = batchSize > 0 ? R / batchSize : 0;
    // Fewer rows than configured run fewer steps; more are cut to the configured count. With 8
    // configured steps, a call worth 12 runs 8.
    if (steps != subSeqSize) {
        LOG_INTERNAL_ERROR(" ");
        if (steps > subSeqSize) steps = subSeqSize;  // never past the stores
    }
    for (int t = 0; t < steps; ++t) step(t);
    linearForward(io);
    // Outputs of inputNum calls are summed before the activation is applied once. With inputNum 2,
    // the first call overwrites the output, and the second adds to it, activates and restarts the
    // count.
    if (inputCount >= inputNum) {
        if (act != nullptr && io.outFloat != nullptr) act->forward(*io.outFloat, *io.outFloat);
        inputCount = 0;
    }
    io.transOut(FLOAT_TYPE, oType);
}

// Turns r of the whole call into output rows. The first of a group of inputs uses a beta of 0 and
// replaces the output; later ones use 1 and accumulate.
void LstmLayer::linearForward(InOutput& io) {
    const unsigned rows = static_cast<unsigned>(subSeqSize * batchSize);
    io.resizeOut(rows, static_cast<unsigned>(outDim), oType);
    const float beta = inputCount == 0 ? 0.0f : 1.0f;
    ++inputCount;
    if (outWeight == nullptr) {
        // The addition works on floats, so an earlier partial sum held in oType is brought back to
        // float first.
        io.transOut(oType, FLOAT_TYPE);
        if (io.outFloat != nullptr) io.outFloat->add(*rState.current, beta, 1.0f);
        return;
    }
    // The caller's input pointer is parked while r stands in as the input of the product, and is
    // restored after it.
    MatrixT<float>* saved = io.inFloat;
    io.inFloat = rState.current;
    outWeight->mul(io, FLOAT_TYPE, FLOAT_TYPE, nullptr, 1.0f, beta);
    io.inFloat = saved;
    if (auxInWeight != nullptr && auxOutWeight != nullptr && io.outFloat != nullptr) {
        // The auxiliary path adds (h x auxIn) x auxOut to the output.
        product(auxInWeight, auxIo, *hState.current);
        if (auxIo.outFloat != nullptr) {
            // Both auxiliary products write to auxIo's output, so the first result is moved out
            // before it becomes the input of the second.
            auxBuffer.copyFrom(*auxIo.outFloat);
            product(auxOutWeight, auxIo, auxBuffer);
            if (auxIo.outFloat != nullptr) io.outFloat->add(*auxIo.outFloat, 1.0f, 1.0f);
        }
    }
}

namespace {

// Moves the final step into the history: with 8 rows and 2 streams, rows 6 and 7 go to history
// rows 0 and 1. A state with less than one full step keeps its old history.
void copy_last_step(StateMatrix& s, int S) {
    if (s.current == nullptr || s.history == nullptr || S <= 0) return;
    const unsigned rows = s.current->getHeight();
    if (rows < static_cast<unsigned>(S)) return;
    for (unsigned k = 0; k < static_cast<unsigned>(S); ++k)
        std::memcpy(s.history->getRow(k), s.current->getRow(rows - static_cast<unsigned>(S) + k),
                    s.history->getWidth() * sizeof(float));
}

void zero_row(StateMatrix& s, int row) {
    if (s.history == nullptr || row < 0 || static_cast<unsigned>(row) >= s.history->getHeight()) return;
    std::memset(s.history->getRow(static_cast<unsigned>(row)), 0, s.history->getWidth() * sizeof(float));
}

// Copies the part both shapes share; rows or columns of dst beyond it keep their values.
void copy_rows(MatrixT<float>& dst, const MatrixT<float>& src) {
    const unsigned rows = dst.getHeight() < src.getHeight() ? dst.getHeight() : src.getHeight();
    const unsigned cols = dst.getWidth() < src.getWidth() ? dst.getWidth() : src.getWidth();
    for (unsigned i = 0; i < rows; ++i) std::memcpy(dst.getRow(i), src.getRow(i), cols * sizeof(float));
}

}  // namespace

// Carries the stream state to the next call. Run it after forward and before any resize, which
// clears the current rows.
void LstmLayer::storeCurrentOut() {
    copy_last_step(rState, batchSize);
    copy_last_step(cells->state, batchSize);
    copy_last_step(outputGate->state, batchSize);
    copy_last_step(inputGate->state, batchSize);
    copy_last_step(forgetGate->state, batchSize);
}

namespace {

void copy_blocks(StateMatrix& s, unsigned from, unsigned to, int S) {
    if (s.current == nullptr || s.history == nullptr || S <= 0 || to <= from) return;
    const unsigned streams = static_cast<unsigned>(S);
    const long long k = s.history->getHeight() / streams;
    for (unsigned b = from; b < to; ++b) {
        // Aligns the end of the range with the end of the history. With one history block, from =
        // 2 and to = 5, blocks 2 and 3 map to -2 and -1 and are skipped, and block 4 maps to 0.
        // The arithmetic is signed because these values go below zero.
        const long long dst = static_cast<long long>(b) - to + k;  // blocks [from - to + k, k)
        if (dst < 0 || (b + 1) * streams > s.current->getHeight()) continue;
        for (unsigned r = 0; r < streams; ++r)
            std::memcpy(s.history->getRow(static_cast<unsigned>(dst) * streams + r), s.current->getRow(b * streams + r),
                        s.history->getWidth() * sizeof(float));
    }
}

}  // namespace

// Saves the state as it stood after step to - 1, so later steps of the call do not enter the
// history.
void LstmLayer::storeCurrentOut(unsigned from, unsigned to) {
    copy_blocks(rState, from, to, batchSize);
    copy_blocks(cells->state, from, to, batchSize);
    copy_blocks(outputGate->state, from, to, batchSize);
    copy_blocks(inputGate->state, from, to, batchSize);
    copy_blocks(forgetGate->state, from, to, batchSize);
}

// Halves the frame rate by keeping the even rows in halfIo and resizing the layer to match. With 7
// rows it keeps rows 0, 2 and 4; the odd last row is dropped. The resize clears the current rows,
// so this belongs before the forward pass.
void LstmLayer::reduce_in(InOutput& io, IN_OUT_TYPE_T type) {
    io.transIn(type, FLOAT_TYPE);
    if (io.inFloat == nullptr) return;
    const unsigned n = io.inFloat->getHeight(), cols = io.inFloat->getWidth();
    halfIo.resizeIn(n / 2, cols, FLOAT_TYPE);
    for (unsigned j = 0; j < 2 * (n / 2); j += 2)
        std::memcpy(halfIo.inFloat->getRow(j / 2), io.inFloat->getRow(j), cols * sizeof(float));
    halfIo.transIn(FLOAT_TYPE, type);
    setBatchSize(static_cast<int>(n / 2));
}

// Undoes the halving on the output side by writing each row of halfIo's output twice: 3 rows
// become 6, so an input of 7 rows still yields 6. Does nothing until halfIo has an output.
void LstmLayer::extern_out(InOutput& io, IN_OUT_TYPE_T type) {
    if (halfIo.outFloat == nullptr) return;
    const unsigned m = halfIo.outFloat->getHeight(), cols = halfIo.outFloat->getWidth();
    io.resizeOut(2 * m, cols, FLOAT_TYPE);
    if (io.outFloat == nullptr) return;
    for (unsigned j = 0; j < m; ++j) {
        std::memcpy(io.outFloat->getRow(2 * j), halfIo.outFloat->getRow(j), cols * sizeof(float));
        std::memcpy(io.outFloat->getRow(2 * j + 1), halfIo.outFloat->getRow(j), cols * sizeof(float));
    }
    io.transOut(FLOAT_TYPE, type);
}

// Clears one stream's history so that its next step starts from zero, while the other streams
// continue. The history holds one row per stream, so the stream number is the row.
void LstmLayer::reset(int stream) {
    if (stream < 0 || stream >= batchSize) return;
    zero_row(inputGate->state, stream);
    zero_row(forgetGate->state, stream);
    zero_row(outputGate->state, stream);
    zero_row(cells->state, stream);
    zero_row(rState, stream);
}

// Copies r into entry 0 and c into entry 1, adding matrices if there are fewer than two. The
// container's holder has to delete them. Current results appear here only after storeCurrentOut.
void LstmLayer::get_history(Container<MatrixT<float>*>& h) {
    if (rState.history == nullptr || cells->state.history == nullptr) return;
    while (h.size_ < 2) h.push_back(new MatrixT<float>());
    h[0]->resize(rState.history->getHeight(), rState.history->getWidth(), 4, 32);
    h[1]->resize(cells->state.history->getHeight(), cells->state.history->getWidth(), 4, 32);
    copy_rows(*h[0], *rState.history);
    copy_rows(*h[1], *cells->state.history);
}

void LstmLayer::set_history(Container<MatrixT<float>*>& h) {
    if (rState.history == nullptr || cells->state.history == nullptr) return;
    // A container not yet filled means a new stream, which starts from zero history.
    if (h.size_ < 2) {
        rState.history->zero();
        cells->state.history->zero();
        return;
    }
    copy_rows(*rState.history, *h[0]);
    copy_rows(*cells->state.history, *h[1]);
}

// ---- FastLstmLayer --------------------------------------------------------------------------------

FastLstmLayer::FastLstmLayer(FastLstmConfig& config)
    : LstmLayer(config, dynamic_cast<FastLstmWeights*>(config.weights), true) {}

// A single product fills all four gate blocks for every step of the call.
void FastLstmLayer::input_forward(InOutput& io, IN_OUT_TYPE_T in, IN_OUT_TYPE_T out) {
    input_product(packedInWeight_, packedGates, io, in, out);
}

void FastLstmLayer::time_forward(int t, MatrixT<float>& rAll) {
    // The packed product runs through packedStep's holder into packedGates' rows.
    const unsigned S = static_cast<unsigned>(batchSize), tu = static_cast<unsigned>(t);
    // One recurrent product serves all four blocks; it is added to the packed input rows before
    // step copies them out to the gates and cells.
    product(packedRecWeight_, packedStep.stepIo, *rAll.rangeRow(tu, tu + 1, S));
    MatrixT<float>* cur = packedGates.current->rangeRow(tu, tu + 1, S);
    if (packedStep.stepIo.outFloat != nullptr) cur->add(*packedStep.stepIo.outFloat, 1.0f, 1.0f);
}

// ---- BiLstmLayer --------------------------------------------------------------------------------------

BiLstmLayer::BiLstmLayer(BiLstmConfig& config)
    : Layer(config), indexRows(0), isAppend(config.isAppend), inner(new LstmLayer(*config.forwardLstm)),
      forwardWeights(dynamic_cast<LstmWeights*>(config.forwardLstm->weights)),
      backwardWeights(dynamic_cast<LstmWeights*>(config.backwardLstm->weights)) {
    batchSize = 0;
    inner->inputNum = 1;  // each direction is one complete pass
}

BiLstmLayer::~BiLstmLayer() {
    delete inner;
    for (unsigned k = 0; k < forwardHistory.size_; ++k) delete forwardHistory[k];
    for (unsigned k = 0; k < backwardHistory.size_; ++k) delete backwardHistory[k];
    forwardHistory.size_ = backwardHistory.size_ = 0;
}

// The inner layer is sized on every call, while the index tables are rebuilt only when the row
// count changes. batchSize here is a count of rows, not of streams.
void BiLstmLayer::setBatchSize(int rows) {
    inner->setBatchSize(rows);
    if (rows == batchSize || rows < 0) return;
    const unsigned n = static_cast<unsigned>(rows);
    reverseIndex.resize(n, 0);
    inverseIndex.resize(n, 0);
    indexRows = rows;
    // Maps row j to n - 1 - j, so with 5 rows, row 1 goes to row 3. The second table is the
    // inverse, leading from a reversed row back to its original place.
    for (unsigned j = 0; j < n; ++j) reverseIndex.setValue(j, static_cast<int>(n - 1 - j));
    for (unsigned j = 0; j < n; ++j) inverseIndex.setValue(static_cast<unsigned>(reverseIndex.getValue(j)), static_cast<int>(j));
    batchSize = rows;
}

// Runs the inner layer over the rows in order and again over the reversed rows, then joins the two
// results by original row. Each pass loads its own weights and history first and saves the history
// after, so the directions share buffers but not state.
void BiLstmLayer::forward(InOutput& io, IN_OUT_TYPE_T inType) {
    io.transIn(inType, FLOAT_TYPE);
    MatrixT<float>* X = io.inFloat;
    if (X == nullptr || forwardWeights == nullptr || backwardWeights == nullptr) return;
    const unsigned R = X->getHeight(), W = X->getWidth();
    if (static_cast<int>(R) != indexRows) setBatchSize(static_cast<int>(R));

    forwardIo.inFloat = X;  // lent for the forward pass
    forwardIo.rows = R;
    forwardIo.inCols = W;
    inner->setWeights(forwardWeights);
    inner->set_history(forwardHistory);
    // Starting from zero makes the pass overwrite its output instead of adding to an earlier one.
    inner->inputCount = 0;
    inner->forward(forwardIo, FLOAT_TYPE);
    // Has to come before get_history, which reads the history rows that this call fills.
    inner->storeCurrentOut();
    inner->get_history(forwardHistory);
    // X belongs to the caller's holder, so the loan ends here.
    forwardIo.inFloat = nullptr;

    backwardIo.resizeIn(R, W, FLOAT_TYPE);
    // Reversing whole rows flips the streams along with the steps: with 6 rows and 2 streams, step
    // 0 of stream 0 moves from row 0 to row 5, which is step 2 of stream 1.
    for (unsigned j = 0; j < R; ++j)
        std::memcpy(backwardIo.inFloat->getRow(static_cast<unsigned>(reverseIndex.getValue(j))), X->getRow(j),
                    W * sizeof(float));
    inner->setWeights(backwardWeights);
    inner->set_history(backwardHistory);
    inner->inputCount = 0;
    inner->forward(backwardIo, FLOAT_TYPE);
    inner->storeCurrentOut();
    inner->get_history(backwardHistory);

    forwardIo.transOut(inner->oType, FLOAT_TYPE);
    backwardIo.transOut(inner->oType, FLOAT_TYPE);
    io.transOut(oType, FLOAT_TYPE);
    MatrixT<float>* F = forwardIo.outFloat;
    MatrixT<float>* B = backwardIo.outFloat;
    if (F == nullptr || B == nullptr) return;
    const unsigned w = F->getWidth();
    const unsigned rows = F->getHeight() < B->getHeight() ? F->getHeight() : B->getHeight();
    if (isAppend) {
        if (F->getWidth() != B->getWidth()) LOG_INTERNAL_ERROR("Not Matched");
        // Limits the copy to the narrower width, so a wider backward result cannot run past the
        // end of the output row.
        const unsigned bw = B->getWidth() < w ? B->getWidth() : w;
        io.resizeOut(F->getHeight(), 2 * w, FLOAT_TYPE);
        MatrixT<float>* Y = io.outFloat;
        if (Y == nullptr) return;
        for (unsigned j = 0; j < F->getHeight(); ++j) std::memcpy(Y->getRow(j), F->getRow(j), w * sizeof(float));
        // Row j of the backward result belongs to original row inverseIndex[j]; it goes to the
        // right half, beside the forward result for the same input row.
        for (unsigned j = 0; j < rows && j < static_cast<unsigned>(indexRows); ++j)
            std::memcpy(Y->getRow(static_cast<unsigned>(inverseIndex.getValue(j))) + w, B->getRow(j), bw * sizeof(float));
    } else {
        io.resizeOut(F->getHeight(), w, FLOAT_TYPE);
        MatrixT<float>* Y = io.outFloat;
        if (Y == nullptr) return;
        Y->copyFrom(*F);
        const unsigned bw = B->getWidth() < w ? B->getWidth() : w;
        // The sum mode keeps the output width at w and adds each backward row onto the forward row
        // of the same input.
        for (unsigned j = 0; j < rows && j < static_cast<unsigned>(indexRows); ++j) {
            float* y = Y->getRow(static_cast<unsigned>(inverseIndex.getValue(j)));
            const float* b = B->getRow(j);
            for (unsigned k = 0; k < bw; ++k) y[k] = y[k] + b[k];
        }
    }
    if (act != nullptr) act->forward(*io.outFloat, *io.outFloat);
    io.transOut(FLOAT_TYPE, oType);
}

// The saved containers are what count here, since forward reloads the inner history from them
// before each pass.
void BiLstmLayer::reset(int s) {
    // Stream s runs as stream S - 1 - s backwards, so its backward history is that row.
    const int S = inner->batchSize;
    for (unsigned k = 0; k < forwardHistory.size_; ++k) {
        MatrixT<float>* m = forwardHistory[k];
        if (s >= 0 && static_cast<unsigned>(s) < m->getHeight())
            std::memset(m->getRow(static_cast<unsigned>(s)), 0, m->getWidth() * sizeof(float));
    }
    // With 4 streams, stream 1 is row 2 of the backward history. A stream number past the last one
    // makes this negative, and the backward clearing is skipped.
    const int back = S - 1 - s;
    for (unsigned k = 0; k < backwardHistory.size_; ++k) {
        MatrixT<float>* m = backwardHistory[k];
        if (s >= 0 && back >= 0 && static_cast<unsigned>(back) < m->getHeight())
            std::memset(m->getRow(static_cast<unsigned>(back)), 0, m->getWidth() * sizeof(float));
    }
    if (forwardHistory.size_ != 0) inner->reset(s);
}

}  // namespace SPEECH
