/*
 * Turns a network configuration into a chain of layers and pushes fixed-size batches of frames
 * through it. init_network has to succeed first: it checks the records in order, and a computing
 * layer takes the preceding layer's output bus as its input, so forward needs no more than to run
 * the layers in sequence. In a ZL_SCORER_NEON build forward runs the whole chain; otherwise it
 * stops one layer short, and the caller passes the hidden values on to get_last. Failed checks are
 * logged and return -1. The layers keep pointers into the configuration, which must outlive the
 * network.
 */
#include "neural_network.h"

#include "scorer_log.h"

namespace SCORER_NS {
namespace {

constexpr const char* kFile = "src/neural_network";

// Returns -1 so that a failing check can log and leave in a single return statement.
int fatal(const char* func, int line) {
    scorer_fatal(kFile, line, func, " ");
    return -1;
}
// A macro, so that __LINE__ names the check that failed and not a line inside fatal.
#define NN_FAIL(func) fatal(func, __LINE__)

// The type copied here is what the destructor and get_last later go by, so it has to match the
// class actually built.
void copy_common(layer* l, const layer_cfg* rec) {
    l->index = rec->index;
    l->type = rec->type;
    l->op_type = rec->op_type;
    l->next_has_bias = rec->next_has_bias;
}

// The weights a full layer's multiplication type reads must be there.
bool weights_present(const full_layer_cfg* rec) {
    switch (rec->op_type) {
    case TRANS_DENSE_FLOAT:
        return rec->weight_t != nullptr;
    // Both fixed-point forms need their scale beside the weights; a bias pointer is required just
    // when has_bias is set.
    case DENSE_FIX:
        return rec->qweight_raw && rec->scale && (!rec->has_bias || rec->bias);
    case TRANS_DENSE_FIX:
        return rec->qweight_t && rec->scale && (!rec->has_bias || rec->bias);
    default:
        return true;
    }
}

// Every position a convolution group reads lies inside the input row.
bool conv_fits(const audio_conv_layer_cfg* rec, int64_t input_cols) {
    if (rec->map_count <= 0 || rec->map_step <= 0 || rec->kernel_width <= 0 || rec->pool_size <= 0 ||
        rec->band_count < 0 || rec->group_count <= 0 || !rec->group_start)
        return false;
    for (int j = 0; j < rec->group_count; ++j) {
        const int64_t start = rec->group_start->getElement(0, j), end = rec->group_end->getElement(0, j);
        if (start < 0 || end < start) return false;
        // The end position is inclusive and the kernel reaches kernel_width - 1 columns past it.
        // With map_count 3, band_count 40, end 10 and kernel_width 5 the last column read is 80 +
        // 10 + 4 = 94, so the input needs at least 95. The 64-bit arithmetic keeps large
        // configured values from overflowing before the comparison.
        const int64_t last = static_cast<int64_t>(rec->map_count - 1) * rec->band_count + end + rec->kernel_width - 1;
        if (last >= input_cols) return false;
    }
    return true;
}

}  // namespace

// The notices are just logged; the layer is deleted whatever its type. The configuration in model
// is not released here.
neural_network::~neural_network() {
    for (int32_t j = 0; j < layers.count(); ++j) {
        layer* l = layers[j];
        if (!l) continue;
        if (l->type == CONV_LAYER) ZL_SCORER_NOTICE("./inc/neural_network", "free_", "layer type not support now");
        else if (l->type == UNDEF_LAYER_TYPE) ZL_SCORER_NOTICE("./inc/neural_network", "free_", "undefine layer type");
        else if (l->type < 0 || l->type > UNDEF_LAYER_TYPE)
            ZL_SCORER_NOTICE("./inc/neural_network", "free_", "layer type is unsupported now");
        // The network only builds layers of the kinds it can release: each goes through its class.
        delete l;
        layers[j] = nullptr;
    }
    layers.set_count(0);
}

// After a failure the layers built so far stay in the list until the destructor frees them. Such a
// network must not be run.
int neural_network::init_network(nn_cfg*& m, int b) {
    if (!m) return NN_FAIL("init_network");
    nn_cfg& cfg = *m;
    // The two extra records are the input and output layers: hidden_count 3 calls for five records
    // and five types.
    if (cfg.layer_cfgs.count() != cfg.hidden_count + 2 || cfg.layer_types.count() != cfg.layer_cfgs.count())
        return NN_FAIL("init_network");
    if (b <= 0 || cfg.skip_frames < 0 || cfg.input_dim <= 0) return NN_FAIL("init_network");
    model = m;
    cfg.batch_size = b;
    batch = b;
    // Rows left once skipped frames are dropped. A batch of 8 with skip_frames 1 gives 4, and a
    // batch of 9 also gives 4, since the division discards the remainder.
    const int R = b / (cfg.skip_frames + 1);
    data_bus* last = nullptr;
    for (int32_t k = 0; k < cfg.layer_types.count(); ++k) {
        const layer_type_t t = cfg.layer_types[k];
        layer_cfg* rec = cfg.layer_cfgs[k];
        // The static_casts below rely on the record's own type agreeing with the type list.
        if (!rec || rec->type != t) return NN_FAIL("init_network");
        // A data layer has to come first and may appear nowhere else. This is what lets forward
        // cast layers[0] to data_layer.
        if (k == 0 && t != DATA_LAYER && t != AUDIO_DATA_LAYER) return NN_FAIL("init_network");
        if (k > 0 && (t == DATA_LAYER || t == AUDIO_DATA_LAYER)) return NN_FAIL("init_network");
        layer* built = nullptr;
        if (t == DATA_LAYER || t == AUDIO_DATA_LAYER) {
            auto* dr = static_cast<data_layer_cfg*>(rec);
            data_layer* d;
            unsigned rows, cols;
            if (t == DATA_LAYER) {
                d = new data_layer();
                rows = static_cast<unsigned>(b);
                cols = static_cast<unsigned>(cfg.input_dim);
            } else {
                auto* a = new audio_data_layer();
                const auto* ar = static_cast<audio_data_layer_cfg*>(rec);
                a->context_frames = ar->context_frames;
                a->skip_frames = ar->skip_frames;
                d = a;
                rows = static_cast<unsigned>(R);
                // One row holds a whole context window: 11 context frames of 40 features make 440
                // columns.
                cols = static_cast<unsigned>(ar->context_frames * cfg.input_dim);
            }
            copy_common(d, rec);
            d->mean = dr->mean;
            d->var = dr->var;
            // When the next layer has a bias, the row gets one more column for it, and that
            // layer's weight rows must count it: 440 features then need 441 rows.
            d->output = new data_bus(rec->index, share, rows, cols + (rec->next_has_bias ? 1 : 0));
            built = d;
        } else if (t == FULL_LAYER || t == AUDIO_OUT_LAYER || t == OUT_LAYER) {
            auto* fr = static_cast<full_layer_cfg*>(rec);
            // The input width, bias column included, must equal the number of weight rows, or the
            // product would read past one of them.
            if (!last || static_cast<int64_t>(last->as_float->getWidth()) != fr->rows || !weights_present(fr))
                return NN_FAIL("init_network");
            full_layer* f;
            if (t == FULL_LAYER) {
                f = new full_layer();
            } else if (t == OUT_LAYER) {
                f = new out_layer();
            } else {
                auto* o = new audio_out_layer();
                const auto* orc = static_cast<audio_out_layer_cfg*>(rec);
                o->has_prior = orc->has_prior;
                o->model_type = orc->model_type;
                o->prior = orc->prior;
                // This model type gets a second matrix with four times the rows and a quarter of
                // the columns: 4 rows of 400 become 16 rows of 100.
                if (orc->model_type == 1)
                    o->unpacked = new MatrixT<float>(4 * last->as_float->getHeight(), static_cast<unsigned>(fr->cols / 4), 8,
                                                     SCORER_COLUMN_MULTIPLE);
                f = o;
            }
            copy_common(f, rec);
            f->has_bias = fr->has_bias;
            f->weight_t = fr->weight_t;
            f->qweight_raw = fr->qweight_raw;
            f->qweight_t = fr->qweight_t;
            f->bias = fr->bias;
            f->scale = fr->scale;
            f->act = fr->act;
            f->input = last;
            // Counts the full batch, while the output bus below has as many rows as the input.
            // With a batch of 8 and skip_frames 1 in an audio network, that is 8 against 4.
            f->result_rows = static_cast<unsigned>(b);
            f->output = new data_bus(rec->index, share, last->as_float->getHeight(), static_cast<unsigned>(fr->cols));
            built = f;
        } else if (t == AUDIO_CONV_LAYER) {
            auto* cr = static_cast<audio_conv_layer_cfg*>(rec);
            if (!last || static_cast<int>(last->as_float->getHeight()) != R || cr->op_type != TRANS_DENSE_FLOAT ||
                !conv_fits(cr, last->as_float->getWidth()))
                return NN_FAIL("init_network");
            // Read before process_w, so that it marks where groups appended by that call begin;
            // read afterwards it would point past them.
            const int32_t first_group = cr->groups.count();
            if (cr->process_w(R) != 0) return -1;
            // Created after process_w has succeeded, so the early return above has no layer to
            // free.
            auto* c = new audio_conv_layer();
            copy_common(c, rec);
            c->has_bias = cr->has_bias;
            c->act = cr->act;
            // Points into the record instead of copying, so the record must stay alive and in
            // place while the layer is used.
            c->groups = &cr->groups;
            c->first_group = first_group;
            c->kernel_width = cr->kernel_width;
            c->filter_count = cr->filter_count;
            c->band_count = cr->band_count;
            c->map_count = cr->map_count;
            c->map_step = cr->map_step;
            c->group_start = cr->group_start;
            c->group_end = cr->group_end;
            c->group_width = cr->group_width;
            c->group_count = cr->group_count;
            c->pool_size = cr->pool_size;
            c->input = last;
            // The extra column is added here whatever next_has_bias says, so a following full
            // layer must have cr->rows + 1 weight rows.
            c->output = new data_bus(rec->index, share, static_cast<unsigned>(R), static_cast<unsigned>(cr->rows + 1));
            built = c;
        } else {
            ZL_SCORER_NOTICE(kFile, "init_network", "layer type is not supported now");
            // Skipping leaves last unchanged, so the next layer is connected to the one before the
            // unsupported record.
            continue;
        }
        // Appended before the buffer check, so that the destructor also frees a layer whose buffer
        // could not be allocated.
        layers.append(built);
        last = built->output;
        // A buffer too large to allocate is left empty: such a network cannot score.
        if (!last->as_float->isInit()) return NN_FAIL("init_network");
    }
    return 0;
}

// The batch size is fixed by init_network: count must equal it exactly, so a shorter final batch
// has to be filled up by the caller.
int neural_network::forward(void* frames, int count, int dim, float* out) {
    if (!frames || !out || !model || count != batch || dim != model->input_dim || layers.count() == 0)
        return NN_FAIL("forward");
    auto* first = static_cast<data_layer*>(layers[0]);
    // The pointer is stored, not copied, so the frames must stay valid while the layers run.
    first->feat = static_cast<const float*>(frames);
    first->frame_num = batch;
    first->feat_dim = model->input_dim;
#if defined(ZL_SCORER_NEON)
    const int32_t run = layers.count();
#else
    // The output layer is left to get_last.
    const int32_t run = layers.count() - 1;
#endif
    for (int32_t j = 0; j < run; ++j)
        if (layers[j]->forward() != 0) return -1;
    // Reached when the output layer is left out and the network has no other layer: the call
    // succeeds and leaves out untouched.
    if (run <= 0) return 0;
    // Without ZL_SCORER_NEON this is the result of the layer before the output layer, the values
    // get_last takes as hidden.
    layers[run - 1]->get_result(out, 0);
    return 0;
}

// count is the original batch size, not the number of hidden rows; the rows are derived below, so
// 8 frames with skip_frames 1 mean 4 rows in hidden. The unnamed third argument is ignored.
int neural_network::get_last(void* hidden, int count, int, float* out) {
    if (!hidden || !out || !model || count != batch || layers.count() == 0) return NN_FAIL("get_last");
    layer* l = layers[layers.count() - 1];
    // The three accepted types are the ones init_network builds as full_layer or a class derived
    // from it, which makes the cast below valid.
    if (l->type != FULL_LAYER && l->type != OUT_LAYER && l->type != AUDIO_OUT_LAYER) return NN_FAIL("get_last");
    auto* f = static_cast<full_layer*>(l);
    f->set_input(static_cast<const float*>(hidden), batch / (model->skip_frames + 1), 0);
    if (f->forward() != 0) return -1;
    // Passes the skip count, where forward passes 0, because the output layer ran on the reduced
    // rows.
    f->get_result(out, model->skip_frames);
    return 0;
}

}  // namespace SCORER_NS
