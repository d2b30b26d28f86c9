// Makes the activation object for a type, which the caller then owns, and runs the linear
// activation, which is a plain copy.
#define ZL_SN_LOG_FILE "src/Activation.cpp"
#include "Activation.h"

#include "Log.h"

namespace SPEECH {

Activation* Activation::create(ActiveType t) {
    switch (t) {
        case ACT_LINEAR:
        // Softmax gets the pass-through object, so the values leave it without being normalised.
        case ACT_SOFTMAX:
            return new LinearActivation();
        case ACT_SIGMOID:
            return new SigmoidActivation();
        case ACT_TANH:
            return new TanhActivation();
        case ACT_RELU:
            return new ReluActivation();
        default:
            LOG_INTERNAL_ERROR("unknown act-type: %d", static_cast<int>(t));
            return nullptr;
    }
}

void LinearActivation::forward(const MatrixT<float>& in, MatrixT<float>& out) {
    if (&in == &out) return;
    // Only an output without storage is sized here; one that already has a shape is expected to
    // match the input.
    if (!out.isInit()) out.resize(in.getHeight(), in.getWidth(), 4, 32);
    if (out.getHeight() != in.getHeight()) LOG_INTERNAL_ERROR(" ");
    if (out.getWidth() != in.getWidth()) LOG_INTERNAL_ERROR(" ");
    out.copyFrom(in);
}

}  // namespace SPEECH
