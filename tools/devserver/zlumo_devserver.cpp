// zlumo-devserver: the services a device talks to, on 127.0.0.1, for development without the
// maker's servers. They are the fakes the tests use, run as one process:
//   HTTPS (a CA written at start)  assistant events and text queries, token exchange, push
//                                  tokens, alarms, access token, online synthesis, statistics
//   HTTPS streaming                recognition, as an upload/download pair or one request a
//                                  package, answered with a transcript and the assistant's
//                                  answer in the third-data pieces
//   pomelo over TCP                the push channel
// It prints the "config.json" members that point the SDK at it (and writes a whole
// "config.json" with --config-out), then serves until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio_stream_writer.h"
#include "fake_pomelo_server.h"
#include "fake_server.h"
#include "fake_stream_server.h"

namespace {

const char kDefaultTranscript[] = "今天天气怎么样";
const char kDefaultAnswer[] = "今天晴，最高气温二十五度。";

struct Options {
    std::string dir;
    std::string config_out;
    std::string transcripts;
    std::string answer = kDefaultAnswer;
};

int usage(FILE* to) {
    std::fprintf(to,
                 "usage: zlumo-devserver --dir DIR [options]\n"
                 "  --dir DIR            folder for the CA certificate (ca.pem); made when missing\n"
                 "  --config-out FILE    also write a whole config.json that points at the services\n"
                 "  --transcripts FILE   recognition transcripts, one a line, used in turn (the last\n"
                 "                       repeats); default \"%s\"\n"
                 "  --answer TEXT        the text the assistant speaks in every answer\n"
                 "  --help               this text\n"
                 "Prints the config.json members on one line, then serves until SIGINT or SIGTERM.\n",
                 kDefaultTranscript);
    return to == stdout ? 0 : 2;
}

std::string json_escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The string value of "name" in a flat JSON text or a form body; empty when absent.
std::string member(const std::string& body, const std::string& name) {
    const std::string key = "\"" + name + "\"";
    size_t at = body.find(key);
    if (at == std::string::npos) return std::string();
    at = body.find(':', at + key.size());
    if (at == std::string::npos) return std::string();
    at = body.find('"', at);
    if (at == std::string::npos) return std::string();
    std::string out;
    for (size_t i = at + 1; i < body.size() && body[i] != '"'; ++i) {
        if (body[i] != '\\' || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        if (e == 'u' && i + 4 < body.size()) {
            unsigned cp = static_cast<unsigned>(std::strtoul(body.substr(i + 1, 4).c_str(), nullptr, 16));
            i += 4;
            // A surrogate pair makes one code point.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 6 < body.size() && body[i + 1] == '\\' && body[i + 2] == 'u') {
                const unsigned low = static_cast<unsigned>(std::strtoul(body.substr(i + 3, 4).c_str(), nullptr, 16));
                if (low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
            }
            append_utf8(out, cp);
        } else {
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
    }
    return out;
}

std::string query_value(const std::string& target, const std::string& name) {
    size_t at = target.find(name + "=");
    if (at == std::string::npos) return std::string();
    at += name.size() + 1;
    size_t end = target.find('&', at);
    return target.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Gzip (or zlib) inflate; empty on damaged input.
std::string inflate_bytes(const std::string& in) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return std::string();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string chunk_frame(unsigned char type, const std::string& payload) {
    const uint32_t counted = static_cast<uint32_t>(payload.size()) + 1;
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((counted >> (8 * i)) & 0xFF);
    return bytes + static_cast<char>(type) + payload;
}

// Speech-like audio for a text: one voiced syllable per character, pitch falling gently.
std::vector<int16_t> voice_for(const std::string& text) {
    size_t symbols = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++symbols;
    }
    if (symbols == 0) symbols = 1;
    const int rate = 16000;
    const int syllable = rate * 18 / 100;
    std::vector<int16_t> out;
    for (size_t s = 0; s < symbols; ++s) {
        const double f0 = 190.0 - 40.0 * static_cast<double>(s) / static_cast<double>(symbols);
        for (int i = 0; i < syllable; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double envelope = std::sin(3.14159265358979 * i / syllable);
            double v = 0;
            for (int h = 1; h <= 6; ++h) v += std::sin(2 * 3.14159265358979 * f0 * h * t) / h;
            out.push_back(static_cast<int16_t>(3000.0 * envelope * v));
        }
    }
    return out;
}

class Services {
public:
    explicit Services(const Options& options) : m_options(options), m_https(m_ca), m_stream(m_ca) {
        load_transcripts();
        setup_https();
        setup_stream();
        setup_push();
    }

    std::string members() const {
        const std::string base = m_https.base_url();
        std::ostringstream out;
        out << "{\"service_base_url\":\"" << base << "\""
            << ",\"ca_bundle\":\"" << json_escape(ca_path()) << "\""
            << ",\"event_server_url\":\"" << base << "/kessa/ws\""
            << ",\"request_login_token_url\":\"" << base << "/kessa/device/token\""
            << ",\"asr_kivo_confirm_request_url\":\"" << base << "/kessa/ws\""
            << ",\"clicklog_url\":\"" << base << "/stat\""
            << ",\"voice_server_url\":\"" << m_stream.base_url() << "/v2\"}";
        return out.str();
    }

    // Switches of "config.json" are on only as the number 1.
    std::string config() const {
        std::string m = members();
        m.pop_back();
        return m +
               ",\"voice_pid\":\"1\",\"voice_package\":\"zlumo.sample\",\"asr_kivo_two_in_one\":1,"
               "\"wakeup_dnn\":1,\"voice_debug_log_on\":0,\"debug_switch\":1,"
               "\"outputlog_console\":0,\"sdk_version\":\"zlumo-devserver\","
               "\"vad_max_wait_duration\":5,\"vad_max_speech_pause\":0.6}";
    }

    bool write_ca() const { return m_ca.write_ca_file(ca_path()); }

    // Ends the downloads that still wait for their upload.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
            m_changed.notify_all();
        }
        m_stream.stop();
        m_https.stop();
    }

private:
    std::string ca_path() const { return m_options.dir + "/ca.pem"; }

    void load_transcripts() {
        if (!m_options.transcripts.empty()) {
            std::ifstream in(m_options.transcripts);
            std::string line;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!line.empty()) m_transcripts.push_back(line);
            }
        }
        if (m_transcripts.empty()) m_transcripts.push_back(kDefaultTranscript);
    }

    // The transcript the next request gets, not taken yet.
    std::string coming_transcript() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_transcripts[std::min(m_next_transcript, m_transcripts.size() - 1)];
    }

    // About the first half of a UTF-8 text, cut before a character.
    static std::string first_half(const std::string& text) {
        size_t half = 0;
        for (size_t i = 0; i < text.size() / 2; ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) half = i;
        }
        return text.substr(0, half);
    }

    std::string next_transcript() {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::string& text = m_transcripts[std::min(m_next_transcript, m_transcripts.size() - 1)];
        ++m_next_transcript;
        return text;
    }

    // The assistant's answer: status 0, a log id, the text to speak and one directive.
    std::string answer_json(const std::string& query, const std::string& client_msg_id) {
        const int n = ++m_answers;
        const std::string said = json_escape(m_options.answer);
        return "{\"status\":0,\"logid\":\"devserver-" + std::to_string(n) + "\",\"client_msg_id\":\"" +
               json_escape(client_msg_id) + "\",\"request_query\":\"" + json_escape(query) +
               "\",\"speech\":{\"type\":\"Text\",\"content\":\"" + said +
               "\"},\"directives\":[{\"header\":{\"namespace\":\"SpeechSynthesizer\",\"name\":\"Speak\"},"
               "\"payload\":{\"text\":\"" + said + "\"}}]}";
    }

    static zltest::FakeReply json(const std::string& body) {
        zltest::FakeReply reply(200, body);
        reply.content_type = "application/json";
        return reply;
    }

    // Each request is noted on standard error by method and path only: bodies carry the
    // device's credentials.
    static void note(const std::string& what) {
        std::fprintf(stderr, "zlumo-devserver: %s\n", what.c_str());
    }

    void serve(const std::string& path, zltest::FakeHandler handler) {
        m_https.on(path, [path, handler](const zltest::FakeRequest& r) {
            note(r.method + " " + path);
            return handler(r);
        });
    }

    void setup_https() {
        // Events, text queries and voice confirmations share the path; a text query carries
        // "request_query".
        serve("/kessa/ws", [this](const zltest::FakeRequest& r) {
            const std::string query = member(r.body, "request_query");
            if (query.empty()) return json("{\"status\":0}");
            return json(answer_json(query, member(r.body, "client_msg_id")));
        });
        serve("/kessa/events/Index/clock", [](const zltest::FakeRequest&) { return json("{\"status\":0}"); });
        // "ZGV2c2VydmVyLXNlc3Npb24=" is Base64 of "devserver-session".
        serve("/kessa/device/getauth", [](const zltest::FakeRequest&) {
            return json("{\"status\":0,\"data\":{\"auth\":\"ZGV2c2VydmVyLXNlc3Npb24=\"}}");
        });
        serve("/kessa/device/token", [this](const zltest::FakeRequest&) {
            return json("{\"status\":0,\"data\":{\"server\":[{\"token\":\"devserver-push\",\"host\":\"127.0.0.1\","
                        "\"port\":" + std::to_string(m_push.port()) + "}]}}");
        });
        serve("/oauth/2.0/token", [](const zltest::FakeRequest&) {
            return json("{\"access_token\":\"devserver-access\",\"expires_in\":2592000}");
        });
        serve("/stat", [](const zltest::FakeRequest&) { return json("{}"); });
        // Online synthesis: one package of 16 kHz PCM (stream code 5) for the whole text.
        serve("/text2audio", [](const zltest::FakeRequest& r) {
            std::string text = query_value(r.body, "tex");
            std::string decoded;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '%' && i + 2 < text.size()) {
                    decoded += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    decoded += text[i] == '+' ? ' ' : text[i];
                }
            }
            const std::string audio = audiotool::stream_header(5) + audiotool::pcm_bytes(voice_for(decoded));
            zltest::FakeReply reply(200, "--DEVSRV\r\n{\"err_no\":0,\"idx\":-1,\"percent\":100}\r\n--DEVSRV" + audio +
                                             "--DEVSRV--\r\n");
            reply.content_type = "multipart/form-data; boundary=DEVSRV";
            return reply;
        });
    }

    void setup_stream() {
        m_stream.on([this](const zltest::StreamRequest& r) {
            const std::string sn = query_value(r.target, "sn");
            note(r.method + " " + r.target.substr(0, r.target.find('&')));
            if (r.target.find("/up?") != std::string::npos) {
                // The whole upload has arrived: the results of this request may go.
                std::lock_guard<std::mutex> lock(m_lock);
                m_uploaded.insert(sn);
                m_changed.notify_all();
                return zltest::StreamReply(200, {}, false);
            }
            if (r.target.find("/down?") != std::string::npos) return down_reply(sn);
            return package_reply(r);
        });
    }

    // The download of a streaming request: partial and final text once the audio is in, the
    // answer in third-data pieces (12 header bytes, then the text; 12 bytes alone end it),
    // then the end.
    zltest::StreamReply down_reply(const std::string& sn) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_stopping || m_uploaded.count(sn) > 0; });
            m_uploaded.erase(sn);
        }
        const std::string text = next_transcript();
        const size_t half = first_half(text).size();
        const std::string header(12, '\0');
        // One document that confirms itself ("confirm_idx" = its own "idx"): the answer.
        std::string answer = answer_json(text, std::string());
        answer.insert(1, "\"idx\":1,\"confirm_idx\":1,");
        std::vector<std::pair<int, std::string>> blocks;
        if (half > 0) {
            blocks.push_back({20, chunk_frame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"" +
                                                        json_escape(text.substr(0, half)) + "\"]}}")});
        }
        // The final result carries a corpus number and the serial number, which make it the
        // request's text.
        const int request = ++m_requests;
        blocks.push_back({20, chunk_frame(0xF1, "{\"err_no\":0,\"corpus_no\":" + std::to_string(1000 + request) +
                                                    ",\"sn\":\"" + json_escape(sn) + "\",\"result\":{\"word\":[\"" +
                                                    json_escape(text) + "\"]}}")});
        blocks.push_back({20, chunk_frame(0xF2, header + answer)});
        blocks.push_back({0, chunk_frame(0xF2, header)});
        blocks.push_back({0, chunk_frame(0xF3, "")});
        return zltest::StreamReply(200, blocks, false);
    }

    // One request a package: the JSON part (gzip) names the package index; the last package
    // (a negative index) gets the final text.
    zltest::StreamReply package_reply(const zltest::StreamRequest& r) {
        std::string idx = "1";
        // The JSON part sits between the first two delimiters, gzip with its two magic bytes
        // replaced by the wrapper's own.
        const std::string delimiter = "\r\n----ZQ**VR++LIB\r\n";
        std::string source;
        const size_t first = r.body.find(delimiter);
        const size_t second = first == std::string::npos ? first : r.body.find(delimiter, first + delimiter.size());
        if (second != std::string::npos) {
            std::string part = r.body.substr(first + delimiter.size(), second - first - delimiter.size());
            if (part.size() >= 2) {
                part[0] = static_cast<char>(0x1F);
                part[1] = static_cast<char>(0x8B);
            }
            source = inflate_bytes(part);
        }
        const size_t at = source.find("\"idx\"");
        if (at != std::string::npos) {
            // A number or a text holding one.
            const size_t colon = source.find(':', at);
            const size_t value = colon == std::string::npos ? colon : source.find_first_not_of(" \t\"", colon + 1);
            if (value != std::string::npos) idx = std::to_string(std::atoi(source.c_str() + value));
        }
        const bool last = !idx.empty() && idx[0] == '-';
        const std::string text = last ? next_transcript() : first_half(coming_transcript());
        const std::string body = "{\"result\":{\"err_no\":0,\"idx\":" + idx + ",\"res_type\":" + (last ? "3" : "1") +
                                 "},\"content\":{\"item\":[\"" + json_escape(text) + "\"]}}";
        return zltest::StreamReply(200, {{0, body}}, false);
    }

    void setup_push() {
        auto ok = [](const std::string&) { return std::optional<std::string>("{\"status\":0}"); };
        m_push.on("connector.connector_handler.login", ok);
        m_push.on("connector.connector_handler.logout", ok);
        // Every sync answers with one message; the client takes it once (by its message id).
        m_push.on("connector.connector_handler.request", [](const std::string&) {
            return std::optional<std::string>(
                "{\"status\":0,\"msg\":{\"name\":\"sync\"},\"data\":[{\"msgid\":\"1\",\"name\":\"notice\","
                "\"data\":{\"text\":\"pushed by zlumo-devserver\"}}]}");
        });
    }

    static zltest::FakePomeloServer::Options push_options() {
        zltest::FakePomeloServer::Options o;
        o.heartbeat = 30;
        return o;
    }

    Options m_options;
    zltest::FakeCa m_ca;
    zltest::FakeServer m_https;
    zltest::FakeStreamServer m_stream;
    zltest::FakePomeloServer m_push{push_options()};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::string> m_uploaded;
    bool m_stopping = false;
    std::vector<std::string> m_transcripts;
    size_t m_next_transcript = 0;
    std::atomic<int> m_answers{0};
    std::atomic<int> m_requests{0};
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") return usage(stdout);
        bool ok = true;
        if (arg == "--dir") {
            ok = value(options.dir);
        } else if (arg == "--config-out") {
            ok = value(options.config_out);
        } else if (arg == "--transcripts") {
            ok = value(options.transcripts);
        } else if (arg == "--answer") {
            ok = value(options.answer);
        } else {
            std::fprintf(stderr, "zlumo-devserver: unknown option %s\n", arg.c_str());
            return usage(stderr);
        }
        if (!ok) {
            std::fprintf(stderr, "zlumo-devserver: %s needs a value\n", arg.c_str());
            return usage(stderr);
        }
    }
    if (options.dir.empty()) return usage(stderr);
    if (mkdir(options.dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "zlumo-devserver: cannot make %s: %s\n", options.dir.c_str(), std::strerror(errno));
        return 1;
    }
    // The CA's path in "config.json" holds wherever the device runs from.
    if (char* absolute = realpath(options.dir.c_str(), nullptr)) {
        options.dir = absolute;
        free(absolute);
    }
    if (!options.transcripts.empty() && access(options.transcripts.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "zlumo-devserver: cannot read %s\n", options.transcripts.c_str());
        return 1;
    }

    // Every thread the services start inherits the blocked signals; only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Services services(options);
    if (!services.write_ca()) {
        std::fprintf(stderr, "zlumo-devserver: cannot write %s/ca.pem\n", options.dir.c_str());
        return 1;
    }
    if (!options.config_out.empty()) {
        const size_t slash = options.config_out.rfind('/');
        if (slash != std::string::npos && slash > 0) mkdir(options.config_out.substr(0, slash).c_str(), 0755);
        // Whole or not at all: whoever waits for the file to appear reads it complete.
        const std::string part = options.config_out + ".part." + std::to_string(getpid());
        std::ofstream out(part, std::ios::trunc);
        out << services.config() << "\n";
        out.close();
        if (!out || std::rename(part.c_str(), options.config_out.c_str()) != 0) {
            std::remove(part.c_str());
            std::fprintf(stderr, "zlumo-devserver: cannot write %s\n", options.config_out.c_str());
            return 1;
        }
    }
    std::printf("%s\n", services.members().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "zlumo-devserver: ready (pid %d)\n", static_cast<int>(getpid()));

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    std::fprintf(stderr, "zlumo-devserver: stopping on signal %d\n", signal_number);
    services.stop();
    return 0;
}
