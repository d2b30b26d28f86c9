// The scorer's flat interface. Every failure returns the interface's failure value after its
// log line; nothing a caller passes ends the process, and nothing half-built survives.
#include <cstring>

#include "neural_network.h"
#include "nn_cfg.h"
#include "recognition_scorer.h"
#include "scorer_log.h"

namespace SCORER_NS {
namespace {
constexpr const char* kFile = "src/score_lib";
}

void* loadGlobalW_2(FILE* f, long offset, long, int skip, _hmmmmfhead* head, int first_col, int last_col) {
    if (!f) {
        ZL_SCORER_NOTICE(kFile, "loadGlobalW_2", "f is NULL");
        return nullptr;
    }
    if (!head) {
        ZL_SCORER_NOTICE(kFile, "loadGlobalW_2", "hmmHead is NULL");
        return nullptr;
    }
    // The bounds are inclusive, and 0..0 passes as the request for all columns, so column 0 alone
    // cannot be asked for. No upper limit is tested here, since the output width is unknown until
    // the model is read.
    if (last_col < first_col || first_col < 0 || last_col < 0) {
        ZL_SCORER_NOTICE(kFile, "loadGlobalW_2", "start_col, end_col error");
        return nullptr;
    }
    // The stream is placed at the model's first byte here, which is why read_model gets offset 0.
    if (std::fseek(f, offset, SEEK_SET) != 0) {
        ZL_SCORER_NOTICE(kFile, "loadGlobalW_2", "fseek error");
        return nullptr;
    }
    auto* model = new nn_cfg(skip);
    // head is still untouched at this point, so a failed load leaves the caller's dimensions as
    // they were.
    if (model->read_model(f, 0, first_col, last_col) != 0) {
        delete model;
        return nullptr;
    }
    const int32_t n = model->layer_cfgs.count();
    int32_t last_hidden = 0;
    // The last record is taken as the output layer, so n - 2 is the one feeding it. The first cast
    // also matches classes derived from full_layer_cfg; a convolution record is a separate branch
    // and gives its width in rows. A data layer matches neither and leaves 0.
    if (n >= 2) {
        const layer_cfg* rec = model->layer_cfgs[n - 2];
        if (const auto* fr = dynamic_cast<const full_layer_cfg*>(rec)) last_hidden = fr->cols;
        else if (const auto* cr = dynamic_cast<const audio_conv_layer_cfg*>(rec)) last_hidden = cr->rows;
    }
    head->input_dim = model->input_dim;
    head->hidden_layer_num = model->hidden_count;
    // Integer division: for model type 1, an output_dim of 3000 is reported as 750.
    head->output_dim = model->model_type == 1 ? model->output_dim / 4 : model->output_dim;
    head->model_type = model->model_type;
    head->last_hidden_dim = last_hidden;
    return model;
}

void* loadGlobalW_2(FILE* f, long offset, long length, int skip, _hmmmmfhead* head) {
    return loadGlobalW_2(f, offset, length, skip, head, 0, 0);
}

void* bpNetInit(void* model, int batch) {
    if (!model) {
        ZL_SCORER_NOTICE(kFile, "bpNetInit", "gbpW is NULL");
        return nullptr;
    }
    auto* net = new neural_network();
    auto* cfg = static_cast<nn_cfg*>(model);
    if (net->init_network(cfg, batch) != 0) {
        delete net;
        return nullptr;
    }
    return net;
}

int bpNetScore(void* net, void* feats, int nframes, int dim, float* out) {
    if (!net || !feats || !out) {
        ZL_SCORER_FATAL(kFile, "bpNetScore", " ");
        return -1;
    }
    // The cast is unchecked, so net must be a handle from bpNetInit.
    return static_cast<neural_network*>(net)->forward(feats, nframes, dim, out);
}

int getLastLayerOutput(void* net, void* hidden, int nframes, int dim, float* out) {
    if (!net || !hidden || !out) {
        ZL_SCORER_FATAL(kFile, "getLastLayerOutput", " ");
        return -1;
    }
    return static_cast<neural_network*>(net)->get_last(hidden, nframes, dim, out);
}

void bpNetDelete(void** net) {
    if (!net) {
        ZL_SCORER_FATAL(kFile, "bpNetDelete", " ");
        return;
    }
    // A null *net is harmless to delete. The caller's variable keeps its old value, so it must be
    // cleared before any second call.
    delete static_cast<neural_network*>(*net);
}

void bpWDelete(void** model) {
    if (!model) {
        ZL_SCORER_FATAL(kFile, "bpWDelete", " ");
        return;
    }
    delete static_cast<nn_cfg*>(*model);
}

int parseStartConfig(char* path, _dnn_conf* conf) {
    if (!conf) return -1;
    // weightFile is an array member, so sizeof gives its full 1024 bytes as the cap.
    return read_start_config(path, &conf->skipNumber, conf->weightFile, sizeof conf->weightFile);
}

}  // namespace SCORER_NS
