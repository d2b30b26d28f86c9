/*
 * Runs hts_engine's parameter generation on a single stream of states and returns the static
 * trajectories frame by frame. The durations, means and variances are handed over by pointer in
 * one HTS_SStream inside a set of one stream, and the library creates the parameter streams from
 * them. The values are copied out before those streams are cleared, so the result does not depend
 * on library memory.
 */
#include "hts_engine_reference.h"

#include <HTS_engine.h>

// The generation's entry points, which the public header leaves out.
extern "C" {
void HTS_PStreamSet_initialize(HTS_PStreamSet* pss);
HTS_Boolean HTS_PStreamSet_create(HTS_PStreamSet* pss, HTS_SStreamSet* sss, double* msd_threshold, double* gv_weight);
double HTS_PStreamSet_get_parameter(HTS_PStreamSet* pss, size_t stream_index, size_t frame_index, size_t vector_index);
size_t HTS_PStreamSet_get_total_frame(HTS_PStreamSet* pss);
void HTS_PStreamSet_clear(HTS_PStreamSet* pss);
}

namespace hts_engine_reference {

std::vector<std::vector<double>> trajectories(const std::vector<size_t>& duration,
                                              const std::vector<std::vector<double>>& means,
                                              const std::vector<std::vector<double>>& variances, int m,
                                              const std::vector<double>* gvMean) {
    const size_t states = duration.size();
    static double win0[] = {1.0}, win1[] = {-0.5, 0.0, 0.5}, win2[] = {1.0, -2.0, 1.0};
    // The window widths run from -1 to 1, so a three-point window needs a pointer to its middle
    // element: coef[1][-1] is -0.5, coef[1][0] is 0 and coef[1][1] is 0.5.
    double* coef[3] = {win0, win1 + 1, win2 + 1};  // addressed from the centre
    int left[3] = {0, -1, -1}, right[3] = {0, 1, 1};
    std::vector<double*> mp(states), vp(states);
    for (size_t s = 0; s < states; ++s) {
        mp[s] = const_cast<double*>(means[s].data());
        vp[s] = const_cast<double*>(variances[s].data());
    }
    std::vector<double> gvm = gvMean ? *gvMean : std::vector<double>(), gvv(static_cast<size_t>(m), 1.0);
    std::vector<HTS_Boolean> gvSwitch(states, TRUE);
    HTS_SStream st{};
    st.vector_length = static_cast<size_t>(m);
    st.mean = mp.data();
    st.vari = vp.data();
    st.msd = nullptr;
    st.win_size = 3;
    st.win_l_width = left;
    st.win_r_width = right;
    st.win_coefficient = coef;
    st.win_max_width = 1;
    // Null pointers leave global variance out. With gvMean all three are set together: its means,
    // a variance of 1.0 per dimension and a switch that is on for each state.
    st.gv_mean = gvMean ? gvm.data() : nullptr;
    st.gv_vari = gvMean ? gvv.data() : nullptr;
    st.gv_switch = gvMean ? gvSwitch.data() : nullptr;
    HTS_SStreamSet sss{};
    sss.sstream = &st;
    sss.nstream = 1;
    sss.nstate = states;
    sss.duration = const_cast<size_t*>(duration.data());
    sss.total_state = states;
    for (size_t d : duration) sss.total_frame += d;
    HTS_PStreamSet pss;
    HTS_PStreamSet_initialize(&pss);
    double threshold = 0.5, weight = 1.0;
    std::vector<std::vector<double>> out;
    // A failed create returns no frames, so an empty result can mean failure as well as a total
    // duration of zero.
    if (!HTS_PStreamSet_create(&pss, &sss, &threshold, &weight)) return out;
    for (size_t t = 0; t < HTS_PStreamSet_get_total_frame(&pss); ++t) {
        out.emplace_back(static_cast<size_t>(m));
        for (int k = 0; k < m; ++k) out.back()[static_cast<size_t>(k)] = HTS_PStreamSet_get_parameter(&pss, 0, t, static_cast<size_t>(k));
    }
    HTS_PStreamSet_clear(&pss);
    return out;
}

}  // namespace hts_engine_reference
