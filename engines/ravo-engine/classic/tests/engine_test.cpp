// The engine container, decoder slots, endpoint detectors, the flat interface, the wake-word
// detector and the model-based segmenter, on resources packed by the project's writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "am_fixture.h"
#include "audio_seg.h"
#include "classic_api.h"
#include "engine.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "wakeup.h"

namespace {

using namespace am_test;

// The three sine weights add up to 1, so the tone part stays within plus or minus amp. The sum is
// cast to short without clamping, so amp must leave room for the noise underneath; the callers use
// 3000 and 8000, far below 32767.
std::vector<short> tones(int n, double amp, unsigned seed) {
    std::vector<short> v = noise(n, 30, seed);
    for (int i = 0; i < n; ++i) {
        const double t = i / 16000.0;
        v[static_cast<size_t>(i)] = static_cast<short>(
            v[static_cast<size_t>(i)] + amp * (0.5 * std::sin(2 * M_PI * 300 * t) + 0.3 * std::sin(2 * M_PI * 1100 * t) +
                                               0.2 * std::sin(2 * M_PI * 2300 * t)));
    }
    return v;
}

// One second of noise, one second of tones and a noise tail at 16 kHz. Samples 0 to 15999 are
// quiet and 16000 to 31999 hold the tones, which is why tests split their calls at 16000. The
// default tail makes 56000 samples in all, and the fixed seeds keep the input the same on each
// call.
std::vector<short> utterance(int tail_samples = 24000) {
    std::vector<short> all = noise(16000, 30, 1);
    const std::vector<short> s = tones(16000, 8000, 2), tail = noise(tail_samples, 30, 3);
    all.insert(all.end(), s.begin(), s.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// Everything the wake-up and segmentation tasks read, in one resource file.
std::string task_resource(zltest::TempDir& t, const std::string& name, const std::string& grammar, const std::string& version,
                          const std::string& extra_name = "", const std::string& extra = "") {
    ravo_tools::ResourcePacker p;
    // The grammar is scrambled and set behind a 256-byte prefix, because the network builder is
    // given this section by name and has to find the text in that layout.
    p.add("f_1", std::string(256, '\0') + ravo_tools::scramble(grammar));
    add_acoustic_sections(p, "silx c b a\n" C1 " a b c\n" C2 " b a c\n" C3 " c a b\n" C4 " a c b\n" C5 " b c a\n");
    if (!extra_name.empty()) p.add(extra_name, extra);
    if (!version.empty()) p.set_version(version, "20261217");
    zltest::write_file(t.file(name), p.build());
    return t.file(name);
}

// The text match reads from the first "sil" on, so the fixture's grammar leads with a word of
// that name.
const char* kWakeGrammar = "$s = silx;\n$wk = %wakeup_1;\n#\nNET_TREE_ID 0\n( $s $wk )\n";

class Classic : public InTempDir {
protected:
    // The flat interface, the log level and the sample rate are process-wide, so a test that
    // changes them would otherwise affect the next one. They are put back here, even when an
    // assertion ended the test early, and the base class finishes last.
    void TearDown() override {
        ::Free();
        SetLogLevel(0);
        theSampleRate = 16000;
        InTempDir::TearDown();
    }
};

TEST_F(Classic, EngineWideQueriesAndSectionChecks) {
    EXPECT_EQ(GetEngineVersion(), 11009);
    EXPECT_EQ(SetSampleRateMode(2), 16000);
    for (int m : {0, 1, 3, -1}) EXPECT_EQ(SetSampleRateMode(m), 8000);
    // The loop above leaves the process at 8000, so 16 kHz is selected again before going on.
    SetSampleRateMode(2);

    ravo_tools::ResourcePacker bare;
    // One-byte payloads are enough to pass for tasks 1 to 3, so the check cannot be reading valid
    // models out of these sections.
    bare.add("f_3", "x");
    bare.add("f_4", "y");
    bare.set_version("v2.5", "20261217");
    const std::string b = put("bare.bin", bare.build());
    for (int task : {1, 2, 3}) EXPECT_EQ(checkSFile(b.c_str(), task), 0) << task;
    // The version text "v2.5" is read as two numbers: the part before the point is the line, 2,
    // and the part after it is the version, 5.
    EXPECT_EQ(GetResLine(b.c_str()), 2);
    EXPECT_EQ(GetResVersion(b.c_str()), 5);
    EXPECT_EQ(GetDataDate(b.c_str()), 20261217);

    ravo_tools::ResourcePacker kws;
    kws.add("f_3_kws", "x");
    const std::string k = put("kws.bin", kws.build());
    EXPECT_EQ(checkSFile(k.c_str(), 3), -1);
    EXPECT_EQ(checkSFile((dir_.file("none.bin")).c_str(), 1), -1);
    EXPECT_EQ(checkSFile(nullptr, 1), -1);
    // No version text beginning with "v".
    EXPECT_EQ(GetResLine(k.c_str()) == -1 || GetResLine(k.c_str()) == 0, true);
    EXPECT_EQ(GetResLine(dir_.file("none.bin").c_str()), -1);

    EXPECT_EQ(SetTimeLogFile(dir_.file("t.log").c_str()), 0);
    // The directory does not exist, so the log file cannot be created and the call has to report
    // it.
    EXPECT_EQ(SetTimeLogFile(dir_.file("no/such/t.log").c_str()), -1);
    EXPECT_EQ(DisableSSE4(), 0);
}

TEST_F(Classic, CallsBeforeInitialisationOrAfterReleaseDoNothing) {
    short pcm[1280] = {};
    char buf[64] = "x";
    char* bufs[1] = {buf};
    int n = 0, st = 0, ed = 0;
    // The first pass meets objects that were never set up and ends by releasing them; the second
    // pass repeats the same calls after that release. Releasing what was never initialised still
    // returns 0, so callers may free without keeping track.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(Fep(0, pcm, 1280, false), -1);
        EXPECT_EQ(Rec(0, bufs, 1, 64), -1);
        EXPECT_EQ(ResetDecoder(0), -1);
        EXPECT_EQ(InitialDecoder(0, 0, 100, 1000.0), -1);
        EXPECT_EQ(VADDetect(0, pcm, 1280, false), -1);
        EXPECT_EQ(GetVadSt(0), -1);
        EXPECT_STREQ(GetImmeSentence(0, n), "");
        EXPECT_EQ(DecodeAlways(0, pcm, 1280, false), nullptr);
        EXPECT_EQ(WakeUpDecode(pcm, 1280, bufs, 1, false), -1);
        EXPECT_EQ(WakeUpReset(), -1);
        EXPECT_EQ(AudioSegDetect(pcm, 1280, false, st, ed), -1);
        EXPECT_EQ(AudioSegReset(), -1);
        EXPECT_EQ(setParam(1, 0, 1.0f), -1);
        EXPECT_EQ(AECReset(), -1);
        EXPECT_EQ(AECProcess(pcm, pcm, 1280), nullptr);
        EXPECT_EQ(Free(), 0);
        EXPECT_EQ(WakeUpFree(), 0);
        EXPECT_EQ(AudioSegFree(), 0);
        EXPECT_EQ(AECExit(), 0);
    }
    EXPECT_EQ(setParam(2, 0, 1.0f), -1);
    // The buffer began as "x" and was offered to Rec and WakeUpDecode in both passes, so finding
    // it unchanged proves that refused calls write no result.
    EXPECT_STREQ(buf, "x");
}

TEST_F(Classic, EchoCancellationRunsWholeBlocksOnly) {
    ASSERT_EQ(AECInit(), 0);
    std::vector<short> mic = tones(2560, 3000, 4), ref = tones(2560, 3000, 4);
    // 1000 samples are refused with a null pointer, while 2560 are accepted and the caller's own
    // microphone buffer is handed back. After the exit call even a block of 1280 gives null.
    EXPECT_EQ(AECProcess(mic.data(), ref.data(), 1000), nullptr);
    EXPECT_EQ(AECProcess(mic.data(), ref.data(), 2560), mic.data());
    EXPECT_EQ(AECReset(), 0);
    EXPECT_EQ(AECExit(), 0);
    EXPECT_EQ(AECProcess(mic.data(), ref.data(), 1280), nullptr);
}

TEST_F(Classic, EngineMemorySetUpOnceAndDetectorPositions) {
    Engine e;
    // The messages are checked through standard output, so logging has to be on before the capture
    // starts and is switched off again afterwards.
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(e.Initial(), 0);
    EXPECT_EQ(e.Initial(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("initial mem success"), std::string::npos) << out;
    EXPECT_NE(out.find("already initialed"), std::string::npos) << out;
    SetLogLevel(0);
    // A missing resource frees the engine again.
    EXPECT_EQ(e.Initial(dir_.file("a").c_str(), dir_.file("b").c_str(), dir_.file("c").c_str(), dir_.file("d").c_str(), 1, 0, false), -1);
    // The call above ran on an engine whose memory was already set up. Freeing first repeats it
    // from the released state, and a failed set-up must leave initialised false.
    e.Free();
    EXPECT_EQ(e.Initial(dir_.file("a").c_str(), dir_.file("b").c_str(), dir_.file("c").c_str(), dir_.file("d").c_str(), 1, 0, false), -1);
    EXPECT_FALSE(e.initialised);

    aVAD& v = e.vads[0];
    v.Reset();
    EXPECT_EQ(v.GetVadSt(), -1);
    // The start is kept in frames and reported in samples. 3200 / 80 is frame 40, which is 40 *
    // 160 = 6400 samples at 16 kHz and 40 * 80 = 3200 at 8 kHz, so the same stored value follows
    // the current sample rate.
    v.start = 3200 / 80;
    EXPECT_EQ(v.GetVadSt(), 6400);
    theSampleRate = 8000;
    EXPECT_EQ(v.GetVadSt(), 3200);
    theSampleRate = 16000;
    EXPECT_EQ(v.Detect(nullptr, 0, false), -1);
    // Once the end has been found the detector goes on answering 1, whatever audio follows; here
    // it is given plain zeros.
    v.ended = true;
    short pcm[160] = {};
    EXPECT_EQ(v.Detect(pcm, 160, false), 1);
    EXPECT_EQ(e.GetPyED("abc", "ab"), 1000);
    e.Free();
}

TEST_F(Classic, DecoderSlotCodes) {
    const std::string res = task_resource(dir_, "w.bin", kWakeGrammar, "v0.0");
    Engine e;
    ASSERT_EQ(e.Initial((res + ":f_5").c_str(), (res + ":f_6").c_str(), (res + ":f_3").c_str(), (res + ":f_4").c_str(), 1, 0, false), 0);
    // The grammar in f_1 refers to %wakeup_1 without defining it, so the slot text has to be built
    // before the network that uses it.
    char slot[] = "%wakeup_1=\n" C1 C2 " |\n;\n";
    e.BuildSlot(slot, static_cast<long>(std::strlen(slot)));
    ASSERT_EQ(e.BuildNet(0, (res + ":f_1").c_str()), 0);
    aDecoder& d = e.decoders[0];
    d.Initial(nullptr, &e.map, &e.net, 800, 10000);
    Flat flat;
    // The decoder keeps using this local object until it is told otherwise. It is declared after
    // the engine and so destroyed before it, which is why the source is set back to null at the
    // end of the test.
    d.SetScoreSource(&flat);
    d.Reset();
    char buf[256];
    char* bufs[1] = {buf};
    EXPECT_EQ(d.Rec(bufs, 1, 256), -3);  // before any data
    EXPECT_EQ(d.Fep(nullptr, 0, false), -1);
    const std::vector<short> pcm = utterance();
    ASSERT_EQ(d.Fep(pcm.data(), 16000, false), 0);
    // The first 16000 samples are only the quiet second and were not marked as last, so there is
    // still nothing to report. The next call brings the tones and marks the end of input.
    EXPECT_EQ(d.Rec(bufs, 1, 256), -3);
    ASSERT_EQ(d.Fep(pcm.data() + 16000, 16000, true), 0);
    const int n = d.Rec(bufs, 1, 256);
    ASSERT_EQ(n, 1);
    EXPECT_NE(std::string(buf).find(C1 C2), std::string::npos) << buf;
    EXPECT_NE(std::string(buf).find('|'), std::string::npos) << buf;
    // A final result is handed out once. After that both Rec and Fep answer -2 until Reset opens
    // the slot for new audio.
    EXPECT_EQ(d.Rec(bufs, 1, 256), -2);
    EXPECT_EQ(d.Fep(pcm.data(), 1280, false), -2);
    // A result that does not fit its buffer: -1 and an empty buffer.
    d.Reset();
    ASSERT_EQ(d.Fep(pcm.data(), 32000, true), 0);
    // The recognised word alone takes 6 bytes, so a 4-byte buffer can never hold the result.
    EXPECT_EQ(d.Rec(bufs, 1, 4), -1);
    EXPECT_STREQ(buf, "");
    // The frame limit.
    d.Reset();
    // The counter is set directly to the 10000 given to Initial, which reaches the limit without
    // decoding that much audio.
    d.frames = 10000;
    EXPECT_EQ(d.Fep(pcm.data(), 1280, false), -5);
    d.SetScoreSource(nullptr);
    e.Free();
}

TEST_F(Classic, WakeWordListsAndSlotText) {
    WakeUp w;
    // Space, comma and tab all separate words, which gives four here. Words are numbered from 0,
    // so word(3) is the last.
    EXPECT_EQ(w.AddWakeUpWd(C1 C2 " " C3 C4 "," C2 C5 "\t" C1 C3 C4), 4);
    EXPECT_STREQ(w.word(3), C1 C3 C4);
    for (const char* bad : {"abcde", "\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80\xe4\xb8\x80", "ab=cde", "a(bcde"}) {
        SetLogLevel(1);
        testing::internal::CaptureStdout();
        // Each bad word follows a good one, so a single bad entry must refuse the whole list. The
        // entries with "=" and "(" are 6 bytes long, as many as the accepted word before them.
        EXPECT_EQ(w.AddWakeUpWd((std::string(C1 C2 " ") + bad).c_str()), -1) << bad;
        const std::string out = testing::internal::GetCapturedStdout();
        SetLogLevel(0);
        EXPECT_NE(out.find("Wakeup Word Error! Check your wakeup words."), std::string::npos) << bad;
    }
    EXPECT_EQ(w.AddWakeUpWd(" ,\t"), -1);
    EXPECT_EQ(w.AddWakeUpWd(std::string(4096, 'a').c_str()), -1);
    std::string many;
    // The list is 201 * 7 = 1407 bytes, well under the 4096 tried above, and the word itself is
    // valid, so it is the number of words that gets it refused.
    for (int i = 0; i < 201; ++i) many += C1 C2 " ";
    EXPECT_EQ(w.AddWakeUpWd(many.c_str()), -1);

    char out[4096];
    EXPECT_EQ(WakeUp().MakeSlotTxt(nullptr, out, sizeof out), -1);
    // W1 = a b c d (12 bytes), W2 = a e.
    ASSERT_EQ(w.AddWakeUpWd(C1 C2 C3 C4 " " C1 C5), 2);
    ASSERT_EQ(w.MakeSlotTxt(nullptr, out, sizeof out), 0);
    // %wakeup_1 holds the whole words and %wakeup_2 the first half of the four-character one.
    // %wakeup_4 lists each character once: the words have 4 + 2 = 6 characters, C1 occurs in both,
    // so five lines remain.
    EXPECT_STREQ(out,
                 "%wakeup_1=\n" C1 C2 C3 C4 " |\n" C1 C5 " |\n;\n"
                 "%wakeup_2=\n" C1 C2 " |\n;\n"
                 "%wakeup_3=\n" C1 " |\n;\n"
                 "%wakeup_4=\n" C1 " |\n" C2 " |\n" C3 " |\n" C4 " |\n" C5 " |\n;\n");
    // The heading and first word already need 11 + 12 + 3 = 26 bytes. A text that does not fit is
    // not cut short: the call fails and leaves an empty string.
    EXPECT_EQ(w.MakeSlotTxt(nullptr, out, 20), -1);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(w.AddWakeUpWd(C1 C2 " " C3 C4), 2);
    ASSERT_EQ(w.MakeSlotTxt(nullptr, out, sizeof out), 0);
    // With two-character words only there is no half to offer, yet the slot is still written, with
    // XXX as its one item, so a grammar that names it finds a definition.
    EXPECT_NE(std::string(out).find("%wakeup_2=\nXXX |\n;\n"), std::string::npos) << out;
}

TEST_F(Classic, WakeUpEndToEnd) {
    // This is the object behind the flat WakeUp functions, so the test can drive those functions
    // and look at the mode and the waiting samples directly.
    WakeUp& w = ClassicWakeUp();
    const std::string v25 = task_resource(dir_, "w25.bin", kWakeGrammar, "v2.5");
    EXPECT_EQ(WakeUpInitial("", v25.c_str(), 1), -1);
    ASSERT_EQ(WakeUpInitial(C1 C2, v25.c_str(), 1), 0);
    EXPECT_EQ(w.mode(), 5);  // the resource's version number wins
    EXPECT_EQ(WakeUpFree(), 0);
    const std::string res = task_resource(dir_, "w.bin", kWakeGrammar, "v2.0");
    ASSERT_EQ(WakeUpInitial(C1 C2, res.c_str(), 0), 0);
    EXPECT_EQ(w.mode(), 0);
    Flat flat;
    // The detector outlives this test while the score source is a local, so it must be cleared
    // before the test returns.
    w.engine.decoders[0].SetScoreSource(&flat);
    char buf[512] = {};
    char* bufs[1] = {buf};
    // The input ends before the detector's end: the last block gives the final result.
    const std::vector<short> pcm = utterance(3200);
    // 80 ms blocks: the first 1000 samples wait, the next call decodes 1280 and keeps 720.
    EXPECT_EQ(WakeUpDecode(const_cast<short*>(pcm.data()), 1000, bufs, 1, false), -1);
    EXPECT_EQ(w.pendingCount(), 1000);
    WakeUpDecode(const_cast<short*>(pcm.data()) + 1000, 1000, bufs, 1, false);
    EXPECT_EQ(w.pendingCount(), 720);
    int woken = 0, frames = -1;
    // 2000 of the 35200 samples are already used. The other 33200 go in as 20 calls of 1600 and
    // one of 1200, and only that last one is marked as the end of input.
    for (size_t at = 2000; at < pcm.size() && woken != 1; at += 1600) {
        const int n = static_cast<int>(std::min<size_t>(1600, pcm.size() - at));
        // Cleared before each call, so the text checked after the loop can only come from the call
        // that reported the wake-up.
        buf[0] = '\0';
        woken = WakeUpDecode(const_cast<short*>(pcm.data()) + at, n, bufs, 1, 512, frames, at + n >= pcm.size());
    }
    EXPECT_EQ(woken, 1);
    const std::string text = buf;
    // Must stop the test when it fails, since size() - 6 on a shorter text would wrap around and
    // make substr throw.
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text.substr(text.size() - 6), C1 C2) << text;
    EXPECT_NE(text.find('|'), std::string::npos) << text;
    EXPECT_EQ(WakeUpReset(), 0);
    EXPECT_EQ(WakeUpSetEnvironment(0), 0);
    // A long call goes through the work area in pieces.
    EXPECT_NE(WakeUpDecode(const_cast<short*>(pcm.data()), static_cast<int>(pcm.size()), bufs, 1, false), -2);
    w.engine.decoders[0].SetScoreSource(nullptr);
    EXPECT_EQ(WakeUpFree(), 0);
    EXPECT_EQ(WakeUpDecode(const_cast<short*>(pcm.data()), 1280, bufs, 1, false), -1);
    // Line number 1 is refused.
    const std::string line1 = task_resource(dir_, "w1.bin", kWakeGrammar, "v1.0");
    EXPECT_EQ(WakeUpInitial(C1 C2, line1.c_str(), 1), -1);
}

TEST_F(Classic, SegmenterStartFromLabels) {
    auto entry = [](int end, const char* label) {
        AudioModelSeg::Entry e{};
        e.end = end;
        std::strcpy(e.label, label);
        return e;
    };
    const AudioModelSeg::Entry three[] = {entry(120, "sil"), entry(150, "sy:1"), entry(180, "sysy:2")};
    // At 160 samples a frame, 11200 is frame 70, which lies 50 frames before the leading silence
    // ends at 120. The same labels with the flag off give no start.
    EXPECT_EQ(AudioModelSeg::FindStart(three, 3, true, 0, 5000), 11200);
    EXPECT_EQ(AudioModelSeg::FindStart(three, 3, false, 0, 5000), -1);
    const AudioModelSeg::Entry one[] = {entry(40, "sy:2")};
    // With no silence in front, the start is the fourth argument plus the fifth: 0 + 3000, then
    // 16000 + 3000 = 19000.
    EXPECT_EQ(AudioModelSeg::FindStart(one, 1, true, 0, 3000), 3000);
    EXPECT_EQ(AudioModelSeg::FindStart(one, 1, true, 16000, 3000), 19000);
    // Speech labelled "sy:1" alone does not count as a start, whereas the single "sy:2" above did.
    const AudioModelSeg::Entry none[] = {entry(40, "sil"), entry(90, "sy:1")};
    EXPECT_EQ(AudioModelSeg::FindStart(none, 2, true, 0, 3000), -1);
}

TEST_F(Classic, SegmenterReportsLongSilenceAndSettings) {
    const std::string grammar = "$sil = " C1 ";\n$sp = " C2 ";\n#\nNET_TREE_ID 0\n( $sil $sp )\n";
    const std::string res = task_resource(dir_, "s.bin", grammar, "v0.0", "f_8", "[AUDIOSEG]\nDELAY_FRAME_NUM = 7\nMAX_VOICE_LEN=30\n");
    ASSERT_EQ(AudioSegInitial(res.c_str(), 0), 0);
    EXPECT_EQ(AudioSegGetDelayFrameNum(), 7);
    EXPECT_FLOAT_EQ(ClassicAudioSeg().get_max_voice_len(), 30.0f);
    // Setting types 0 to 3 exist and 4 is refused. The value 0.5 shows up afterwards as a pauseGap
    // of 50, a hundred times the number passed in.
    for (int t : {0, 1, 2, 3}) EXPECT_EQ(setParam(1, t, 0.5f), 0);
    EXPECT_EQ(setParam(1, 4, 0.5f), -1);
    EXPECT_EQ(ClassicAudioSeg().pauseGap, 50);
    Flat flat;
    ClassicAudioSeg().decoders[0].SetScoreSource(&flat);
    const std::vector<short> quiet = noise(16000 * 12, 20, 9);
    int st = 0, ed = 0, last_st = 0;
    for (size_t at = 0; at < quiet.size(); at += 3200) {
        // Both outputs are cleared before each of the 60 calls, 192000 / 3200, so the values
        // checked below were written by the last call and are not left over from an earlier one.
        st = ed = 0;
        AudioSegDetect(const_cast<short*>(quiet.data()) + at, 3200, false, st, ed);
        last_st = st;
    }
    EXPECT_EQ(last_st, -4);
    EXPECT_EQ(ed, -1);
    ClassicAudioSeg().decoders[0].SetScoreSource(nullptr);
    EXPECT_EQ(AudioSegFree(), 0);
    // Without the model sections the segmenter refuses.
    ravo_tools::ResourcePacker p;
    p.add("f_3", "x");
    p.add("f_4", "y");
    EXPECT_EQ(AudioSegInitial(put("p.bin", p.build()).c_str(), 0), -1);
}

}  // namespace
