// zlumo-device: a sample device application. It uses only the public headers and
// libzlumo.so, as a device maker's application would: it feeds microphone audio (here a WAV
// file or raw PCM on standard input) to the assistant client, prints every callback, speaks
// the assistant's answer and writes the synthesised PCM to a WAV file.
//
// Each request of the input is served in turn while the input lasts: a wake word, the request,
// the answer spoken; then the next wake word.
//
// Exit codes: 0 every request ended with its final notice of success, 1 one ended with an error
// notice (or no notice came in time, or no wake word was heard), 2 bad arguments or input.
#include <zlumo/LumoMessage.h>
#include <zlumo/ZLumoSDK.h>

#include "bounded_json.h"
#include "example_support.h"
#include <zqs/ZQSpeechSDK.h>

#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zlumo_example::make_folders;
using zlumo_example::post;
using zlumo_example::remove_folder;
using zlumo_example::set_text;
using zlumo_example::with_slash;

constexpr int kRate = 16000;
constexpr int kBlockBytes = kRate / 25 * 2;  // 40 ms of 16-bit mono
constexpr size_t kSilentBytes = kRate / 100 * 2;  // less than 10 ms of audio is no speech

struct Options {
    std::string config;     // folder holding config.json
    std::string resources;  // folder of the models
    std::string write;      // writable folder; a temporary one when empty
    std::string input = "-";
    std::string out;        // synthesised speech; <write folder>/answer.wav when empty
    std::string query;      // a text query sent after the audio
    std::string appid = "zlumo-sample";
    std::string appkey = "zlumo-sample-key";
    std::string deviceid = "zlumo-sample-device";
    std::string token;
    std::string voice_en;   // an English voice for offline synthesis
    int timeout = 30;       // seconds to wait for the request's end
    bool fast = false;
    bool json = false;
    bool speak = true;
    bool levels = false;
};

void usage(FILE* to) {
    std::fprintf(to,
                 "usage: zlumo-device --config DIR --resources DIR [options] [INPUT]\n"
                 "  INPUT                a WAV file (16 kHz, mono, 16-bit PCM), or - for raw PCM of\n"
                 "                       that format on standard input (the default), pushed as it\n"
                 "                       arrives: a live microphone can feed it, for example\n"
                 "                       arecord -f S16_LE -r 16000 -c 1 -t raw | zlumo-device ... -\n"
                 "  --config DIR         folder that holds config.json\n"
                 "  --resources DIR      folder of the wake-up and voice-activity models\n"
                 "  --write DIR          writable folder for logs and state, made with its parents\n"
                 "                       when missing (default: a new folder zlumo-device-XXXXXX\n"
                 "                       in $TMPDIR or /tmp, removed at exit)\n"
                 "  --out FILE           WAV file for the synthesised answers (default: answer.wav\n"
                 "                       in the --write folder; without --write,\n"
                 "                       zlumo-device-answer.wav in $TMPDIR or /tmp, replaced each run)\n"
                 "  --fast               push the audio four times as fast as real time\n"
                 "                       (recognition hears only the audio pushed after the wake\n"
                 "                       word has been reported)\n"
                 "  --json               print the callbacks as JSON lines (the answer as the\n"
                 "                       service's raw JSON)\n"
                 "  --levels             print the volume level of every block during recognition\n"
                 "  --query TEXT         send TEXT as a text query after the wake word (or, when\n"
                 "                       the audio holds none, after the audio)\n"
                 "  --no-speak           do not synthesise the answer\n"
                 "  --voice-en FILE      speak offline, English with the voice FILE (an English\n"
                 "                       speech model, e.g. a public voice made by htsvoice_convert)\n"
                 "                       and the English text model of the resources folder\n"
                 "  --timeout SECONDS    how long to wait for the request to end (default 30)\n"
                 "  --appid ID, --appkey KEY, --deviceid ID\n"
                 "                       the identities given to the client\n"
                 "  --token TOKEN        a login token for the push channel\n"
                 "  --help               this text\n"
                 "Each request of the input is served in turn while the input lasts.\n"
                 "Exit codes: 0 every request ended with its final notice of success, 1 one ended\n"
                 "with an error notice, no notice came in time, no wake word was heard or the answer\n"
                 "could not be written, 2 bad arguments or input.\n");
}

// ---- output: one line per callback, as text or JSON

FILE* g_out = stdout;
std::mutex g_print_lock;

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// JSON text on one line: line breaks and tabs can only stand between tokens (inside strings
// they are escaped), so dropping them keeps the document.
std::string one_line(const std::string& json) {
    std::string out;
    for (char c : json) {
        if (c != '\n' && c != '\r' && c != '\t') out += c;
    }
    return out;
}

struct Field {
    const char* name;
    std::string value;  // already in JSON form
};

// Text from the services made safe for one output line, as the library writes it into its
// logs: control characters and the backslash as escapes (\n, \r, \t, \\, \xHH), other bytes
// as they are. A line feed in a transcript or an answer cannot start a forged line.
std::string line_text(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

void emit(bool json, const char* event, const std::string& line, const std::vector<Field>& fields) {
    std::lock_guard<std::mutex> lock(g_print_lock);
    if (json) {
        std::string out = "{\"event\":" + json_text(event);
        for (const Field& f : fields) out += std::string(",\"") + f.name + "\":" + f.value;
        std::fprintf(g_out, "%s}\n", out.c_str());
    } else {
        std::fprintf(g_out, "%-10s %s\n", event, line_text(line).c_str());
    }
    std::fflush(g_out);
}

// ---- input

bool read_all(FILE* in, std::string& bytes) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.append(buf, n);
    return !std::ferror(in);
}

uint32_t le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

// The PCM of a 16 kHz mono 16-bit WAV file; false with a message naming what was found.
bool read_wav(const std::string& path, std::string& pcm, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    const bool ok = read_all(f, bytes);
    std::fclose(f);
    if (!ok) {
        error = path + ": cannot read";
        return false;
    }
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        error = path + ": not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    bool have_format = false;
    uint32_t format = 0, channels = 0, rate = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = le(bytes, at + 4, 4);
        const size_t body = at + 8;
        if (size > bytes.size() - body) {
            // A data chunk cut short is still taken up to the file's end.
            if (id != "data") break;
        }
        const size_t length = std::min<size_t>(size, bytes.size() - body);
        if (id == "fmt " && length >= 16) {
            have_format = true;
            format = le(bytes, body, 2);
            channels = le(bytes, body + 2, 2);
            rate = le(bytes, body + 4, 4);
            bits = le(bytes, body + 14, 2);
            if (format == 0xFFFE && length >= 26) format = le(bytes, body + 24, 2);  // extensible
        } else if (id == "data") {
            if (!have_format) {
                error = path + ": the data chunk comes before the format chunk";
                return false;
            }
            if (format != 1 || channels != 1 || rate != kRate || bits != 16) {
                error = path + ": " + std::to_string(rate) + " Hz, " + std::to_string(channels) + " channel" +
                        (channels == 1 ? "" : "s") + ", " + std::to_string(bits) + "-bit " +
                        (format == 1 ? "PCM" : "format " + std::to_string(format)) +
                        "; needs 16000 Hz, 1 channel, 16-bit PCM";
                return false;
            }
            pcm = bytes.substr(body, length & ~static_cast<size_t>(1));
            return true;
        }
        at = body + length + (length & 1);
    }
    error = path + ": no data chunk";
    return false;
}

void put_le(std::string& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string wav_header(size_t pcm_bytes) {
    std::string out = "RIFF";
    put_le(out, static_cast<uint32_t>(36 + pcm_bytes), 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, kRate, 4);
    put_le(out, kRate * 2, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, static_cast<uint32_t>(pcm_bytes), 4);
    return out;
}

bool write_all(int fd, const char* data, size_t n) {
    for (size_t at = 0; at < n;) {
        const ssize_t w = ::write(fd, data + at, n - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += static_cast<size_t>(w);
    }
    return true;
}

// The answers' audio, written as it comes (a long run keeps none of it in memory) under a
// temporary name of its own (made new, 0600) and renamed into place at the end: a link planted
// at the path is replaced, never followed, and no reader sees half a file.
class WavStream {
public:
    explicit WavStream(std::string path) : m_path(std::move(path)) {}
    ~WavStream() { abandon(); }
    void append(const char* data, size_t n) {
        if (m_finished || n == 0) return;
        m_bytes += n;  // the audio came, written or not
        if (m_failed) return;
        if (m_fd < 0) {
            m_temporary = m_path + ".XXXXXX";
            m_fd = mkstemp(&m_temporary[0]);
            const std::string header = wav_header(0);
            if (m_fd < 0 || !write_all(m_fd, header.data(), header.size())) {
                m_failed = true;
                return;
            }
        }
        if (!write_all(m_fd, data, n)) m_failed = true;
    }
    size_t bytes() const { return m_bytes; }
    // The sizes put in the header and the file renamed into place; false when it could not be
    // written. Nothing is written when no audio came.
    bool finish() {
        m_finished = true;  // audio that comes later (the client ends its sentences) is not kept
        if (m_fd < 0) return !m_failed;
        const std::string header = wav_header(m_bytes);
        bool ok = !m_failed && ::pwrite(m_fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
        ok = ::close(m_fd) == 0 && ok;
        m_fd = -1;
        if (ok) ok = std::rename(m_temporary.c_str(), m_path.c_str()) == 0;
        if (!ok) ::unlink(m_temporary.c_str());
        m_failed = !ok;
        return ok;
    }

private:
    void abandon() {
        if (m_fd < 0) return;
        ::close(m_fd);
        ::unlink(m_temporary.c_str());
        m_fd = -1;
    }
    const std::string m_path;
    std::string m_temporary;
    int m_fd = -1;
    size_t m_bytes = 0;
    bool m_failed = false;
    bool m_finished = false;
};

// ---- the application's callback object

// The text the answer asks the device to speak: its "speech" content.
std::string speech_of(const std::string& answer) {
    zlumo::LumoMessageJsonParse parser;
    zlumo::SmartPointer<zlumo::LumoMessage> record = parser.jsonParseMessage(answer);
    return record.get() ? record->speech_content : std::string();
}

// The query an answer replies to, where the service names it. The answer is the service's text:
// read by the bounded reader, which refuses what is too long or too deep and never throws.
std::string request_query_of(const std::string& answer) {
    Json::Value root;
    std::string query;
    if (!zljson::parse(answer, root) || !root.isObject()) return {};
    zljson::text(static_cast<const Json::Value&>(root)["request_query"], query);
    return query;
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

// Called on the client's threads: everything it shares with the main thread is under m_lock.
class Device : public zlumo::IZLumoSDKCallback {
public:
    Device(bool json, bool levels, const std::string& out) : m_json(json), m_levels(levels), m_wav(out) {}

    void on_event(zlumo::ZLumoMessage& m) override {
        if (named(m, ZLUMO_CALLBACK_WAKEUP)) {
            emit(m_json, "wakeup", "wake word heard", {});
            std::lock_guard<std::mutex> lock(m_lock);
            m_woken = true;
            m_changed.notify_all();
        } else if (named(m, ZLUMO_CALLBACK_ASR)) {
            asr(m);
        } else if (named(m, ZLUMO_CALLBACK_LUMO)) {
            const std::string content = text_param(m, ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT);
            // Readable: the text to be spoken, escapes resolved; the raw JSON with --json.
            const std::string speech = speech_of(content);
            emit(m_json, "answer", speech.empty() ? one_line(content) : speech,
                 {{"content", json_text(content)}, {"speech", json_text(speech)}});
            std::lock_guard<std::mutex> lock(m_lock);
            m_answers.push_back(content);
            if (!m_query.empty()) {
                const std::string replied_to = request_query_of(content);
                if (replied_to.empty() || replied_to == m_query) m_query_answered = true;
            }
            m_changed.notify_all();
        } else if (named(m, ZLUMO_CALLBACK_TTS)) {
            tts(m);
        } else if (named(m, ZLUMO_CALLBACK_FINAL)) {
            final_notice(m);
        } else {
            const char* name = m.get_name() ? m.get_name() : "";
            emit(m_json, "event", name, {{"name", json_text(name)}});
        }
    }

    // Content pushed over the push channel.
    void on_push_event(zlumo::ZLumoMessage& m) override {
        const std::string content = text_param(m, ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT);
        emit(m_json, "push", one_line(content), {{"content", json_text(content)}});
    }

    void on_login_event(zlumo::ZLumoMessage& m) override {
        const bool login = named(m, ZLUMO_CALLBACK_USER_LOGIN);
        const int status = int_param(m, login ? ZLUMO_PARAM_KEY_USER_LOGIN_STATUS
                                              : ZLUMO_PARAM_KEY_USER_LOGOUT_STATUS);
        emit(m_json, login ? "login" : "logout", "status " + std::to_string(status),
             {{"status", std::to_string(status)}});
    }

    // Waits until the exchange has ended, an answer is waiting to be spoken, or time is up.
    enum class Wait { ended, answer, no_wake_word, timeout };
    Wait wait_for_request(std::chrono::steady_clock::time_point deadline, std::string& answer) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_until(lock, deadline, [&] {
            return m_ended || !m_answers.empty() || (m_input_ended && !m_woken && m_query.empty());
        });
        if (!m_answers.empty()) {
            answer = m_answers.front();
            m_answers.erase(m_answers.begin());
            return Wait::answer;
        }
        if (m_ended) return Wait::ended;
        return m_input_ended && !m_woken && m_query.empty() ? Wait::no_wake_word : Wait::timeout;
    }

    bool wait_for_synthesis(const std::string& id, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_until(lock, deadline, [&] { return m_spoken == id || m_speak_failed == id; });
    }

    bool wait_for_wakeup(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_until(lock, deadline, [&] { return m_woken || m_stopping; });
    }

    // The request ended and the input goes on: the next wake word opens the next one.
    void next_request() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_woken = false;
        m_ended = false;
    }

    // From now on the exchange that counts is the text query's: an end notice counts only
    // once its answer (or its failure) has come.
    void query_posted(const std::string& query) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_query = query;
        m_query_answered = false;
        m_ended = false;
    }

    // The feed has ended, the audio and the silence after it pushed.
    void input_ended() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_input_ended = true;
        m_changed.notify_all();
    }
    bool input_over() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_input_ended;
    }

    // Asks the feed to stop (the request ended, or time is up).
    void stop() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_changed.notify_all();
    }
    bool stopping() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stopping;
    }
    bool woken() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_woken;
    }

    // Waits until the input has ended without a wake word, or anything else changed.
    bool wait_for_input_end(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_until(lock, deadline, [&] { return m_input_ended || m_woken || m_ended; });
    }

    bool ended() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ended;
    }
    bool failed() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_error;
    }
    bool deaf() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_deaf;
    }
    // Bytes of speech written, and the file finished: false when it could not be written.
    size_t speech_bytes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_wav.bytes();
    }
    bool finish_speech() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_wav.finish();
    }
    std::vector<std::string> silent_sentences() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_silent;
    }

private:
    void asr(zlumo::ZLumoMessage& m) {
        const int status = int_param(m, ZLUMO_PARAM_KEY_ASR_STATUS);
        const std::string text = text_param(m, ZLUMO_PARAM_KEY_ASR_DATA);
        std::vector<Field> fields{{"status", std::to_string(status)}};
        std::string line;
        switch (status) {
            case 0: line = "recognition engine started"; break;
            case 1: line = "recognition started"; break;
            case 2: line = "end of speech"; break;
            case 3: line = "partial: " + text; fields.push_back({"text", json_text(text)}); break;
            case 4: line = "final: " + text; fields.push_back({"text", json_text(text)}); break;
            case 5: {
                if (!m_levels) return;  // one a block: only on request
                const int level = int_param(m, ZLUMO_PARAM_KEY_ASR_METER_LEVEL);
                line = "level " + std::to_string(level);
                fields.push_back({"level", std::to_string(level)});
                break;
            }
            case 6: line = "cancelled"; break;
            default: line = "status " + std::to_string(status); break;
        }
        emit(m_json, "asr", line, fields);
    }

    void tts(zlumo::ZLumoMessage& m) {
        const int status = int_param(m, ZLUMO_PARAM_KEY_TTS_STATUS);
        const std::string id = text_param(m, ZLUMO_PARAM_KEY_TTS_STRING_INDEX);
        std::vector<Field> fields{{"status", std::to_string(status)}, {"id", json_text(id)}};
        if (status == 1) {
            char* data = nullptr;
            int length = 0;
            m.get_parameter(ZLUMO_PARAM_KEY_TTS_AUDIO_DATA, data, length);
            const int chars = int_param(m, ZLUMO_PARAM_KEY_TTS_SYNTHESIZE_CHAR_INDEX);
            fields.push_back({"bytes", std::to_string(length > 0 ? length : 0)});
            fields.push_back({"chars", std::to_string(chars)});
            emit(m_json, "tts", "audio " + std::to_string(length > 0 ? length : 0) + " bytes, sentence " + id, fields);
            // The buffer is valid only during the call: copied here.
            std::lock_guard<std::mutex> lock(m_lock);
            if (data && length > 0) m_wav.append(data, static_cast<size_t>(length));
            return;
        }
        emit(m_json, "tts", (status == 0 ? "begin, sentence " : status == 2 ? "finished, sentence " : "status, sentence ") + id,
             fields);
        std::lock_guard<std::mutex> lock(m_lock);
        if (status == 0) m_sentence_at = m_wav.bytes();
        if (status == 2) {
            // A sentence that finished without sound (an offline engine that has no voice for
            // its language, say) was not spoken, whatever its notices say.
            if (m_wav.bytes() - std::min(m_sentence_at, m_wav.bytes()) < kSilentBytes) m_silent.push_back(id);
            m_spoken = id;
            m_changed.notify_all();
        }
    }

    void final_notice(zlumo::ZLumoMessage& m) {
        const int code = int_param(m, ZLUMO_PARAM_KEY_ERROR_CODE);
        const std::string desc = text_param(m, ZLUMO_PARAM_KEY_ERROR_DESC);
        std::vector<Field> fields{{"code", std::to_string(code)}};
        std::string line = "code " + std::to_string(code);
        int sub = 0;
        if (code == ZLUMO_FINAL_CODE_SPEECH_FAILED) {
            sub = int_param(m, ZLUMO_PARAM_KEY_SUB_ERROR_CODE);
            fields.push_back({"sub_code", std::to_string(sub)});
            line += " sub-code " + std::to_string(sub);
        }
        if (!desc.empty()) {
            fields.push_back({"desc", json_text(desc)});
            line += ": " + desc;
        }
        emit(m_json, "final", line, fields);
        std::lock_guard<std::mutex> lock(m_lock);
        switch (code) {
            case ZLUMO_FINAL_CODE_EXCHANGE_ENDED:
                // Before the query's answer this ends the voice request the query replaced.
                if (m_query.empty() || m_query_answered) m_ended = true;
                break;
            case ZLUMO_FINAL_CODE_SPEECH_FAILED:  // ends the request: no exchange-end notice follows
                m_error = true;
                m_ended = true;
                if (deaf_start(sub)) m_deaf = true;
                break;
            case ZLUMO_FINAL_CODE_QUERY_FAILED:  // the exchange-end notice follows
                m_error = true;
                m_query_answered = true;
                break;
            case ZLUMO_FINAL_CODE_START_FAILED:
                // Shown; the start went on without what it names (an offline voice, say, while
                // the online one speaks), and the request's own notices tell how it went.
                break;
            case ZLUMO_FINAL_CODE_SYNTHESIS_FAILED:
                m_error = true;
                m_speak_failed = text_param(m, ZLUMO_PARAM_KEY_TTS_STRING_INDEX);
                break;
            default:
                break;
        }
        m_changed.notify_all();
    }

    const bool m_json;
    const bool m_levels;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_ended = false;
    bool m_input_ended = false;
    bool m_stopping = false;
    std::string m_query;  // the text query sent, once sent
    bool m_query_answered = false;
    bool m_error = false;
    bool m_deaf = false;  // the wake-up model did not load: nothing more can be heard
    std::vector<std::string> m_answers;
    std::string m_spoken;
    std::string m_speak_failed;
    WavStream m_wav;                   // every answer's audio, written as it comes
    size_t m_sentence_at = 0;          // where the current sentence's audio begins in it
    std::vector<std::string> m_silent;  // sentences that finished with no sound
};

// ---- commands

// The offline engine's English text model in the resources folder, which a given English voice
// speaks with.
constexpr const char* kEnglishTextModel = "zq_etts_text_en.dat";

// The start loaded the offline voices of the resources folder; the synthesis instance's own
// configuration commands put the given English voice in place of its English one and keep
// synthesis offline. They queue behind the start's, on the one synthesis instance.
bool use_offline_english_voice(const std::string& resource_dir, const std::string& voice) {
    std::string err;
    zqs::ZQSpeechSDK* tts = zqs::ZQSpeechSDK::get_instance("TTSCore", err);
    if (!tts) {
        std::fprintf(stderr, "zlumo-device: no synthesis instance: %s\n", err.c_str());
        return false;
    }
    zqs::ZQSSDKMessage english("tts.cmd.load_offline_engine_english_data");
    english.set_parameter("tts.param.english_text_data.string", resource_dir + kEnglishTextModel);
    english.set_parameter("tts.param.english_speech_data.string", voice);
    zqs::ZQSSDKMessage offline("tts.cmd.load_config");
    offline.set_parameter("tts.param.strategy.int", 1);  // offline only
    if (!tts->post(english, err) || !tts->post(offline, err)) {
        std::fprintf(stderr, "zlumo-device: the English voice was refused: %s\n", err.c_str());
        return false;
    }
    return true;
}

bool parse_args(int argc, char** argv, Options& o, bool& help) {
    bool input_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zlumo-device: %s needs a value\n", arg.c_str());
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        std::string number;
        bool ok = true;
        if (arg == "--config") ok = value(o.config);
        else if (arg == "--resources") ok = value(o.resources);
        else if (arg == "--write") ok = value(o.write);
        else if (arg == "--out") ok = value(o.out);
        else if (arg == "--query") ok = value(o.query);
        else if (arg == "--appid") ok = value(o.appid);
        else if (arg == "--appkey") ok = value(o.appkey);
        else if (arg == "--deviceid") ok = value(o.deviceid);
        else if (arg == "--token") ok = value(o.token);
        else if (arg == "--voice-en") ok = value(o.voice_en);
        else if (arg == "--fast") o.fast = true;
        else if (arg == "--json") o.json = true;
        else if (arg == "--levels") o.levels = true;
        else if (arg == "--no-speak") o.speak = false;
        else if (arg == "--timeout") {
            ok = value(number);
            if (ok) {
                char* end = nullptr;
                const long t = std::strtol(number.c_str(), &end, 10);
                if (number.empty() || *end != '\0' || t <= 0 || t > 3600) {
                    std::fprintf(stderr, "zlumo-device: --timeout needs seconds from 1 to 3600, not %s\n", number.c_str());
                    return false;
                }
                o.timeout = static_cast<int>(t);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zlumo-device: unknown option %s\n", arg.c_str());
            return false;
        } else if (input_given) {
            std::fprintf(stderr, "zlumo-device: one input only (%s and %s)\n", o.input.c_str(), arg.c_str());
            return false;
        } else {
            o.input = arg;
            input_given = true;
        }
        if (!ok) return false;
    }
    if (o.config.empty() || o.resources.empty()) {
        std::fprintf(stderr, "zlumo-device: --config and --resources are needed\n");
        return false;
    }
    struct stat st;
    for (const std::string* dir : {&o.config, &o.resources}) {
        if (stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "zlumo-device: %s is not a folder\n", dir->c_str());
            return false;
        }
    }
    if (stat((with_slash(o.config) + "config.json").c_str(), &st) != 0) {
        std::fprintf(stderr, "zlumo-device: %sconfig.json not found\n", with_slash(o.config).c_str());
        return false;
    }
    if (!o.voice_en.empty()) {
        if (stat(o.voice_en.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "zlumo-device: --voice-en: %s is not a file\n", o.voice_en.c_str());
            return false;
        }
        if (stat((with_slash(o.resources) + kEnglishTextModel).c_str(), &st) != 0) {
            std::fprintf(stderr, "zlumo-device: --voice-en: %s%s not found (zlumo-sample-resources --offline-voice writes it)\n",
                         with_slash(o.resources).c_str(), kEnglishTextModel);
            return false;
        }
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

    // A WAV file is read whole (its header says what it holds); standard input is pushed as it
    // arrives, so that a live microphone can feed it.
    std::string pcm;
    const bool from_stdin = o.input == "-";
    if (from_stdin) {
        if (isatty(STDIN_FILENO)) std::fprintf(stderr, "zlumo-device: reading raw PCM from standard input\n");
    } else {
        std::string error;
        if (!read_wav(o.input, pcm, error)) {
            std::fprintf(stderr, "zlumo-device: %s\n", error.c_str());
            return 2;
        }
    }

    // In $TMPDIR as mktemp does, so that runs given a private one keep /tmp clean.
    const char* env = std::getenv("TMPDIR");
    const std::string tmpdir = env && *env ? env : "/tmp";
    std::string temporary_write;  // made here and removed at exit
    if (o.write.empty()) {
        std::string tmpl = with_slash(tmpdir) + "zlumo-device-XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            std::fprintf(stderr, "zlumo-device: cannot make a temporary folder in %s: %s\n", tmpdir.c_str(),
                         std::strerror(errno));
            return 1;
        }
        o.write = temporary_write = tmpl;
        // The answer outlives the folder: one file, replaced by the next run.
        if (o.out.empty()) o.out = with_slash(tmpdir) + "zlumo-device-answer.wav";
    } else if (!make_folders(o.write)) {
        std::fprintf(stderr, "zlumo-device: cannot make %s: %s\n", o.write.c_str(), std::strerror(errno));
        return 2;
    }
    if (o.out.empty()) o.out = with_slash(o.write) + "answer.wav";

    // The client prints some lines of its own on standard output; they go to standard error,
    // so that standard output holds only the callbacks (one JSON document a line with --json).
    const int out_fd = dup(STDOUT_FILENO);
    if (out_fd >= 0) {
        g_out = fdopen(out_fd, "w");
        if (!g_out) g_out = stdout;
        else dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    signal(SIGPIPE, SIG_IGN);

    Device device(o.json, o.levels, o.out);
    zlumo::ZLumoSDK* sdk = zlumo::ZLumoSDK::get_instance();
    sdk->set_event_lisner(&device);
    // The login token is handed over once config.json has named the service (below).
    sdk->init(o.appid.c_str(), o.appkey.c_str(), o.deviceid.c_str(), "");

    const std::string write_dir = with_slash(o.write);
    const std::string log_name = "zlumo.log";
    const std::string config_dir = with_slash(o.config);
    const std::string resource_dir = with_slash(o.resources);
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_WRITE_FILE_CONFIG);
        set_text(m, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, write_dir);
        set_text(m, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, log_name);
        post(m);
    }
    {
        // Wake-up and recognition, recognising right after the wake word.
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_START);
        m.set_parameter(ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1);
        m.set_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2);
        set_text(m, ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resource_dir);
        set_text(m, ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, config_dir);
        if (post(m) != ZLUMO_POST_SUCCESS) std::fprintf(stderr, "zlumo-device: the start was refused\n");
    }
    if (!o.voice_en.empty() && !use_offline_english_voice(resource_dir, o.voice_en)) {
        sdk->set_event_lisner(nullptr);
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_CLEANUP);
        post(m);
        sdk->release();
        if (!temporary_write.empty()) remove_folder(temporary_write);
        return 1;
    }
    if (!o.token.empty()) {
        // Exchanged for the session cookie, with which the push channel logs in.
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_USER_ZQUSS);
        set_text(m, ZLUMO_PARAM_KEY_USER_ZQUSS, o.token);
        post(m);
    }

    // Said before the first block goes in, so that a silent input does not look like a hang.
    emit(o.json, "ready", from_stdin ? "listening on standard input" : "listening to " + o.input,
         {{"input", json_text(o.input)}});

    // The microphone, on a thread of its own: 40 ms blocks, at real-time pace (four times it with --fast),
    // then a second of silence so that the end of speech is heard when the input stops in
    // the middle of it. Answers are spoken meanwhile.
    bool read_failed = false;
    int read_errno = 0;
    std::thread feeder([&] {
        const auto started = std::chrono::steady_clock::now();
        size_t blocks = 0;
        auto push = [&](const char* data, size_t n) {
            // --fast: four times a microphone's pace. Audio pushed faster than the wake-up
            // engine takes it would be all heard there before the wake word is told, and the
            // request after it would get none of the command nor the pause that ends it.
            std::this_thread::sleep_until(started + std::chrono::milliseconds((o.fast ? 10 : 40) * blocks));
            ++blocks;
            zlumo::ZLumoMessage m;
            m.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
            m.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, data, static_cast<int>(n));
            post(m);
        };
        if (from_stdin) {
            std::string held;  // what arrived and is not yet a whole block
            char buf[kBlockBytes];
            while (!device.stopping()) {
                pollfd p{STDIN_FILENO, POLLIN, 0};
                const int ready = poll(&p, 1, 100);
                if (ready < 0 && errno != EINTR) break;
                if (ready <= 0) continue;
                const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n < 0) {
                    read_failed = true;
                    read_errno = errno;
                }
                if (n <= 0) break;
                held.append(buf, static_cast<size_t>(n));
                size_t at = 0;
                for (; held.size() - at >= static_cast<size_t>(kBlockBytes) && !device.stopping(); at += kBlockBytes)
                    push(held.data() + at, kBlockBytes);
                held.erase(0, at);
            }
            // The last whole samples; an odd byte at the end is half a sample.
            if (held.size() >= 2 && !device.stopping()) push(held.data(), held.size() & ~static_cast<size_t>(1));
        } else {
            for (size_t at = 0; at < pcm.size() && !device.stopping(); at += kBlockBytes)
                push(pcm.data() + at, std::min<size_t>(kBlockBytes, pcm.size() - at));
        }
        // A wake word late in the input (or anywhere in it with --fast) may still be on its way
        // through the client; the silence goes to the recognition it starts.
        device.wait_for_wakeup(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        const std::string silence(kBlockBytes, '\0');
        for (int i = 0; i < 25 && !device.stopping(); ++i) push(silence.data(), silence.size());
        device.input_ended();
    });

    if (!o.query.empty()) {
        // Asked after the wake word, as a user would; without one in the input, after it.
        device.wait_for_input_end(std::chrono::steady_clock::time_point::max());
        device.query_posted(o.query);
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY);
        set_text(m, ZLUMO_PARAM_KEY_QUERY_WORDS, o.query);
        post(m);
    }

    // The request ends with its final notice; each answer is spoken as it comes (an answer
    // is handed over before the notice that ends its exchange). The time allowed counts from
    // the wake word (or the query, or the input's end): a live microphone may wait long for it.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    auto arm = [&] {
        if (deadline == std::chrono::steady_clock::time_point::max() &&
            (device.woken() || device.input_over() || !o.query.empty()))
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout);
    };
    int sentence = 0;
    bool timed_out = false;
    bool no_wake_word = false;
    auto speak = [&](const std::string& answer) {
        const std::string text = speech_of(answer);
        if (!o.speak || text.empty()) return;
        const std::string id = std::to_string(++sentence);
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_TTS_STR);
        set_text(m, ZLUMO_PARAM_KEY_TTS_STR, text);
        set_text(m, ZLUMO_PARAM_KEY_TTS_STRING_INDEX, id);
        post(m);
        arm();
        if (!device.wait_for_synthesis(id, deadline)) timed_out = true;
    };
    int served = 0;  // requests that ended with their notice
    while (!timed_out) {
        arm();
        std::string answer;
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        const Device::Wait got = device.wait_for_request(std::min(deadline, slice), answer);
        if (got == Device::Wait::timeout) {
            if (std::chrono::steady_clock::now() >= deadline) timed_out = true;
        } else if (got == Device::Wait::answer) {
            speak(answer);
        } else if (got == Device::Wait::ended && device.deaf()) {
            // The rest of the input cannot be heard: the run ends now, not at the input's end.
            break;
        } else if (got == Device::Wait::ended) {
            // Each request of the input is served in turn, while the input lasts (a text query
            // is the one request of its run).
            ++served;
            if (!o.query.empty() || device.input_over()) break;
            device.next_request();
            deadline = std::chrono::steady_clock::time_point::max();
        } else {
            // The input ended with no further wake word: after a served request, that is its end.
            no_wake_word = served == 0;
            break;
        }
    }
    device.stop();
    feeder.join();

    const size_t speech = device.speech_bytes();
    bool written = true;
    if (speech > 0) {
        if (device.finish_speech()) {
            emit(o.json, "speech", "written to " + o.out + " (" + std::to_string(speech / 2) + " samples)",
                 {{"path", json_text(o.out)}, {"samples", std::to_string(speech / 2)}});
        } else {
            std::fprintf(stderr, "zlumo-device: cannot write %s\n", o.out.c_str());
            written = false;
        }
    }
    if (read_failed) std::fprintf(stderr, "zlumo-device: cannot read standard input: %s\n", std::strerror(read_errno));
    if (device.deaf()) {
        std::fprintf(stderr, "zlumo-device: the wake-up model did not load: no wake word can be heard\n");
    } else if (no_wake_word) {
        std::fprintf(stderr, "zlumo-device: no wake word heard\n");
    } else if (timed_out) {
        std::fprintf(stderr, "zlumo-device: the request did not end within %d s\n", o.timeout);
    }
    const std::vector<std::string> silent = device.silent_sentences();
    for (const std::string& id : silent)
        std::fprintf(stderr, "zlumo-device: sentence %s was synthesised without sound\n", id.c_str());
    const int code = timed_out || no_wake_word || read_failed || !written || !silent.empty() || device.failed() ||
                     served == 0 ? 1 : 0;

    sdk->set_event_lisner(nullptr);
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_CLEANUP);
        post(m);
    }
    sdk->release();
    if (!temporary_write.empty()) remove_folder(temporary_write);
    std::fflush(g_out);
    return code;
}
