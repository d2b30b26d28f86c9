/*
 * Stores the parameters of a public message in five maps, one per kind of value, and converts such
 * messages to and from the internal form the modules use. Setters and getters work on the map that
 * matches the argument's type, so one key can hold a string and an int side by side. toInternal
 * merges the five maps into one and lifts the data chunk out; fromInternal sorts that one map back
 * by the suffix of each key. Optional converters get first say on an entry, except that toInternal
 * handles lists and the data chunk without asking one.
 */
#include <cstring>

#include "Interface/src/ZQSSDKMessageImpl.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;

// The key has no type suffix, so toInternal has to recognise it by its full name.
const char DATA_CHUNK[] = "zqs.param.data_chunk";

namespace {

bool keyEndsWith(const std::string& key, const char* suffix) {
    return str_ends_with(key.data(), key.size(), suffix, strlen(suffix));
}

template <typename Map>
std::vector<std::string> keysOf(const Map& map) {
    std::vector<std::string> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

// Leaves value untouched when the key is absent, so a default put there beforehand survives.
template <typename Map, typename Value>
bool lookUp(const Map& map, const std::string& key, Value& value) {
    auto it = map.find(key);
    if (it == map.end()) return false;
    value = it->second;
    return true;
}

// The synthesis core reads its sentence text as a shared byte buffer ending in a zero byte;
// the application sends it as a byte array, which need not end in one.
const char kSharedBytesSuffix[] = ".zqs_shared_ptr<uint8_t>";

// Copies the bytes into a buffer one longer and puts the zero last: 5 bytes give a buffer of 6
// with copy[5] = 0. A null pointer or a length of 0 or less gives a single zero byte, so the
// reader still finds an end.
paramBase zeroEndedBytes(const ByteArray& bytes) {
    int length = bytes.second > 0 && bytes.first.getPTR() ? bytes.second : 0;
    unsigned char* copy = new unsigned char[static_cast<size_t>(length) + 1];
    if (length > 0) memcpy(copy, bytes.first.getPTR(), static_cast<size_t>(length));
    copy[length] = 0;
    paramBase holder;
    // The buffer came from new[], so the shared pointer needs arrayDestructor to free it as an
    // array.
    holder = param<zqs_shared_ptr<unsigned char>>(
        zqs_shared_ptr<unsigned char>(copy, &zqs_shared_ptr<unsigned char>::arrayDestructor));
    return holder;
}

}  // namespace

// The constructors here allocate impl and the destructor deletes it, so the other methods use it
// without a null check.
ZQSSDKMessage::ZQSSDKMessage() : impl(new ZQSSDKMessageImpl()) {}
ZQSSDKMessage::ZQSSDKMessage(const std::string& name) : name(name), impl(new ZQSSDKMessageImpl()) {}
// Needs an impl of its own, or two destructors would delete the same one. Byte arrays are held by
// shared pointers, so the copy refers to the same bytes, which nothing here changes once they are
// stored.
ZQSSDKMessage::ZQSSDKMessage(const ZQSSDKMessage& other) : name(other.name), impl(new ZQSSDKMessageImpl(other.impl)) {}
ZQSSDKMessage::~ZQSSDKMessage() { delete impl; }

// Copies map by map into the impl this message already owns, so neither pointer changes hands.
ZQSSDKMessage& ZQSSDKMessage::operator=(const ZQSSDKMessage& other) {
    if (&other == this) return *this;
    name = other.name;
    impl->string_params = other.impl->string_params;
    impl->int_params = other.impl->int_params;
    impl->float_params = other.impl->float_params;
    impl->char_params = other.impl->char_params;
    impl->vector_params = other.impl->vector_params;
    return *this;
}

ZQSSDKMessageImpl::ZQSSDKMessageImpl(const ZQSSDKMessageImpl* other)
    : string_params(other->string_params),
      int_params(other->int_params),
      float_params(other->float_params),
      char_params(other->char_params),
      vector_params(other->vector_params) {}

void ZQSSDKMessage::set_parameter(const std::string& key, const std::string& value) { impl->string_params[key] = value; }
void ZQSSDKMessage::set_parameter(const std::string& key, int value) { impl->int_params[key] = value; }
void ZQSSDKMessage::set_parameter(const std::string& key, float value) { impl->float_params[key] = value; }
void ZQSSDKMessage::set_parameter(const std::string& key, const std::vector<std::string>& value) {
    impl->vector_params[key] = value;
}

// Copies the bytes, so the application may reuse its buffer after the call. A negative length is
// logged and leaves an earlier value under the key as it was. Null data or a length of 0 stores an
// empty entry, for which get_parameter still answers true.
void ZQSSDKMessage::set_parameter(const std::string& key, const char* data, int len) {
    if (len < 0) {
        ZQS_LOG_ERROR("negative byte array length %d for %s", len, key.c_str());
        return;
    }
    ByteArray bytes(zqs_shared_ptr<char>(), 0);
    if (data && len != 0) {
        char* copy = new char[static_cast<size_t>(len)];
        memcpy(copy, data, static_cast<size_t>(len));
        bytes.first = zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
        bytes.second = len;
    }
    impl->char_params[key] = bytes;
}

bool ZQSSDKMessage::get_parameter(const std::string& key, std::string& value) const {
    return lookUp(impl->string_params, key, value);
}
bool ZQSSDKMessage::get_parameter(const std::string& key, int& value) const { return lookUp(impl->int_params, key, value); }
bool ZQSSDKMessage::get_parameter(const std::string& key, float& value) const {
    return lookUp(impl->float_params, key, value);
}
bool ZQSSDKMessage::get_parameter(const std::string& key, std::vector<std::string>& value) const {
    return lookUp(impl->vector_params, key, value);
}
// Hands out a pointer into the stored buffer without copying: the caller must not free it, and
// must not use it after the last holder of that buffer is gone.
bool ZQSSDKMessage::get_parameter(const std::string& key, const char*& data, int& len) const {
    auto it = impl->char_params.find(key);
    if (it == impl->char_params.end()) return false;
    data = it->second.first.getPTR();
    len = data ? it->second.second : 0;
    return true;
}

// The key lists are copies, so a caller may set parameters while walking one, as makeCallback
// does.
std::vector<std::string> ZQSSDKMessage::string_param_keys() const { return keysOf(impl->string_params); }
std::vector<std::string> ZQSSDKMessage::int_param_keys() const { return keysOf(impl->int_params); }
std::vector<std::string> ZQSSDKMessage::float_param_keys() const { return keysOf(impl->float_params); }
std::vector<std::string> ZQSSDKMessage::char_param_keys() const { return keysOf(impl->char_params); }
std::vector<std::string> ZQSSDKMessage::vector_param_keys() const { return keysOf(impl->vector_params); }

// Fills one map in the order string, int, float, list, bytes. With the default conversion a key
// present in two public maps keeps the later value: set as int 1 and as float 2.5, it arrives as
// 2.5.
MessagePtr ZQSSDKMessageImpl::toInternal(ZQSSDKMessage& message, StringConverter stringConverter,
                                          IntConverter intConverter, FloatConverter floatConverter,
                                          ByteArrayConverter byteArrayConverter) {
    ZQSSDKMessageImpl* impl = message.impl;
    zqs_shared_ptr<ParamMap> params(new ParamMap());
    ParamMap* map = params.getPTR();
    for (auto it = impl->string_params.begin(); it != impl->string_params.end(); ++it) {
        // True means the converter has dealt with the entry; running the default as well would put
        // the original value back.
        if (stringConverter && stringConverter(it, map)) continue;
        (*map)[it->first] = it->second;
    }
    for (auto it = impl->int_params.begin(); it != impl->int_params.end(); ++it) {
        if (intConverter && intConverter(it, map)) continue;
        (*map)[it->first] = it->second;
    }
    for (auto it = impl->float_params.begin(); it != impl->float_params.end(); ++it) {
        if (floatConverter && floatConverter(it, map)) continue;
        (*map)[it->first] = it->second;
    }
    // Lists (the access keys of "asr.config", say) reach the modules as they were set.
    for (auto it = impl->vector_params.begin(); it != impl->vector_params.end(); ++it) {
        (*map)[it->first] = param<std::vector<std::string>>(it->second);
    }
    zqs_shared_ptr<char> chunk;
    int chunkLength = 0;
    for (auto it = impl->char_params.begin(); it != impl->char_params.end(); ++it) {
        // Tested before the converter and the suffix, so the chunk never lands in the parameter
        // map. Its shared pointer is passed on, which spares a copy of the bytes.
        if (it->first == DATA_CHUNK) {
            chunk = it->second.first;
            chunkLength = chunk.getPTR() ? it->second.second : 0;
            continue;
        }
        if (byteArrayConverter && byteArrayConverter(it, map)) continue;
        if (keyEndsWith(it->first, kSharedBytesSuffix)) {
            (*map)[it->first] = zeroEndedBytes(it->second);
        } else {
            (*map)[it->first] = param<ByteArray>(it->second);
        }
    }
    MessagePtr internal = Message::make(message.name, params);
    internal->data_chunk = chunk;
    internal->data_chunk_len = chunkLength;
    return internal;
}

// A null message gives a result with an empty name and no parameters, without even the data chunk
// entry.
ZQSSDKMessage ZQSSDKMessageImpl::fromInternal(Message* message, InternalConverter converter) {
    ZQSSDKMessage result(message ? message->name : std::string());
    if (!message) return result;
    if (ParamMap* map = message->params.getPTR()) {
        for (auto it = map->begin(); it != map->end(); ++it) {
            if (converter && converter(it, result)) continue;
            const std::string& key = it->first;
            const paramBase& value = it->second;
            // The dot belongs to each suffix and the match is at the key's end, so
            // "cb.error.code.int16_t" matches ".int16_t" and not ".int", whatever the order of the
            // tests.
            if (keyEndsWith(key, ".string")) {
                result.set_parameter(key, value.valueString());
            } else if (keyEndsWith(key, ".int")) {
                result.set_parameter(key, value.valueInt());
            } else if (keyEndsWith(key, ".int16_t")) {
                // Public messages have one integer kind, so the 16-bit value is widened. The key
                // keeps its suffix, and the application must ask for it by the full name.
                result.set_parameter(key, static_cast<int>(value.valueInt16()));
            } else if (keyEndsWith(key, ".bool")) {
                // There is no public bool either: true arrives as 1 and false as 0 in the int map.
                result.set_parameter(key, value.valueBool() ? 1 : 0);
            } else if (keyEndsWith(key, ".byte_array")) {
                ByteArray bytes = value.valueAs<ByteArray>();
                result.set_parameter(key, bytes.first.getPTR(), bytes.first.getPTR() ? bytes.second : 0);
            } else if (keyEndsWith(key, ".int32_t")) {
                result.set_parameter(key, value.valueInt32());
            } else if (keyEndsWith(key, ".vector<string>")) {
                result.set_parameter(key, value.valueAs<std::vector<std::string>>());
            } else {
                // A suffix without a branch above is logged and its entry left out; only a
                // converter can carry such a value across.
                ZQS_LOG_WARN("unknown key type: %s", key.c_str());
            }
        }
    }
    const char* chunk = message->data_chunk.getPTR();
    // Set even without a chunk, so the application finds the key with null data and length 0. A
    // negative length becomes 0 first, because set_parameter would refuse it and leave the key
    // out.
    result.set_parameter(DATA_CHUNK, chunk, chunk && message->data_chunk_len > 0 ? message->data_chunk_len : 0);
    return result;
}

}  // namespace zqs
