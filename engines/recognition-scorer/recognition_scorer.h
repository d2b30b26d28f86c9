#pragma once
// Flat interface of the recognition network scorer, in both builds: RAVO_SPEECH (NEON kernels,
// used by the DNN wake-up engine) and speech_ravo (plain loops, used by the classic engine).
// Handles are untyped pointers. Calls on one handle must not overlap (the engines serialise them).
#include <cstdint>
#include <cstdio>

#define ZL_SCORER_FLAT_INTERFACE                                                                   \
    /* Model dimensions reported by the loader. */                                                \
    struct _hmmmmfhead {                                                                          \
        int32_t input_dim;        /* values per frame */                                          \
        int32_t hidden_layer_num; /* hidden layers */                                             \
        int32_t output_dim;       /* output columns (a quarter for model type 1) */               \
        int32_t model_type;                                                                       \
        int32_t last_hidden_dim;  /* output width of the last hidden layer */                     \
    };                                                                                            \
    /* Text start configuration. */                                                               \
    struct _dnn_conf {                                                                            \
        char weightFile[1024];                                                                    \
        int32_t skipNumber;                                                                       \
    };                                                                                            \
    /* Loads the model that starts at byte offset of f (length is not read), keeping output     \
       columns first_col..last_col (both 0: all). Null on any failure; f stays open. */          \
    void* loadGlobalW_2(FILE* f, long offset, long length, int skip, _hmmmmfhead* head,            \
                        int first_col, int last_col);                                              \
    void* loadGlobalW_2(FILE* f, long offset, long length, int skip, _hmmmmfhead* head);           \
    /* A scoring network for batches of `batch` frames; null on failure. */                      \
    void* bpNetInit(void* model, int batch);                                                      \
    /* Scores one batch (audio models take batch + 10 frames: 5 of context on each side).       \
       0, or -1 on a bad argument. */                                                             \
    int bpNetScore(void* net, void* feats, int nframes, int dim, float* out);                     \
    /* Runs the output layer alone on last-hidden activations; 0 or -1. */                       \
    int getLastLayerOutput(void* net, void* hidden, int nframes, int dim, float* out);            \
    /* Release; the caller clears its own handle. */                                              \
    void bpNetDelete(void** net);                                                                 \
    void bpWDelete(void** model);                                                                 \
    /* Reads "skipNumber" and "weightFile" lines; 0, or -1 without a weight file. */             \
    int parseStartConfig(char* path, _dnn_conf* conf);

namespace RAVO_SPEECH {
ZL_SCORER_FLAT_INTERFACE
}  // namespace RAVO_SPEECH

namespace speech_ravo {
ZL_SCORER_FLAT_INTERFACE
}  // namespace speech_ravo

#undef ZL_SCORER_FLAT_INTERFACE
