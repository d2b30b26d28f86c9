// zlumo-listen: a device's main loop. It captures the microphone with ALSA (or takes raw PCM on
// standard input), feeds it to the assistant client, plays each spoken answer out through ALSA,
// and goes on listening for the next wake word until SIGINT or SIGTERM (or the input's end).
// It uses only the public headers and libzlumo.so, as a device maker's application would.
//
// Exit codes: 0 stopped by a signal or at the input's end, 1 the microphone or the speaker could
// not be opened or failed, or the wake-up model did not load, 2 bad arguments.
#include <zlumo/LumoMessage.h>
#include <zlumo/ZLumoSDK.h>

#include "example_support.h"

#include <alsa/asoundlib.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

using zlumo_example::make_folders;
using zlumo_example::post;
using zlumo_example::remove_folder;
using zlumo_example::set_text;
using zlumo_example::with_slash;

constexpr unsigned kRate = 16000;  // the client takes and the voices speak 16 kHz mono 16-bit PCM
constexpr size_t kBlockFrames = kRate / 25;  // 40 ms
constexpr auto kDrainTime = std::chrono::seconds(30);  // for the last exchange after the input's end

struct Options {
    std::string config, resources, write;
    std::string capture = "default";  // an ALSA device, or "-" for raw PCM on standard input
    std::string playback = "default";  // an ALSA device, or "none"
    std::string appid = "zlumo-listen", appkey = "zlumo-listen-key", deviceid = "zlumo-listen-device";
};

void usage(FILE* to) {
    std::fputs(
        "usage: zlumo-listen --config DIR --resources DIR [options]\n"
        "A device's main loop: listens for the wake word, sends the request, plays the answer, and\n"
        "listens again, until SIGINT or SIGTERM (or the end of standard input with --capture -).\n"
        "  --config DIR         folder that holds config.json\n"
        "  --resources DIR      folder of the wake-up and voice-activity models\n"
        "  --write DIR          writable folder for the client's logs and state, made with its\n"
        "                       parents when missing (default: a new temporary folder, removed\n"
        "                       at exit)\n"
        "  --capture DEVICE     ALSA capture device (default \"default\"), or - for raw 16 kHz mono\n"
        "                       16-bit PCM on standard input\n"
        "  --playback DEVICE    ALSA playback device for the answers (default \"default\"), or none\n"
        "  --appid ID, --appkey KEY, --deviceid ID   the identities given to the client\n"
        "  --help               this text\n"
        "Exit codes: 0 stopped by a signal or at the input's end, 1 the microphone or the speaker\n"
        "could not be opened or failed, or the wake-up model did not load (nothing can be heard),\n"
        "2 bad arguments.\n",
        to);
}

std::mutex g_print_lock;

// Text from the service on one line of our output: control characters are escaped, so a line
// feed in an answer cannot start a line of its own.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void say(const char* what, const std::string& line) {
    std::lock_guard<std::mutex> lock(g_print_lock);
    std::printf("%-10s %s\n", what, line.c_str());
    std::fflush(stdout);
}

std::string text_param(zlumo::ZLumoMessage& m, const char* key) {
    char* data = nullptr;
    int length = 0;
    m.get_parameter(key, data, length);
    return data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

int int_param(zlumo::ZLumoMessage& m, const char* key) {
    int value = 0;
    m.get_parameter(key, value);
    return value;
}

bool named(zlumo::ZLumoMessage& m, const char* name) { return m.get_name() && std::strcmp(m.get_name(), name) == 0; }

// A wake-up model that is missing (5) or is no model (6): the start's wake-up failure, which is not
// retried, so no wake word can be heard until the start is posted again.
bool deaf_start(int sub_code) { return sub_code >> 16 == 38 && ((sub_code & 0xFFFF) == 5 || (sub_code & 0xFFFF) == 6); }

// What the callbacks hand the main loop: answers to speak, audio to play, and whether an
// exchange is under way. Callbacks come on the client's threads; everything is under m_lock.
class Device : public zlumo::IZLumoSDKCallback {
public:
    void on_event(zlumo::ZLumoMessage& m) override {
        if (named(m, ZLUMO_CALLBACK_WAKEUP)) {
            say("wakeup", "wake word heard");
            std::lock_guard<std::mutex> lock(m_lock);
            m_busy = true;
            m_changed.notify_all();
        } else if (named(m, ZLUMO_CALLBACK_ASR)) {
            if (int_param(m, ZLUMO_PARAM_KEY_ASR_STATUS) == 4)
                say("asr", "final: " + escaped(text_param(m, ZLUMO_PARAM_KEY_ASR_DATA)));
        } else if (named(m, ZLUMO_CALLBACK_LUMO)) {
            // The text the answer asks the device to speak is its "speech" content.
            zlumo::LumoMessageJsonParse parser;
            zlumo::SmartPointer<zlumo::LumoMessage> record =
                parser.jsonParseMessage(text_param(m, ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT));
            const std::string speech = record.get() ? record->speech_content : std::string();
            say("answer", escaped(speech));
            std::lock_guard<std::mutex> lock(m_lock);
            if (!speech.empty()) m_to_speak.push_back(speech);
            m_changed.notify_all();
        } else if (named(m, ZLUMO_CALLBACK_TTS)) {
            const int status = int_param(m, ZLUMO_PARAM_KEY_TTS_STATUS);
            if (status == 1) {
                char* data = nullptr;
                int length = 0;
                m.get_parameter(ZLUMO_PARAM_KEY_TTS_AUDIO_DATA, data, length);
                // The buffer is valid only during the call: copied for the speaker's thread.
                std::lock_guard<std::mutex> lock(m_lock);
                if (data && length > 1) m_to_play.emplace_back(data, static_cast<size_t>(length) & ~size_t{1});
                m_changed.notify_all();
            } else if (status == 2) {
                say("tts", "finished, sentence " + escaped(text_param(m, ZLUMO_PARAM_KEY_TTS_STRING_INDEX)));
            }
        } else if (named(m, ZLUMO_CALLBACK_FINAL)) {
            const int code = int_param(m, ZLUMO_PARAM_KEY_ERROR_CODE);
            const std::string desc = text_param(m, ZLUMO_PARAM_KEY_ERROR_DESC);
            say("final", "code " + std::to_string(code) + (desc.empty() ? "" : ": " + escaped(desc)));
            // The exchange's end, or the recognition's failure (no end notice follows it).
            if (code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED || code == ZLUMO_FINAL_CODE_SPEECH_FAILED) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_busy = false;
                if (code == ZLUMO_FINAL_CODE_SPEECH_FAILED && deaf_start(int_param(m, ZLUMO_PARAM_KEY_SUB_ERROR_CODE)) &&
                    !m_deaf) {
                    m_deaf = true;
                    // Wakes the main thread's sigwait: the loop ends, it would listen for nothing.
                    kill(getpid(), SIGTERM);
                }
                m_changed.notify_all();
            }
        }
    }

    // The next answer to speak, or empty once stop() was called.
    bool next_answer(std::string& text) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_stopping || !m_to_speak.empty(); });
        if (m_to_speak.empty()) return false;
        text = m_to_speak.front();
        m_to_speak.pop_front();
        return true;
    }

    // The next audio to play, or false once stop() was called and nothing is left.
    bool next_audio(std::string& pcm) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_stopping || !m_to_play.empty(); });
        if (m_to_play.empty()) return false;
        pcm = std::move(m_to_play.front());
        m_to_play.pop_front();
        return true;
    }

    // Waits until no exchange is under way and nothing is left to speak, or the deadline.
    void wait_idle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_until(lock, deadline, [&] { return !m_busy && m_to_speak.empty(); });
    }

    void stop() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_changed.notify_all();
    }

    bool deaf() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_deaf;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_deaf = false;
    bool m_busy = false;
    bool m_stopping = false;
    std::deque<std::string> m_to_speak;
    std::deque<std::string> m_to_play;
};

snd_pcm_t* open_pcm(const std::string& device, snd_pcm_stream_t stream) {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), stream, 0);
    if (rc == 0) rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, 200000);
    if (rc < 0) {
        std::fprintf(stderr, "zlumo-listen: cannot open the %s device %s: %s\n",
                     stream == SND_PCM_STREAM_CAPTURE ? "capture" : "playback", device.c_str(), snd_strerror(rc));
        if (pcm) snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

bool parse_args(int argc, char** argv, Options& o, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        std::string* into = arg == "--config"     ? &o.config
                            : arg == "--resources" ? &o.resources
                            : arg == "--write"     ? &o.write
                            : arg == "--capture"   ? &o.capture
                            : arg == "--playback"  ? &o.playback
                            : arg == "--appid"     ? &o.appid
                            : arg == "--appkey"    ? &o.appkey
                            : arg == "--deviceid"  ? &o.deviceid
                                                   : nullptr;
        if (!into) {
            std::fprintf(stderr, "zlumo-listen: unknown argument %s\n", arg.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "zlumo-listen: %s needs a value\n", arg.c_str());
            return false;
        }
        *into = argv[++i];
    }
    if (o.config.empty() || o.resources.empty()) {
        std::fprintf(stderr, "zlumo-listen: --config and --resources are needed\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool help = false;
    if (!parse_args(argc, argv, o, help)) {
        usage(stderr);
        return 2;
    }
    if (help) {
        usage(stdout);
        return 0;
    }
    // SIGINT and SIGTERM are taken by a thread of ours (sigwait), never by the client's threads:
    // blocked here, before any thread starts, so every thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const bool from_stdin = o.capture == "-";
    snd_pcm_t* mic = from_stdin ? nullptr : open_pcm(o.capture, SND_PCM_STREAM_CAPTURE);
    snd_pcm_t* speaker = o.playback == "none" ? nullptr : open_pcm(o.playback, SND_PCM_STREAM_PLAYBACK);
    if ((!from_stdin && !mic) || (o.playback != "none" && !speaker)) return 1;

    std::string temporary_write;  // made here and removed at exit
    if (o.write.empty()) {
        const char* env = std::getenv("TMPDIR");
        std::string tmpl = with_slash(env && *env ? env : "/tmp") + "zlumo-listen-XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            std::fprintf(stderr, "zlumo-listen: cannot make a temporary folder: %s\n", std::strerror(errno));
            return 1;
        }
        o.write = temporary_write = tmpl;
    } else if (!make_folders(o.write)) {
        std::fprintf(stderr, "zlumo-listen: cannot make %s: %s\n", o.write.c_str(), std::strerror(errno));
        return 2;
    }

    const std::string write_dir = with_slash(o.write), log_name = "zlumo.log";
    const std::string resource_dir = with_slash(o.resources), config_dir = with_slash(o.config);
    Device device;
    zlumo::ZLumoSDK* sdk = zlumo::ZLumoSDK::get_instance();
    sdk->set_event_lisner(&device);
    sdk->init(o.appid.c_str(), o.appkey.c_str(), o.deviceid.c_str(), "");
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_WRITE_FILE_CONFIG);
        set_text(m, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, write_dir);
        set_text(m, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, log_name);
        post(m);
    }
    {
        // Wake-up, then recognition right after the wake word; after each exchange the client
        // listens for the wake word again by itself.
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_START);
        m.set_parameter(ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1);
        m.set_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2);
        set_text(m, ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resource_dir);
        set_text(m, ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, config_dir);
        if (post(m) != ZLUMO_POST_SUCCESS) std::fprintf(stderr, "zlumo-listen: the start was refused\n");
    }

    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    auto push = [](const char* data, size_t bytes) {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
        m.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, data, static_cast<int>(bytes));
        post(m);
    };
    // The microphone: 40 ms blocks as the device delivers them (a pipe: as the writer does).
    std::thread microphone([&] {
        short block[kBlockFrames];
        size_t held = 0;  // bytes of block filled from standard input
        while (!stopping) {
            if (from_stdin) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                const int ready = poll(&p, 1, 100);
                if (ready < 0 && errno != EINTR) break;
                if (ready <= 0) continue;
                const ssize_t n = read(STDIN_FILENO, reinterpret_cast<char*>(block) + held, sizeof block - held);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) break;  // the input's end
                held += static_cast<size_t>(n);
                if (held < sizeof block) continue;
                held = 0;
            } else {
                snd_pcm_sframes_t got = snd_pcm_readi(mic, block, kBlockFrames);
                if (got < 0) got = snd_pcm_recover(mic, static_cast<int>(got), 1) == 0 ? 0 : got;
                if (got < 0) {
                    std::fprintf(stderr, "zlumo-listen: the microphone failed: %s\n", snd_strerror(static_cast<int>(got)));
                    failed = true;
                    break;
                }
                if (got == 0) continue;
                push(reinterpret_cast<const char*>(block), static_cast<size_t>(got) * 2);
                continue;
            }
            push(reinterpret_cast<const char*>(block), sizeof block);
        }
        if (from_stdin && !stopping) {
            // A second of silence, so that speech cut by the input's end still ends.
            const short silence[kBlockFrames] = {};
            for (int i = 0; i < 25; ++i) push(reinterpret_cast<const char*>(silence), sizeof silence);
            device.wait_idle(std::chrono::steady_clock::now() + kDrainTime);
        }
        stopping = true;
        kill(getpid(), SIGTERM);  // wakes the main thread's sigwait
    });
    // The speaker: every answer's audio as it is synthesised.
    std::thread player([&] {
        std::string pcm;
        while (device.next_audio(pcm)) {
            if (!speaker) continue;
            const short* frames = reinterpret_cast<const short*>(pcm.data());
            snd_pcm_uframes_t left = pcm.size() / 2;
            while (left > 0) {
                snd_pcm_sframes_t put = snd_pcm_writei(speaker, frames, left);
                if (put < 0) put = snd_pcm_recover(speaker, static_cast<int>(put), 1) == 0 ? 0 : put;
                if (put < 0) {
                    std::fprintf(stderr, "zlumo-listen: the speaker failed: %s\n", snd_strerror(static_cast<int>(put)));
                    failed = true;
                    return;
                }
                frames += put;
                left -= static_cast<snd_pcm_uframes_t>(put);
            }
        }
    });
    // Each answer is spoken when it comes; the synthesis's notices and audio come on the
    // client's threads.
    std::thread speaking([&] {
        std::string text;
        for (int sentence = 1; device.next_answer(text); ++sentence) {
            zlumo::ZLumoMessage m;
            m.set_name(ZLUMO_CMD_TTS_STR);
            set_text(m, ZLUMO_PARAM_KEY_TTS_STR, text);
            const std::string id = std::to_string(sentence);
            set_text(m, ZLUMO_PARAM_KEY_TTS_STRING_INDEX, id);
            post(m);
        }
    });

    // A start that left the device deaf (told before this point) is no listening loop.
    if (!device.deaf()) say("ready", from_stdin ? "listening on standard input" : "listening on " + o.capture);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    if (device.deaf()) {
        std::fprintf(stderr, "zlumo-listen: the wake-up model did not load: no wake word can be heard\n");
        failed = true;
    } else if (!stopping) {
        say("stop", std::string("signal ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
    }
    stopping = true;
    microphone.join();
    sdk->set_event_lisner(nullptr);
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_CLEANUP);
        post(m);
    }
    sdk->release();
    device.stop();
    speaking.join();
    player.join();
    if (speaker) {
        snd_pcm_drain(speaker);
        snd_pcm_close(speaker);
    }
    if (mic) snd_pcm_close(mic);
    if (!temporary_write.empty()) remove_folder(temporary_write);
    return failed ? 1 : 0;
}
