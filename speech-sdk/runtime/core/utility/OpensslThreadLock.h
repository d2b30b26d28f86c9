#pragma once
// OpenSSL's thread-locking callbacks, installed while any speech instance exists. With
// OpenSSL 3 the library locks itself and the install calls do nothing; the mutex
// bookkeeping is kept so the facade's install/remove pairing stays observable.
#include <vector>

#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {
namespace Networking {

class OpensslThreadLock {
public:
    // Callers serialise these (the speech facade holds its registry lock).
    static void init_locks();
    static void clean_locks();
    static unsigned long id_callback();
    static void lock_callback(int mode, int n, const char* file, int line);

    static bool isInitialized();
    static size_t lockCount();
};

}  // namespace Networking
}  // namespace zqs
