#pragma once
// Small helpers of the local-network hand-over and the link server: AES-CBC text wrappers
// with Base64, an AES helper keyed by settings for hex-encoded texts, text, address and hex
// helpers, the discovery reply both responders send, and process helpers that run a program
// from an argument vector (never through a shell).
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zlumo {

// Setting keys (text values in Global, no value built in; empty means "not configured").
// The hand-over's key and IV are ZLUMO_LINK_AES_CBC_KEY and ZLUMO_LINK_AES_CBC_IV of the
// settings store ("config.json" device_match_key, device_match_iv).
// The hex helper's AES-192 key (48 upper-case hexadecimal characters) and its 16-character
// chaining vector.
extern const char* const ZLUMO_LINK_HELPER_AES_KEY;
extern const char* const ZLUMO_LINK_HELPER_AES_IV;
// The address an interface has while the device is not joined to a network (its own access
// point); unset: kDefaultNotConnectedAddress.
extern const char* const ZLUMO_LINK_NOT_CONNECTED_IP;
extern const char* const kDefaultNotConnectedAddress;

// Process-wide copies of the hand-over IV and key (set by the configuration; nothing reads
// them but their getters). Guarded by a lock.
void set_aes_cbc_iv(const std::string& iv);
void set_aes_cbc_key(const std::string& key);
std::string get_aes_cbc_iv();
std::string get_aes_cbc_key();

// Standard Base64 (RFC 4648, "=" padding).
std::string base64_encode(const unsigned char* bytes, size_t count);
// Decodes up to the first "=" or the first character outside the alphabet; `stopped` tells
// whether such a character ended the text (rather than its end).
std::vector<unsigned char> base64_decode(const std::string& text, bool* stopped = nullptr);

// PKCS#7-pads the text (taken up to its first zero byte, the rest of `length` as zeros),
// encrypts it with AES-CBC (key length 16, 24 or 32; IV length 16) and returns the Base64
// form; empty text when the key or IV is unusable.
std::string encryt(const char* text, uint16_t length, const char* iv, int iv_length, const char* key,
                   int key_length);
// Base64-decodes the text (at most kMaxDecodedBytes), decrypts its whole 16-byte blocks with
// AES-CBC into `out` (padding left in place) and returns their number of bytes; 0 when the
// key or IV is unusable, nothing decodes, or the blocks would not fit `out_capacity`.
uint16_t decryt(unsigned char* out, size_t out_capacity, const std::string& text, const char* iv,
                int iv_length, const char* key, int key_length);
constexpr size_t kMaxDecodedBytes = 1024;

// Block cipher AES (FIPS-197) in CBC mode over whole 16-byte blocks, on libcrypto.
class CRijndael {
public:
    enum { ECB = 0, CBC = 1 };
    CRijndael() = default;
    ~CRijndael() = default;
    CRijndael(const CRijndael&) = delete;
    CRijndael& operator=(const CRijndael&) = delete;

    // Key of 16, 24 or 32 bytes, chaining vector of block size (16) bytes. False otherwise.
    bool MakeKey(const unsigned char* key, const unsigned char* chain, int key_length, int block_size);
    // Whole blocks only (length a multiple of 16); mode CBC only. False on misuse.
    bool Encrypt(const unsigned char* in, unsigned char* out, size_t length, int mode);
    bool Decrypt(const unsigned char* in, unsigned char* out, size_t length, int mode);

    // Upper-case hex, two characters per byte.
    static std::string CharStr2HexStr(const unsigned char* bytes, size_t count);
    // One byte per pair of hex digits; false on an odd length or a character that is no digit.
    static bool HexStr2CharStr(const std::string& hex, std::vector<unsigned char>& out);

    // Keys the cipher from the settings ZLUMO_LINK_HELPER_AES_KEY (AES-192) and
    // ZLUMO_LINK_HELPER_AES_IV; false (and a log line) while either is missing or malformed.
    static bool InitKeyIv(CRijndael& cipher);
    // PKCS#7-pads the text (at most kMaxPlainText bytes), encrypts it with the settings' key and
    // IV and gives upper-case hex; false (out untouched) when the text is longer or the
    // settings are unusable.
    static bool EncryptString(const std::string& plain, std::string& out);
    static constexpr size_t kMaxPlainText = 143;

private:
    bool run(const unsigned char* in, unsigned char* out, size_t length, int mode, bool encrypt);
    std::vector<unsigned char> m_key;
    unsigned char m_chain[16] = {};
    bool m_ready = false;
};

// Copies the text (up to its first zero byte) into `out`, appends PKCS#7 padding to the next
// multiple of 16 bytes and a zero byte; returns the padded length, or -1 when that and the
// zero byte would not fit `capacity`.
int PaddingData2Block(const char* text, unsigned char* out, size_t capacity);

// The pieces between delimiters, empty pieces kept; an empty text gives one empty piece.
std::vector<std::string> split(const std::string& text, const std::string& delimiter);

// Dotted IPv4 address of the first interface whose name begins with `name`; empty when none.
std::string get_local_ip(const std::string& name);
bool check_wlan0_ip();
// Two lower-case hex digits per byte.
void convertUnCharToStr(std::string& out, const unsigned char* bytes, size_t count);
// One byte per pair of hex digits, in order; false (out cleared) on malformed text.
bool convertStrToUnChar(const std::string& hex, std::vector<unsigned char>& out);

// The IPv4 text's first four dotted parts as decimal bytes; missing parts give 0.
void ip_text_to_bytes(const std::string& ip, unsigned char out[4]);

// The discovery reply: magic 0x9988, total length, `version`, the device id, the MAC, the app
// id, `version` again, the IPv4 address and the hand-over port. Empty when an id is 256 bytes
// or longer (its length byte could not hold it).
std::vector<unsigned char> build_discovery_reply(unsigned char version, const std::string& device_id,
                                                 const std::string& app_id, const unsigned char mac[6],
                                                 const std::string& ip);
constexpr uint16_t kLinkDiscoveryPort = 40000;
constexpr uint16_t kLinkTcpPort = 40008;
extern const char* const kLinkMulticastGroup;

// Process helpers. Failures are logged and returned (-1 or null); the process goes on.
pid_t safe_fork();
// Descriptors the child of safe_fork closes first; -1 when all kMaxCleanupFds slots are taken.
int register_fd_cleanup_on_fork(int fd);
void cleanup_fds();
constexpr int kMaxCleanupFds = 16;
// Runs argv[0] (searched in PATH) with the argument vector and waits for it: the exit status
// (0 to 255; 127 when the program cannot start), 1 when the wait fails or a signal ended the
// child, -1 when no child could be made.
int execute(const std::vector<std::string>& argv);
// Formats the arguments, runs `command` with the result's blank-separated words as its
// arguments (no shell: a word holding shell syntax is passed on as it is), logs a non-zero
// status and returns it.
int execute_command(const std::string& command, const char* format, ...) __attribute__((format(printf, 2, 3)));
void* safe_malloc(size_t size);
void* safe_realloc(void* block, size_t size);
char* safe_strdup(const char* text);
int safe_asprintf(char** out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int safe_vasprintf(char** out, const char* format, va_list args);

}  // namespace zlumo
