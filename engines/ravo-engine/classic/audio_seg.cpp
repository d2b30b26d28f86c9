/*
 * Cuts a sample stream into speech segments by running one decoder and one voice detector over the
 * same samples and combining what they say about start, pause and end. Initial must succeed before
 * Decode. Decode splits long input into chunks, and DecodeChunk gathers whole blocks, feeds both,
 * searches for the points and closes finished utterances. Positions are absolute: base is where
 * the current utterance's samples begin and count is how many it has taken. After a close, the
 * samples from the cut onwards are replayed from a ring buffer, so speech behind the cut is kept
 * for the next utterance.
 */
#include "audio_seg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ravo_log.h"
#include "ravo_util.h"
#include "sentence.h"

namespace {

std::string seg_section(const char* path, int n) { return TaskSection(path, "f_" + std::to_string(n), "_audioseg"); }

}  // namespace

AudioModelSeg::AudioModelSeg()
    : apm(nullptr),
      base(0),
      count(0),
      start(-1),
      end(-1),
      pause(-1),
      lastEnd(-1),
      mode(0),
      lastStart(-1),
      lastReportedEnd(-1),
      pauseGap(45),
      endGap(90),
      delayFrameNum(0),
      maxVoiceLen(50.0f),
      longVoice(0),
      silThreshold(0.7f),
      pending_(0),
      pendingSamples_{},
      ring_{},
      work_{},
      entries_{} {}

AudioModelSeg::~AudioModelSeg() { Free(); }

int AudioModelSeg::Initial(const char* path, int m) {
    if (path == nullptr || path[0] == '\0' || std::strlen(path) > 480) return -1;
    if (initialised) Free();
    // Set after Free, which puts mode back to 0.
    mode = m;
    const std::string f1 = seg_section(path, 1), f3 = seg_section(path, 3), f4 = seg_section(path, 4), f5 = seg_section(path, 5),
                      f6 = seg_section(path, 6), f8 = seg_section(path, 8);
    // These five sections are required; f8 only carries settings, and the defaults below apply
    // without it.
    for (const std::string* s : {&f1, &f3, &f4, &f5, &f6})
        if (ExistFile(s->c_str()) != 1) return -1;
    std::vector<std::pair<std::string, std::string>> settings;
    const bool haveSettings = ExistFile(f8.c_str()) == 1 && ReadSectionSettings(f8.c_str(), "AUDIOSEG", settings);
    map.outputSection = 2;
    int r = Engine::Initial(f5.c_str(), f6.c_str(), f3.c_str(), f4.c_str(), 1, 3, false);
    if (r < 0) return r;
    r = BuildNet(-1, f1.c_str());
    if (r < 0) return r;
    vadTable[0] = 0;
    aDecoder& d0 = decoders[0];
    aVAD& v0 = vads[0];
    d0.Initial(&v0, &map, &net, 50, 10000);
    static const std::pair<int, float> kParams[] = {{2, 10}, {3, 4}, {4, 8}, {5, 4}, {0, 0}, {1, 0}, {8, -1}, {12, 2}, {13, 200}, {20, 200}};
    for (const auto& p : kParams) d0.SetParam(p.first, p.second);
    auto find = [&](const char* key) -> const std::string* {
        for (const auto& kv : settings)
            if (kv.first == key) return &kv.second;
        return nullptr;
    };
    if (!haveSettings) {
        v0.EnableSkipFrame(1);
        v0.SetUseEnergyMaxTimeEnd(true);
        v0.SetParam(80.0f, 1.0f);
        longVoice = 0;
    } else {
        const std::string* lv = find("IS_LONG_VAD");
        if (lv != nullptr && *lv != "false") {
            v0.EnableSkipFrame(1);
            v0.SetUseEnergyMaxTimeEnd(false);
            v0.SetParam(80.0f, 1.0f);
            longVoice = 1;
        }
        int delay = 0;
        float maxLen = 50.0f;
        // A value that does not parse leaves the defaults of 0 frames and 50 seconds.
        if (const std::string* s = find("DELAY_FRAME_NUM")) std::sscanf(s->c_str(), "%d", &delay);
        if (const std::string* s = find("MAX_VOICE_LEN")) std::sscanf(s->c_str(), "%f", &maxLen);
        delayFrameNum = delay;
        maxVoiceLen = maxLen;
    }
    v0.SetParam(0, 15);
    v0.SetParam(1, 20);
    v0.SetParam(2, 120);
    if (apm != nullptr) apm_free(apm);
    apm = apm_init(45, kBlock, 1);
    // A null handle is no failure: Reset and DecodeChunk test for it and go on without the
    // processing.
    if (apm != nullptr) {
        set_param_hpf(apm, 200, 1);
        set_param_drc(apm, 2.0f, 3.0f, -6, -90, 1);
        set_param_ns(apm, 1, 1);
        set_param_vad(apm, 1, 0);
    }
    Reset();
    return 0;
}

// Clears positions and the pending count only; the gaps and voice limits set through setParam or
// the setters stay as they are.
void AudioModelSeg::ResetUtterance() {
    base = count = pending_ = 0;
    start = end = pause = lastEnd = -1;
    lastStart = lastReportedEnd = -1;
}

// Sets base back to 0, so positions reported afterwards count from the next sample given.
int AudioModelSeg::Reset() {
    decoders[0].Reset();
    decoders[0].SetCurrNetTreeID(0, 0);
    vads[0].Reset();
    ResetUtterance();
    if (apm != nullptr) apm_reset(apm);
    return 0;
}

int AudioModelSeg::Free() {
    if (apm != nullptr) {
        apm_free(apm);
        apm = nullptr;
    }
    Engine::Free();
    ResetUtterance();
    mode = 0;
    return 0;
}

int AudioModelSeg::setParam(int type, float value) {
    const double v = value;
    switch (type) {
        // Seconds become 10 ms frames at a fixed 16 kHz, whatever theSampleRate is: 0.5 gives 50.
        case 0: pauseGap = static_cast<int>(v * 16000 / 160); return 0;
        case 1: endGap = static_cast<int>(v * 16000 / 160); return 0;
        // Seconds become units of 128 samples at 8 kHz, with the fraction cut off: 0.5 gives
        // 31.25, stored as 31.
        case 2: vads[0].SetParam(3, static_cast<int>(v * 8000 * 0.0078125)); return 0;
        case 3: vads[0].SetParam(4, static_cast<int>(v * 8000 * 0.0078125)); return 0;
        default: return -1;
    }
}

void AudioModelSeg::ToRing(const short* s, int n, int from) {
    for (int i = 0; i < n; ++i) {
        // A sample's slot is its absolute position modulo kRing, so position 20005 lands in slot
        // 5. The replay in DecodeChunk reads by the same rule. The sum is 64-bit so that a long
        // stream cannot overflow it.
        const long long at = (static_cast<long long>(from) + i) % kRing;
        ring_[at < 0 ? at + kRing : at] = s[i];
    }
}

int AudioModelSeg::FindStart(const Entry* e, int n, bool hasSpeechLabel, int b, int st) {
    if (!hasSpeechLabel) return -1;
    int first = -1;
    for (int i = 0; i < n; ++i)
        if (std::strstr(e[i].label, ":2") != nullptr) {
            first = i;
            break;
        }
    if (first < 0) return -1;
    // The start is taken from the entry just before the first one marked ":1" or ":2", searching
    // from index 1. If the first entry is already speech, its own end is used.
    int h = first;
    if (first > 0) {
        for (int i = 1; i <= first; ++i)
            if (std::strstr(e[i].label, ":1") != nullptr || std::strstr(e[i].label, ":2") != nullptr) {
                h = i - 1;
                break;
            }
    }
    // Steps back 50 frames, half a second, from that entry's end. At 16 kHz an end of 80 gives 30
    // * 160 = 4800; with st 3000 the later value, 4800, wins.
    const int fromModel = static_cast<int>(static_cast<long long>(e[h].end - 50) * theSampleRate / 100);
    return b + std::max(fromModel, st);
}

int AudioModelSeg::Decode(const short* pcm, int n, bool last, int& outStart, int& outEnd, int* outPause) {
    if (!initialised) return -1;
    // Without samples one empty chunk still runs, so a last call can close the utterance.
    if (pcm == nullptr || n <= 0) return DecodeChunk(nullptr, 0, last, outStart, outEnd, outPause);
    int result = 0;
    for (int at = 0; at < n; at += kChunk) {
        // A chunk plus the pending samples, at most 62720 + 1279 = 63999, fits work_. Only the
        // final chunk carries last.
        const int len = std::min(kChunk, n - at);
        result = std::max(result, DecodeChunk(pcm + at, len, last && at + len >= n, outStart, outEnd, outPause));
    }
    return result;
}

int AudioModelSeg::DecodeChunk(const short* pcm, int n, bool last, int& outStart, int& outEnd, int* outPause) {
    // Less than a block just waits in pendingSamples_; the output positions are not written in
    // that case.
    if (pending_ + n < kBlock && !last) {
        if (n > 0) {
            std::memcpy(pendingSamples_ + pending_, pcm, sizeof(short) * static_cast<size_t>(n));
            pending_ += n;
        }
        return 0;
    }
    int k = pending_;
    std::memcpy(work_, pendingSamples_, sizeof(short) * static_cast<size_t>(pending_));
    pending_ = 0;
    for (int i = 0; i < n;) {
        // Stops at a block boundary once less than a block remains. With 1000 pending and 2000 new
        // samples, 2560 go to work_ and 440 wait. A last call takes everything, so k need not be a
        // multiple of kBlock then.
        if (k % kBlock == 0 && n - i < kBlock && !last) {
            std::memcpy(pendingSamples_, pcm + i, sizeof(short) * static_cast<size_t>(n - i));
            pending_ = n - i;
            break;
        }
        work_[k++] = pcm[i++];
    }
    if (k == 0) {
        // A last call with nothing pending still closes the utterance.
        std::memset(work_, 0, sizeof(short) * kBlock);
        k = kBlock;
    }
    // The first 0.4 s of an utterance and a last call stay uncleaned.
    if (!last && apm != nullptr && count + k > 6399) {
        // With count 0 and k 7680 the blocks at 0 to 3840 are left alone, and those at 5120 and
        // 6400 are processed.
        for (int b = 0; b + kBlock <= k; b += kBlock)
            if (count + b + kBlock > 6399) apm_process(apm, work_ + b, nullptr);
    }
    // Must come before count grows, because base + count is the position of work_[0]. It stores
    // the same samples the detector and decoder get.
    ToRing(work_, k, base + count);
    count += k;
    aDecoder& d0 = decoders[0];
    aVAD& v0 = vads[0];
    const int v = v0.Detect(work_, k, last);
    const int r = d0.Fep(work_, k, last);
    // Stays -1 while the utterance runs; 0 or more means the decoder has ended it. The text itself
    // is not used.
    int rec = -1;
    if (r == 0) {
        char text[4096];
        char* bufs[1] = {text};
        rec = d0.Rec(bufs, 1, static_cast<int>(sizeof text));
        if (rec == -1) rec = 0;  // a result too long for the buffer still ends the utterance
    }
    const int st = v0.GetVadSt(), ed = v0.GetVadEd(), pe = v0.GetVadPauseEd();
    // Entries of the immediate sentence.
    int ne = 0;
    bool speechLabel = false;
    if (const SENTENCE* s = d0.dec.partialSentence) {
        int from = -1;
        for (const NODE* nd = s->phrases.head.next; nd != nullptr; nd = nd->next) {
            const PHRASENode* ph = static_cast<const PHRASENode*>(nd->pData);
            if (ph == nullptr) continue;
            // Unlabelled phrases are joined to the next labelled one: unlabelled 0 to 10 followed
            // by labelled 11 to 30 gives one entry from 0 to 30.
            if (from < 0) from = ph->start;
            if (ph->labelled == 0 || ph->word[0] == '\0') continue;
            if (ne < kEntries) {
                Entry& e = entries_[ne++];
                e.start = from;
                e.end = ph->end;
                // The comma expression empties the label first, since entries_ still holds text
                // from earlier calls.
                SENTENCE::Append((e.label[0] = '\0', e.label), kLabelBytes, ph->word);
                if (std::strncmp(e.label, "sysy", 4) == 0 || std::strncmp(e.label, "sy:2", 4) == 0) speechLabel = true;
            }
            from = -1;
        }
    }
    const int rate = theSampleRate / 100;
    bool searchedStart = false, searchedEnd = false;
    if (st >= 0 && start < 0) {
        searchedStart = true;
        const int s = FindStart(entries_, ne, speechLabel, base, st);
        if (s >= 0) start = s;
    }
    if (start >= 0 && end < 0) {
        searchedEnd = true;
        int m = -1;
        for (int i = ne - 1; i >= 0; --i)
            if (std::strstr(entries_[i].label, ":2") != nullptr) {
                m = i;
                break;
            }
        int mEnd = -1;
        if (m >= 0) {
            mEnd = entries_[m].end;
            const int lastEndFrame = entries_[ne - 1].end;
            // Frames since the last speech entry ended. For mEnd 200 and a last end of 300 the gap
            // is 100, above both default gaps, so pause and end both fall midway, at base + 40000
            // for 16 kHz.
            const int g = lastEndFrame - mEnd;
            const int mid = base + static_cast<int>(static_cast<long long>((mEnd + lastEndFrame) / 2) * theSampleRate / 100);
            if (g > pauseGap) pause = mid;
            if (g > endGap) {
                if (longVoice != 0 && r == 0) {
                    const double t = (static_cast<double>(base) + static_cast<double>(lastEndFrame) * rate - start) / theSampleRate;
                    // Each pass halves the threshold, 0.7 to 0.35 to 0.175, until the voice comes
                    // within 10 s of maxVoiceLen, where it returns to 0.7. The end is set only if
                    // both the confidence and the energy decision agree.
                    silThreshold = t >= maxVoiceLen - 10 ? 0.7f : silThreshold * 0.5f;
                    const float c = getSilConf(20);
                    const int d = energy_decision(2, 20, 0, mEnd, delayFrameNum, static_cast<int>(maxVoiceLen));
                    if (c > silThreshold && d != 0) end = mid;
                } else {
                    end = mid;
                }
            }
        }
        if (pe > 0 && pause < 0) pause = base + (mEnd * rate + pe) / 2;
        // Averages the model's and the detector's ends: frame 200 (32000) and ed 36000 give 34000.
        if (ed >= 0 && end < 0) end = base + (mEnd * rate + ed) / 2;
    }
    // Keeps a new segment from starting before the previous one ended, so this must run before
    // lastEnd is updated.
    if (start >= 0 && lastEnd > start) start = lastEnd;
    if (end >= 0) lastEnd = end;
    if (mode == 0) {
        int ws = start;
        // -4 tells the caller that no start was found in more than 10 s since the last reported
        // end.
        if (ws < 0 && static_cast<long long>(base) + count - std::max(lastReportedEnd, 0) > 10LL * theSampleRate) ws = -4;
        outStart = ws;
        outEnd = end;
        if (outPause != nullptr) *outPause = pause;
        if (end >= 0) {
            lastReportedEnd = end;
            lastStart = ws;
        }
    }
    bool close = false;
    int e = -1;
    if (rec < 0) {
        if (end >= 0) close = true, e = end;
    } else if (end >= 0) {
        close = true, e = end;
    } else if (ed >= 0) {
        close = true, e = base + ed;
    } else if (v == -4) {
        close = true, e = base + count - static_cast<int>(0.3 * theSampleRate);
    } else {
        // The decoder ended without any end point, so the samples are dropped without a replay.
        d0.Reset();
        v0.Reset();
        base += count;
        count = 0;
        start = end = pause = -1;
    }
    if (close) {
        d0.Reset();
        v0.Reset();
        base += count;
        count = 0;
        start = end = pause = -1;
        if (e >= 0 && !last) {
            // Replays at most one second, which the ring still holds. With base 48000 and e 40000,
            // 8000 samples are fed again, base becomes 40000 and count 8000, so the next new
            // sample is still number 48000.
            e = std::max(e, base - theSampleRate);
            if (e < base) {
                const int len = std::min(base - e, kRing);
                std::vector<short> again(static_cast<size_t>(len));
                for (int i = 0; i < len; ++i) again[static_cast<size_t>(i)] = ring_[(static_cast<long long>(e) + i) % kRing];
                v0.Detect(again.data(), len, false);
                d0.Fep(again.data(), len, false);
                base = e;
                count = len;
            }
        }
    }
    if (outPause == nullptr) return 0;
    return searchedEnd ? 2 : searchedStart ? 1 : 0;
}
