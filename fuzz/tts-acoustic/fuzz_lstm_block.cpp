// One block of an LSTM voice after its acoustic network, as the block synthesis takes it: the
// first bytes choose the voice's layout (output type, context count, row unit, spectrum order,
// vocoder) and the block's phones and state durations; the rest are the network's output values
// (n rows of the layout's width, as the block sizes them), cut, voiced, generated and spoken.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dnn_block.h"
#include "dnn_engine.h"
#include "dnn_mlpg.h"
#include "fuzz_engine_memory.h"
#include "hts_backend.h"
#include "hts_synth.h"

namespace {

// The first seven bytes choose the layout, the next ones name the phones and set state durations,
// and the rest serve as network output. From these, run builds an utterance of one sentence with
// its phones and states, cuts the output into parameter streams with parse_output, and sends them
// through pitch extraction, breath removal and synthesis, whose audio is discarded. Utterance
// memory comes from pools of the shared stack, so the entry point releases the pools and resets
// the globals after each input.
int discard(char*, unsigned int, int, void*) { return 0; }

// Returns null when the pool has no buffer to give. The element belongs to MEM_COMMON and is not
// freed singly; it is zeroed first so that its links start out null, and the copy includes the
// text's terminator.
Element* element(mem_stack_handle stack, char type, const char* text) {
    const size_t len = strlen(text);
    auto* e = static_cast<Element*>(mem_stack_request_buf(element_bytes(len), MEM_COMMON, stack));
    if (!e) return nullptr;
    memset(e, 0, element_bytes(len));
    e->m_cType = type;
    memcpy(e->m_szDesc, text, len + 1);
    return e;
}

void run(const uint8_t* data, size_t size, mem_stack_handle stack) {
    // Ranges are type 0 to 11, aux and unit 0 to 2, and order 2 to 41; a fourth byte of 45 gives
    // order 7. The caller's minimum of 8 bytes covers these fixed reads.
    const int type = data[0] % 12, aux = data[1] % 3, unit = data[2] % 3, order = 2 + data[3] % 40;
    const int phones = 1 + data[4] % 3, states = 1 + data[5] % 5;
    const bool mlsa = data[6] & 1, lsp = data[6] & 2;
    size_t at = 7;
    static const char* const kNames[] = {"sil", "a", "sp", "b", "sp1", "ia"};

    TUTTERANCE* u = nullptr;
    if (AllocUtterance("block", &u, stack) != 0 || !u) return;
    Element* sentence = element(stack, ELEM_SENTENCE, "");
    if (!sentence || AddElementToUtterance(u, sentence) != 0) return;
    for (int p = 0; p < phones; ++p) {
        // Once the input is used up, the remaining phones are named "a".
        const char* name = kNames[at < size ? data[at++] % 6 : 1];
        char label[32];
        snprintf(label, sizeof label, "x^x-%s+x=x", name);
        Element* ph = element(stack, ELEM_PHONE, label);
        auto* pc = static_cast<TPHONECONTENT*>(mem_stack_request_buf(sizeof(TPHONECONTENT), MEM_COMMON, stack));
        if (!ph || !pc) return;
        memset(pc, 0, sizeof *pc);
        strcpy(pc->m_Pron.m_szDesc, name);
        ph->m_Content.m_pPhoneContent = pc;
        ph->m_pParent = sentence;
        // Only the first phone becomes the sentence's child, while every phone points back to the
        // sentence as its parent.
        if (!sentence->m_pChild) sentence->m_pChild = ph;
        if (AddElementToUtterance(u, ph) != 0) return;
    }
    if (State(stack, u, states) != 0) return;
    // Durations run from 0 to 7, so empty states occur, and are 2 when the input has ended. They
    // are filled in before SetSynModelByState receives the state list.
    for (Element* st = u->m_pState; st; st = st->m_pNext) st->m_Content.m_pStateContent->m_pDur = at < size ? data[at++] % 8 : 2;
    if (SetSynModelByState(u, u->m_pState, nullptr, stack) != 0) return;
    SynModel* block = &u->m_Content.sSynModel;

    NNET_Engine engine{};
    engine.spec_lf0_unit_type = static_cast<Unit_Type>(unit);
    engine.spec_lf0_output_type = type;
    engine.spec_lf0_assit_paras = aux;
    const int od = get_spec_lf0_output_dim(type, aux, order, kDnnBapOrder);
    // The buffer needs one row per state for state-based layouts and one per frame otherwise.
    const int rows = static_cast<int>(unit == STATE_BASED ? block->m_uStateAmount : block->m_uFrameAmount);
    if (od <= 0 || rows <= 0) return;
    std::vector<float> out(static_cast<size_t>(rows) * static_cast<size_t>(od), 0.0f);
    // Only whole floats count: 10 bytes left give 2 floats, repeated until the buffer is full.
    // `at` never passes `size`, so the subtraction cannot wrap.
    const size_t floats = (size - at) / sizeof(float);
    // Testing `floats` avoids a modulo by zero and leaves the buffer at zeros. Copying bytes
    // avoids an unaligned float read.
    for (size_t k = 0; k < out.size() && floats; ++k) memcpy(&out[k], data + at + (k % floats) * sizeof(float), sizeof(float));

    callback_wav_output output{};
    output.m_pfnTTSSynthOutput = discard;
    // The global points to a local object, so it must be cleared before this function returns.
    g_wav_output = &output;
    DnnBlockParams p;
    if (parse_output(&engine, u->m_pPhone, block, out.data(), rows, od, type, aux, &p) == 0) {
        DMATRIX lf0 = extract_lf0(p.lf0, p.uv, 0.5f);
        remove_breath(u->m_pPhone, block, p.spectrum);
        DNNLIB lib{};
        lib.head.m_nSampleRate = 16000;
        lib.head.m_nFrameShift = 80;
        lib.head.m_fDefaultSpeed = lib.head.m_fDefaultVolume = 1.0f;
        lib.head.m_c_gamma = lsp ? 1.0f : 0.0f;
        lib.head.m_nState = static_cast<uint8_t>(states);
        TDNN h{};
        h.m_hDnnLib = &lib;
        h.m_fSpeedRatio = h.m_fPitchRatio = h.m_fVolumeRatio = h.m_fSilDurRatio = 1.0f;
        h.p_mem_stack_handle = stack;
        globalP gp{};
        init_globalP(&gp, &h);
        // Set after init_globalP so that the vocoder chosen by the input stands.
        gp.vocoder_type = mlsa ? 1 : 2;
        const int mode = unit == STATE_BASED || type == 0 ? 1 : 0;
        // Synthesis needs the extracted pitch matrix, so it is skipped when there is none;
        // deleting a null pointer is harmless.
        if (lf0)
            paras_2_speech(&p.spectrum, &lf0, &p.bap, nullptr, nullptr, nullptr, p.uv, mode, &gp, &output,
                           p.spectrum_windows, p.lf0_windows, p.bap_windows);
        delete lf0;
    }
    g_wav_output = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    mem_stack_handle stack = fuzz_engine_memory();
    acoustic_reset_globals();
    run(data, size, stack);
    // The utterance, the vocoder record and its tables go with their pools, as when the engine
    // ends an utterance and opens the next model.
    g_wav_output = nullptr;
    for (mem_stack_type pool : {MEM_COMMON, MEM_SPEECH_INIT, MEM_VOCODER_INIT}) mem_stack_release_mem_pool(pool, stack);
    acoustic_reset_globals();
    return 0;
}
