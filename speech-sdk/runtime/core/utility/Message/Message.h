#pragma once
// The message the speech SDK's event managers exchange: a name, a shared map of typed
// parameters (the last dot-separated part of a key names its kind) and an optional shared
// data chunk. Always held by strong pointers and never copied.
#include <string>

#include "core/utility/Message/param.h"

namespace zqs {

class ZQS_EXPORT Message {
public:
    // A message whose params share the caller's map (not copied).
    static Memory::zqs_shared_ptr<Message> make(std::string name, Memory::zqs_shared_ptr<ParamMap>& params);
    // "name=[key=value--...]": values shown for ".string" and ".int" keys only.
    std::string toString() const;

    std::string name;
    Memory::zqs_shared_ptr<ParamMap> params;
    Memory::zqs_shared_ptr<char> data_chunk;
    int data_chunk_len = 0;
};

typedef Memory::zqs_shared_ptr<Message> MessagePtr;

}  // namespace zqs
