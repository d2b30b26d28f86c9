#pragma once
// The record of one message exchanged with the assistant service (a text query the client
// sends, or an answer read back from the service), the counting pointer that shares it, and
// the reader that turns an answer text into a record.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "ZLumoSDK.h"

namespace zlumo {

// Writes "Tried to dereference a NULL pointer" to the client's log as an error line (the
// library writes nothing to the application's standard output or error).
ZLUMO_EXPORT void report_null_dereference();

// Intrusive-count pointer: the count is allocated apart and shared by every copy; the object
// is deleted through its virtual destructor with the last copy. The count is atomic, since
// copies are made and dropped on different threads. Copies are made by construction only.
template <typename T>
class SmartPointer {
public:
    explicit SmartPointer(T* object = nullptr) : m_object(object), m_count(count_for(object)) {}
    SmartPointer(const SmartPointer& other) : m_object(other.m_object), m_count(other.m_count) { ++*m_count; }
    SmartPointer& operator=(const SmartPointer&) = delete;
    ~SmartPointer() {
        if (--*m_count <= 0) {
            delete m_count;
            delete m_object;
        }
    }

    // Null (after the error "Tried to dereference a NULL pointer" in the client's log) when the
    // pointer holds no object: test with get() first.
    T* operator->() const {
        if (!m_object) report_null_dereference();
        return m_object;
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // The copies that share the object (this one included).
    int use_count() const { return m_count->load(); }

private:
    // The count for a new object; when it cannot be had, the object is freed before the throw.
    static std::atomic<int>* count_for(T* object) {
        try {
            return new std::atomic<int>(1);
        } catch (...) {
            delete object;
            throw;
        }
    }

    T* m_object;
    std::atomic<int>* m_count;
};

// Kind of a text query; the client sends 0.
enum _eDPDMessageQueryType : int32_t { DPD_MESSAGE_QUERY_TYPE_DEFAULT = 0 };

class ZLUMO_EXPORT LumoMessage {
public:
    LumoMessage();
    virtual ~LumoMessage();

    // The assistant request: the JSON text that rides in the recognition stream (identities,
    // device state, content types), built from the current settings.
    static std::string get_voice_chunk_parm_v2(std::string client_msg_id);
    // Builds the text query's body for the hashed device id, keeps it in post_body and returns
    // its styled text. A record without a client message id gets a random one first.
    std::string lumoMessagePostBody_v2(std::string& cuid);
    void updateLumoMessage();
    void updatePostBody();
    // A new record with the request fields copied (the answer fields stay empty); the caller
    // owns it.
    LumoMessage* cloneMessage();
    // The styled text of post_body; empty while no body was built.
    std::string get_message_postBody() const;

    int32_t code = 0;
    int32_t ctime = 0;
    _eDPDMessageQueryType query_type = DPD_MESSAGE_QUERY_TYPE_DEFAULT;
    std::string id;
    std::string client_msg_id;
    std::string type;
    std::string logid;
    std::string speech_id;
    std::string request_query;
    Json::Value post_body;
    Json::Value directives;
    std::string speech_type;
    std::string speech_content;
};

// Reads an answer of the assistant service into a record. Members of another JSON type than
// expected read as absent.
class ZLUMO_EXPORT LumoMessageJsonParse {
public:
    LumoMessageJsonParse();
    virtual ~LumoMessageJsonParse();

    // The record of an answer whose "status" is 0; no record otherwise (also for text that is
    // not JSON).
    SmartPointer<LumoMessage> jsonParseMessage(const std::string& text);
    // At most one record, under the same rule.
    std::vector<SmartPointer<LumoMessage>> jsonParse(const Json::Value& answer);
    // A new record filled from the answer; the caller owns it.
    LumoMessage* parseResponse(const Json::Value& answer);
    // A copy of the member; null when the object has no members, the key is empty or absent.
    Json::Value getValueFromKey(const Json::Value& object, const std::string& key);
};

}  // namespace zlumo
