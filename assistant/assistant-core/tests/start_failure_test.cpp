// Starts that cannot fully succeed, through the client facade with the real wake-up and
// recognition modules: a wake-up model that is missing or damaged, a voice-activity model that
// is missing, a "config.json" that cannot be read or parsed or names a CA bundle that is no
// regular file. The start is taken (0), and the
// application hears of the failure: each ends with its one error notice, in bounded time,
// whichever comes first, the load error or the provider's listener. Folder texts given
// without their trailing "/" are taken as folders.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "road_support.h"

namespace {

using namespace zlumo;
using namespace zlumo_road;
using Words = std::vector<std::string>;

class StartFailures : public WholeRoad {
protected:
    // Waits for the first final notice, then a while longer for a second one that must not come.
    std::vector<Notice> finals_after_start() {
        EXPECT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL, 1, 30)) << join(app.words());
        app.wait_for(ZLUMO_CALLBACK_FINAL, 2, 2);
        std::vector<Notice> out;
        for (const Notice& n : app.notices()) {
            if (n.name == ZLUMO_CALLBACK_FINAL) out.push_back(n);
        }
        return out;
    }
    // The start's own failures among them (the recognition the wake word starts may fail too).
    std::vector<Notice> start_failures() {
        std::vector<Notice> out;
        for (const Notice& n : finals_after_start()) {
            if (n.code == ZLUMO_FINAL_CODE_START_FAILED) out.push_back(n);
        }
        return out;
    }
    std::string client_log() { return zltest::read_file(dir.folder() + "w/" + kLogName); }
    // The write folder with a log file name, so that the client's own log can be read.
    void name_the_log() {
        EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {},
                          {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, dir.folder() + "w/"},
                           {ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, kLogName}}));
    }
    static constexpr const char* kLogName = "client.log";
};

// The wake-up model in each way a device can get it wrong: the start is taken, the one
// notice is final 10004 "唤醒失败" with the file and the cause, and with a good model a second
// start hears the wake word.
TEST_F(StartFailures, WakeUpModelMissingOrDamaged) {
    const std::string model = resources + "end2end_wakeup_far.dat";
    const std::string good = zltest::read_file(model);
    ASSERT_FALSE(good.empty());
    // The notice names the file and the cause after its own text.
    const std::string refused = "唤醒失败: Wakeup: engine initialize failed.: " + model + ": not a wake-up model";
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file
        std::string desc;
    } cases[] = {
        {"missing", std::string(), "唤醒失败: Wakeup: dat file invalid.: " + model + ": No such file or directory"},
        {"not a model", std::string(4096, '\x5a'), refused},
        {"cut in half", good.substr(0, good.size() / 2), refused},
        {"one line end", std::string(1, '\n'), refused},
    };
    RecognitionService recognition(ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":1,\"result\":{\"word\":[\"x\"]}}"));
    configure(recognition);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        unlink(model.c_str());
        if (!c.bytes.empty()) {
            ASSERT_TRUE(zltest::write_file(model, c.bytes));
        }
        ASSERT_EQ(0, start());
        const std::vector<Notice> finals = finals_after_start();
        ASSERT_EQ(1u, finals.size()) << join(app.words()) << "\n" << speech_log();
        EXPECT_EQ(ZLUMO_FINAL_CODE_SPEECH_FAILED, finals[0].code);
        EXPECT_EQ(c.desc, finals[0].desc);
        // Nothing is heard, and nothing else is told, also when audio comes.
        push(std::vector<short>(word.begin(), word.begin() + 16000));
        EXPECT_FALSE(app.wait_for(ZLUMO_CALLBACK_WAKEUP, 1, 1)) << join(app.words());
    }
    ASSERT_TRUE(zltest::write_file(model, good));
    app.clear();
    ASSERT_EQ(0, start());
    push(word);
    EXPECT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words()) << "\n" << speech_log();
    const Words words = app.words();
    EXPECT_EQ(0, std::count(words.begin(), words.end(), "final:10004")) << join(words);
}

// A missing voice-activity model (either of its two files): the wake word is heard, the
// recognition it starts ends with final 10004 naming the detector's failure, once, and the
// client listens for the wake word again.
TEST_F(StartFailures, VoiceActivityModelMissing) {
    for (const char* file : {"zqs_ravo_mfe_dnn.dat", "zqs_ravo_mfe_cmvn.dat"}) {
        SCOPED_TRACE(file);
        app.clear();
        write_models(resources);
        unlink((resources + file).c_str());
        RecognitionService recognition(ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":1,\"result\":{\"word\":[\"x\"]}}") +
                                               frame(0xF3, ""));
        configure(recognition);
        // The detector's failure goes to the speech SDK's log, not to standard output.
        const bool console = getenv("ZL_ROAD_LOG") != nullptr;
        if (!console) testing::internal::CaptureStdout();
        EXPECT_EQ(0, start());
        // A recognition the round before may have started on the rest of its wake word ended
        // at this start, with its own notice: the round's notices come after it.
        app.clear();
        push(word);
        const std::vector<Notice> finals = finals_after_start();
        if (!console) {
            EXPECT_EQ("", testing::internal::GetCapturedStdout());
        }
        ASSERT_EQ(1u, finals.size()) << join(app.words()) << "\n" << speech_log();
        EXPECT_EQ(ZLUMO_FINAL_CODE_SPEECH_FAILED, finals[0].code);
        // The detector's text, with the file and the cause.
        EXPECT_NE(std::string::npos,
                  finals[0].desc.find("VAD start: start error.: " + resources + file + ": No such file or directory"))
            << finals[0].desc;
        EXPECT_TRUE(back_to_wake_up_listening()) << engine_state() << ": " << join(app.words()) << "\n" << speech_log();
        recognition.stop();
    }
}

// A "config.json" that cannot be read or parsed is logged with its cause and told as final
// ZLUMO_FINAL_CODE_START_FAILED naming the file; the engines start all the same (the wake
// word is heard) and nothing else fails.
TEST_F(StartFailures, ConfigurationThatCannotBeReadOrParsed) {
    RecognitionService recognition(ca, frame(0xF3, ""));
    configure(recognition);
    name_the_log();
    const std::string path = dir.folder() + "config.json";
    const std::string good = zltest::read_file(path);
    const std::string fifo = dir.folder() + "ca-fifo.pem";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* logged;
    } cases[] = {
        {"missing", [&] { unlink(path.c_str()); }, "config.json: cannot read"},
        {"a folder", [&] { unlink(path.c_str()); mkdir(path.c_str(), 0700); }, "config.json: cannot read"},
        {"cut short", [&] { zltest::write_file(path, good.substr(0, good.size() / 2)); }, "config.json: cannot parse"},
        {"not JSON", [&] { zltest::write_file(path, "voice_pid=1536\n"); }, "config.json: cannot parse"},
        {"an array", [&] { zltest::write_file(path, "[1, 2]"); }, "config.json: cannot parse"},
        // A FIFO would block every HTTPS transfer that opened it, and the application's exit.
        {"a FIFO as CA bundle", [&] {
             zltest::write_file(path, good);
             unlink(fifo.c_str());
             mkfifo(fifo.c_str(), 0600);
             Json::Value config;
             std::istringstream(good) >> config;
             config["ca_bundle"] = fifo;
             zltest::write_file(path, Json::writeString(Json::StreamWriterBuilder(), config));
         }, "refused: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        rmdir(path.c_str());
        c.make();
        ASSERT_EQ(0, start());
        push(word);
        // Without the file's service addresses the recognition the wake word starts may fail
        // as well; the start's own failure is told once.
        const std::vector<Notice> finals = start_failures();
        ASSERT_EQ(1u, finals.size()) << join(app.words());
        EXPECT_NE(std::string::npos, finals[0].desc.find(c.logged)) << finals[0].desc;
        EXPECT_NE(std::string::npos, finals[0].desc.find(path)) << finals[0].desc;
        EXPECT_NE(std::string::npos, client_log().find(c.logged)) << client_log();
        EXPECT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words());
    }
    rmdir(path.c_str());
    unlink(fifo.c_str());
    ASSERT_TRUE(zltest::write_file(path, good));
}

// Both folders given without their trailing "/": the models and "config.json" are found
// (a whole request is answered by the services the file names), and no error is told. The
// library writes nothing to the application's standard output on the way.
TEST_F(StartFailures, FoldersWithoutTheirSeparator) {
    service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
    RecognitionService recognition(
        ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":7,\"result\":{\"word\":[\"weather\"]}}") + frame(0xF3, ""));
    const bool console = getenv("ZL_ROAD_LOG") != nullptr;  // the client's log asked for on the console
    if (!console) testing::internal::CaptureStdout();
    configure(recognition);
    std::string res = resources, cfg = dir.folder();
    res.pop_back();
    cfg.pop_back();
    EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1}, {ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2}},
                      {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, res}, {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, cfg}}));
    push(word);
    EXPECT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words()) << "\n" << speech_log();
    push(command());
    EXPECT_TRUE(app.wait_for(ZLUMO_CALLBACK_LUMO)) << join(app.words());
    const std::vector<Notice> finals = finals_after_start();
    recognition.stop();
    if (!console) {
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
    }
    ASSERT_EQ(1u, finals.size()) << join(app.words());
    EXPECT_EQ(ZLUMO_FINAL_CODE_EXCHANGE_ENDED, finals[0].code);
}

// A CA bundle reached through links (as a system's own bundle often is) serves the whole road:
// the recognition stream and the assistant's request are verified against it, and nothing
// fails. Replaced by a FIFO after the start, it keeps serving from what was read then.
TEST_F(StartFailures, CaBundleReachedThroughLinks) {
    service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
    RecognitionService recognition(
        ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":7,\"result\":{\"word\":[\"weather\"]}}") + frame(0xF3, ""));
    configure(recognition);
    const std::string path = dir.folder() + "config.json", bundle = dir.folder() + "ca.pem";
    const std::string link = dir.folder() + "ca-link.pem", chain = dir.folder() + "ca-chain.pem";
    ASSERT_EQ(0, symlink(bundle.c_str(), link.c_str()));
    ASSERT_EQ(0, symlink("ca-link.pem", chain.c_str()));
    Json::Value config;
    std::istringstream(zltest::read_file(path)) >> config;
    config["ca_bundle"] = chain;
    ASSERT_TRUE(zltest::write_file(path, Json::writeString(Json::StreamWriterBuilder(), config)));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the bundle as it was" : "the bundle replaced by a FIFO after the start");
        app.clear();
        if (round == 0) {
            ASSERT_EQ(0, start());
        } else {
            ASSERT_EQ(0, unlink(bundle.c_str()));
            ASSERT_EQ(0, mkfifo(bundle.c_str(), 0600));
        }
        push(word);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words()) << "\n" << speech_log();
        push(command());
        EXPECT_TRUE(app.wait_for(ZLUMO_CALLBACK_LUMO)) << join(app.words());
        const std::vector<Notice> finals = finals_after_start();
        ASSERT_EQ(1u, finals.size()) << join(app.words());
        EXPECT_EQ(ZLUMO_FINAL_CODE_EXCHANGE_ENDED, finals[0].code) << finals[0].desc;
        EXPECT_TRUE(back_to_wake_up_listening()) << engine_state() << ": " << join(app.words());
    }
    recognition.stop();
    unlink(bundle.c_str());
}

// A write folder that others can write (and is not a sticky one of the process's user) is told
// at the start as final 10002 naming it and the cause; the engines start all the same, and
// nothing is written into it.
TEST_F(StartFailures, WriteFolderOthersCanWrite) {
    RecognitionService recognition(ca, frame(0xF3, ""));
    configure(recognition);
    const std::string shared = dir.folder() + "shared/";
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), 0777));
    EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {},
                      {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, shared}, {ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, kLogName}}));
    app.clear();
    ASSERT_EQ(0, start());
    push(word);
    const std::vector<Notice> finals = start_failures();
    ASSERT_EQ(1u, finals.size()) << join(app.words());
    EXPECT_EQ("write folder " + shared + " refused: others can write it, mode 0777", finals[0].desc);
    EXPECT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words());
    EXPECT_EQ(0, post(ZLUMO_CMD_CLEANUP));
    zqs::ZQSpeechSDK::close_log_file();
    for (const char* name : {kLogName, "speechsdk.log", "zquss.log", "tts_tone.log", "ZQS_Ident.dat"}) {
        EXPECT_FALSE(zltest::file_exists(shared + name)) << name;
    }
    recognition.stop();
}

}  // namespace
