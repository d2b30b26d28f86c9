/*
 * Keeps the application's writable folders in one process-wide record and produces random UUIDs
 * and a device identity from them. The path accessors go through readPath and writePath, which are
 * told by a member pointer which field to use. getIdentity returns the text stored in the library
 * folder or, failing that, hashes a new UUID and stores it. Set the library folder before first
 * asking for the identity, or a temporary one is handed out.
 */
#include "core/utility/PlatformPaths.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>

#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/log.h"
#include "core/utility/private_file.h"
#include "core/utility/utilities.h"

namespace zqs {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

namespace {

struct Paths {
    AppMutex pathMutex{false};
    std::string library, user, temp;
};

// Allocated once and never deleted, so paths stay readable while other static objects are
// destroyed at exit.
Paths& paths() {
    static Paths* p = new Paths();
    return *p;
}

// Held throughout getIdentity so that two first callers cannot create different identities. The
// path mutex is taken inside it; code holding the path mutex must not ask for this one, or the two
// could deadlock.
AppMutex& identityLock() {
    static AppMutex* mutex = new AppMutex(false);
    return *mutex;
}

std::string readPath(std::string Paths::*field) {
    AppLock lock(&paths().pathMutex);
    // The returned copy is made before the lock is released, so a concurrent writePath cannot
    // change it midway.
    return paths().*field;
}

void writePath(std::string Paths::*field, const std::string& value) {
    AppLock lock(&paths().pathMutex);
    paths().*field = value;
}

// Fills the buffer from the OS random source, retrying short reads.
void randomBytes(unsigned char* out, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(out + done, length - done, 0);
        if (got <= 0) continue;  // interrupted before any byte: try again
        done += static_cast<size_t>(got);
    }
}

}  // namespace

std::string PlatformPaths::getWriteableLibraryDataPath() { return readPath(&Paths::library); }
std::string PlatformPaths::getWriteableUserDataPath() { return readPath(&Paths::user); }
std::string PlatformPaths::getWriteableTempPath() { return readPath(&Paths::temp); }
void PlatformPaths::setWriteableLibraryDataPath(const std::string& path) { writePath(&Paths::library, path); }
void PlatformPaths::setWriteableUserDataPath(const std::string& path) { writePath(&Paths::user, path); }
void PlatformPaths::setWriteableTempPath(const std::string& path) { writePath(&Paths::temp, path); }

std::string UUIDFactory::generateUUID() {
    unsigned char b[16];
    randomBytes(b, sizeof b);
    // Keeps the low four bits and fixes the high four: 0xAB becomes 0x4B. The next line fixes only
    // the top two bits, so 0xFF becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string UUIDFactory::getIdentity() {
    AppLock lock(&identityLock());
    const std::string folder = PlatformPaths::getWriteableLibraryDataPath();
    // Tested on each call, so once a folder is set the stored identity takes over from the
    // process-long one.
    if (folder.empty()) {
        // No folder set yet: nothing is read from or written to the working directory; the
        // identity lasts for the process.
        static std::string* unstored = new std::string(MD5Encode(generateUUID().c_str()));
        return *unstored;
    }
    const std::string path = folder + "ZQS_Ident.dat";
    std::string stored;
    read_private_file(path, 32, stored);
    // strlen stops at the first zero byte, so a 32-byte file containing one is refused like a file
    // of the wrong length, and a new identity is made.
    if (stored.size() == 32 && strlen(stored.c_str()) == 32) return stored;
    std::string identity = MD5Encode(generateUUID().c_str());
    // The identity names this device to the services: private to its user.
    replace_private_file(path, identity);
    return identity;
}

}  // namespace zqs
