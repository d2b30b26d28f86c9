// Writes the answer-text fuzz target's seed corpus into the folder given: answers with and
// without music links, and play-info replies.
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The bytes go out by the string's length and untranslated, so the invalid UTF-8 below reaches the
// file unchanged.
bool write(const std::string& folder, const char* name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// Builds one directive object. The url is pasted in without JSON escaping, so a caller must pass
// text free of quotes, backslashes and control characters.
std::string audio(const std::string& url) {
    return "{\"header\":{\"namespace\":\"AudioPlayer\",\"name\":\"Play\"},\"payload\":{\"audio_item\":"
           "{\"audio_item_id\":\"a1\",\"stream\":{\"url\":\"" + url + "\"}}}}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    ok &= write(folder, "answer", "{\"status\":0,\"id\":\"i\",\"service_id\":\"s\",\"logid\":\"l\",\"ctime\":1500000000,"
                                  "\"type\":\"answer\",\"directives\":[],\"speech\":{\"type\":\"Text\",\"content\":\"hi\"}}");
    ok &= write(folder, "refused", "{\"status\":1,\"msg\":\"no\"}");
    // Two audio items with different link schemes, then a directive from another namespace whose
    // payload is empty.
    ok &= write(folder, "music", "{\"status\":0,\"result\":{\"directives\":[" + audio("xiami://song?id=123&quality=h") +
                                     "," + audio("http://host/a.mp3") +
                                     ",{\"header\":{\"namespace\":\"Speaker\"},\"payload\":{}}]}}");
    ok &= write(folder, "play-info", "{\"data\":{\"songs\":[{\"listen_file\":\"https://m/a1.mp3\"},"
                                     "{\"listen_file\":\"https://m/a2.mp3\"}]}}");
    // Members are present but hold the wrong JSON type, such as an object for id and an array for
    // speech. The last directive is well formed, but its link stops right after the scheme.
    ok &= write(folder, "mistyped", "{\"status\":0,\"id\":{},\"ctime\":\"1\",\"speech\":[],\"result\":{\"directives\":"
                                    "[{\"header\":[],\"payload\":1}," + audio("xiami:") + "]}}");
    // Shapes no mutation reaches: nesting past jsoncpp's limit (where it throws), a long text,
    // bytes that are not UTF-8.
    const std::string deep = std::string(1001, '[') + std::string(1001, ']');
    // The brackets balance, so depth alone is at fault: the 1001 arrays sit inside two objects,
    // 1003 levels in all.
    ok &= write(folder, "nested-1001", "{\"status\":0,\"speech\":{\"type\":\"Text\",\"content\":" + deep + "}}");
    // Nothing is ever closed here, and a second brace where a key belongs is already a syntax
    // error.
    ok &= write(folder, "nested-100000", std::string(100000, '{'));
    ok &= write(folder, "long-speech", "{\"status\":0,\"speech\":{\"type\":\"Text\",\"content\":\"" +
                                           std::string(60000, 'x') + "\"}}");
    // In order: a byte UTF-8 never uses, a lone continuation byte, an overlong slash, an encoded
    // surrogate, and a three-byte character cut off by the closing quote.
    ok &= write(folder, "invalid-utf8", "{\"status\":0,\"id\":\"\xff\",\"speech\":{\"type\":\"Text\",\"content\":"
                                        "\"a\x80\xc0\xaf\xed\xa0\x80\xe4\xb8\"}}");
    // Numbers past the range each member is read in (int status and time, the song's id).
    ok &= write(folder, "numbers-past-range", "{\"status\":4294967296,\"ctime\":18446744073709551615,"
                                              "\"speech\":{\"type\":\"Text\",\"content\":\"a\"}}");
    // The status is 2^63, one past the largest int64, and the ctime is one below the smallest. The
    // speech type is a number where the other seeds have text.
    ok &= write(folder, "status-past-int64", "{\"status\":9223372036854775808,\"ctime\":-9223372036854775809,"
                                             "\"speech\":{\"type\":1e300,\"content\":\"a\"}}");
    // Truncated to int, 0.5 would become 0, the status the "answer" seed carries. The id is 2^64,
    // a number instead of a string and one past the unsigned 64-bit range.
    ok &= write(folder, "fraction-status", "{\"status\":0.5,\"ctime\":1e300,\"id\":18446744073709551616}");
    return ok ? 0 : 1;
}
