#pragma once
// The speech SDK's public message: a name and five independent maps (text, int, float,
// byte array, list of texts) keyed by text. A plain value with no lock; used by one thread
// at a time. Keys ending in ".bool", ".int16_t" and ".int32_t" travel as ints.
#include <string>
#include <vector>

#include "zqs/zqs_export.h"

namespace zqs {

class ZQSSDKMessageImpl;

// The byte-array key whose bytes travel as an internal message's data chunk (audio).
ZQS_EXPORT extern const char DATA_CHUNK[];

class ZQS_EXPORT ZQSSDKMessage {
public:
    ZQSSDKMessage();
    explicit ZQSSDKMessage(const std::string& name);
    ZQSSDKMessage(const ZQSSDKMessage& other);
    virtual ZQSSDKMessage& operator=(const ZQSSDKMessage& other);
    virtual ~ZQSSDKMessage();

    // Each stores under the key in its own kind's map; the last value set wins.
    void set_parameter(const std::string& key, const std::string& value);
    void set_parameter(const std::string& key, int value);
    void set_parameter(const std::string& key, float value);
    // Copies len bytes now; a null pointer or length 0 stores an entry without bytes, a
    // negative length is refused (nothing stored).
    void set_parameter(const std::string& key, const char* data, int len);
    void set_parameter(const std::string& key, const std::vector<std::string>& value);

    // False (outputs untouched) when the key is not in that kind's map.
    bool get_parameter(const std::string& key, std::string& value) const;
    bool get_parameter(const std::string& key, int& value) const;
    bool get_parameter(const std::string& key, float& value) const;
    // Points into the message's own buffer, valid while the message holds it.
    bool get_parameter(const std::string& key, const char*& data, int& len) const;
    bool get_parameter(const std::string& key, std::vector<std::string>& value) const;

    // Keys of one map in ascending byte order.
    std::vector<std::string> string_param_keys() const;
    std::vector<std::string> int_param_keys() const;
    std::vector<std::string> float_param_keys() const;
    std::vector<std::string> char_param_keys() const;
    std::vector<std::string> vector_param_keys() const;

    std::string name;

private:
    friend class ZQSSDKMessageImpl;
    ZQSSDKMessageImpl* impl;
};

}  // namespace zqs
