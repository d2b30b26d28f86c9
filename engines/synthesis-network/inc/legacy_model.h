#pragma once
// The older model body: a convolution layer over filter-bank features, then fully connected
// layers with 8-bit weights, the output prior and the input normalisation.
#include <cstdio>

#include "NNConfig.h"

namespace SPEECH {

// Reads one legacy body from the stream's position; a new configuration the caller owns, or
// null when the body is damaged or ends early. Mode 1 scores a quarter of the stored width.
NNConfig* loadGlobalW_old_format(FILE* fp, int mode);

}  // namespace SPEECH
