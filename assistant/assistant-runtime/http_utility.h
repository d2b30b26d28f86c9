#pragma once
// Number and text conversions, request identifiers, times, URL escaping and block ciphers.
#include <sys/time.h>

#include <string>
#include <vector>

class HttpUtility {
public:
    static std::string convertToString(int value);
    static std::string convertToString(long value);
    static std::string convertToString(double value);
    static std::string convertToString(long long value);
    // The number a stream reads from the text's start; 0 when none.
    static int convertIntFromString(const std::string& text);
    static long convertLongFromString(const std::string& text);
    static long long converLongLongFromString(const std::string& text);
    static double convertDoubleFromString(const std::string& text);

    // 36 characters, 8-4-4-4-12, "4" at the 15th and one of "89ab" at the 20th.
    static std::string randomUUID();
    static std::string get_curr_time_ms();
    // Milliseconds from one time to another; -1 when either is null.
    static long long subtract_time(const timeval* from, const timeval* to);
    static std::vector<std::string> split(std::string text, std::string separators);

    static std::string URLEncode(const std::string& text);
    static std::string URLDecode(const std::string& text);
    static unsigned char toHex(unsigned char value);
    static unsigned char fromHex(unsigned char digit);
    // Inverts every bit of the first length bytes.
    static void change(char* buffer, int length);

    // DES (modes 0 to 3) and triple DES (5, 6); the CBC and CFB modes take their 8-byte
    // initialisation vector from the setting ZLUMO_DES_IV and give empty text without one.
    static std::string DES_Encrypt(const std::string& text, const std::string& key, int mode);
    static std::string DES_Decrypt(const std::string& text, const std::string& key, int mode);
    // AES-128-CBC with zero padding; the 16-byte initialisation vector is the setting
    // ZLUMO_AES_IV. Empty text when the key is shorter than 16 bytes or the vector is unset.
    static std::string AES_CBC_Encrypt(const std::string& text, const std::string& key);
    static std::string AES_CBC_Decrypt(const std::string& text, const std::string& key);
};

namespace zlumo {
// MD5 (RFC 1321) as 32 lower-case hexadecimal digits.
std::string md5_hex(const std::string& bytes);
}  // namespace zlumo
