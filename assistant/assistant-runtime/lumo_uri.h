#pragma once
// Takes a URI text apart on demand: scheme, host, path and query parameters. The whole text
// is percent-decoded once, first; each part is parsed on its first request and kept.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zlumo {

extern const char* const NOT_CACHE;

class UriInternal {
public:
    explicit UriInternal(const std::string& text);

    static std::string url_decode(const std::string& text);
    static int from_hex(char digit);
    static std::vector<std::string> split(const std::string& text, const std::string& separators);

    std::string parse_scheme();
    std::string parse_host();
    std::string parse_path();
    std::string parse_query();
    void clear();

    std::string m_text;
    std::string m_scheme;
    std::string m_query;
    std::string m_path;
    std::string m_host;
    std::map<std::string, std::string> m_query_map;
    int m_scheme_colon = -1;
    int m_path_start = -1;
    int m_path_query = -1;
    int m_host_start = -1;
    int m_host_query = -1;

private:
    // The decoded text after "://" and before the next "?"; empty without "://".
    std::string authority_and_path(int& start, int& query);
};

class Uri {
public:
    explicit Uri(std::string text);
    ~Uri();
    std::string get_scheme();
    std::string get_host();
    std::string get_path();
    // Empty text when the name is not in the query.
    std::string get_query_parameter(const std::string& name);

private:
    std::unique_ptr<UriInternal> m_internal;
};

}  // namespace zlumo
