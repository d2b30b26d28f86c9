// Answer texts come from the assistant service and play-info replies from the music service.
// Each input goes, as the application or the transfer hands it over, to the answer reader, to
// the music-link rewrite (no music service is set, so no request leaves) and to the play-info
// reply reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "JsonParseStrategy.h"
#include "LumoMessage.h"
#include "music_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    zlumo::LumoMessageJsonParse parser;
    zlumo::SmartPointer<zlumo::LumoMessage> record = parser.jsonParseMessage(text);
    if (record) {
        volatile size_t sink = record->id.size() + record->speech_content.size() + record->directives.size();
        (void)sink;
    }

    static zlumo::ThirdAduioResJsonParseStrategy strategy;
    std::string answer = text;
    strategy.parse_json(answer);

    zlumo::Req reply;
    reply.complete(true, nullptr, 0, text.data(), static_cast<int>(size), 0);
    return 0;
}
