#include "core/utility/OpensslThreadLock.h"

#include <openssl/crypto.h>
#include <pthread.h>

namespace zqs {
namespace Networking {

namespace {
// Never destroyed: OpenSSL may take a lock from another thread while the process exits.
std::vector<Threads::Synchronization::AppMutex*>& lockArray() {
    static auto* locks = new std::vector<Threads::Synchronization::AppMutex*>();
    return *locks;
}
bool s_has_initialized = false;
}  // namespace

void OpensslThreadLock::init_locks() {
    if (s_has_initialized) return;
    int count = CRYPTO_num_locks();
    for (int i = 0; i < count; ++i) lockArray().push_back(new Threads::Synchronization::AppMutex(false));
    CRYPTO_set_id_callback(&OpensslThreadLock::id_callback);
    CRYPTO_set_locking_callback(&OpensslThreadLock::lock_callback);
    s_has_initialized = true;
}

void OpensslThreadLock::clean_locks() {
    if (!s_has_initialized) return;
    CRYPTO_set_locking_callback(nullptr);
    for (Threads::Synchronization::AppMutex* mutex : lockArray()) delete mutex;
    lockArray().clear();
    s_has_initialized = false;
}

unsigned long OpensslThreadLock::id_callback() { return static_cast<unsigned long>(pthread_self()); }

void OpensslThreadLock::lock_callback(int mode, int n, const char*, int) {
    if (n < 0 || static_cast<size_t>(n) >= lockArray().size()) return;
    // OpenSSL itself pairs each lock with its unlock (no scope can hold them).
    if (mode & 1) {
        lockArray()[static_cast<size_t>(n)]->Lock();
    } else {
        lockArray()[static_cast<size_t>(n)]->Unlock();
    }
}

bool OpensslThreadLock::isInitialized() { return s_has_initialized; }
size_t OpensslThreadLock::lockCount() { return lockArray().size(); }

}  // namespace Networking
}  // namespace zqs
