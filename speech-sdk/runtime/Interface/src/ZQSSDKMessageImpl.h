#pragma once
// The public message's maps and the conversion between public and internal messages: towards
// the modules a value's kind is the public map it sits in, towards the application it is the
// key's suffix. The byte array under DATA_CHUNK travels as the data chunk both ways.
#include <map>
#include <string>
#include <vector>

#include "core/utility/Message/Message.h"
#include "zqs/ZQSSDKMessage.h"

namespace zqs {

class ZQSSDKMessageImpl {
public:
    typedef std::map<std::string, std::string> StringMap;
    typedef std::map<std::string, int> IntMap;
    typedef std::map<std::string, float> FloatMap;
    typedef std::map<std::string, ByteArray> ByteArrayMap;
    typedef std::map<std::string, std::vector<std::string>> VectorMap;

    // Per-entry converters: true when the entry was dealt with (any parameters may have been
    // put into the map), false to let the default conversion run.
    typedef bool (*StringConverter)(StringMap::iterator& entry, ParamMap* params);
    typedef bool (*IntConverter)(IntMap::iterator& entry, ParamMap* params);
    typedef bool (*FloatConverter)(FloatMap::iterator& entry, ParamMap* params);
    typedef bool (*ByteArrayConverter)(ByteArrayMap::iterator& entry, ParamMap* params);
    typedef bool (*InternalConverter)(ParamMap::iterator& entry, ZQSSDKMessage& message);

    ZQSSDKMessageImpl() = default;
    explicit ZQSSDKMessageImpl(const ZQSSDKMessageImpl* other);

    static MessagePtr toInternal(ZQSSDKMessage& message, StringConverter stringConverter = nullptr,
                                 IntConverter intConverter = nullptr, FloatConverter floatConverter = nullptr,
                                 ByteArrayConverter byteArrayConverter = nullptr);
    static ZQSSDKMessage fromInternal(Message* message, InternalConverter converter = nullptr);

    StringMap string_params;
    IntMap int_params;
    FloatMap float_params;
    ByteArrayMap char_params;
    VectorMap vector_params;
};

}  // namespace zqs
