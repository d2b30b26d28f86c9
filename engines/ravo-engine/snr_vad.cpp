/*
 * Finds the start, pause and end of an utterance in 8 kHz audio by comparing log band energies
 * with a background estimate. Samples are cut into overlapping frames; each analysed frame updates
 * amplitude figures and, per band, a sorted list of recent values from which a smoothed level is
 * taken by rank. GetSNR turns those levels into speechFlag and adapts the background, and
 * FindEndPoint turns runs of that flag into states and frame positions. Reset has to run before
 * samples are accepted, and after a final state further audio is ignored until the next Reset.
 */
#include "snr_vad.h"

#include "basic_op.h"
#include "ravo_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// FFT bins bounding the seven bands: band j covers [kBandLimits[j-1], kBandLimits[j]).
constexpr int kBandLimits[8] = {6, 13, 23, 35, 51, 71, 96, 127};

int16_t to16(double v) { return static_cast<int16_t>(static_cast<int32_t>(v)); }

OSF_NODE* new_node(int16_t value, int16_t life) {
    OSF_NODE* n = static_cast<OSF_NODE*>(mem.Alloc1d(OSF_MEM));
    if (n == nullptr) return nullptr;
    n->value = value;
    n->life = life;
    n->next = nullptr;
    n->prev = nullptr;
    return n;
}

// Limits a position to at most n, then at least lower.
int16_t clamp_position(int value, int n, int lower) {
    if (value > n) value = n;
    if (value < lower) value = lower;
    return static_cast<int16_t>(value);
}

}  // namespace

// ---- OSF -----------------------------------------------------------------------------------

OSF::OSF()
    : weights1{0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0},
      weights0{0.5, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      weights2{0, 0, 0, 0, 0, 0, 0.25, 0.25, 0.25, 0.25, 0},
      bandLists{},
      bandOut{},
      startEnergy{},
      startZeroCross{},
      startSwing{},
      startCount(0),
      framePeak(0),
      smoothAmp(-1),
      largestMean(-1),
      smallestMean(32767),
      skipCount(0),
      sinceEnvelope(100),
      lastEnvelope{} {}

void OSF::FreeLists() {
    for (OSF_NODE*& head : bandLists) {
        OSF_NODE* n = head;
        while (n != nullptr) {
            OSF_NODE* next = n->next;
            mem.Free1d(n, OSF_MEM);
            n = next;
        }
        head = nullptr;
    }
}

int OSF::Reset() {
    FreeLists();
    mem.AddMemChuckType(OSF_MEM, 1024);  // no change when the engine registered it already
    // Each list begins with a sentinel that is never compared, aged or removed, so every real node
    // has a non-null prev and inserting at the front needs no special case.
    for (int j = 1; j < kBands; ++j) bandLists[j] = new_node(-32768, -1);
    std::memset(bandOut, 0, sizeof bandOut);
    std::memset(startEnergy, 0, sizeof startEnergy);
    std::memset(startZeroCross, 0, sizeof startZeroCross);
    std::memset(startSwing, 0, sizeof startSwing);
    startCount = 0;
    framePeak = 0;
    smoothAmp = -1;
    largestMean = -1;
    smallestMean = 32767;
    sinceEnvelope = 100;
    std::memset(lastEnvelope, 0, sizeof lastEnvelope);
    return 1;
}

int OSF::Free() {
    FreeLists();
    skipCount = 0;
    sinceEnvelope = 100;
    std::memset(lastEnvelope, 0, sizeof lastEnvelope);
    return 1;
}

// The result is the mean absolute amplitude, not a squared energy. The first kStartFrames means
// are also stored for the start checks used by InitialBkEnv.
int OSF::CalTmeDEnergy(const int16_t* x, int n) {
    if (x == nullptr || n <= 0) return 0;
    int peak = 0;
    int r = -static_cast<int>(x[0]);
    int p = 0, z = 0, w = 0;
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        int v = x[i];
        int a = v < 0 ? -v : v;
        if (a > 32767) a = 32767;
        if (a > peak) peak = a;
        sum += a;
        if (static_cast<int64_t>(p) * v < 0) ++z;
        int64_t rv = static_cast<int64_t>(r) * v;
        int ra = r < 0 ? -r : r;
        if (rv >= 0 && a > ra) r = v;
        else if (rv < 0 && (a > 3800 || (a > 2500 && ra > 3800))) {
            // r holds the extreme of the current swing, and the opposite sign starts a new one
            // only when loud: after 4000 a sample of -3000 counts, but a following 3000 does not,
            // since neither side then exceeds 3800.
            ++w;
            r = v;
        }
        p = v;
    }
    int mean = static_cast<int>(sum / n);
    framePeak = static_cast<int16_t>(peak);
    smoothAmp = smoothAmp == -1 ? static_cast<int16_t>(mean) : to16(0.8 * mean + 0.2 * smoothAmp);
    if (mean > largestMean) largestMean = static_cast<int16_t>(mean);
    if (mean < smallestMean) smallestMean = static_cast<int16_t>(mean);
    if (startCount < kStartFrames) {
        startEnergy[startCount] = static_cast<int16_t>(mean);
        startZeroCross[startCount] = static_cast<int16_t>(std::min(z, 32767));
        startSwing[startCount] = static_cast<int16_t>(std::min(w, 32767));
        ++startCount;
    }
    return mean;
}

void OSF::GetSpecEnv(const int16_t* frame, int n, int16_t* out) {
    if (sinceEnvelope < skipCount) {
        ++sinceEnvelope;
        for (int j = 1; j < kBands; ++j) out[j] = lastEnvelope[j];
        return;
    }
    int16_t buf[256] = {};
    if (frame != nullptr && n > 0) std::memcpy(buf, frame, sizeof(int16_t) * static_cast<size_t>(std::min(n, 256)));
    int16_t e = 0;
    VADIntRealFFT(buf, &e);
    for (int j = 1; j < kBands; ++j) {
        Longword energy = 0;
        for (int k = kBandLimits[j - 1]; k < kBandLimits[j]; ++k) {
            energy = L_mac(energy, buf[2 * k], buf[2 * k]);
            energy = L_mac(energy, buf[2 * k + 1], buf[2 * k + 1]);
        }
        Shortword x = 0, f = 0;
        Log2(energy, &x, &f);
        // The transform's scale e enters the squared energy twice. With x 20 and e 3 this leaves
        // 14, and f 16384 then gives 14 * 128 + 64 = 1856, so one doubling of energy is 128 steps.
        x = static_cast<Shortword>(x - 2 * e);
        int16_t value = add(shl(x, 7), shl(f, -8));
        out[j] = value;
        lastEnvelope[j] = value;
    }
    sinceEnvelope = 0;
}

void OSF::InsertSpecEnv(const int16_t* frame, int n) {
    int16_t env[kBands] = {};
    GetSpecEnv(frame, n, env);
    for (int j = 1; j < kBands; ++j) {
        OSF_NODE* head = bandLists[j];
        if (head == nullptr) continue;
        // A node is aged on the ten frames after its own and removed on the eleventh, so each
        // value takes part in eleven windows.
        OSF_NODE* fresh = new_node(env[j], 10);
        if (fresh == nullptr) continue;
        bool placed = false;
        OSF_NODE* last = head;
        for (OSF_NODE* cur = head->next; cur != nullptr;) {
            OSF_NODE* next = cur->next;
            if (cur->life == 0) {  // its eleventh frame is over
                cur->prev->next = next;
                if (next) next->prev = cur->prev;
                mem.Free1d(cur, OSF_MEM);
                cur = next;
                continue;
            }
            if (!placed && fresh->value < cur->value) {
                fresh->prev = cur->prev;
                fresh->next = cur;
                cur->prev->next = fresh;
                cur->prev = fresh;
                placed = true;
            }
            --cur->life;
            last = cur;
            cur = next;
        }
        if (!placed) {
            fresh->prev = last;
            fresh->next = nullptr;
            last->next = fresh;
        }
    }
}

void OSF::CalChnlEnergy(int type) {
    // Weights apply to ranks in ascending order: type 0 averages the two smallest values, type 2
    // the seventh to tenth, and other types take the sixth of eleven, the median. With fewer than
    // six nodes the median type gives 0.
    const double* w = type == 0 ? weights0 : type == 2 ? weights2 : weights1;
    for (int j = 1; j < kBands; ++j) {
        int16_t s = 0;
        int i = 0;
        if (bandLists[j] != nullptr)
            for (OSF_NODE* n = bandLists[j]->next; n != nullptr && i < kWindow; n = n->next, ++i)
                s = to16(s + w[i] * n->value);
        bandOut[j] = s;
    }
}

bool OSF::IsStartCut() const { return std::max(startEnergy[0], startEnergy[1]) > 3000; }

bool OSF::IsStartShortNoise() const {
    int16_t sorted[kStartFrames];
    std::memcpy(sorted, startEnergy, sizeof sorted);
    std::sort(sorted, sorted + kStartFrames);
    // The largest mean is left out, so one loud frame alone cannot raise the ratio. Below 100 the
    // formula avoids dividing by a tiny floor: 40 and 600 give 6.6, which passes the limit, while
    // 200 and 900 give 4.5.
    double lo = sorted[0], hi = sorted[kStartFrames - 2];
    double ratio = lo < 100 ? (hi + 100 - lo) / 100.0 : hi / lo;
    return ratio > 5;
}

void OSF::GetSpecEntroy(const int16_t* frame, int n, double* out) {
    if (out == nullptr) return;
    int16_t buf[256] = {};
    if (frame != nullptr && n > 0) std::memcpy(buf, frame, sizeof(int16_t) * static_cast<size_t>(std::min(n, 256)));
    int16_t e = 0;
    VADIntRealFFT(buf, &e);
    for (int j = 1; j < kBands; ++j) {
        double m[128];
        double total = 0;
        int count = 0;
        for (int k = kBandLimits[j - 1]; k < kBandLimits[j]; ++k) {
            m[count] = std::sqrt(static_cast<double>(L_mult(buf[2 * k], buf[2 * k])) +
                                 static_cast<double>(L_mult(buf[2 * k + 1], buf[2 * k + 1])));
            total += m[count++];
        }
        // The sum of p * ln p is not negated, so it runs from 0 for a single active bin down to
        // -ln(count) for a flat band, about -1.95 for the 7 bins of band 1. A silent band also
        // gives 0.
        double h = 0;
        if (total > 0)
            for (int k = 0; k < count; ++k)
                if (m[k] > 0) h += (m[k] / total) * std::log(m[k] / total);
        out[j] = h;
    }
}

// ---- VAD -----------------------------------------------------------------------------------

VAD::VAD()
    : frameBuf{},
      fill(0),
      state(VAD_INACTIVE),
      speechFlag(0),
      snr(-1),
      startFrame(-1),
      endFrame(-1),
      pauseFrame(-1),
      frameCounter(0),
      firstValidFrame(-1),
      startCandidate(0),
      background{},
      history{},
      thresholdBase(200),
      threshold(200),
      speechRun(0),
      silenceRun(0),
      confidence(0),
      loudStart(false),
      backgroundCount(0),
      dcMeasured(false),
      dcOffset(0),
      endByPauseLength(true),
      maxLeadFrames(500),
      maxSpeechFrames(350),
      minStartRun(9),
      maxPauseFrames(50),
      speechOverrun(120),
      pauseFrames(30),
      firstFrame(1),
      leftMargin(6),
      rightMargin(7),
      frameLength(kFrameLen),
      frameShift(kFrameShift) {}

// dcMeasured and dcOffset are kept, so the offset taken from the first block lasts until Free.
// threshold goes back to its base because FindEndPoint lowers it when speech starts.
int VAD::Reset() {
    OSF::Reset();
    std::memset(frameBuf, 0, sizeof frameBuf);
    fill = 0;
    speechFlag = 0;
    frameCounter = 0;
    startCandidate = 0;
    std::memset(background, 0, sizeof background);
    std::memset(history, 0, sizeof history);
    speechRun = silenceRun = confidence = 0;
    loudStart = false;
    backgroundCount = 0;
    snr = startFrame = endFrame = pauseFrame = firstValidFrame = -1;
    state = VAD_WAIT_SPEECH;
    threshold = thresholdBase;
    return 1;
}

int VAD::Free() {
    OSF::Free();
    state = VAD_INACTIVE;
    dcMeasured = false;
    dcOffset = 0;
    return 1;
}

int VAD::SetParam(float maxSpeechSec, float maxPauseSec, float pauseSec) {
    maxSpeechFrames = static_cast<int32_t>(maxSpeechSec * 8000.0f / static_cast<float>(kFrameShift));
    maxPauseFrames = static_cast<int32_t>(maxPauseSec * 8000.0f / static_cast<float>(kFrameShift));
    pauseFrames = static_cast<int32_t>(pauseSec * 8000.0f / static_cast<float>(kFrameShift));
    return 1;
}

int VAD::SetParam(int id, int value) {
    switch (id) {
        case VAD_PARAM_LEFT_MARGIN: leftMargin = value; break;
        case VAD_PARAM_RIGHT_MARGIN: rightMargin = value; break;
        // Only the base changes here; the running utterance keeps its threshold until Reset copies
        // the new value, while the other parameters act at once.
        case VAD_PARAM_THRESHOLD: thresholdBase = static_cast<int16_t>(value); break;
        case VAD_PARAM_PAUSE_FRAMES: pauseFrames = value; break;
        case VAD_PARAM_MAX_PAUSE_FRAMES: maxPauseFrames = value; break;
        default: break;
    }
    return 1;
}

int VAD::GetDCOffset(const int16_t* pcm, int count) const {
    if (pcm == nullptr || count < 400) return 0;
    float sum = 0;
    // The first 200 samples, 25 ms at 8 kHz, are skipped. A mean of 1000 or more in either
    // direction is taken as no offset and gives 0.
    for (int i = 200; i < 400; ++i) sum += pcm[i];
    int offset = static_cast<int>(sum / 200.0f);
    return (offset >= 1000 || offset <= -1000) ? 0 : offset;
}

void VAD::RemoveDCOffset(int16_t* pcm, int count) const {
    if (pcm == nullptr) return;
    for (int i = 0; i < count; ++i) pcm[i] = saturate(static_cast<Longword>(pcm[i]) - dcOffset);
}

int VAD::Detect(const int16_t* pcm, int count, int& start, int& end, int& pause, bool last) {
    if (count > kMaxInput) return -1;  // the work area holds one second at 16 kHz
    if (pcm == nullptr || count < 0) count = 0;
    int16_t work[kMaxInput];
    int m = 0;
    if (theSampleRate == 16000) {
        // Keeps every second sample. Each block starts again at index 0, so the spacing stays
        // regular across blocks only when count is even.
        for (int i = 0; i < count; i += 2) work[m++] = pcm[i];
    } else {
        m = count;
        if (m > 0) std::memcpy(work, pcm, sizeof(int16_t) * static_cast<size_t>(m));
    }
    if (!dcMeasured) {
        dcOffset = static_cast<int16_t>(GetDCOffset(work, m));
        dcMeasured = true;
    }
    int st = state;
    Detect(work, m, st, start, end, pause);
    // A last block during speech closes the utterance at the frames seen so far. Speech that ran
    // too long is closed the same way, because FindEndPoint sets no endFrame for it. Positions
    // count 8 kHz samples, half the input index at 16 kHz.
    if (last && state == VAD_IN_SPEECH) state = VAD_END_BY_PAUSE;
    else if (state != VAD_SPEECH_TOO_LONG) return state;
    endFrame = pauseFrame = frameCounter;
    end = pause = frameCounter * kFrameShift;
    return state;
}

void VAD::Detect(const int16_t* pcm8k, int count, int& outState, int& start, int& end, int& pause) {
    if (pcm8k != nullptr && count > 0 && (state == VAD_WAIT_SPEECH || state == VAD_IN_SPEECH)) {
        int pos = 0;
        const int keep = kFrameLen - kFrameShift;
        // The loop runs only while a whole frame can be filled, so need never exceeds the samples
        // left, and the rest copied afterwards is shorter than the free part of frameBuf.
        while (fill + (count - pos) >= kFrameLen) {
            int need = kFrameLen - fill;
            std::memcpy(frameBuf + fill, pcm8k + pos, sizeof(int16_t) * static_cast<size_t>(need));
            pos += need;
            Detect(frameBuf);
            ++frameCounter;
            if (state != VAD_WAIT_SPEECH && state != VAD_IN_SPEECH) {
                fill = 0;
                break;  // the rest of the block is dropped
            }
            std::memmove(frameBuf, frameBuf + kFrameShift, sizeof(int16_t) * keep);
            fill = static_cast<int16_t>(keep);
        }
        if (state == VAD_WAIT_SPEECH || state == VAD_IN_SPEECH) {
            int rest = count - pos;
            std::memcpy(frameBuf + fill, pcm8k + pos, sizeof(int16_t) * static_cast<size_t>(rest));
            fill = static_cast<int16_t>(fill + rest);
        }
    }
    outState = state;
    start = startFrame < 0 ? -1 : startFrame * kFrameShift;
    end = endFrame < 0 ? -1 : endFrame * kFrameShift;
    pause = pauseFrame < 0 ? -1 : pauseFrame * kFrameShift;
}

void VAD::Detect(const int16_t* frame) {
    const int n = frameCounter;
    if (state == VAD_WAIT_SPEECH && maxLeadFrames > 0 && n > maxLeadFrames) {
        state = VAD_NO_SPEECH;
        return;
    }
    if (n >= kHistory) {
        // The history is full (only with the limits raised): end the utterance here.
        state = state == VAD_IN_SPEECH ? VAD_SPEECH_TOO_LONG : VAD_NO_SPEECH;
        return;
    }
    if (n < firstFrame) {
        state = VAD_WAIT_SPEECH;
        return;
    }
    CalTmeDEnergy(frame, kFrameLen);
    InsertSpecEnv(frame, kFrameLen);
    history[n] = smoothAmp;
    if (firstValidFrame < 0) {
        // Waits for a frame that is neither very loud nor close to digital silence, so the
        // ten-frame count towards the background estimate does not begin on such a frame.
        if (smoothAmp <= 20000 && framePeak >= 20) firstValidFrame = static_cast<int16_t>(n);
        state = VAD_WAIT_SPEECH;
        return;
    }
    int d = n - firstValidFrame;
    // With firstValidFrame 1, frames 2 to 10 only fill the lists, frame 11 sets the background and
    // frame 12 is the first to be judged. By frame 11 eleven values have been inserted per band, a
    // full window.
    if (d > 10) {
        CalChnlEnergy(1);
        GetSNR();
        FindEndPoint();
    } else if (d == 10) {
        InitialBkEnv();
        state = VAD_WAIT_SPEECH;
    } else {
        state = VAD_WAIT_SPEECH;
    }
}

void VAD::InitialBkEnv() {
    // After a loud start the background holds the level of that loud audio, and loudStart makes
    // GetSNR look for a drop below it instead of a rise above it. For a short noise the two lowest
    // values keep the burst out of the estimate.
    if (IsStartCut()) {
        loudStart = true;
        CalChnlEnergy(1);
    } else if (IsStartShortNoise()) {
        CalChnlEnergy(0);
    } else {
        CalChnlEnergy(1);
    }
    for (int j = 1; j < kBands; ++j) background[j] = bandOut[j];
}

void VAD::GetSNR() {
    int16_t s = 0;
    if (!loudStart) {
        for (int j = 1; j < kBands; ++j) {
            int16_t d = sub(bandOut[j], background[j]);
            if (d > 0) s = add(s, d);
        }
        // Seven bands each 230 above the background sum to 1610, and the shift gives 201, just
        // enough for a threshold of 200.
        s = static_cast<int16_t>(s >> 3);
        if (s >= threshold) {
            speechFlag = 1;
        } else {
            speechFlag = 0;
            // The background moves only on non-speech frames here, so speech does not lift it. The
            // weights are about 0.96 and 0.04: a background of 1000 with a band at 1100 becomes
            // 1002.
            for (int j = 1; j < kBands; ++j) background[j] = add(mult(31457, background[j]), mult(1310, bandOut[j]));
        }
    } else {
        for (int j = 1; j < kBands; ++j) {
            int16_t d = sub(background[j], bandOut[j]);
            if (d > 0) s = add(s, d);
        }
        s = static_cast<int16_t>(s >> 3);
        if (s > threshold) {
            ++backgroundCount;
            // Enough quiet frames in a row replace the loud level with the current one and restore
            // the normal comparison; a single louder frame restarts the count.
            if (backgroundCount >= maxPauseFrames) {
                for (int j = 1; j < kBands; ++j) background[j] = bandOut[j];
                loudStart = false;
            }
            speechFlag = 0;
        } else {
            backgroundCount = 0;
            for (int j = 1; j < kBands; ++j) background[j] = add(mult(31457, background[j]), mult(1310, bandOut[j]));
            speechFlag = 1;
        }
    }
    snr = s;
}

void VAD::FindEndPoint() {
    const int n = frameCounter;
    // With the defaults of 350 and 120, speech past 380 frames ends once at most 4 of the last 30
    // smoothed amplitudes exceed 1600, and past 470 frames it ends regardless.
    if (state == VAD_IN_SPEECH && maxSpeechFrames > 0 && n - startFrame > maxSpeechFrames + 30) {
        if (n - startFrame > maxSpeechFrames + speechOverrun) {
            state = VAD_SPEECH_TOO_LONG;
            return;
        }
        int loud = 0;
        for (int k = n; k >= n - 29 && k >= 0; --k)
            if (k < kHistory && history[k] > 1600) ++loud;
        if (loud <= 4) {
            state = VAD_SPEECH_TOO_LONG;
            return;
        }
    }
    if (speechFlag) {
        silenceRun = 0;
        if (speechRun == 0) {
            // The start lies five frames back because a median over eleven frames reacts about
            // that late. Confidence 8 lets short gaps pass: it is 9 after one speech frame, so
            // nine non-speech frames in a row use it up and the next speech frame sets the run
            // back to 0.
            confidence = 8;
            startCandidate = static_cast<int16_t>(n - 5);
        }
        if (state == VAD_WAIT_SPEECH) {
            if (confidence > 0) {
                ++speechRun;
            } else {
                speechRun = 0;
                confidence = 0;
            }
            if (confidence < maxPauseFrames) ++confidence;
        } else {
            confidence = 0;
            speechRun = 0;
        }
    } else if (state == VAD_WAIT_SPEECH) {
        if (confidence > 0) --confidence;
        silenceRun = 0;
    } else {
        ++silenceRun;
    }

    if (state == VAD_WAIT_SPEECH) {
        if (loudStart) {
            state = VAD_IN_SPEECH;
            startFrame = 0;
        } else if (speechFlag && speechRun > minStartRun) {
            // A lower threshold during speech, 176 after 200, keeps weaker syllables from being
            // flagged as silence.
            threshold = to16(threshold * 0.88);
            state = VAD_IN_SPEECH;
            // With the first speech frame at 30 and no gaps, startCandidate is 25, the default
            // margin of 6 gives startFrame 19, and the state changes at frame 39, the tenth of the
            // run.
            startFrame = static_cast<int16_t>(std::max(startCandidate - leftMargin, 0));
        } else {
            return;
        }
    }
    // With the defaults, more than 60 frames since the start and silence flagged from frame 101,
    // frame 131 is the first with a run of 31 and gives 131 - 5 - 30 + 7 = 103. The end test below
    // passes at frame 151 and gives 103 as well.
    if (silenceRun > pauseFrames && n - startFrame > 2 * pauseFrames)
        pauseFrame = clamp_position(n - 5 - pauseFrames + rightMargin, n, startFrame);
    if (endByPauseLength && silenceRun > maxPauseFrames) {
        endFrame = clamp_position(n - 5 - maxPauseFrames + rightMargin, n, startFrame);
        state = VAD_END_BY_PAUSE;
    }
}
