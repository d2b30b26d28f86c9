#include "core/utility/OpensslThreadLock.h"

#include <openssl/crypto.h>
#include <pthread.h>

namespace zqs {
namespace Networking {

namespace {
std::vector<Threads::Synchronization::AppMutex*> s_lock_array;
bool s_has_initialized = false;
}  // namespace

void OpensslThreadLock::init_locks() {
    if (s_has_initialized) return;
    int count = CRYPTO_num_locks();
    for (int i = 0; i < count; ++i) s_lock_array.push_back(new Threads::Synchronization::AppMutex(false));
    CRYPTO_set_id_callback(&OpensslThreadLock::id_callback);
    CRYPTO_set_locking_callback(&OpensslThreadLock::lock_callback);
    s_has_initialized = true;
}

void OpensslThreadLock::clean_locks() {
    if (!s_has_initialized) return;
    CRYPTO_set_locking_callback(nullptr);
    for (Threads::Synchronization::AppMutex* mutex : s_lock_array) delete mutex;
    s_lock_array.clear();
    s_has_initialized = false;
}

unsigned long OpensslThreadLock::id_callback() { return static_cast<unsigned long>(pthread_self()); }

void OpensslThreadLock::lock_callback(int mode, int n, const char*, int) {
    if (n < 0 || static_cast<size_t>(n) >= s_lock_array.size()) return;
    if (mode & 1) {
        s_lock_array[static_cast<size_t>(n)]->Lock();
    } else {
        s_lock_array[static_cast<size_t>(n)]->Unlock();
    }
}

bool OpensslThreadLock::isInitialized() { return s_has_initialized; }
size_t OpensslThreadLock::lockCount() { return s_lock_array.size(); }

}  // namespace Networking
}  // namespace zqs
