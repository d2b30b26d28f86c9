/*
 * Feeds 16 kHz PCM to the streaming front end in fixed packets and, separately, gates PCM blocks
 * by loudness. FeatExtract owns the sample and feature buffers and lends them to its Frontend,
 * which also lowers count_, the number of pending samples; initial has to succeed before samples
 * are accepted. Vad first measures the noise level, then holds blocks in a lead-in ring until
 * enough loud ones follow each other, and from there copies blocks to an output ring that
 * vad_get_data drains.
 */
#include "feat_extract.h"

#include "ravo_log.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ravo_engine {

// ---- FeatExtract ---------------------------------------------------------------------------

FeatExtract::~FeatExtract() { free_buf(); }

// A row holds dim / 3 channels followed by their first and second differences, so 120 gives 40
// channels. SetBuff takes sizes in bytes: 32000 for the samples and 120 * 4 * 100 = 48000 for the
// rows.
int FeatExtract::initial(int dim, bool kaldi, bool drc) {
    free_buf();
    if (dim <= 0 || dim % 3 != 0) return -1;
    conf_ = feature_conf{};
    conf_.sampleRate = 16000;
    conf_.featType = ravo_fe::FBANK_D_A;
    conf_.preemph = 0.0f;
    conf_.numChans = dim / 3;
    conf_.secondOrderMethod = kaldi ? 1 : 0;
    conf_.drc = drc;
    dim_ = dim;
    pcm_ = static_cast<short*>(std::calloc(kPcmSamples, sizeof(short)));
    feat_ = static_cast<float*>(std::calloc(static_cast<size_t>(kFeatureRows) * dim, sizeof(float)));
    if (pcm_ == nullptr || feat_ == nullptr || frontend_.Init(conf_) != 0 ||
        frontend_.SetBuff(pcm_, kPcmSamples * 2, feat_, dim * 4 * kFeatureRows) != 0) {
        free_buf();
        return -1;
    }
    frontend_.Reset();
    count_ = 0;
    return 0;
}

int FeatExtract::extract_feature(const short* pcm, unsigned n, unsigned& frames, float* out, int outCap, bool last) {
    frames = 0;
    if (out == nullptr) return -1;
    if (pcm_ == nullptr || (pcm == nullptr && n > 0)) return -3;
    // With 15000 samples pending, at most 1000 more are taken; a larger piece is refused whole and
    // count_ stays as it was.
    if (n > static_cast<unsigned>(kPcmSamples - count_)) {
        ravo_engine::LOGF("[%s:%d] wave buff overflow.\n", ravo_fe::kWakeupBuild.frontend, __LINE__);
        return -3;
    }
    if (n > 0) std::memcpy(pcm_ + count_, pcm, sizeof(short) * n);
    count_ += static_cast<int>(n);
    if (count_ < kPacket && !last) return 0;
    int result = 0;
    // Every packet's rows go to the output one after another, so nothing is overwritten.
    while (count_ >= kPacket) {
        int got = 0;
        const int before = count_;
        // ExtractFeat lowers count_ and moves the remaining samples to the front of pcm_. A packet
        // of 1600 holds (1600 - 400) / 160 + 1 = 8 frames and consumes 8 * 160 = 1280 samples, so
        // 320 stay as overlap and 1280 new ones complete the next packet.
        result = frontend_.ExtractFeat(pcm_, kPacket * 2, &got, &count_, out, outCap, false);
        if (result != 0) return result;
        frames += static_cast<unsigned>(got);
        out += static_cast<std::ptrdiff_t>(got) * dim_;
        outCap -= got * dim_;
        if (count_ == before) break;  // nothing consumed: wait for more samples
    }
    if (!last) return result;
    int got = 0;
    // The remaining samples go out with last set; when they fill at least one frame, the front end
    // can pad the end and finish the rows it held back.
    result = frontend_.ExtractFeat(pcm_, count_ * 2, &got, &count_, out, outCap, true);
    frames += static_cast<unsigned>(got);
    return result;
}

int FeatExtract::reset() {
    if (pcm_ == nullptr || feat_ == nullptr) {
        // The engine's own log, silent by default: a library keeps off its host's standard output.
        LOG("Not inited!!!");
        return 1;
    }
    frontend_.Reset();
    std::memset(pcm_, 0, sizeof(short) * kPcmSamples);
    std::memset(feat_, 0, sizeof(float) * static_cast<size_t>(kFeatureRows) * dim_);
    frontend_.SetBuff(pcm_, kPcmSamples * 2, feat_, dim_ * 4 * kFeatureRows);
    count_ = 0;
    return 1;
}

// Unit comes first so that the front end forgets the borrowed buffers before they are freed. The
// null pointers make a repeated call harmless and tell extract_feature and reset that nothing is
// built.
int FeatExtract::free_buf() {
    frontend_.Unit();
    count_ = 0;
    std::free(pcm_);
    std::free(feat_);
    pcm_ = nullptr;
    feat_ = nullptr;
    return 1;
}

int FeatExtract::extract_feature(const char* pcmPath, const char* outPath) {
    if (dim_ <= 0) return 1;
    std::vector<float> rows(static_cast<size_t>(kFeatureRows) * dim_);
    int number = 0;
    // Each call of the callback reuses rows, so they are printed before it returns, while number
    // runs on across calls.
    ravo_fe::run_pcm_file(pcmPath, outPath, [&](FILE* out, const short* pcm, unsigned n, bool last) {
        unsigned frames = 0;
        if (extract_feature(pcm, n, frames, rows.data(), static_cast<int>(rows.size()), last) != 0) return false;
        for (unsigned r = 0; r < frames; ++r) {
            std::fprintf(out, "%d: ", number++);
            for (int c = 0; c < dim_; ++c) std::fprintf(out, "%.3f ", rows[r * dim_ + c]);
            std::fprintf(out, "\n");
        }
        return true;
    });
    return 1;
}

// ---- Vad -----------------------------------------------------------------------------------

Vad::~Vad() { exit(); }

// Sizes the rings for startBlocks_ + leadInBlocks_ blocks: with the defaults (3 + 10) * 256 = 3328
// samples for the lead-in and twice that for the output. Only ring positions are reset here; the
// noise level, run counters and speech state are cleared by free().
int Vad::Allocate() {
    exit();
    const long long lead = static_cast<long long>(startBlocks_ + leadInBlocks_) * maxBlock_;
    if (lead <= 0 || lead > (1LL << 24)) return -1;
    leadSize_ = static_cast<int>(lead);
    outSize_ = 2 * leadSize_;
    out_ = static_cast<short*>(std::calloc(static_cast<size_t>(outSize_), sizeof(short)));
    lead_ = static_cast<short*>(std::calloc(static_cast<size_t>(leadSize_), sizeof(short)));
    lengths_ = static_cast<int*>(std::calloc(static_cast<size_t>(startBlocks_ + leadInBlocks_), sizeof(int)));
    if (out_ == nullptr || lead_ == nullptr || lengths_ == nullptr) {
        exit();
        return -1;
    }
    outRead_ = outCount_ = 0;
    leadStart_ = leadCount_ = 0;
    lengthPos_ = leadBlocks_ = 0;
    return 0;
}

int Vad::init(int maxBlock) { return init(startBlocks_, endBlocks_, leadInBlocks_, noiseBlocks_, maxBlock); }
int Vad::init(int maxBlock, int leadIn) { return init(startBlocks_, endBlocks_, leadIn, noiseBlocks_, maxBlock); }
int Vad::init(int start, int end, int leadIn, int maxBlock) {
    return init(start, end, leadIn, noiseBlocks_, maxBlock);
}

int Vad::init(int start, int end, int leadIn, int noiseBlocks, int maxBlock) {
    if (start <= 0 || end <= 0 || leadIn < 0 || noiseBlocks <= 0 || maxBlock <= 0) return -1;
    startBlocks_ = start;
    endBlocks_ = end;
    leadInBlocks_ = leadIn;
    noiseBlocks_ = noiseBlocks;
    maxBlock_ = maxBlock;
    return Allocate();
}

// Grows the ring in steps of leadSize_ when the reader falls behind. Old samples are copied oldest
// first, so the new ring starts at 0; if memory runs out, the old ring stays intact.
bool Vad::AppendOutput(const short* pcm, int n) {
    if (outCount_ + n > outSize_) {
        int size = outSize_;
        while (outCount_ + n > size) size += leadSize_;
        short* grown = static_cast<short*>(std::calloc(static_cast<size_t>(size), sizeof(short)));
        if (grown == nullptr) return false;
        for (int i = 0; i < outCount_; ++i) grown[i] = out_[(outRead_ + i) % outSize_];
        std::free(out_);
        out_ = grown;
        outSize_ = size;
        outRead_ = 0;
    }
    for (int i = 0; i < n; ++i) out_[(outRead_ + outCount_ + i) % outSize_] = pcm[i];
    outCount_ += n;
    return true;
}

// Same scheme as AppendOutput, but the size doubles. vad_detect drops the oldest block first, so
// its blocks fit the size chosen by Allocate.
bool Vad::AppendLeadIn(const short* pcm, int n) {
    if (leadCount_ + n > leadSize_) {
        int size = leadSize_;
        while (leadCount_ + n > size) size *= 2;
        short* grown = static_cast<short*>(std::calloc(static_cast<size_t>(size), sizeof(short)));
        if (grown == nullptr) return false;
        for (int i = 0; i < leadCount_; ++i) grown[i] = lead_[(leadStart_ + i) % leadSize_];
        std::free(lead_);
        lead_ = grown;
        leadSize_ = size;
        leadStart_ = 0;
    }
    for (int i = 0; i < n; ++i) lead_[(leadStart_ + leadCount_ + i) % leadSize_] = pcm[i];
    leadCount_ += n;
    return true;
}

int Vad::vad_detect(const short* pcm, int n, int& available) {
    // vad_get_data hands out nothing while ready_ is false, so the failing returns below clear it
    // again.
    ready_ = true;
    available = 0;
    if (pcm == nullptr) {
        ready_ = false;
        return -1;
    }
    if (n > maxBlock_ || n < 0) {
        ready_ = false;
        return -2;
    }
    if (out_ == nullptr || lead_ == nullptr || lengths_ == nullptr) {
        ready_ = false;
        return -3;
    }
    if (n == 0) {  // nothing to judge
        available = outCount_;
        return 0;
    }
    long long sum = 0;
    for (int i = 0; i < n; ++i) sum += pcm[i] < 0 ? -static_cast<int>(pcm[i]) : pcm[i];
    const int mean = static_cast<int>(sum / n);

    // The first noiseBlocks_ blocks only set the noise level and are not kept. Until then noise_
    // holds the sum of their means: 14 blocks of mean 100 give 1400 / 14 + 1 = 101. The added 1
    // keeps pure silence from counting as loud, since 0 >= 1.1 * 0 would be true.
    if (blocksSeen_ < noiseBlocks_) {
        noise_ += mean;
        ++blocksSeen_;
        if (blocksSeen_ == noiseBlocks_) noise_ = noise_ / noiseBlocks_ + 1;
        return 0;
    }
    if (inSpeech_) {
        if (!AppendOutput(pcm, n)) {
            ready_ = false;
            return -3;
        }
        // The block is already appended, so the quiet tail is output too. With noise_ at 101 the
        // limit is 116.15: a mean of 116 counts as quiet, while 117 starts the count over.
        if (mean < 1.15 * noise_) {
            if (++quietRun_ >= endBlocks_) {
                quietRun_ = 0;
                inSpeech_ = false;
            }
        } else {
            quietRun_ = 0;
        }
    } else {
        const int held_max = startBlocks_ + leadInBlocks_;
        if (leadBlocks_ == held_max) {  // drop the oldest block
            // Blocks may differ in length, so lengths_ tells how many samples leave with the
            // oldest one.
            int len = lengths_[lengthPos_];
            leadStart_ = (leadStart_ + len) % leadSize_;
            leadCount_ -= len;
            lengthPos_ = (lengthPos_ + 1) % held_max;
            --leadBlocks_;
        }
        if (!AppendLeadIn(pcm, n)) {
            ready_ = false;
            return -3;
        }
        lengths_[(lengthPos_ + leadBlocks_) % held_max] = n;
        ++leadBlocks_;
        if (mean >= 1.1 * noise_) {
            // Only an unbroken run of startBlocks_ loud blocks starts speech. By default the ring
            // then holds up to 13 blocks, the 3 loud ones and 10 before them, and all go out in
            // order, so the onset is kept.
            if (++loudRun_ >= startBlocks_) {
                std::vector<short> all(static_cast<size_t>(leadCount_));
                for (int i = 0; i < leadCount_; ++i) all[static_cast<size_t>(i)] = lead_[(leadStart_ + i) % leadSize_];
                if (!AppendOutput(all.data(), leadCount_)) {
                    ready_ = false;
                    return -3;
                }
                leadStart_ = leadCount_ = 0;
                lengthPos_ = leadBlocks_ = 0;
                loudRun_ = 0;
                inSpeech_ = true;
            }
        } else {
            loudRun_ = 0;
        }
    }
    available = outCount_;
    ++blocksSeen_;
    return 0;
}

int Vad::vad_get_data(short* out, int n) {
    if (n < 0) return -1;
    if (!ready_) return 0;
    if (out == nullptr) return n == 0 ? 0 : -1;
    const int take = n < outCount_ ? n : outCount_;
    for (int i = 0; i < take; ++i) out[i] = out_[(outRead_ + i) % outSize_];
    outCount_ -= take;
    outRead_ = outCount_ == 0 ? 0 : (outRead_ + take) % outSize_;
    return take;
}

// The noise level is measured again for the new stream, and vad_get_data returns 0 until the next
// vad_detect. Existing rings are reused; missing ones are allocated from the current settings.
int Vad::free() {
    blocksSeen_ = 0;
    noise_ = 0;
    loudRun_ = quietRun_ = 0;
    inSpeech_ = false;
    ready_ = false;
    outRead_ = outCount_ = 0;
    leadStart_ = leadCount_ = 0;
    lengthPos_ = leadBlocks_ = 0;
    if (out_ == nullptr || lead_ == nullptr || lengths_ == nullptr) Allocate();
    return 0;
}

// The std:: is required here, because a plain free would name the member function. Without rings,
// vad_detect returns -3 for a valid block.
void Vad::exit() {
    std::free(out_);
    std::free(lead_);
    std::free(lengths_);
    out_ = lead_ = nullptr;
    lengths_ = nullptr;
    outSize_ = leadSize_ = 0;
}

}  // namespace ravo_engine
