/*
 * Checks how get_dur_nnet turns the output of a duration network into frame counts for a linked
 * list of phones and states. PhoneChain builds that list by hand, and the LstmDurationNet fixture
 * writes a voice file, opens it and hands out its engine. Each test then runs the prediction on a
 * chain and reads the results back from the state and phone contents. The last test calls
 * predicted repeatedly on one engine, because scores held from an earlier call must not change a
 * later result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dnn_duration.h"
#include "dnn_lib.h"
#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "lstm_voice_writer.h"
#include "model_writer.h"
#include "temp_dir.h"

namespace {

// Phones with their states, linked as the utterance tree links them.
class PhoneChain {
public:
    // Phones are linked to phones and states to states. prev_state is not reset between phones, so
    // the state list runs through the whole chain, and a walk over one phone's states has to stop
    // where m_pParent changes.
    PhoneChain(const std::vector<std::string>& names, int states) {
        Element* prev_phone = nullptr;
        Element* prev_state = nullptr;
        for (const std::string& name : names) {
            const std::string label = "x^x-" + name + "+x=x";
            Element* p = make(label);
            p->m_cType = ELEM_PHONE;
            auto* pc = static_cast<TPHONECONTENT*>(calloc(1, sizeof(TPHONECONTENT)));
            // Copying at most size minus one bytes into zeroed memory leaves the final byte 0, so
            // a longer name is cut but still terminated.
            strncpy(pc->m_Pron.m_szDesc, name.c_str(), sizeof pc->m_Pron.m_szDesc - 1);
            contents_.push_back(pc);
            p->m_Content.m_pPhoneContent = pc;
            p->m_pPrev = prev_phone;
            if (prev_phone) prev_phone->m_pNext = p;
            prev_phone = p;
            for (int k = 0; k < states; ++k) {
                Element* s = make("S" + std::to_string(k + 2));
                s->m_cType = ELEM_STATE;
                s->m_pParent = p;
                auto* sc = static_cast<TSTATECONTENT*>(calloc(1, sizeof(TSTATECONTENT)));
                // A marker no test expects as a prediction: a state still holding 99 was not
                // written.
                sc->m_pDur = 99;
                contents_.push_back(sc);
                s->m_Content.m_pStateContent = sc;
                if (!k) p->m_pChild = s;
                s->m_pPrev = prev_state;
                if (prev_state) prev_state->m_pNext = s;
                prev_state = s;
            }
        }
    }
    ~PhoneChain() {
        // Elements and contents are separate calloc blocks, and freeing an element does not free
        // what its m_Content points to, so both lists are needed.
        for (Element* e : elements_) free(e);
        for (void* c : contents_) free(c);
    }
    // The constructor makes the first phone before any state, so the front element is the head of
    // the phone list. The chain must have at least one name.
    Element* first() const { return elements_.front(); }
    std::vector<Element*> phones() const {
        std::vector<Element*> out;
        for (Element* e : elements_)
            if (e->m_cType == ELEM_PHONE) out.push_back(e);
        return out;
    }

private:
    Element* make(const std::string& desc) {
        // The text is stored in the same block as the element, so the size grows by its length
        // plus the terminator. calloc leaves the links null, which ends both lists.
        auto* e = static_cast<Element*>(calloc(1, sizeof(Element) + desc.size() + 1));
        memcpy(e->m_szDesc, desc.c_str(), desc.size() + 1);
        elements_.push_back(e);
        return e;
    }
    std::vector<Element*> elements_;
    std::vector<void*> contents_;
};

class LstmDurationNet : public etts_test::EngineMemory {
protected:
    // The library was built with stack_, so it is freed before the base class tears down the
    // engine memory, and the file is closed after the library that was opened from it.
    void TearDown() override {
        if (lib_) BasicDnnLibFree(lib_);
        if (fp_) fclose(fp_);
        EngineMemory::TearDown();
    }
    // One linear layer with 7 outputs. A scale of 0 gives zero weights and so a zero prediction
    // for any input row.
    NNET_Engine* load(int in, float scale) {
        snwriter::ModelWriter w;
        w.setData(in);
        w.addFull(in, 7, SPEECH::ACT_LINEAR);
        w.fillRandom(3, scale);
        return load_net(w.resource());
    }
    // Call once per test: a second call would overwrite fp_ and lib_, and TearDown releases only
    // the last pair. The length comes from a second build of the same spec, so the builder must
    // give the same size each time.
    NNET_Engine* load_net(const std::string& net) {
        htstool::LstmVoiceSpec spec;
        spec.dur_net = net;
        const std::string path = dir_.file("voice.bin");
        EXPECT_TRUE(ettstool::write_bytes(path, htstool::build_lstm_voice(spec)));
        fp_ = fopen(path.c_str(), "rb");
        const uint32_t len = static_cast<uint32_t>(htstool::build_lstm_voice(spec).size());
        EXPECT_EQ(0, BasicDnnLibInitial_fp(fp_, 0, len, &lib_, stack_));
        return lib_ ? lib_->m_pNNetEngine : nullptr;
    }
    zltest::TempDir dir_;
    FILE* fp_ = nullptr;
    DNNLIB* lib_ = nullptr;
};

TEST_F(LstmDurationNet, StatesGetFramesInOrder) {
    NNET_Engine* e = load(180, 0.0f);  // every prediction 0: one frame per state
    ASSERT_NE(nullptr, e);
    // The feature row must be as wide as the network input.
    ASSERT_EQ(180, dnn_duration_row(e, "x^x-a+x=x", nullptr, 0));
    PhoneChain chain({"sil", "a", "b"}, 5);
    globalP run{};
    run.m_nRATE = 16000;
    run.m_nFPERIOD = 80;
    run.m_fRHO = 1.0f;
    ASSERT_EQ(0, get_dur_nnet(e, nullptr, &run, chain.first()));
    int frame = 0;
    for (Element* p : chain.phones()) {
        EXPECT_EQ(5, p->m_Content.m_pPhoneContent->m_nTotalDur);
        // 5 frames of 80 samples at 16000 Hz are 400 / 16000 = 0.025 seconds.
        EXPECT_FLOAT_EQ(0.025f, p->m_Content.m_pPhoneContent->m_fDuration);
        for (Element* s = p->m_pChild; s && s->m_pParent == p; s = s->m_pNext) {
            EXPECT_EQ(1, s->m_Content.m_pStateContent->m_pDur);
            EXPECT_EQ(frame++, s->m_Content.m_pStateContent->m_nStartFrm);
        }
    }
}

TEST_F(LstmDurationNet, RandomPredictionsKeepTheFrameWalkConsistent) {
    NNET_Engine* e = load(180, 0.5f);
    ASSERT_NE(nullptr, e);
    PhoneChain chain({"a", "sil", "b", "c"}, 5);
    globalP run{};
    run.m_nRATE = 16000;
    run.m_nFPERIOD = 80;
    run.m_fRHO = 0.5f;
    ASSERT_EQ(0, get_dur_nnet(e, nullptr, &run, chain.first()));
    // frame runs on across phones while total restarts for each. With durations 2, 1, 3 the starts
    // are 0, 2, 3 and the next phone's first state begins at 6.
    int frame = 0;
    for (Element* p : chain.phones()) {
        int total = 0;
        for (Element* s = p->m_pChild; s && s->m_pParent == p; s = s->m_pNext) {
            const TSTATECONTENT* sc = s->m_Content.m_pStateContent;
            EXPECT_GE(sc->m_pDur, 1);
            EXPECT_EQ(frame, sc->m_nStartFrm);
            frame += sc->m_pDur;
            total += sc->m_pDur;
        }
        EXPECT_EQ(total, p->m_Content.m_pPhoneContent->m_nTotalDur);
    }
}

TEST_F(LstmDurationNet, DurationsKeptWhenTheyCannotBePredicted) {
    PhoneChain chain({"a"}, 3);
    globalP run{};
    run.m_fRHO = 1.0f;
    // Each refusal has its own code: 4 without an engine, 5 when the row and the network input
    // differ in width.
    EXPECT_EQ(4, get_dur_nnet(nullptr, nullptr, &run, chain.first()));
    NNET_Engine* e = load(181, 0.0f);  // the row of set 3 is 180 wide
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(5, get_dur_nnet(e, nullptr, &run, chain.first()));
    // With m_hAlgnst set the call succeeds even with the mismatched network, and the marker value
    // shows the durations were left alone.
    run.m_hAlgnst = 1;
    EXPECT_EQ(0, get_dur_nnet(e, nullptr, &run, chain.first()));
    EXPECT_EQ(99, chain.first()->m_pChild->m_Content.m_pStateContent->m_pDur);
}

// Every state's frames, phone by phone, after predicting them with the given speed.
std::vector<int> predicted(NNET_Engine* e, const std::vector<std::string>& phones, float rho) {
    PhoneChain chain(phones, 5);
    globalP run{};
    run.m_nRATE = 16000;
    run.m_nFPERIOD = 80;
    run.m_fRHO = rho;
    std::vector<int> frames;
    // A failed prediction gives an empty vector, which the caller notices by comparing the size
    // with 5 frames per phone.
    if (get_dur_nnet(e, nullptr, &run, chain.first()) != 0) return frames;
    for (Element* p : chain.phones())
        for (Element* s = p->m_pChild; s && s->m_pParent == p; s = s->m_pNext)
            frames.push_back(s->m_Content.m_pStateContent->m_pDur);
    return frames;
}

// A sentence's phones are predicted twice (decision-tree pass, then LSTM pass) and the second
// time reuses the scores: in any order, each chain gets the frames of a fresh scoring, with the
// same phones again, with other phones of the same count and with another count.
TEST_F(LstmDurationNet, RepeatedPhonesGetTheFramesOfAFreshPrediction) {
    // A recurrent network: each scoring starts from a cleared history.
    NNET_Engine* e = load_net(htstool::build_lstm_network(180, 7, 16, 1, std::vector<float>(7, 8.0f), 40.0f, 6));
    ASSERT_NE(nullptr, e);
    const std::vector<std::vector<std::string>> chains = {
        {"sil", "a", "ai", "ao", "sil"}, {"a", "sil", "ai", "sil", "ao"}, {"a", "ai"}};
    std::vector<std::vector<int>> fresh;
    for (const auto& c : chains) {
        dnn_duration_forget(e);
        fresh.push_back(predicted(e, c, 1.0f));
        ASSERT_EQ(5 * c.size(), fresh.back().size());
    }
    // Both chains hold the same five phones in another order. If their frames were equal, the loop
    // below could not tell reused results of the wrong chain from right ones.
    EXPECT_NE(fresh[0], fresh[1]);
    dnn_duration_forget(e);
    const std::vector<int> slow = predicted(e, chains[0], 0.5f);
    EXPECT_NE(fresh[0], slow);
    // The first step follows a run at another speed. The rest cover a repeat, a change of order at
    // the same count (0 to 1), and a change of count (0 to 2, 2 to 1).
    for (int k : {0, 0, 1, 1, 0, 2, 2, 1, 0}) EXPECT_EQ(fresh[k], predicted(e, chains[k], 1.0f)) << k;
    // The loop ended on the same chain at speed 1.0, so this fails if finished frames rather than
    // scores were reused.
    EXPECT_EQ(slow, predicted(e, chains[0], 0.5f));
    EXPECT_EQ(fresh[0], predicted(e, chains[0], 1.0f));
}

}  // namespace
