/*
 * Builds requests from a URL, carries their cancellation across threads, and collects a reply body
 * in a growing buffer. A cancel sets a lasting flag under the request's mutex and then runs the
 * hook, if there is one. The response side holds its body as one zero-terminated block whose size
 * counts that zero, so body length is `_dataSize` - 1. Its first error sticks, and later blocks
 * are then dropped.
 */
#include "core/utility/Networking/zqs_HttpRequest.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/utility/log.h"

namespace zqs {
namespace Networking {

using Memory::zqs_shared_ptr;

zqs_HttpRequest::zqs_HttpRequest() = default;

zqs_HttpRequest::~zqs_HttpRequest() { delete _cancelHookTarget; }

zqs_shared_ptr<zqs_HttpRequest> zqs_HttpRequest::requestWithUrl(zqs_shared_ptr<char> url) {
    zqs_shared_ptr<zqs_HttpRequest> request(new zqs_HttpRequest());
    request->_url = url;
    return request;
}

zqs_shared_ptr<zqs_HttpRequest> zqs_HttpRequest::requestWithUrl(const std::string& url) {
    // One byte more than the text, so the copy takes the terminating zero along; new[] pairs with
    // the array destructor handed over below.
    char* copy = new char[url.size() + 1];
    memcpy(copy, url.c_str(), url.size() + 1);
    return requestWithUrl(zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor));
}

void zqs_HttpRequest::cancel() {
    Memory::zqs_shared_ptr_base* reference = nullptr;
    CancelHook hook;
    {
        // Hook and a reference of our own are picked up under the lock, so the hook can run
        // unlocked on a target this reference stands for. The reference is deleted here even when
        // no hook is set. A second cancel runs the hook again.
        Threads::Synchronization::AppLock lock(&_mutex);
        _cancelled = 1;
        if (_cancelHookTarget) reference = _cancelHookTarget->getRefPtr();
        hook = _cancelHook;
    }
    if (hook) hook(reference);
    delete reference;
}

bool zqs_HttpRequest::isCancelled() {
    Threads::Synchronization::AppLock lock(&_mutex);
    return _cancelled != 0;
}

zqs_HttpResponse::zqs_HttpResponse() {
    char* block = static_cast<char*>(malloc(1));
    if (!block) {
        ZQS_LOG_FATAL("[ASRResponse::ASRResponse] malloc for _data failed");
        _errorCode = ZQS_HTTP_ERROR_NO_MEMORY;
        return;
    }
    block[0] = 0;
    _data = zqs_shared_ptr<char>(block, &free);
    _capacity = 1;
}

zqs_shared_ptr<zqs_HttpResponse> zqs_HttpResponse::alloc() {
    return zqs_shared_ptr<zqs_HttpResponse>(new zqs_HttpResponse());
}

std::string bodyForLog(const char* bytes, size_t length) {
    if (!bytes) return std::string();
    const size_t shown = length < kLoggedBodyBytes ? length : kLoggedBodyBytes;
    std::string text(bytes, shown);
    for (char& c : text) {
        // Unsigned first: where char is signed, bytes from 0x80 up would be negative and turn into
        // dots, spoiling UTF-8 text.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '.';
    }
    // A 300-byte body shows 256 bytes and "...(44 more bytes)".
    if (shown < length) text += "...(" + std::to_string(length - shown) + " more bytes)";
    return text;
}

void zqs_HttpResponse::receive_new_data(const char* bytes, unsigned length) {
    if (_errorCode != ZQS_HTTP_ERROR_NONE) return;
    if (!bytes || length == 0) {
        ZQS_LOG_ERROR("[ASRResponse::receive_new_data] data is NULL or len is 0");
        return;
    }
    // The zero byte is not counted: with a bound of 10 and 7 bytes held (`_dataSize` 8), 3 more
    // are taken and 4 are refused whole. What came earlier stays.
    if (_maxDataBytes > 0 && static_cast<uint64_t>(_dataSize) - 1 + length > static_cast<uint64_t>(_maxDataBytes)) {
        ZQS_LOG_ERROR("[ASRResponse::receive_new_data] reply longer than %d bytes refused", _maxDataBytes);
        _errorCode = ZQS_HTTP_ERROR_TOO_LARGE;
        return;
    }
    // The size field is 32-bit signed: growing past it counts as a failed growth.
    if (static_cast<uint64_t>(_dataSize) + length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        ZQS_LOG_FATAL("[ASRResponse::receive_new_data] realloc for _data failed");
        _errorCode = ZQS_HTTP_ERROR_NO_MEMORY;
        return;
    }
    const size_t needed = static_cast<size_t>(_dataSize) + length;
    if (needed > _capacity || !_data.getPTR()) {
        // Capacity doubles, so a reply of many blocks is copied O(n) times in all, not O(n^2);
        // a new block rather than realloc, since callers may still share the old one.
        size_t capacity = _capacity * 2 > needed ? _capacity * 2 : needed;
        if (capacity > static_cast<size_t>(std::numeric_limits<int32_t>::max())) capacity = needed;
        char* grown = static_cast<char*>(malloc(capacity));
        if (!grown) {
            ZQS_LOG_FATAL("[ASRResponse::receive_new_data] realloc for _data failed");
            _errorCode = ZQS_HTTP_ERROR_NO_MEMORY;
            return;
        }
        if (_dataSize > 1 && _data.getPTR()) memcpy(grown, _data.getPTR(), static_cast<size_t>(_dataSize) - 1);
        _data = zqs_shared_ptr<char>(grown, &free);
        _capacity = capacity;
    }
    char* block = _data.getPTR();
    // The first new byte overwrites the old terminating zero, and a new zero follows the last one.
    memcpy(block + _dataSize - 1, bytes, length);
    _dataSize += static_cast<int32_t>(length);
    block[_dataSize - 1] = 0;
}

}  // namespace Networking
}  // namespace zqs
