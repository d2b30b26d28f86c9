/*
 * Swaps music-service links in an assistant's JSON answer for the URLs that service returns.
 * parse_json walks the directives under "result", picks the AudioPlayer ones whose stream URL has
 * the scheme kMusicScheme, and calls get_music_url for each in turn. update_xiami_audio_res writes
 * a link it gets into m_document, whose styled text then becomes the answer. get_music_url signs a
 * request, runs it on the calling thread and reads the link that Req::complete gathered, so
 * parse_json waits for each exchange before it looks at the next directive.
 */
#include "JsonParseStrategy.h"

#include <memory>
#include <sys/time.h>

#include <map>

#include "http_utility.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_json.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "lumo_uri.h"
#include "music_link.h"

namespace zlumo {

namespace Directives {
const char* const NAME = "directives";
namespace Header {
const char* const NAME = "header";
namespace Name {
const char* const NAME = "name";
const char* const NAMESAPCE = "namespace";
}  // namespace Name
}  // namespace Header
namespace Payload {
const char* const NAME = "payload";
}  // namespace Payload
}  // namespace Directives

namespace direactives {
namespace AudioPlayer {
const char* const NAME = "AudioPlayer";
namespace AudioItem {
const char* const NAME = "audio_item";
const char* const AUDIO_ITEM_ID = "audio_item_id";
namespace Stream {
const char* const NAME = "stream";
const char* const URL = "url";
}  // namespace Stream
}  // namespace AudioItem
}  // namespace AudioPlayer
}  // namespace direactives

namespace {

const char* const kMusicScheme = "xiami";
const char* const kMusicPath = "/sdk";

// The result of get_parameter is not looked at, so emptiness of the returned text is what a caller
// can test, as get_music_url does.
std::string setting(const char* key) {
    std::string value;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

// The header's namespace alone decides; its name member is not read, so different directives of
// that namespace pass alike.
bool is_audio_player(const Json::Value& directive) {
    Json::Value header;
    std::string name_space;
    return JsonObject::parse(directive, Directives::Header::NAME, &header) &&
           JsonObject::parse(header, Directives::Header::Name::NAMESAPCE, &name_space) &&
           name_space == direactives::AudioPlayer::NAME;
}

// The stream URL of an AudioPlayer directive; false when a member on the way is missing.
bool stream_url(const Json::Value& directive, std::string* url) {
    namespace item = direactives::AudioPlayer::AudioItem;
    // The chain below stops at the first member that cannot be read, so url is asked for only once
    // payload, audio_item and stream were found.
    Json::Value payload, audio_item, stream;
    return JsonObject::parse(directive, Directives::Payload::NAME, &payload) &&
           JsonObject::parse(payload, item::NAME, &audio_item) &&
           JsonObject::parse(audio_item, item::Stream::NAME, &stream) &&
           JsonObject::parse(stream, item::Stream::URL, url);
}

}  // namespace

// ---- the strategy

ThirdAduioResJsonParseStrategy::ThirdAduioResJsonParseStrategy() { pthread_mutex_init(&m_lock, nullptr); }

ThirdAduioResJsonParseStrategy::~ThirdAduioResJsonParseStrategy() {
    // Works without the lock, since the mutex goes first: no other thread may still be using the
    // object here.
    pthread_mutex_destroy(&m_lock);
    m_pending.clear();
    m_document = Json::Value();
}

// answer is input and output at once. It stays byte for byte as it came unless it is readable JSON
// with at least one music link among its directives.
void ThirdAduioResJsonParseStrategy::parse_json(std::string& answer) {
    Json::Value parsed;
    if (!parse_json_text(answer, parsed)) return;
    // Kept as a member because update_xiami_audio_res edits it in place; it holds the latest
    // answer that parsed, even one without a "result".
    m_document = parsed;
    Json::Value result, directives;
    if (!JsonObject::parse(m_document, "result", &result)) return;
    LumoLog::log_debug("开始的json:%s", log_cut(styled_text(result)).c_str());
    if (!JsonObject::parse(result, Directives::NAME, &directives, true)) return;

    // directives is a copy taken before any link changes. Index i names the same entry in
    // m_document, and that one is edited.
    for (Json::ArrayIndex i = 0; i < directives.size(); ++i) {
        const Json::Value& directive = directives[i];
        if (!is_audio_player(directive)) continue;
        std::string url;
        if (!stream_url(directive, &url)) continue;
        Uri uri(url);
        if (uri.get_scheme() != kMusicScheme) continue;
        std::string link = get_music_url(uri.get_query_parameter("id"), uri.get_query_parameter("quality"));
        update_xiami_audio_res(link, i);
        // Also for an empty link: the answer then comes back re-formatted, otherwise unchanged.
        answer = styled_text(m_document);
    }
}

// Puts link into the directive at directive_index of m_document. The path is checked again from
// the top, so a call that does not come from parse_json's loop meets the same conditions.
void ThirdAduioResJsonParseStrategy::update_xiami_audio_res(std::string& link, unsigned int directive_index) {
    namespace item = direactives::AudioPlayer::AudioItem;
    // An empty link ends here, which keeps the directive's own URL. isMember comes before the
    // lookup because [] on a non-const Json::Value adds a missing key.
    if (link.empty() || !m_document.isObject() || !m_document.isMember("result")) return;
    Json::Value& result = m_document["result"];
    if (!result.isObject()) return;
    Json::Value& directives = result[Directives::NAME];
    // The bound matters: indexing a non-const JSON array past its end would grow it with null
    // entries.
    if (!directives.isArray() || directive_index >= directives.size()) return;
    Json::Value& directive = directives[directive_index];
    if (!is_audio_player(directive)) return;
    // Members on the way that are missing, or not objects, are made.
    Json::Value* node = &directive;
    // Each round goes one level down. With a payload of {}, the second round makes audio_item, the
    // third makes stream, and node ends at the stream object.
    for (const char* key : {Directives::Payload::NAME, item::NAME, item::Stream::NAME}) {
        Json::Value& next = (*node)[key];
        // Replaces a string or number found on the way, since looking up a key in such a value is
        // an error in JsonCpp.
        if (!next.isObject()) next = Json::Value(Json::objectValue);
        node = &next;
    }
    (*node)[item::Stream::URL] = link;
}

void ThirdAduioResJsonParseStrategy::request_xiami_audio_res(const std::string& url) {
    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<HttpRequest> owned(new HttpRequest);
    HttpRequest* request = owned.get();
    request->set_url(url.c_str());
    request->set_id(nXiamiAudioRes_RequestID);
    Task* task = new HttpTask(request);
    // Must follow the constructor directly: released earlier, a throw would leak the request;
    // released later, two owners would free it.
    owned.release();
    task->set_priority(PRIORITY_HIGH);
    ThreadPoolDispatcher::post("HTTP", task);
}

void ThirdAduioResJsonParseStrategy::erase_all_map_elements() {
    pthread_mutex_lock(&m_lock);
    m_pending.clear();
    pthread_mutex_unlock(&m_lock);
}

void ThirdAduioResJsonParseStrategy::cancel_all_third_audio_res_request() { erase_all_map_elements(); }

// ---- the music request

void Req::complete(bool success, const char* headers, int headers_length, const char* body, int body_length, int) {
    // The early returns leave m_link as it was, so get_music_url, which starts with a fresh Req,
    // sees no link from a failed exchange.
    if (!success || !body || body_length <= 0) return;
    // An error page, even one in the reply's own form, names no playable link.
    const int status = http_status_of(headers, headers_length);
    if (status < 200 || status >= 300) {
        LumoLog::log_warn("xiami: play-info refused with HTTP %d", status);
        return;
    }
    Json::Value reply, data, songs;
    // The copy is bounded by body_length and does not count on a terminating zero in body.
    if (!parse_json_text(std::string(body, static_cast<size_t>(body_length)), reply)) return;
    if (!JsonObject::parse(reply, "data", &data)) return;
    LumoLog::log_debug("xiami:%s", log_cut(styled_text(reply)).c_str());
    if (!JsonObject::parse(data, "songs", &songs, true)) return;
    LumoLog::log_debug("xiami,songs:%s", log_cut(styled_text(songs)).c_str());
    // An empty songs array skips the loop and leaves m_link untouched.
    for (const Json::Value& song : songs) {
        LumoLog::log_debug("xiami,song:%s", log_cut(styled_text(song)).c_str());
        // Every song overwrites the link: the last one decides, also when it has none.
        m_link.clear();
        JsonObject::parse(song, "listen_file", &m_link);
    }
}

// Works on bytes, not characters: letters, digits and - . _ ~ pass, and other bytes become % with
// two upper-case hex digits. A space (0x20) gives %20, and a two-byte UTF-8 character gives two
// such groups.
std::string percent_encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, in which each byte grows to three.
    out.reserve(text.size() * 3);
    // unsigned matters: a byte of 0x80 or more in a signed char would be negative and index digits
    // out of range.
    for (unsigned char c : text) {
        bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: for 0x2F, c >> 4 is 2 and c & 15 is 15, which gives "2F".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Builds the query and the signed text in one pass over the same parameters, so a parameter added
// to the map enters both.
std::string music_request_url(const std::string& song_ids, const std::string& quality) {
    timeval now{};
    gettimeofday(&now, nullptr);  // only the microseconds, as a call id
    // The map keeps its keys in sorted order, and the signature depends on that order; an
    // unordered container would change the hash.
    std::map<std::string, std::string> parameters = {
        {"api_key", setting(API_KEY)},
        {"call_id", std::to_string(static_cast<long>(now.tv_usec))},
        {"device_id", setting(ZLUMO_DEVICEID)},
        {"method", "song.play-info-list"},
        {"quality", quality},
        {"song_ids", song_ids},
        {"v", "sdk"},
    };
    std::string url = setting(ZLUMO_MUSIC_SERVER_URL) + kMusicPath + "?";
    std::string signed_text;
    for (const auto& parameter : parameters) {
        url += parameter.first + "=" + percent_encode(parameter.second) + "&";
        // Signed without separators and before percent-encoding: quality "l" and song_ids "7" add
        // "qualitylsong_ids7".
        signed_text += parameter.first + parameter.second;
    }
    // The secret is appended to the signed text only and never becomes a part of the URL itself.
    // The "&" left by the last round joins api_sig to the rest.
    return url + "api_sig=" + md5_hex(signed_text + setting(APP_SECRET));
}

std::string get_music_url(std::string song_ids, std::string quality) {
    // Without a server no request is made, and the empty result makes parse_json keep the original
    // link.
    if (setting(ZLUMO_MUSIC_SERVER_URL).empty()) {
        LumoLog::log_warn("no music service is set: the link stays unresolved");
        return std::string();
    }
    // Lives on this stack while the request holds its address, so the transfer has to end within
    // run(); posting this task to a pool would leave a dangling callback.
    Req reply;
    // Owned until a task holds it: a throw on the way frees it.
    std::unique_ptr<HttpRequest> owned(new HttpRequest);
    HttpRequest* request = owned.get();
    request->set_url(music_request_url(song_ids, quality).c_str());
    request->set_compelet_callback(&reply);
    {
        // The block destroys the task, and the request with it, before the link is read.
        HttpTask task(request);  // owns the request
        owned.release();
        task.run();
    }
    // The caller keeps the directive's own URL; the log says why it was not replaced.
    if (reply.link().empty()) LumoLog::log_warn("xiami: no playable link for song ids %s", song_ids.c_str());
    return reply.link();
}

}  // namespace zlumo
