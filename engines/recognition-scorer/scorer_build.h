#pragma once
// The scorer is compiled twice from one source: with ZL_SCORER_NEON (NEON kernels, namespace
// RAVO_SPEECH, columns padded to 8) for the DNN wake-up engine, and without it (plain loops,
// namespace speech_ravo, columns padded to 32) for the classic engine.
#if defined(ZL_SCORER_NEON)
#define SCORER_NS RAVO_SPEECH
#define SCORER_COLUMN_MULTIPLE 8u
#else
#define SCORER_NS speech_ravo
#define SCORER_COLUMN_MULTIPLE 32u
#endif
