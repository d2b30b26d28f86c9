#pragma once
// The element-wise function that ends a layer, applied in place to its float output.
#include "Matrix.h"
#include "Types.h"

namespace SPEECH {

struct ActParam {
    float scalar;
};

class Activation {
public:
    explicit Activation(ActiveType t) : type(t), param(0.0f) {}
    virtual ~Activation() {}
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

    virtual void forward(const MatrixT<float>& in, MatrixT<float>& out) = 0;

    // A new activation owned by the caller, or null (reported) for an unknown type.
    static Activation* create(ActiveType t);
    void set_act_param(const ActParam* p) {
        if (p != nullptr) param = p->scalar;
    }

    ActiveType type;
    float param;
};

class LinearActivation : public Activation {
public:
    LinearActivation() : Activation(ACT_LINEAR) {}
    void forward(const MatrixT<float>& in, MatrixT<float>& out) override;
};

class SigmoidActivation : public Activation {
public:
    SigmoidActivation() : Activation(ACT_SIGMOID) {}
    void forward(const MatrixT<float>& in, MatrixT<float>& out) override { out.sigmoid(in); }
};

class TanhActivation : public Activation {
public:
    TanhActivation() : Activation(ACT_TANH) {}
    void forward(const MatrixT<float>& in, MatrixT<float>& out) override { out.tanh(in); }
};

class ReluActivation : public Activation {
public:
    ReluActivation() : Activation(ACT_RELU) {}
    void forward(const MatrixT<float>& in, MatrixT<float>& out) override { out.relu(in, param); }
};

// Serves the output stages only; create() makes none.
class SoftMaxActivation : public Activation {
public:
    SoftMaxActivation() : Activation(ACT_SOFTMAX) {}
    void forward(const MatrixT<float>& in, MatrixT<float>& out) override { out.softMax(in); }
};

}  // namespace SPEECH
