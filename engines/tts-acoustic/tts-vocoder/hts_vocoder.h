#pragma once
// The vocoder set-up of one block, as far as parameter generation fills it: the voicing flag
// of every frame (addressed from 1). The vocoders complete the record.
struct _HTS_Vocoder {
    int* voiced;
    int voiced_frames;  // frames in `voiced`
};
