// At the engines' default log level a failure is told by its result only: nothing reaches the
// host application's standard output or error, whatever the damage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basic_op.h"
#include "feat_drc.h"
#include "feat_extract.h"
#include "feat_frontend.h"
#include "params_res.h"
#include "quiet_output.h"
#include "ravo_log.h"
#include "ravo_md5.h"
#include "res_container.h"
#include "temp_dir.h"

namespace {

// Runs a table of calls that must each fail or be refused, with standard output and error captured
// around each one. The calls are stored as functions so that they run inside the capture and not
// while the table is built.
TEST(SilentFailures, EveryRefusalIsToldByItsResultOnly) {
    // Both log levels, the global one and the one in the namespace, must be 0 here. If either were
    // raised, printed lines would be expected and the checks below would mean nothing.
    ASSERT_EQ(debugLevel, 0);
    ASSERT_EQ(ravo_engine::debugLevel, 0);
    zltest::TempDir dir;
    zltest::write_file(dir.file("damaged.txt"), "TASK=1\nPARAMS_COMMON_zqRAVO:\nDECODER_INIT_id_=3\nEND\n");
    zltest::write_file(dir.file("short.res"), std::string(200, 't'));
    zltest::write_file(dir.file("fe.conf"), "TARGETKIND FBANK_X\n");
    zltest::write_file(dir.file("rate.conf"), "SAMPLERATE 44100\n");
    std::vector<short> pcm(1000, 300);
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    // The lambdas hold references to the directory and the samples, so both must outlive the
    // table. The expected values follow no common scheme: the division returns 0 and the early
    // reset returns 1.
    const Case cases[] = {
        {"missing parameter resource", [&] { return PARAMSRes(1).param_read((dir.file("none") + ":f_7").c_str()); }, -1},
        {"damaged parameter text", [&] { return PARAMSRes(1).param_read_txt(dir.file("damaged.txt").c_str()); }, -1},
        {"missing parameter text", [&] { return PARAMSRes(1).param_read_txt(dir.file("none").c_str()); }, -1},
        {"version stamp without its config",
         [&] { return ASR_DataVersion_Update(dir.file("short.res").c_str(), dir.file("none").c_str()); }, -1},
        {"version stamp of a truncated resource", [&] { return ASR_DataVersion_Update(dir.file("short.res").c_str(), nullptr); }, -3},
        {"digest into too small a buffer",
         [&] {
             // Sixteen bytes would take a raw MD5 digest, but not its 32 hexadecimal characters.
             char out[16];
             return namespace_ravo::PKI().Encode_MD5("abc", 3, out, sizeof out);
         },
         -1},
        {"division by zero", [&] { return static_cast<int>(divide_s(1, 0)); }, 0},
        {"unknown feature kind", [&] { return ravo_engine::Frontend().Init(dir.file("fe.conf").c_str()); }, -1},
        {"unsupported sample rate", [&] { return ravo_engine::Frontend().Init(dir.file("rate.conf").c_str()); }, -1},
        {"missing front-end config", [&] { return ravo_engine::Frontend().Init(dir.file("none").c_str()); }, -1},
        {"level control packet of a bad length",
         [&] {
             ravo_engine::DRC_PARAM p;
             ravo_engine::drc_init(&p);
             return ravo_engine::drc_process_per_packet(&p, pcm.data(), pcm.data(), false, 1000);
         },
         -1},
        {"features of too short an utterance",
         [&] {
             ravo_engine::FeatExtract fx;
             // 99 matches no expected result, so a failed setup shows up as itself and is not
             // mistaken for the refusal under test.
             if (fx.initial(120, true, false) != 0) return 99;
             unsigned frames = 0;
             std::vector<float> out(6000);
             // 919 samples are passed from a buffer of 1000, so the refusal comes from the stated
             // count and no read runs past the data.
             return fx.extract_feature(pcm.data(), 919, frames, out.data(), 6000, true);
         },
         -3},
        {"reset before initial", [&] { return ravo_engine::FeatExtract().reset(); }, 1},
    };
    for (const Case& c : cases) {
        int result = 0;
        // Only the call runs under capture. The checks come after it, so a failure message from
        // the test framework cannot land in the captured text.
        const zltest::CapturedOutput o = zltest::capture_output([&] { result = c.call(); });
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
}

}  // namespace
