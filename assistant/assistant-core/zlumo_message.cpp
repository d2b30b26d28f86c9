/*
 * Keeps a message's name and parameters in two maps, one of numbers and one of pointers, and swaps
 * malformed text for valid UTF-8 while a callback runs. A text or byte parameter lies in both maps
 * under one key, pointer in one and length in the other, so the two have to change together.
 * Copied messages get their own name but share the pointed-to data, which must outlive every
 * message that refers to it.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ZLumoSDK.h"
#include "lumo_json.h"
#include "zlumo_message_text.h"

namespace zlumo {

struct ZLumoInternalMessage {
    std::map<std::string, int32_t> ints;
    std::map<std::string, const char*> pointers;
    char* name = nullptr;
};

namespace {

char* copy_text(const char* text) {
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

}  // namespace

ZLumoMessage::ZLumoMessage() : m_body(new ZLumoInternalMessage) {}

ZLumoMessage::ZLumoMessage(const ZLumoMessage& other) : m_body(new ZLumoInternalMessage) {
    m_body->ints = other.m_body->ints;
    m_body->pointers = other.m_body->pointers;
    m_body->name = copy_text(other.m_body->name);
}

ZLumoMessage& ZLumoMessage::operator=(const ZLumoMessage& other) {
    if (this == &other) return *this;
    m_body->ints = other.m_body->ints;
    m_body->pointers = other.m_body->pointers;
    set_name(other.m_body->name);
    return *this;
}

ZLumoMessage::~ZLumoMessage() {
    free(m_body->name);
    delete m_body;
}

void ZLumoMessage::set_name(const char* name) {
    // The copy is made before the old name is freed, so a pointer from this message's own
    // get_name() can be passed back in.
    char* copy = copy_text(name);
    free(m_body->name);
    m_body->name = copy;
}

const char* ZLumoMessage::get_name() const { return m_body->name; }

void ZLumoMessage::set_parameter(const char* key, int value) {
    // emplace leaves an existing entry alone: the first value set under a key stays and a later
    // one is ignored.
    if (key) m_body->ints.emplace(key, value);
}

void ZLumoMessage::set_parameter(const char* key, const char* data, int length) {
    if (!key) return;
    m_body->ints.emplace(key, length);
    m_body->pointers.emplace(key, data);
}

int ZLumoMessage::get_parameter(const char* key, int& value) {
    if (!key) return 0;
    // A missing key is entered with 0 and read as 0, so the result 1 says that the key was not
    // null, not that it had been set.
    value = m_body->ints.emplace(key, 0).first->second;
    return 1;
}

int ZLumoMessage::get_parameter(const char* key, char*& data, int& length) {
    if (!key) return 0;
    get_parameter(key, length);
    auto it = m_body->pointers.find(key);
    data = it == m_body->pointers.end() ? nullptr : const_cast<char*>(it->second);
    return 1;
}

namespace {

bool is_bytes_parameter(const std::string& key) {
    for (const char* bytes : {ZLUMO_PARAM_KEY_HTTP_RESPONSE, ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY, ZLUMO_PARAM_KEY_TTS_AUDIO_DATA,
                              ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA}) {
        if (key == bytes) return true;
    }
    return false;
}

}  // namespace

ValidTextParameters::ValidTextParameters(ZLumoMessage& message) : m_message(message) {
    ZLumoInternalMessage* body = message.m_body;
    for (auto& entry : body->pointers) {
        if (!entry.second || is_bytes_parameter(entry.first)) continue;
        auto length = body->ints.find(entry.first);
        if (length == body->ints.end() || length->second <= 0) continue;
        const size_t n = static_cast<size_t>(length->second);
        if (is_valid_utf8(entry.second, n)) continue;
        m_texts.push_back(valid_utf8(std::string(entry.second, n)));
        // A deque does not move its elements when it grows at the end, so the c_str() pointers
        // given to the message stay good. U+FFFD takes three bytes: four bytes with one stray
        // among them become six, hence the new length.
        const std::string& text = m_texts.back();
        // A text that would outgrow an int is handed on as it came.
        if (text.size() > static_cast<size_t>(INT32_MAX)) {
            m_texts.pop_back();
            continue;
        }
        m_original.emplace_back(entry.first, entry.second, length->second);
        entry.second = text.c_str();
        length->second = static_cast<int32_t>(text.size());
    }
}

// The body runs before m_texts is destroyed, so the message leaves the copies while they still
// exist.
ValidTextParameters::~ValidTextParameters() {
    ZLumoInternalMessage* body = m_message.m_body;
    for (const auto& original : m_original) {
        body->pointers[std::get<0>(original)] = std::get<1>(original);
        body->ints[std::get<0>(original)] = std::get<2>(original);
    }
}

void IZLumoSDKCallback::on_push_event(ZLumoMessage& message) { on_event(message); }

void IZLumoSDKCallback::on_login_event(ZLumoMessage& message) { on_event(message); }

}  // namespace zlumo
