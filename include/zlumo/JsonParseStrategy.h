#pragma once
// Rewrites of the assistant's answer text that the application may apply before it acts on the
// directives. The one kind resolves music-service links of AudioPlayer directives into
// playable links.
#include <pthread.h>

#include <map>
#include <string>

#include <json/json.h>

#include "ZLumoSDK.h"

namespace zlumo {

class ZLUMO_EXPORT JsonParseStrategy {
public:
    virtual ~JsonParseStrategy() = default;
    // Rewrites the answer text in place.
    virtual void parse_json(std::string& answer) = 0;
};

// Each AudioPlayer directive whose stream URL has the scheme "xiami" is resolved by its own
// request to the music service, made on the caller's thread; the answer then comes back in
// styled form with the playable links. One object serves one thread at a time.
class ZLUMO_EXPORT ThirdAduioResJsonParseStrategy : public JsonParseStrategy {
public:
    ThirdAduioResJsonParseStrategy();
    ~ThirdAduioResJsonParseStrategy() override;
    ThirdAduioResJsonParseStrategy(const ThirdAduioResJsonParseStrategy&) = delete;
    ThirdAduioResJsonParseStrategy& operator=(const ThirdAduioResJsonParseStrategy&) = delete;

    void parse_json(std::string& answer) override;
    // Writes the link into the stream URL of the stored document's directive at that index,
    // when it is an AudioPlayer directive; nothing for an empty link.
    void update_xiami_audio_res(std::string& link, unsigned int directive_index);
    // Queues a request for the URL on the "HTTP" pool and returns at once; the reply is unused.
    void request_xiami_audio_res(const std::string& url);
    void erase_all_map_elements();
    void cancel_all_third_audio_res_request();

    // The last answer that parsed, with the links written in.
    const Json::Value& document() const { return m_document; }

private:
    Json::Value m_document;
    std::map<std::string, std::string> m_pending;
    pthread_mutex_t m_lock;
};

}  // namespace zlumo
