/*
 * Turns a growing run of 16-bit samples into feature rows kept in one large buffer, so rows handed
 * out earlier stay in place until the next Reset or Free. Initial fixes the row width and Reset
 * then provides the buffers; ExtractFeature yields rows only after both. Samples are appended at
 * received_ and passed to the front end in packets counted by handedSamples_. The caller gets the
 * rows by which the front end's running total exceeds rowsOut_.
 */
#include "server_fbank.h"

#include "mem_pool.h"
#include "ravo_util.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

int ServerFBANK::Initial(int dim) {
    // A row is three equal parts, the channels and two derivative sets, so dim 120 gives 40
    // channels while 100 is refused.
    if (dim <= 0 || dim % 3 != 0) return -1;
    conf_ = feature_conf{};
    conf_.sampleRate = theSampleRate;
    conf_.featType = ravo_fe::FBANK_D_A;
    conf_.preemph = 0.0f;
    conf_.numChans = dim / 3;
    dim_ = dim;
    featOffset_ = kRowOffset * dim;
    return frontend_.Init(conf_);
}

int ServerFBANK::Reset() {
    if (dim_ <= 0) return 0;
    frontend_.Reset();
    const int capacity = kSeconds * theSampleRate;
    if (pcm_ != nullptr && capacity != pcmCapacity_) {  // the engine changed its rate
        MemPool::Free1d(pcm_);
        pcm_ = nullptr;
    }
    if (pcm_ == nullptr) {
        pcm_ = static_cast<short*>(MemPool::Alloc1d(capacity, sizeof(short)));
        pcmCapacity_ = pcm_ ? capacity : 0;
    }
    if (alloc_ == nullptr) alloc_ = static_cast<float*>(MemPool::Alloc1d(kRows * dim_, sizeof(float)));
    if (pcm_ == nullptr || alloc_ == nullptr) return 0;
    std::memset(alloc_, 0, sizeof(float) * static_cast<size_t>(kRows) * dim_);
    feat_ = alloc_ + featOffset_;
    // Both sizes are in bytes. The row area is kRowOffset rows short of kRows because feat_ starts
    // that far into alloc_; the full count would reach past its end.
    frontend_.SetBuff(pcm_, 2 * pcmCapacity_, feat_, dim_ * 4 * (kRows - kRowOffset));
    handedSamples_ = received_ = rowsOut_ = 0;
    return 1;
}

float* ServerFBANK::ExtractFeature(const short* pcm, unsigned n, unsigned& frames, bool last) {
    if (n == 0) return nullptr;
    frames = 0;
    if (pcm_ == nullptr || feat_ == nullptr || (pcm == nullptr && n > 0)) return nullptr;
    // Only what fits is kept; the front end refuses the packets past the buffer's end.
    const long long room = pcmCapacity_ - static_cast<long long>(received_);
    const unsigned keep = room <= 0 ? 0u : static_cast<unsigned>(std::min<long long>(n, room));
    if (keep > 0) std::memcpy(pcm_ + received_, pcm, sizeof(short) * keep);
    // Dropped samples are counted too, so later blocks find no room once the buffer is full, and
    // the cap keeps the int from overflowing.
    received_ = static_cast<int>(std::min<long long>(static_cast<long long>(received_) + n, 0x7FFFFFFF));
    if (!last && received_ - handedSamples_ < kPacket) return nullptr;
    int total = rowsOut_;
    // A first block of 2000 samples passes one packet of 1600 and leaves 400 waiting, or sends
    // them as an 800-byte final piece when last is set.
    while (received_ - handedSamples_ >= kPacket) {
        int rows = 0;
        if (frontend_.ExtractFeat(pcm_, kPacket * 2, &rows, false) == 0) total = std::max(total, rows);
        handedSamples_ += kPacket;
    }
    if (last) {
        int rows = 0;
        const int rest = received_ - handedSamples_;
        if (frontend_.ExtractFeat(pcm_, rest * 2, &rows, true) == 0) total = std::max(total, rows);
        handedSamples_ += rest;
    }
    const int fresh = total - rowsOut_;
    if (fresh <= 0) return nullptr;
    float* first = feat_ + static_cast<std::ptrdiff_t>(rowsOut_) * dim_;
    rowsOut_ = total;
    frames = static_cast<unsigned>(fresh);
    return first;
}

int ServerFBANK::Free() {
    frontend_.Unit();
    handedSamples_ = received_ = rowsOut_ = 0;
    dim_ = 0;
    MemPool::Free1d(pcm_);
    MemPool::Free1d(alloc_);
    pcm_ = nullptr;
    alloc_ = feat_ = nullptr;
    pcmCapacity_ = 0;
    return 1;
}

int ServerFBANK::ExtractFeature(const char* pcmPath, const char* outPath) {
    if (dim_ <= 0) return 1;
    int number = 0;
    ravo_fe::run_pcm_file(pcmPath, outPath, [&](FILE* out, const short* pcm, unsigned n, bool last) {
        unsigned frames = 0;
        const float* rows = ExtractFeature(pcm, n, frames, last);
        for (unsigned r = 0; rows != nullptr && r < frames; ++r) {
            std::fprintf(out, "%d:     ", number++ + 20);
            for (int c = 0; c < dim_; ++c) std::fprintf(out, "%.3f  ", rows[r * dim_ + c]);
            std::fprintf(out, "\n");
        }
        return true;
    });
    return 1;
}
