#pragma once
// Filter-bank features for the classic engine's observation sequence: accumulates a whole
// utterance (up to 100 s of audio and 9995 rows) through the classic front end and hands out
// the newly finished rows after every block. Buffers come from the engine pool.
#include "feat_frontend.h"

class ServerFBANK {
public:
    static constexpr int kSeconds = 100;
    static constexpr int kRows = 10000;
    static constexpr int kRowOffset = 5;  // rows of room before frame 0
    static constexpr int kPacket = 1600;

    ServerFBANK() = default;
    ServerFBANK(const ServerFBANK&) = delete;
    ServerFBANK& operator=(const ServerFBANK&) = delete;

    // dim values per row (dim / 3 channels) at theSampleRate; 0, or -1 when the front end
    // cannot be built.
    int Initial(int dim);
    // Starts an utterance (allocating the buffers on first use); 1, or 0 before Initial.
    int Reset();
    // Appends n samples; returns the first new row and sets frames to the number of new rows,
    // or null when none are ready.
    float* ExtractFeature(const short* pcm, unsigned n, unsigned& frames, bool last);
    int Free();
    // File run: "%d:     " (row number + 20) and "%.3f  " values per row. Returns 1.
    int ExtractFeature(const char* pcmPath, const char* outPath);

    int dim() const { return dim_; }
    const short* pcm() const { return pcm_; }
    const float* features() const { return feat_; }
    // Writable rows, so a reader can pad the rows around frame 0 and the last frame.
    float* features() { return feat_; }
    int received() const { return received_; }

private:
    feature_conf conf_{};
    short* pcm_ = nullptr;
    float* alloc_ = nullptr;  // kRows rows; feat_ points kRowOffset rows in
    float* feat_ = nullptr;
    int pcmCapacity_ = 0;
    int handedSamples_ = 0;
    int received_ = 0;
    int rowsOut_ = 0;
    int dim_ = 0;
    int featOffset_ = 0;
    Frontend frontend_;
};
