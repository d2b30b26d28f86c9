#pragma once
// The entry class of the HTTPS layer: the one-shot blocking transfer (execute) and the
// factory of streaming tasks, whose three operations the libcurl task implements.
#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Networking/zqs_HttpRequest.h"

namespace zqs {
namespace Networking {

class zqs_http_request_maker;

// Called on a pool thread, never from the owner's own call, and with no lock of the task held.
// What a streaming task reports (zqs_HttpResponse::_errorCode, zqs_HttpRequest.h), once per
// transfer unless said otherwise:
//   0 with data   a block of a download's 2xx body (any number of them, in order);
//   0, status     the transfer was answered outside 2xx: a download's body is not handed on
//                 (an end);
//   1             a download heard nothing, or too little, for its inactivity time or
//                 low-speed limit (an end);
//   4             libcurl ended the transfer with an error, its text in the description (an end);
//   5             a download failed before any response byte, so nothing of the answer is lost
//                 and its owner may connect again (an end);
//   6             an upload is connected: not an end, the upload's own end report may follow;
//   8             a download's 2xx body ended: the server closed the stream, and the owner
//                 judges whether that was its end or too early (an end).
// Nothing follows an end; after cancel() a download reports nothing more, and an upload at
// most the status of the reply it still heard within its grace time.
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
