/*
 * Provides AES-CBC with its base64 and hex encodings, the discovery reply, the interface lookup
 * and process helpers. Encryption and decryption end in cbc_blocks, which takes whole blocks only,
 * so encryt and EncryptString pad first, and decrypting leaves the padding in place. encryt and
 * decryt get key and IV as arguments and use base64, while EncryptString reads them from the
 * settings and writes hex. Child processes start through safe_fork, which closes the registered
 * descriptors in the child; execute_command builds on execute, and execute on safe_fork.
 */
#include "zlumo_link_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <openssl/evp.h>

#include "lumo_global.h"
#include "lumo_log.h"

namespace zlumo {

#define ZL_KEY(name) const char* const name = #name;
ZL_KEY(ZLUMO_LINK_HELPER_AES_KEY)
ZL_KEY(ZLUMO_LINK_HELPER_AES_IV)
ZL_KEY(ZLUMO_LINK_NOT_CONNECTED_IP)
#undef ZL_KEY
// A device in set-up mode serves its own access point on this private address.
const char* const kDefaultNotConnectedAddress = "192.168.4.1";
// The IPv4 group of SSDP (UPnP device discovery).
const char* const kLinkMulticastGroup = "239.255.255.250";

namespace {

// Guards both the stored IV and the stored key. The mutex and the strings are allocated once and
// never freed, so they stay usable by threads that still run while static objects are destroyed at
// exit.
std::mutex& text_lock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}
std::string& stored_iv() {
    static std::string* text = new std::string();
    return *text;
}
std::string& stored_key() {
    static std::string* text = new std::string();
    return *text;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

const EVP_CIPHER* cbc_cipher(int key_length) {
    switch (key_length) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

// AES-CBC over whole blocks, no padding of its own.
bool cbc_blocks(const unsigned char* key, int key_length, const unsigned char* iv, const unsigned char* in,
                unsigned char* out, size_t length, bool encrypt) {
    const EVP_CIPHER* cipher = cbc_cipher(key_length);
    if (!cipher || !key || !iv || length % 16 != 0 || length > static_cast<size_t>(INT32_MAX)) return false;
    if (length == 0) return true;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int written = 0, tail = 0;
    // With OpenSSL's own padding on, encrypting 32 bytes would write 48 and run past out, and
    // decrypting would check and strip the last bytes. The final test holds only if exactly length
    // bytes came out.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + written, &tail) == 1 &&
              static_cast<size_t>(written + tail) == length;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Slots of the fork clean-up table; 0 marks a free one. Read by the child without the lock
// (a lock held by another thread at fork time would never be released there).
std::atomic<int> g_cleanup_fds[kMaxCleanupFds];
std::mutex g_cleanup_lock;

}  // namespace

void set_aes_cbc_iv(const std::string& iv) {
    std::lock_guard<std::mutex> lock(text_lock());
    stored_iv() = iv;
}
void set_aes_cbc_key(const std::string& key) {
    std::lock_guard<std::mutex> lock(text_lock());
    stored_key() = key;
}
std::string get_aes_cbc_iv() {
    std::lock_guard<std::mutex> lock(text_lock());
    return stored_iv();
}
std::string get_aes_cbc_key() {
    std::lock_guard<std::mutex> lock(text_lock());
    return stored_key();
}

std::string base64_encode(const unsigned char* bytes, size_t count) {
    std::string out;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes make 24 bits, read as four 6-bit indexes. The bytes of Man, 4D 61 6E, give
        // 19, 22, 5 and 46, which is TWFu.
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (count - i == 1) {
        uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are held. Decoding ends at the first
// character outside the alphabet, and the bytes before it are returned; stopped is therefore also
// true for ordinary text padded with =. For TQ==, T and Q give 12 bits, the upper 8 come out as M,
// and the 4 left over are dropped.
std::vector<unsigned char> base64_decode(const std::string& text, bool* stopped) {
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int held = 0;
    if (stopped) *stopped = false;
    for (unsigned char c : text) {
        int v = base64_value(c);
        if (v < 0) {
            if (stopped) *stopped = true;
            break;
        }
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<unsigned char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

std::string encryt(const char* text, uint16_t length, const char* iv, int iv_length, const char* key,
                   int key_length) {
    if (iv_length != 16 || !iv || !cbc_cipher(key_length) || !key) return std::string();
    // Padding is always added, so a length of 16 grows to 32, and so does one of 20.
    size_t padded = (static_cast<size_t>(length) / 16 + 1) * 16;
    std::vector<unsigned char> plain(padded, 0);
    // Text that ends before length leaves zero bytes in the gap, and the padding is counted from
    // length, not from the end of the text: abc with length 5 becomes 3 letters, 2 zeros and 11
    // bytes of value 11.
    size_t used = 0;
    if (text) {
        while (used < length && text[used] != '\0') ++used;
        memcpy(plain.data(), text, used);
    }
    unsigned char pad = static_cast<unsigned char>(padded - length);
    memset(plain.data() + length, pad, pad);
    std::vector<unsigned char> cipher(padded);
    if (!cbc_blocks(reinterpret_cast<const unsigned char*>(key), key_length, reinterpret_cast<const unsigned char*>(iv),
                    plain.data(), cipher.data(), padded, true))
        return std::string();
    return base64_encode(cipher.data(), cipher.size());
}

// Returns the number of bytes decrypted, or 0 on failure. The count still includes the padding,
// and no terminator is added, so the caller has to handle both.
uint16_t decryt(unsigned char* out, size_t out_capacity, const std::string& text, const char* iv, int iv_length,
                const char* key, int key_length) {
    if (!out || iv_length != 16 || !iv || !cbc_cipher(key_length) || !key) return 0;
    std::vector<unsigned char> bytes = base64_decode(text);
    if (bytes.size() > kMaxDecodedBytes) bytes.resize(kMaxDecodedBytes);
    // A trailing partial block is ignored: 40 bytes decrypt as 32. If the result does not fit out,
    // nothing is decrypted rather than a part.
    size_t whole = bytes.size() / 16 * 16;
    if (whole == 0 || whole > out_capacity) return 0;
    if (!cbc_blocks(reinterpret_cast<const unsigned char*>(key), key_length, reinterpret_cast<const unsigned char*>(iv),
                    bytes.data(), out, whole, false))
        return 0;
    return static_cast<uint16_t>(whole);
}

bool CRijndael::MakeKey(const unsigned char* key, const unsigned char* chain, int key_length, int block_size) {
    // Cleared first, so a failed call leaves the object refusing work instead of running on with
    // an earlier key.
    m_ready = false;
    if (!key || !chain || !cbc_cipher(key_length) || block_size != 16) return false;
    m_key.assign(key, key + key_length);
    memcpy(m_chain, chain, 16);
    m_ready = true;
    return true;
}

bool CRijndael::run(const unsigned char* in, unsigned char* out, size_t length, int mode, bool encrypt) {
    if (!m_ready || mode != CBC || !in || !out) return false;
    // m_chain is not advanced, so each call starts from the same IV and separate calls do not
    // continue one CBC stream.
    return cbc_blocks(m_key.data(), static_cast<int>(m_key.size()), m_chain, in, out, length, encrypt);
}

bool CRijndael::Encrypt(const unsigned char* in, unsigned char* out, size_t length, int mode) {
    return run(in, out, length, mode, true);
}

bool CRijndael::Decrypt(const unsigned char* in, unsigned char* out, size_t length, int mode) {
    return run(in, out, length, mode, false);
}

std::string CRijndael::CharStr2HexStr(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool CRijndael::HexStr2CharStr(const std::string& hex, std::vector<unsigned char>& out) {
    return convertStrToUnChar(hex, out);
}

bool CRijndael::InitKeyIv(CRijndael& cipher) {
    std::string key_hex, iv;
    Global::get_instance()->get_parameter(ZLUMO_LINK_HELPER_AES_KEY, key_hex);
    Global::get_instance()->get_parameter(ZLUMO_LINK_HELPER_AES_IV, iv);
    std::vector<unsigned char> key;
    // The key is 48 hex digits for 24 bytes, which selects AES-192, whereas the IV is 16
    // characters used as raw bytes. These tests make sure that MakeKey can read the lengths passed
    // below.
    if (key_hex.size() != 48 || !HexStr2CharStr(key_hex, key) || iv.size() != 16) {
        LumoLog::log_error("AES helper key or IV is not configured.");
        return false;
    }
    return cipher.MakeKey(key.data(), reinterpret_cast<const unsigned char*>(iv.data()), 24, 16);
}

bool CRijndael::EncryptString(const std::string& plain, std::string& out) {
    size_t used = strnlen(plain.c_str(), plain.size());
    if (used > kMaxPlainText) {
        LumoLog::log_error("EncryptString: text of %zu bytes is longer than %zu.", used, kMaxPlainText);
        return false;
    }
    CRijndael cipher;
    if (!InitKeyIv(cipher)) return false;
    // Has room for the text, one padding byte and the terminator. Where the padding needs more,
    // PaddingData2Block returns -1 and the call fails with out unchanged.
    unsigned char padded[kMaxPlainText + 1 + 1] = {};
    int length = PaddingData2Block(plain.c_str(), padded, sizeof(padded));
    unsigned char sealed[sizeof(padded)] = {};
    if (length < 0 || !cipher.Encrypt(padded, sealed, static_cast<size_t>(length), CBC)) return false;
    out = CharStr2HexStr(sealed, static_cast<size_t>(length));
    return true;
}

// Pads as PKCS#7 does and returns the padded length, without counting the zero byte written after
// it. A text of 5 characters gets 11 bytes of value 11; one of 16 gets a full block of 16s, so out
// must hold 33 bytes.
int PaddingData2Block(const char* text, unsigned char* out, size_t capacity) {
    if (!out) return -1;
    size_t used = text ? strlen(text) : 0;
    size_t padded = (used / 16 + 1) * 16;
    if (padded + 1 > capacity) return -1;
    if (used) memcpy(out, text, used);
    memset(out + used, static_cast<int>(padded - used), padded - used);
    out[padded] = 0;
    return static_cast<int>(padded);
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces;
    // An empty delimiter would match at start each time without moving on, so the loop would never
    // end.
    if (delimiter.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        size_t at = text.find(delimiter, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        // Empty pieces are kept: a..b split at a dot gives a, an empty piece and b. Empty text
        // gives one empty piece.
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

std::string get_local_ip(const std::string& name) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::string();
    std::string found;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface is listed once per address, and ifa_addr can be null, so other entries are
        // passed over until an IPv4 one is found.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
        if (strncmp(it->ifa_name, name.c_str(), name.size()) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) {
            found = text;
            break;
        }
    }
    freeifaddrs(list);
    return found;
}

// Any IPv4 address counts, including the not-connected one that interface_connected rejects.
bool check_wlan0_ip() {
    std::string ip = get_local_ip("wlan0");
    if (ip.empty()) return false;
    LumoLog::log_info("Find wlan0's address %s:%s", "wlan0", ip.c_str());
    return true;
}

void convertUnCharToStr(std::string& out, const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    out.clear();
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

// On an odd length or a bad digit out is left empty, never half filled. Empty text succeeds with
// no bytes.
bool convertStrToUnChar(const std::string& hex, std::vector<unsigned char>& out) {
    out.clear();
    if (hex.size() % 2 != 0) return false;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_value(hex[i]), low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) {
            out.clear();
            return false;
        }
        out.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return true;
}

// Missing or non-numeric parts become 0, so an empty ip gives four zero bytes. Larger numbers keep
// their low 8 bits: 300 becomes 44.
void ip_text_to_bytes(const std::string& ip, unsigned char out[4]) {
    std::vector<std::string> parts = split(ip, ".");
    for (size_t i = 0; i < 4; ++i)
        out[i] = i < parts.size() ? static_cast<unsigned char>(strtoul(parts[i].c_str(), nullptr, 10) & 0xFF) : 0;
}

std::vector<unsigned char> build_discovery_reply(unsigned char version, const std::string& device_id,
                                                 const std::string& app_id, const unsigned char mac[6],
                                                 const std::string& ip) {
    std::vector<unsigned char> out;
    // A single length byte precedes each id, so 255 is the limit; a longer id yields an empty
    // reply.
    if (device_id.size() > 255 || app_id.size() > 255) return out;
    // The full total in the 16-bit field: the same value as an 8-bit count whenever that one
    // was right, and still right once the ids are longer.
    size_t total = device_id.size() + app_id.size() + 33;
    // The 33 fixed bytes are 8 of header, 12 for the tag and length of six fields, and 13 for the
    // MAC, version, address and port. With ids of 10 and 5 characters the total is 48. A new field
    // has to be added to this sum.
    out.reserve(total);
    // Low byte first, whatever the host's order: 0x9988 goes out as 88 99, and the port is written
    // the same way.
    auto u16 = [&out](unsigned v) {
        out.push_back(static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(v >> 8));
    };
    u16(0x9988);
    u16(static_cast<unsigned>(total));
    out.insert(out.end(), {version, 10, 0, 1});
    out.push_back(3);
    out.push_back(static_cast<unsigned char>(device_id.size()));
    out.insert(out.end(), device_id.begin(), device_id.end());
    out.push_back(7);
    out.push_back(6);
    out.insert(out.end(), mac, mac + 6);
    out.push_back(8);
    out.push_back(static_cast<unsigned char>(app_id.size()));
    out.insert(out.end(), app_id.begin(), app_id.end());
    out.insert(out.end(), {9, 1, version, 10, 4});
    unsigned char address[4];
    ip_text_to_bytes(ip, address);
    out.insert(out.end(), address, address + 4);
    out.push_back(11);
    out.push_back(2);
    u16(kLinkTcpPort);
    return out;
}

pid_t safe_fork() {
    pid_t pid = fork();
    if (pid < 0) {
        LumoLog::log_error("Failed to fork: %s.  Bailing out", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        for (auto& slot : g_cleanup_fds) {
            int fd = slot.load(std::memory_order_relaxed);
            if (fd > 0) close(fd);
        }
    }
    return pid;
}

int register_fd_cleanup_on_fork(int fd) {
    std::lock_guard<std::mutex> lock(g_cleanup_lock);
    for (auto& slot : g_cleanup_fds) {
        // Since 0 marks a free slot, descriptor 0 cannot be held here. Slots are emptied only by
        // cleanup_fds.
        if (slot.load() == 0) {
            slot.store(fd);
            return 0;
        }
    }
    LumoLog::log_error("Trying to register more than %d fds for cleanup on fork", kMaxCleanupFds);
    return -1;
}

void cleanup_fds() {
    std::lock_guard<std::mutex> lock(g_cleanup_lock);
    for (auto& slot : g_cleanup_fds) {
        int fd = slot.exchange(0);
        if (fd > 0) close(fd);
    }
}

// Runs the program and blocks until it ends. Returns its exit code, 127 if exec failed, 1 if it
// was killed or could not be waited for, and -1 if no child was started.
int execute(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) {
        LumoLog::log_error("execute: no program given.");
        return -1;
    }
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        LumoLog::log_error("execute: pipe failed (%s)", strerror(errno));
        return -1;
    }
    pid_t pid = safe_fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        execvp(args[0], args.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof(error));
        (void)ignored;
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(127);
    }
    // The parent's write end must be closed before the read, or the read would never see the end
    // of the pipe after a successful exec.
    close(report[1]);
    int child_error = 0;
    ssize_t got;
    do {
        got = read(report[0], &child_error, sizeof(child_error));
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // A full int means exec failed; end of file means it succeeded. The child is waited for in
    // both cases, so no zombie remains.
    if (got == static_cast<ssize_t>(sizeof(child_error))) LumoLog::log_error("execvp(): %s", strerror(child_error));

    LumoLog::log_debug("Waiting for PID %d to exit", static_cast<int>(pid));
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        LumoLog::log_error("waitpid() failed (%s)", strerror(errno));
        return 1;
    }
    LumoLog::log_debug("Process PID %d exited", static_cast<int>(pid));
    if (!WIFEXITED(status)) {
        LumoLog::log_error("Child may have been killed.");
        return 1;
    }
    return WEXITSTATUS(status);
}

// Starts command without a shell: the formatted text is cut at spaces, so quotes have no effect
// and an argument cannot contain a space. Command ip with format link set %s up and value wlan0
// gives the arguments ip, link, set, wlan0 and up.
int execute_command(const std::string& command, const char* format, ...) {
    std::string formatted;
    if (format) {
        va_list args;
        va_start(args, format);
        char* text = nullptr;
        int length = safe_vasprintf(&text, format, args);
        va_end(args);
        if (length < 0) return -1;
        formatted = text;
        free(text);
    }
    std::string joined = formatted.empty() ? command : command + " " + formatted;
    LumoLog::log_debug("Executing command: %s", joined.c_str());
    std::vector<std::string> argv{command};
    for (const std::string& word : split(formatted, " "))
        if (!word.empty()) argv.push_back(word);
    int status = execute(argv);
    if (status != 0) LumoLog::log_error("Execute command failed(%d): %s", status, joined.c_str());
    return status;
}

void* safe_malloc(size_t size) {
    // Asks for at least one byte, so null means failure and nothing else. The block is zeroed, and
    // the caller releases it with free.
    void* block = calloc(1, size ? size : 1);
    if (!block) LumoLog::log_error("Failed to malloc %zu bytes of memory: %s.  Bailing out", size, strerror(errno));
    return block;
}

void* safe_realloc(void* block, size_t size) {
    // On failure the old block is still valid and still the caller's, so the only pointer to it
    // must not be overwritten with the result. Added bytes are not zeroed.
    void* moved = realloc(block, size ? size : 1);
    if (!moved)
        LumoLog::log_error("Failed to realloc buffer to %zu bytes of memory: %s. Bailing out", size, strerror(errno));
    return moved;
}

char* safe_strdup(const char* text) {
    if (!text) {
        LumoLog::log_error("safe_strdup called with NULL which would have crashed strdup. Bailing out");
        return nullptr;
    }
    char* copy = strdup(text);
    if (!copy) LumoLog::log_error("Failed to duplicate a string: %s.  Bailing out", strerror(errno));
    return copy;
}

int safe_asprintf(char** out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = safe_vasprintf(out, format, args);
    va_end(args);
    return length;
}

// On success the caller owns the string in out and releases it with free. On failure, which
// includes a null format, the pointer is set to null, because vasprintf may leave it undefined.
int safe_vasprintf(char** out, const char* format, va_list args) {
    if (!out) return -1;
    *out = nullptr;
    int length = format ? vasprintf(out, format, args) : -1;
    if (length < 0) {
        *out = nullptr;
        LumoLog::log_error("Failed to vasprintf: %s.  Bailing out", strerror(errno));
        return -1;
    }
    return length;
}

}  // namespace zlumo
