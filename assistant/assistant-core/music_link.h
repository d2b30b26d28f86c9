#pragma once
// The music service's play-info request, which turns a song id into a playable link, and the
// key names of the answer documents that the answer strategies walk.
#include <string>

#include "lumo_http.h"

namespace zlumo {

namespace Directives {
extern const char* const NAME;  // "directives"
namespace Header {
extern const char* const NAME;  // "header"
namespace Name {
extern const char* const NAME;      // "name"
extern const char* const NAMESAPCE;  // "namespace"
}  // namespace Name
}  // namespace Header
namespace Payload {
extern const char* const NAME;  // "payload"
}  // namespace Payload
}  // namespace Directives

namespace direactives {
namespace AudioPlayer {
extern const char* const NAME;  // "AudioPlayer"
namespace AudioItem {
extern const char* const NAME;           // "audio_item"
extern const char* const AUDIO_ITEM_ID;  // "audio_item_id"
namespace Stream {
extern const char* const NAME;  // "stream"
extern const char* const URL;   // "url"
}  // namespace Stream
}  // namespace AudioItem
}  // namespace AudioPlayer
}  // namespace direactives

// Request id of the links queued by ThirdAduioResJsonParseStrategy::request_xiami_audio_res.
constexpr int nXiamiAudioRes_RequestID = 1000;

// Receives one play-info reply and keeps the last song's "listen_file".
class Req : public HttpCompleteCallback {
public:
    void complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override;
    using HttpCompleteCallback::complete;
    void start_request(HttpRequest*) override {}
    const std::string& link() const { return m_link; }

private:
    std::string m_link;
};

// Percent-encoding of RFC 3986: every byte but the unreserved characters becomes %XX.
std::string percent_encode(const std::string& text);

// The signed play-info URL: the service's base URL (the setting ZLUMO_MUSIC_SERVER_URL) with
// "/sdk", the parameters in name order with encoded values, then "api_sig", the MD5 of the
// names and raw values joined with the secret APP_SECRET.
std::string music_request_url(const std::string& song_ids, const std::string& quality);

// One signed request on the calling thread; the playable link, or empty text when none came
// (or no music service is set).
std::string get_music_url(std::string song_ids, std::string quality);

}  // namespace zlumo
