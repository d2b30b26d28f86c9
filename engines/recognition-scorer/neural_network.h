#pragma once
// A scoring network: one layer object per model record, built for one batch size. It borrows
// the model's records; deleting it never touches the model.
#include "layers.h"
#include "nn_cfg.h"

namespace SCORER_NS {

class neural_network {
public:
    neural_network() = default;
    ~neural_network();
    neural_network(const neural_network&) = delete;
    neural_network& operator=(const neural_network&) = delete;

    // 0, or -1 when the model's records do not make a network (the reason is in ERROR_LOG).
    int init_network(nn_cfg*& model, int batch);
    // Scores one batch; 0, or -1 on a bad argument or a failed product.
    int forward(void* frames, int count, int dim, float* out);
    // Runs the output layer alone on packed last-hidden rows; 0 or -1.
    int get_last(void* hidden, int count, int dim, float* out);

    nn_cfg* model = nullptr;
    Container<layer*> layers;
    bool share = true;
    // This network's own batch: another network built on the same model with another batch
    // changes the model's batch_size, not what this one accepts.
    int batch = 0;
};

}  // namespace SCORER_NS
