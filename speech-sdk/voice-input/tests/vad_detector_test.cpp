// The DNN voice-activity detector over the writer's tone network: statuses, segments,
// fetched audio, parameters, failures, 16 kHz input and the TextGrid dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vad_test_support.h"
#include "vad_log_capture.h"
#include "quiet_output.h"
#include "temp_dir.h"

namespace {

// Runs a call with the speech SDK's log open at debug level and returns what it logged: the
// detector's debug lines go there, never to the host's standard output or error.
std::string sdkLogOf(const std::function<void()>& call) {
    // Lives until the log has been read back; its file is gone after the return.
    zltest::TempDir dir;
    const int level = zqs::get_current_log_level();
    // Any open log is closed first, so that the lines go to the new file. The level is put back
    // before the return, because it is shared by all tests in the process.
    zqs::LogFile::close_log_file();
    zqs::LogFile::open_log_file(dir.file("speechsdk.log").c_str(), 0);
    zqs::set_log_level(zqs::ZQS_LOG_LEVEL_DEBUG);
    const zltest::CapturedOutput o = zltest::capture_output(call);
    zqs::set_log_level(level);
    zqs::LogFile::close_log_file();
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    // Read only after the log is closed, so that no line is still held back.
    return zltest::read_file(dir.file("speechsdk.log"));
}

using vadtest::concat;
using vadtest::drive;
using vadtest::Files;
using vadtest::Step;
using zq_dnnvad::CMFE;

std::vector<int16_t> silence(int samples) { return std::vector<int16_t>(static_cast<size_t>(samples), 0); }
std::vector<int16_t> speech(int samples) { return vad_tools::tone_sweep(samples, 8000); }

// Index of the first step whose status is `status` at or after `from`; -1 if none.
int first_status(const std::vector<Step>& steps, int status, int from = 0) {
    // A failed earlier search may be passed on as `from`: -1 becomes the largest size_t, the loop
    // does not run, and the answer is -1 again.
    for (size_t i = static_cast<size_t>(from); i < steps.size(); ++i)
        if (steps[i].status == status) return static_cast<int>(i);
    return -1;
}

// Fixture with the network files and one detector. Tests set parameters, call init, then let
// drive() feed audio in blocks and record a Step for each. The statuses met below: 0 nothing yet,
// 1 speech, 2 a pause, 6 segment closed, 3 ended by silence, 4 speech too short, 5 speech too
// long; errors are negative.
class VadDetector : public ::testing::Test {
protected:
    // Parameters such as the sample rate and ring size must be set before this call, which fixes
    // them.
    void init(CMFE& m) { ASSERT_EQ(m.mfeInit(files_.net.c_str(), files_.cmvn.c_str()), 0); }
    Files files_;
    CMFE mfe_;
};

TEST_F(VadDetector, SilenceEndsAfterTheNoSpeechTimeout) {
    init(mfe_);
    // One step per 80 samples; frame f is processed once 80 f + 200 samples are in.
    const std::vector<Step> steps = drive(mfe_, silence(80 * 401 + 200), 80);
    for (size_t i = 0; i + 1 < steps.size(); ++i) ASSERT_EQ(steps[i].status, 0) << "step " << i;
    EXPECT_EQ(steps.back().status, 3);
    EXPECT_EQ(steps.back().curFrame, 401);
    for (const Step& s : steps) EXPECT_EQ(s.bytes, 0);
    // Three ranges: silence within the processed frames gives 0, one reaching to 402 is refused,
    // and an empty range counts as silence.
    EXPECT_EQ(mfe_.mfeIsSil(0, 300), 0);
    EXPECT_EQ(mfe_.mfeIsSil(300, 402), -109);
    EXPECT_EQ(mfe_.mfeIsSil(10, 10), 0);
}

// Follows one segment through its states, 1, 2, 6 and 3, and counts each change from the last
// speech frame, because the exact frame where the tone ends is the network's decision.
TEST_F(VadDetector, SpeechThenSilencePausesClosesAndEnds) {
    init(mfe_);
    std::string audio;
    const std::vector<Step> steps = drive(mfe_, concat(speech(8000), silence(16000)), 80, &audio);
    const int start = first_status(steps, 1);
    ASSERT_GE(start, 0);
    const int pause = first_status(steps, 2, start);
    ASSERT_GT(pause, start);
    const int last = steps[static_cast<size_t>(pause)].lastSpeech;  // latest speech frame
    // After a pass the current frame is one past the last one processed: 2 from the first
    // silent frame on.
    EXPECT_EQ(steps[static_cast<size_t>(pause)].curFrame, last + 2);
    const int closed = first_status(steps, 6, pause);
    ASSERT_GT(closed, 0);
    for (int i = pause; i < closed; ++i) EXPECT_EQ(steps[static_cast<size_t>(i)].status, 2) << i;
    // Minus 1 because curFrame is already one ahead. The segment closes on the first frame more
    // than 90 after the last speech.
    EXPECT_EQ(steps[static_cast<size_t>(closed)].curFrame - 1 - last, 91);  // the closing frame
    const int end = first_status(steps, 3, closed);
    ASSERT_GT(end, 0);
    for (int i = closed; i < end; ++i) EXPECT_EQ(steps[static_cast<size_t>(i)].status, 6) << i;
    EXPECT_EQ(steps[static_cast<size_t>(end)].curFrame - last, 111);
    // The audio handed out runs from the head margin (clipped at 0) to 40 frames after the
    // last speech frame.
    EXPECT_EQ(audio.size(), static_cast<size_t>(2 * (80 * (last + 40) + 200)));
    ASSERT_EQ(mfe_.segments().size(), 1u);
    EXPECT_EQ(mfe_.segments()[0].end, last + 40);
    EXPECT_EQ(mfe_.segments()[0].lastSpeech, last);
    // The range ends just past the last speech frame, so it contains speech, which is answered
    // with -102 instead of 0.
    EXPECT_EQ(mfe_.mfeIsSil(last - 5, last + 1), -102);
}

TEST_F(VadDetector, SpeechResumesAfterAClosedSegment) {
    init(mfe_);
    std::string audio;
    const std::vector<Step> steps =
        drive(mfe_, concat(concat(speech(8000), silence(80 * 100)), speech(4000)), 80, &audio);
    const int closed = first_status(steps, 6);
    ASSERT_GT(closed, 0);
    const int again = first_status(steps, 1, closed);
    ASSERT_GT(again, closed);
    ASSERT_EQ(mfe_.segments().size(), 2u);
    const auto& a = mfe_.segments()[0];
    const auto& b = mfe_.segments()[1];
    // The second segment's head margin of 40 frames may not reach back into audio the first has
    // already handed out.
    EXPECT_GE(b.start, a.end);
    EXPECT_EQ(b.speechStart - b.start, 40);
    // The silence between the first segment's tail and the second's head is not handed out.
    EXPECT_LT(audio.size(), static_cast<size_t>(2 * 80 * steps.back().curFrame));
}

TEST_F(VadDetector, EndOfInputMarker) {
    struct Case {
        const char* name;
        std::vector<int16_t> pcm;
        // False switches detection off through parameter 11, so that even a short input counts as
        // speech.
        bool detect;
        int expected;
    };
    const std::vector<Case> cases = {
        {"no speech", silence(4000), true, 3},
        {"speech shorter than the minimum", speech(2400), true, 4},
        {"speech", speech(8000), true, 2},
        {"detection off", speech(800), false, 2},
    };
    for (const Case& c : cases) {
        CMFE m;
        if (!c.detect) {
            ASSERT_EQ(m.mfeSetParam(11, 0), 0);
        }
        init(m);
        const std::vector<Step> steps = drive(m, c.pcm, 80);
        if (!c.detect) {
            EXPECT_EQ(steps.back().status, 1) << c.name;
        }
        // A null block of length 0 marks the end of input; the verdict comes from the detect call
        // after it. 2400 samples hold frames 0 to 27, too few for speech, while 8000 are enough.
        ASSERT_EQ(m.mfeSendData(nullptr, 0), 0);
        EXPECT_EQ(m.mfeDNNDetect(), c.expected) << c.name;
    }
}

TEST_F(VadDetector, DetectionOffHandsOutEverything) {
    ASSERT_EQ(mfe_.mfeSetParam(11, 0), 0);
    init(mfe_);
    std::string audio;
    const std::vector<int16_t> pcm = speech(1000);
    // 1000 is no multiple of 300, so the last block is a short one and must come out too.
    drive(mfe_, pcm, 300, &audio);
    ASSERT_EQ(audio.size(), pcm.size() * 2);
    EXPECT_EQ(std::memcmp(audio.data(), pcm.data(), audio.size()), 0);
    ASSERT_EQ(mfe_.segments().size(), 1u);
    // Frame 10 is the last that fits in 1000 samples, and end is one past it: 11.
    EXPECT_EQ(mfe_.segments()[0].end, (1000 - 200) / 80 + 1);
}

TEST_F(VadDetector, SmallFetchBufferKeepsTheRest) {
    ASSERT_EQ(mfe_.mfeSetParam(12, 0), 0);  // everything, so the expected audio is the input
    init(mfe_);
    const std::vector<int16_t> pcm = speech(1000);
    ASSERT_EQ(mfe_.mfeSendData(pcm.data(), 1000), 0);
    mfe_.mfeDNNDetect();
    std::string got;
    // An odd size on purpose: one call hands out at most 300 bytes, so no 16-bit sample is split.
    char buf[301];
    int len = 0, rc = 1, calls = 0;
    vadtest::VadLog vad_log;
    // A result of 1 means more is waiting. Six calls bring 1800 bytes and the seventh the last 200
    // with result 0; the limit of 100 keeps a wrong result from looping for ever.
    while (rc == 1 && calls++ < 100) {
        rc = mfe_.mfeGetCallbackData(buf, &len, 301);
        EXPECT_LE(len, 300);
        got.append(buf, static_cast<size_t>(len));
    }
    const std::string out = vad_log.text();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(calls, 7);  // 2000 bytes in pieces of 300
    ASSERT_EQ(got.size(), 2000u);
    EXPECT_EQ(std::memcmp(got.data(), pcm.data(), got.size()), 0);  // oldest first, nothing lost
    EXPECT_NE(out.find("iLen[2000] > iMaxLen[301]"), std::string::npos);
    EXPECT_EQ(mfe_.mfeGetCallbackData(nullptr, &len, 10), -103);
    EXPECT_EQ(mfe_.mfeGetCallbackData(buf, nullptr, 10), -103);
}

TEST_F(VadDetector, RefusesBlocksThatAreTooLongOrWouldOverwrite) {
    init(mfe_);
    std::vector<int16_t> big(20001, 0);
    vadtest::VadLog vad_log;
    // The limit is 40000 bytes, 20000 samples, for one block. The refused block leaves the
    // detector usable, as the detect call shows.
    EXPECT_EQ(mfe_.mfeSendData(big.data(), 20001), -118);
    EXPECT_NE(vad_log.text().find("iLen*2[40002] > MaxDataLenOneTime[40000]"), std::string::npos);
    EXPECT_EQ(mfe_.mfeDNNDetect(), 0);

    // With detection off the ring holds 40000 samples; nothing fetched means no more room.
    CMFE off;
    ASSERT_EQ(off.mfeSetParam(11, 0), 0);
    init(off);
    big.resize(20000);
    ASSERT_EQ(off.mfeSendData(big.data(), 20000), 0);
    ASSERT_EQ(off.mfeSendData(big.data(), 20000), 0);
    testing::internal::CaptureStdout();
    // Even one sample is refused when it would overwrite audio not yet fetched. Fetching the 80000
    // bytes makes room, and the same sample is then taken.
    EXPECT_EQ(off.mfeSendData(big.data(), 1), -119);
    testing::internal::GetCapturedStdout();
    std::vector<char> out(80000);
    int len = 0;
    ASSERT_EQ(off.mfeGetCallbackData(out.data(), &len, 80000), 0);
    EXPECT_EQ(len, 80000);
    EXPECT_EQ(off.mfeSendData(big.data(), 1), 0);
}

TEST_F(VadDetector, AudioThatIsNotHandedOutNeverFillsTheRing) {
    // Detecting without fetching: silence is never handed out, so it never blocks the ring.
    ASSERT_EQ(mfe_.mfeSetParam(5, 1e6f), 0);
    init(mfe_);
    const std::vector<int16_t> quiet = silence(800);
    for (int i = 0; i < 100; ++i) {  // 10 s, twice the ring
        ASSERT_EQ(mfe_.mfeSendData(quiet.data(), 800), 0) << i;
        ASSERT_EQ(mfe_.mfeDNNDetect(), 0) << i;
    }
}

TEST_F(VadDetector, Parameters) {
    CMFE m;
    // Parameters 1 and 3 show one stored value, with 1 reading one higher than 3: setting 1 to 80
    // reads as 79 through 3, and setting 3 to 120 reads as 121 through 1.
    EXPECT_EQ(m.mfeSetParam(1, 80), 0);
    EXPECT_EQ(m.mfeGetParam(3), 79.0f);
    EXPECT_EQ(m.mfeSetParam(3, 120), 0);
    EXPECT_EQ(m.mfeGetParam(1), 121.0f);
    EXPECT_EQ(m.mfeSetParam(14, 50), 0);  // raised to the end-silence limit
    // A negative value is accepted but stored as 0.
    EXPECT_EQ(m.mfeSetParam(8, -3), 0);
    EXPECT_EQ(m.mfeGetParam(8), 0.0f);
    EXPECT_EQ(m.mfeSetParam(23, 0.35f), 0);
    EXPECT_FLOAT_EQ(m.mfeGetParam(23), 0.35f);
    EXPECT_EQ(m.mfeGetParam(9), 80000.0f);
    // Parameter 9 is set in samples and read in bytes. 1000 is raised to 100 blocks of 80 samples,
    // 16000 bytes; 48000 samples are 600 blocks, kept as 601, or 96160 bytes.
    EXPECT_EQ(m.mfeSetParam(9, 1000), 0);  // at least 100 blocks
    EXPECT_EQ(m.mfeGetParam(9), 16000.0f);
    EXPECT_EQ(m.mfeSetParam(9, 80 * 600), 0);
    EXPECT_EQ(m.mfeGetParam(9), 601 * 160.0f);
    EXPECT_EQ(m.mfeSetParam(12, 0), 0);
    EXPECT_EQ(m.mfeGetParam(12), 0.0f);
    // Some numbers can be set but not read, such as 11 and 14; reading them gives the same -109 as
    // an unknown number.
    for (int id : {11, 14, 0, 15, 22, 25}) EXPECT_EQ(m.mfeGetParam(id), -109.0f) << id;
    for (int id : {0, 15, 18, 22, 25, -1}) EXPECT_EQ(m.mfeSetParam(id, 1), -109) << id;
    vadtest::VadLog vad_log;
    EXPECT_EQ(m.mfeSetParam(13, 11025), -109);
    EXPECT_NE(vad_log.text().find("SampleRate = 11025, should be 8000 or 16000"),
              std::string::npos);
    // Too large for an int, so it must be refused before it is converted.
    EXPECT_EQ(m.mfeSetParam(2, 1e30f), -109);
    EXPECT_EQ(m.mfeSetParam(13, 16000), 0);
    EXPECT_EQ(m.mfeGetParam(13), 16000.0f);
    init(m);
    // The rings are sized: rate and ring size stay until mfeExit.
    EXPECT_EQ(m.mfeSetParam(13, 8000), -109);
    EXPECT_EQ(m.mfeSetParam(9, 100000), -109);
    // Limits that don't size a buffer can still change after init.
    EXPECT_EQ(m.mfeSetParam(2, 100), 0);
    m.mfeExit();
    EXPECT_EQ(m.mfeSetParam(13, 8000), 0);
}

TEST_F(VadDetector, InitFailures) {
    struct Case {
        const char* name;
        std::string net, cmvn;
        int expected;
        const char* message;
    };
    zltest::TempDir dir;
    // 26 values in the first list but 25 in the second, so that the lengths disagree.
    zltest::write_file(dir.file("short.cmvn"),
                       vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(25, 1.0f), -1, 26));
    vad_tools::NetworkSpec bad = vad_tools::tone_network(1);
    // Contradicts the network written with it, so the file exists and can be read but must be
    // refused.
    bad.declared = "12";
    zltest::write_file(dir.file("bad.net"), vad_tools::network_bytes(bad));
    const std::vector<Case> cases = {
        {"empty names", "", files_.cmvn, -103, "NULL POINTER: dnnfile=,cmvn="},
        {"bad network", dir.file("bad.net"), files_.cmvn, -120, "DNN Init Failed"},
        {"missing network", dir.file("none"), files_.cmvn, -120, "DNN Init Failed"},
        {"short cmvn", files_.net, dir.file("short.cmvn"), -120,
         "CMVNFeatureTranslator init varVecLen:25 srcDim:26 not equal"},
        {"missing cmvn", files_.net, dir.file("none"), -120, "m_pFeatTranslator Init Failed"},
    };
    for (const Case& c : cases) {
        CMFE m;
        vadtest::VadLog vad_log;
        EXPECT_EQ(m.mfeInit(c.net.c_str(), c.cmvn.c_str()), c.expected) << c.name;
        const std::string out = vad_log.text();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        // After a failed init, detect must answer with an error and not with a status, which a
        // caller could read as speech.
        EXPECT_EQ(m.mfeDNNDetect(), -120) << c.name;  // never taken for speech
    }
    EXPECT_EQ(mfe_.mfeInit(nullptr, files_.cmvn.c_str()), -103);
}

TEST_F(VadDetector, SixteenKilohertzBlocksOfAnySizeGiveTheSameFrames) {
    const std::vector<int16_t> pcm = concat(vad_tools::tone_sweep(16000, 8000, 480, 0.0, 16000), std::vector<int16_t>(16000, 0));
    std::vector<std::vector<Step>> runs;
    std::vector<std::vector<zq_dnnvad::_VADINFO_>> segments;
    // 160 is even, 77 is odd and 1234 is larger than a frame step, so samples left over from one
    // block must be carried into the next. The first run is the reference for the others.
    for (int block : {160, 77, 1234}) {
        CMFE m;
        ASSERT_EQ(m.mfeSetParam(13, 16000), 0);
        init(m);
        std::vector<Step> steps = drive(m, pcm, block);
        ASSERT_GE(first_status(steps, 1), 0) << block;
        segments.push_back(m.segments());
        runs.push_back(steps);
    }
    for (size_t r = 1; r < runs.size(); ++r) {
        ASSERT_EQ(segments[r].size(), segments[0].size());
        for (size_t i = 0; i < segments[r].size(); ++i) {
            EXPECT_EQ(segments[r][i].speechStart, segments[0][i].speechStart) << r;
            EXPECT_EQ(segments[r][i].lastSpeech, segments[0][i].lastSpeech) << r;
        }
        EXPECT_EQ(runs[r].back().lastSpeech, runs[0].back().lastSpeech);
    }
}

TEST_F(VadDetector, FullScaleSixteenKilohertzInputIsStillSpeech) {
    // A full-scale square wave overshoots the down-sampler's range; the samples saturate
    // instead of wrapping, so the frames stay a loud tone.
    std::vector<int16_t> square(32000);
    // Eight samples low, eight high: at 16 kHz a 1 kHz tone at the limits of the 16-bit range.
    for (size_t i = 0; i < square.size(); ++i) square[i] = ((i / 8) % 2) ? 32767 : -32768;
    CMFE m;
    ASSERT_EQ(m.mfeSetParam(13, 16000), 0);
    init(m);
    const std::vector<Step> steps = drive(m, square, 160);
    for (const Step& s : steps) EXPECT_GE(s.status, 0);
}

TEST_F(VadDetector, LongSpeechShrinksThePauseAndEndsTooLong) {
    // 400 frames of speech follow, enough to pass the limit of 300.
    ASSERT_EQ(mfe_.mfeSetParam(2, 300), 0);  // longest speech 300 frames: shrinking from 150
    init(mfe_);
    std::vector<Step> steps;
    const std::string out = sdkLogOf([&] {
        // Detail level 1 is needed for the lines checked below. It is set inside the call, where
        // the SDK log is already open.
        mfe_.mfeSetParam(8, 1);
        steps = drive(mfe_, speech(80 * 400), 80);
    });
    EXPECT_NE(out.find("[DEBUG]-"), std::string::npos) << out;
    EXPECT_NE(out.find("DEBUG:[MFE.cpp:"), std::string::npos) << out;
    const int start = first_status(steps, 1);
    const int tooLong = first_status(steps, 5);
    ASSERT_GT(tooLong, start);
    EXPECT_NE(out.find("m_nMax_Speech_Pause = 90"), std::string::npos);
    // 1 - 151 / 300.01 is 0.4967, times 90 is 44.7, cut to 44. The pause allowed shrinks as speech
    // grows longer.
    EXPECT_NE(out.find("m_nMax_Speech_Pause = 44"), std::string::npos);  // (1 - 151 / 300.01) 90
    EXPECT_NE(out.find("vadstate:SPEECH2SPEECH"), std::string::npos);
}

TEST_F(VadDetector, TextGridDumpOnlyAtHighLogLevel) {
    init(mfe_);
    drive(mfe_, concat(speech(8000), silence(9000)), 80);
    zltest::TempDir dir;
    // The detector's own detail level is still 0 here: the segments are logged, but no file may be
    // written.
    const std::string lines = sdkLogOf([&] { mfe_.PrintSegment(dir.file("quiet.TextGrid").c_str()); });
    EXPECT_FALSE(zltest::file_exists(dir.file("quiet.TextGrid")));
    EXPECT_NE(lines.find("head sil is"), std::string::npos) << lines;
    EXPECT_NE(lines.find("].\n"), std::string::npos) << lines;
    // At the default level nothing is said at all.
    const zltest::CapturedOutput quiet =
        zltest::capture_output([&] { mfe_.PrintSegment(dir.file("quiet.TextGrid").c_str()); });
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // Raises the detail level far enough for PrintSegment to write the file.
    ASSERT_EQ(mfe_.mfeSetParam(8, 9), 0);
    testing::internal::CaptureStdout();
    mfe_.PrintSegment(dir.file("vad.TextGrid").c_str());
    testing::internal::GetCapturedStdout();
    const std::string grid = zltest::read_file(dir.file("vad.TextGrid"));
    // rfind with position 0 tests the beginning only, so the header must be the very first text.
    EXPECT_EQ(grid.rfind("File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\nxmin = 0\nxmax = ", 0), 0u) << grid;
    EXPECT_NE(grid.find("        intervals: size = 1\n        intervals [1]\n            xmin = 0.00\n"), std::string::npos)
        << grid;
    EXPECT_NE(grid.find("            text = \"speech\"\n"), std::string::npos);
    // The dump is the owner's alone, and a link planted under its name is not written through.
    struct stat info {};
    ASSERT_EQ(stat(dir.file("vad.TextGrid").c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(zltest::write_file(dir.file("victim"), "victim"));
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("linked.TextGrid").c_str()), 0);
    testing::internal::CaptureStdout();
    mfe_.PrintSegment(dir.file("linked.TextGrid").c_str());
    testing::internal::GetCapturedStdout();
    // The link points at this file, so a dump written through the link would have replaced its
    // text.
    EXPECT_EQ(zltest::read_file(dir.file("victim")), "victim");
}

}  // namespace
