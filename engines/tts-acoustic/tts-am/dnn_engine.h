#pragma once
// The LSTM back end: one call per block of an utterance. The first call prepares the whole
// utterance (state elements, run parameters, durations from the duration network, and the HTS
// pass when an HTS voice of the language is loaded); every call then synthesises the next block
// through the acoustic network.
#include "dnn_lib.h"
#include "hts_lib.h"

// One block: 0, 1 (a block without samples), -1 (stopped by the output callback), 30 (stage
// limit) or a code. hts is the HTS handle of the same language or null; pcm and use_vocoder are
// not used (samples leave through the output callback); length is set to 0.
int dnn_engine(TDNN* lstm, THTS* hts, TUTTERANCE* utterance, unsigned char* pcm, unsigned int* length,
               int use_vocoder);
// Prepares the utterance: 0, 2 (no handle or voice), 3 (no utterance or sentence), or the
// error of making the state elements.
int Lab2NNet(TDNN* lstm, TUTTERANCE* utterance);
// Synthesises the block the engine control describes: 0, 1, 2, 3, or the block's result.
int Dnn2Speech(TDNN* lstm, TUTTERANCE* utterance, unsigned char* pcm, unsigned int* length, int use_vocoder);
// The run parameters from the LSTM voice's head (the defaults without a handle).
int init_globalP(globalP* params, const TDNN* lstm);
// Clears the recurrent history of both networks.
void clear_dnn_engine(NNET_Engine* engine);
void clear_dnn_engine(TDNN* lstm);
