#pragma once
// The entry class of the HTTPS layer: the one-shot blocking transfer (execute) and the
// factory of streaming tasks, whose three operations the libcurl task implements.
#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Networking/zqs_HttpRequest.h"

namespace zqs {
namespace Networking {

class zqs_http_request_maker;

// Called on a pool thread, never from the owner's own call, and with no lock of the task held.
typedef void (*zqs_http_listener)(Memory::zqs_shared_ptr<zqs_http_request_maker>& task,
                                  Memory::zqs_shared_ptr<zqs_HttpResponse>& response,
                                  Memory::zqs_shared_ptr_base* userData);

class zqs_http_request_maker {
public:
    virtual ~zqs_http_request_maker() = default;
    virtual void start_request(Memory::zqs_shared_ptr<zqs_HttpRequest> request, zqs_http_listener listener,
                               Memory::zqs_shared_ptr_base* userData) = 0;
    virtual void send_data(Memory::zqs_shared_ptr<unsigned char>& bytes, long length, bool last) = 0;
    virtual int cancel() = 0;

    // Performs the request on the calling thread; empty when the request or its URL is missing.
    static Memory::zqs_shared_ptr<zqs_HttpResponse> execute(Memory::zqs_shared_ptr<zqs_HttpRequest> request);
    // A new streaming task on every call.
    static Memory::zqs_shared_ptr<zqs_http_request_maker> get_instance();

protected:
    zqs_http_request_maker() = default;
    Memory::zqs_weak_ptr<zqs_http_request_maker> _weakSelf;
};

}  // namespace Networking
}  // namespace zqs
