#pragma once
// Durations of the HMM states of an utterance's phones predicted by an LSTM voice's duration
// network.
#include "dnn_lib.h"
#include "utterance.h"

// The duration row of one phone's label (context, position, mood and character-vector blocks)
// into buf (at least cap floats, or null to ask for the width). The width, or -1.
int dnn_duration_row(const NNET_Engine* engine, const char* label, float* buf, int cap);

// Predicts and stores the durations of first_phone and every phone after it: 0, 4 (no duration
// network), 5 (row width differs from the network's, or the output carries no durations).
// block is not used. With m_hAlgnst set the durations given with the input are kept.
int get_dur_nnet(NNET_Engine* engine, void* block, globalP* run, Element* first_phone);

// Drops the duration network's kept rows and scores (at unload).
void dnn_duration_forget(NNET_Engine* engine);
