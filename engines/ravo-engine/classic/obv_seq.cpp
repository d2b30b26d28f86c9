/*
 * Turns audio blocks into per-state scores in stages that share a few counters. Fep holds samples
 * in a ring until the speech start is known, then passes them to the filter bank and lets Score
 * store hidden activations row by row. PreCalProb turns 16 stored rows into output scores and
 * silence values, which GetObvProb and computeRealTimeScore then read. SetHMMParam must come
 * before Reset, and Reset before the first Fep. Rows count from firstFrame, so an absolute frame
 * is converted by subtracting it.
 */
#include "obv_seq.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "hmm_map.h"
#include "mem_pool.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "recognition_scorer.h"

namespace {
constexpr int kFeatRows = ServerFBANK::kRows - ServerFBANK::kRowOffset;  // rows 0 .. 9994
constexpr int kContext = 5;
constexpr int kRealTimeRows = 26;  // 16 frames with 5 of context on each side

// Keeps an existing buffer as it is, without resizing, so Free must come before a Reset for a
// model with larger dimensions. The result is null when n is zero or too large, which Reset
// reports as a failure.
template <class T>
T* alloc_once(T*& p, long long n) {
    if (p == nullptr && n > 0 && n < 0x7FFFFFFF / static_cast<long long>(sizeof(T)))
        p = static_cast<T*>(MemPool::Alloc1d(static_cast<int>(n), sizeof(T)));
    return p;
}

// Nulling the pointer is what lets alloc_once allocate again at the next Reset.
template <class T>
void release(T*& p) {
    MemPool::Free1d(p);
    p = nullptr;
}
}  // namespace

OBVSEQ::OBVSEQ()
    : bestScore(kNoScore),
      inputEnded(false),
      frames(0),
      featureSize(0),
      buffered(0),
      firstFrame(0),
      decodePos(0),
      scored(0),
      batchFirst(0),
      speechStart(-1),
      energyThreshold(kEnergyThreshold),
      scale(1.0f),
      offset(0.0f),
      silHistory{},
      source_(nullptr),
      map_(nullptr),
      net_(nullptr),
      outputNum_(0),
      featureType_(0),
      inputDim_(0),
      hiddenDim_(0),
      batchSil_(nullptr),
      cache_(nullptr),
      features_(nullptr),
      samples_(nullptr),
      hidden_(nullptr),
      batchScores_(nullptr),
      startBuffer_(nullptr),
      rtHidden_(nullptr),
      rtScores_(nullptr),
      rtInput_(nullptr) {}

int OBVSEQ::SetHMMParam(HMMMap* map) {
    if (map == nullptr) return 0;
    map_ = map;
    net_ = map->nnNet;
    outputNum_ = map->stateNum;
    featureType_ = map->modelKind == 1 ? 1 : 0;
    inputDim_ = map->inputDim;
    hiddenDim_ = map->hiddenDim;
    if (featureType_ == 1) {
        if (fbank_.Initial(inputDim_) != 0) {
            error.PrintError("OBVSEQ::SetHMMParam: the filter bank cannot take the model's input size", 2);
            return 0;
        }
        // Network outputs become integers as (v - 11) * 65, so an output of 13.0 gives 130.
        scale = 65.0f;
        offset = 11.0f;
    }
    return 1;
}

int OBVSEQ::Reset() {
    bool ok = true;
    if (featureType_ == 1) {
        ok = fbank_.Reset() == 1;
        // Has to be read before the allocations below, because rtInput_ is sized by it.
        featureSize = fbank_.dim();
        // Rows wider than the network's output are allocated, whatever the section kept.
        const int outs = std::max(outputNum_, map_ ? static_cast<int>(map_->outputDim) : 0);
        ok = alloc_once(hidden_, static_cast<long long>(hiddenDim_) * kMaxFrames) && ok;
        ok = alloc_once(batchScores_, static_cast<long long>(outs) * kBatch) && ok;
        ok = alloc_once(rtHidden_, static_cast<long long>(hiddenDim_) * kBatch) && ok;
        ok = alloc_once(rtScores_, static_cast<long long>(outs) * kBatch) && ok;
        ok = alloc_once(rtInput_, static_cast<long long>(featureSize) * kRealTimeRows) && ok;
        // Both pointers borrow the filter bank's own arrays, so Free clears them without releasing
        // them.
        features_ = fbank_.features();
        samples_ = fbank_.pcm();
        batchFirst = 0;
        scored = 0;
    }
    ok = alloc_once(startBuffer_, kStartBuffer) && ok;
    ok = alloc_once(batchSil_, kBatch) && ok;
    if (outputNum_ > 0) {
        ok = alloc_once(cache_, outputNum_) && ok;
        // Frame -1 marks an empty entry; GetObvProb_dnn accepts a cache hit for frames from 0 up,
        // so nothing from the previous utterance can match.
        for (int i = 0; cache_ != nullptr && i < outputNum_; ++i) cache_[i] = CacheEntry{-1, 0};
    }
    bestScore = kNoScore;
    speechStart = -1;
    buffered = firstFrame = decodePos = frames = 0;
    inputEnded = false;
    energyThreshold = kEnergyThreshold;
    if (!ok) error.PrintError("OBVSEQ::Reset: no memory for the buffers", 2);
    return ok ? 1 : 0;
}

int OBVSEQ::Free() {
    if (featureType_ == 1) fbank_.Free();
    release(batchSil_);
    release(cache_);
    release(hidden_);
    release(batchScores_);
    release(startBuffer_);
    release(rtHidden_);
    release(rtScores_);
    release(rtInput_);
    features_ = nullptr;
    samples_ = nullptr;
    bestScore = kNoScore;
    inputEnded = false;
    frames = featureSize = buffered = firstFrame = decodePos = scored = batchFirst = 0;
    speechStart = -1;
    scale = 1.0f;
    offset = 0.0f;
    std::fill(silHistory, silHistory + kHistory, 0.0f);
    return 1;
}

int OBVSEQ::ExtractFeature(const short* pcm, int count, unsigned& out, bool last) {
    out = 0;
    if (count <= 0) return 0;
    if (featureType_ != 1) return 1;
    fbank_.ExtractFeature(pcm, static_cast<unsigned>(count), out, last);
    return 1;
}

int OBVSEQ::Fep(const short* pcm, int count, bool last, int start) {
    if (count < 0 || (count > 0 && pcm == nullptr)) return 0;
    speechStart = start;
    const int rate = theSampleRate / 100;
    unsigned k = 0;
    // A non-negative count means the start has not been passed and samples go to the ring; after
    // the switch to -1, blocks go straight to the filter bank.
    if (buffered >= 0) {
        if (startBuffer_ == nullptr || count > 0x7FFFFFFF - buffered) return 0;
        for (int i = 0; i < count; ++i) startBuffer_[(static_cast<long long>(buffered) + i) % kStartBuffer] = pcm[i];
        buffered += count;
        // Waits until the audio reaches the start frame. At 16000 Hz a start of 20 needs 3200
        // samples; extraction then begins at frame 15, sample 2400.
        if (start < 0 || buffered < static_cast<long long>(start) * rate) {
            inputEnded = last;
            return 1;
        }
        // The five extra frames are the left context of the first batch. A start of 5 or less has
        // fewer, and Score fills the gap.
        const int first = start <= 5 ? 0 : start - 5;
        const long long from = static_cast<long long>(first) * rate;
        if (buffered - from > kStartBuffer) {
            LOG("OBVSEQ::Fep: the speech start lies before the kept samples, input refused");
            return 0;
        }
        firstFrame = first;
        // The ring holds samples from..buffered in at most two runs.
        const int begin = static_cast<int>(from % kStartBuffer);
        // For example, begin 63000 and total 3000 give runs of 1000 and 2000 samples. The end flag
        // goes with the second run when there is one, so the filter bank sees the end after all
        // samples.
        const int total = buffered - static_cast<int>(from);
        const int run1 = std::min(total, kStartBuffer - begin);
        const int run2 = total - run1;
        unsigned k1 = 0, k2 = 0;
        ExtractFeature(startBuffer_ + begin, run1, k1, last && run2 == 0);
        if (run2 > 0) ExtractFeature(startBuffer_, run2, k2, last);
        k = k1 + k2;
        buffered = -1;
    } else {
        ExtractFeature(pcm, count, k, last);
    }
    // Must run before frames grows, because Score adds the fresh rows to frames itself.
    if (featureType_ == 1 && start - firstFrame >= 0) Score(last, static_cast<int>(k));
    inputEnded = last;
    frames += static_cast<int>(k);
    return 1;
}

// Runs the network over every complete batch of 16 frames (with 5 frames of context on each
// side) that the features now cover.
void OBVSEQ::Score(bool last, int fresh) {
    if (net_ == nullptr || features_ == nullptr || hidden_ == nullptr || featureSize <= 0) return;
    const int dim = featureSize;
    const int total = std::min(frames + fresh, kFeatRows);
    // The first batch starts at the speech start, later ones where the last ended. With start 20
    // and firstFrame 15, p is 5 and the network reads rows 0 to 25.
    int p = std::max(speechStart - firstFrame, scored);
    // A batch starting at row 4 or lower reaches before row 0, so row 0 is copied into the five
    // rows in front of it, which the feature array must provide.
    if (p <= 4 && total > 0)
        for (int r = -kContext; r < 0; ++r) std::memcpy(features_ + r * dim, features_, sizeof(float) * dim);
    int limit;
    if (last) {
        // Repeats the last real row as right context for the final batch.
        if (total > 0)
            for (int r = total; r < total + kContext && r < kFeatRows; ++r)
                std::memcpy(features_ + static_cast<ptrdiff_t>(r) * dim, features_ + static_cast<ptrdiff_t>(total - 1) * dim,
                            sizeof(float) * dim);
        // Lets a partly filled batch run as long as one real frame is left: with total 40 and p 37
        // the limit is 55, enough for the 53 needed.
        limit = total + 15;
    } else {
        // Holds back five rows that serve as right context, so a batch at p 5 waits for 26 rows.
        limit = total - 5;
    }
    // A batch reads 5 rows past its end; the feature array and the hidden rows end at the limit.
    while (limit >= p + kBatch && p + kBatch + kContext <= kFeatRows && p + kBatch <= kMaxFrames) {
        // On failure scored still names the end of the last good batch, and the next call tries
        // again from there.
        if (speech_ravo::bpNetScore(net_, features_ + static_cast<ptrdiff_t>(p - kContext) * dim, kBatch, dim,
                                    hidden_ + static_cast<ptrdiff_t>(p) * hiddenDim_) != 0)
            return;
        scored = p + kBatch;
        p += kBatch;
    }
}

// Best of outputs 0 to 2 minus the best of the rest, capped at 1. Bests of 1.0 and 3.0 give -2.0;
// 4.0 and 1.5 give 1.0 instead of 2.5. It works on raw outputs, before offset and scale.
float OBVSEQ::SilenceOf(const float* row) const {
    float s = -1000.0f, o = -1000.0f;
    for (int i = 0; i < outputNum_ && i < 3; ++i) s = std::max(s, row[i]);
    for (int i = 3; i < outputNum_; ++i) o = std::max(o, row[i]);
    return std::min(s - o, 1.0f);
}

int OBVSEQ::PreCalProb(int frame, int count) { return PreCalProb(frame, count, nullptr, 0); }

// The count argument is ignored; 16 rows are computed each time. The caller must ask for frames
// whose hidden rows Score has already filled, since this is not checked here. The early exits also
// return 1 and leave the previous batch in place.
int OBVSEQ::PreCalProb(int frame, int, const int* ids, int idNum) {
    if (source_ != nullptr || featureType_ != 1 || net_ == nullptr || hidden_ == nullptr || batchScores_ == nullptr) return 1;
    const int r = frame - firstFrame;
    if (r < 0 || r + kBatch > kMaxFrames) return 1;
    if (speech_ravo::getLastLayerOutput(net_, hidden_ + static_cast<ptrdiff_t>(r) * hiddenDim_, kBatch, hiddenDim_,
                                        batchScores_) != 0)
        return 1;
    const int outs = outputNum_;
    if (ids != nullptr)
        for (int i = 0; i < idNum; ++i) {
            const int id = ids[i];
            if (id < 0 || id >= outs) continue;
            for (int row = 0; row < kBatch; ++row) {
                float& v = batchScores_[row * outs + id];
                // Scales the raw output before offset and scale: 10 becomes 7, so the score falls
                // from -65 to -260. An id listed twice is scaled twice, and the silence values
                // below see the scaled outputs.
                v = static_cast<float>(static_cast<double>(v) * 0.7);
            }
        }
    float fresh[kBatch];
    for (int row = 0; row < kBatch; ++row) fresh[row] = SilenceOf(batchScores_ + row * outs);
    // Slides the 48-value history by one batch, newest at the end. Each successful call adds 16
    // values, so repeating a batch would enter it twice.
    std::memmove(silHistory, silHistory + kBatch, sizeof(float) * (kHistory - kBatch));
    std::memcpy(silHistory + kHistory - kBatch, fresh, sizeof fresh);
    std::memcpy(batchSil_, fresh, sizeof fresh);
    batchFirst = r;
    return 1;
}

int OBVSEQ::GetObvProb(int output, int frame) {
    // A score source takes absolute frames and bypasses batch and cache.
    if (source_ != nullptr) {
        const int s = source_->Score(output, frame);
        bestScore = std::max(bestScore, s);
        return s;
    }
    if (featureType_ != 1) return kNoScore;
    return GetObvProb_dnn(output, frame - firstFrame);
}

int OBVSEQ::GetObvProb_dnn(int output, int q) {
    if (output < 0 || output >= outputNum_ || cache_ == nullptr || batchScores_ == nullptr) return kNoScore;
    CacheEntry& e = cache_[output];
    // Each output remembers one frame. This test precedes the batch check, so a remembered score
    // is still returned after the batch has moved on.
    if (q >= 0 && e.frame == q) return e.score;
    const int row = q - batchFirst;
    if (row < 0 || row >= kBatch || q >= kMaxFrames) return kNoScore;
    const float v = (batchScores_[row * outputNum_ + output] - offset) * scale;
    // A damaged model must not turn into an undefined conversion.
    int score;
    // NaN is the one value that differs from itself; the limits below keep the conversion within
    // int range.
    if (!(v == v)) score = kNoScore;
    else if (v <= -2.0e9f) score = -2000000000;
    else if (v >= 2.0e9f) score = 2000000000;
    else score = static_cast<int>(v);
    // Fits in 16 bits because q is below kMaxFrames, 10000.
    e.frame = static_cast<int16_t>(q);
    e.score = score;
    bestScore = std::max(bestScore, score);
    return score;
}

// Averages silence over the latest n frames, including up to 16 that follow the current batch and
// need not fill a batch yet. These are run through the network separately, leaving hidden_ and
// batchScores_ untouched, but batchSil_ is overwritten.
float OBVSEQ::computeRealTimeScore(int n) {
    const int d = frames - batchFirst - kBatch;
    if (d <= 0 || n <= 0) return 1.0f;
    const int m = std::min(d, kBatch);
    if (featureType_ == 1 && net_ != nullptr && features_ != nullptr && rtInput_ != nullptr && rtHidden_ != nullptr &&
        rtScores_ != nullptr) {
        const int dim = featureSize;
        std::memset(rtInput_, 0, sizeof(float) * static_cast<size_t>(dim) * kRealTimeRows);
        // With batchFirst 32 and frames 53, m is 5: rows 43 to 52 fill input rows 0 to 9, row 52
        // is repeated in rows 10 to 14, and the rest stays zero. Output row 0 then belongs to
        // frame row 48.
        const int from = batchFirst + kBatch - kContext;
        for (int r = 0; r < m + kContext; ++r)
            std::memcpy(rtInput_ + static_cast<ptrdiff_t>(r) * dim, features_ + static_cast<ptrdiff_t>(from + r) * dim,
                        sizeof(float) * dim);
        for (int r = m + kContext; r < m + 2 * kContext && r < kRealTimeRows; ++r)
            std::memcpy(rtInput_ + static_cast<ptrdiff_t>(r) * dim, rtInput_ + static_cast<ptrdiff_t>(m + kContext - 1) * dim,
                        sizeof(float) * dim);
        if (speech_ravo::bpNetScore(net_, rtInput_, kBatch, dim, rtHidden_) == 0 &&
            speech_ravo::getLastLayerOutput(net_, rtHidden_, kBatch, hiddenDim_, rtScores_) == 0)
            for (int row = 0; row < kBatch; ++row) batchSil_[row] = SilenceOf(rtScores_ + row * outputNum_);
    }
    if (batchSil_ == nullptr) return 1.0f;
    float sum = 0.0f;
    // Too few new frames, so the end of the history fills up: n 20 and m 5 take 15 old values. The
    // divisor stays n even if the history is shorter than needed.
    if (m < n) {
        const int older = std::min(n - m, kHistory);
        for (int i = kHistory - older; i < kHistory; ++i) sum += silHistory[i];
        for (int i = 0; i < m; ++i) sum += batchSil_[i];
        return sum / static_cast<float>(n);
    }
    for (int i = m - n; i < m; ++i) sum += batchSil_[i];
    return sum / static_cast<float>(n);
}

// Sums absolute amplitudes over 200 samples from the frame's start. Integer division drops small
// values: -250 counts 2, and 99 counts 0. Samples not yet received add nothing.
int OBVSEQ::FrameEnergy(int j) const {
    if (samples_ == nullptr || j < 0) return 0;
    const long long held = std::min<long long>(fbank_.received(), static_cast<long long>(ServerFBANK::kSeconds) * theSampleRate);
    const long long from = static_cast<long long>(j) * (theSampleRate / 100);
    int sum = 0;
    for (long long i = from; i < from + 200 && i < held; ++i) sum += std::abs(samples_[i] / 100);
    return sum;
}

int OBVSEQ::energy_decision(int a, int b, int c, int d, int e, int f) {
    const int rate = theSampleRate / 100;
    if (rate <= 0 || samples_ == nullptr) return 0;
    // At 16000 Hz this is the number of complete 200-sample windows: 200 samples give 1, 360 give
    // 2.
    const int T = (fbank_.received() - 40) / rate;
    const int t = T + firstFrame;
    // Within ten seconds of the longest voice f, each call lowers the threshold by 2, making a 1
    // easier to reach. With f 30 this begins 20 seconds after the speech start, not counting the
    // newest e frames.
    if ((t - speechStart - e) / 100 >= f - 10) energyThreshold -= 2;
    else energyThreshold = kEnergyThreshold;
    // Reference window around the anchor.
    const int refFrom = std::max(d - b, firstFrame), refTo = std::min(d + c, t - e);
    long long refSum = 0;
    int refCount = 0;
    for (int j = refFrom; j <= refTo; ++j, ++refCount) refSum += FrameEnergy(j - firstFrame);
    const long long A = refCount > 0 ? refSum / refCount : 0;
    // Newest window, cut at the first frame.
    int width = a;
    if (T - e - a + 1 < 0) width = T - e;
    long long newSum = 0;
    for (int j = T - e; j > T - e - width; --j) newSum += FrameEnergy(j);
    const long long B = width > 0 ? newSum / width : 0;
    // Without reference energy there is no drop to measure, and the logarithm of zero is avoided.
    if (A <= 0) return 0;
    // Compares the ratio in decibel form; B + 1 keeps a silent window defined. At threshold 19, A
    // 8000 and B 99 give about 19.03 and return 1, while B 100 gives about 18.99 and returns 0.
    return 10.0 * (std::log10(static_cast<double>(A)) - std::log10(static_cast<double>(B + 1))) > energyThreshold ? 1 : 0;
}
