/*
 * Decodes a URI text once and cuts parts out of it when they are asked for. A getter of Uri checks
 * whether its cached part still holds the NOT_CACHE marker, runs the matching parser of
 * UriInternal if so, and returns the cached text. Host and path come from the same stretch of
 * text, while scheme and query are searched for in the whole text.
 */
#include "lumo_uri.h"

namespace zlumo {

// A marker is needed because empty text is a valid parsed result, such as the scheme of a text
// without a colon.
const char* const NOT_CACHE = "NOT_CACHE";

// Without clear the parts would start empty and the getters would take them for already parsed.
UriInternal::UriInternal(const std::string& text) : m_text(url_decode(text)) { clear(); }

int UriInternal::from_hex(char digit) {
    unsigned char c = static_cast<unsigned char>(digit);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return c;
}

std::string UriInternal::url_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size()) {
            out += static_cast<char>((from_hex(text[i + 1]) * 16 + from_hex(text[i + 2])) % 256);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Each character of separators splits on its own, and empty pieces are dropped: "/a//b/" at "/"
// gives "a" and "b".
std::vector<std::string> UriInternal::split(const std::string& text, const std::string& separators) {
    std::vector<std::string> pieces;
    if (separators.empty()) return pieces;
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

void UriInternal::clear() {
    m_scheme = m_query = m_path = m_host = NOT_CACHE;
    m_query_map.clear();
    m_scheme_colon = m_path_start = m_path_query = m_host_start = m_host_query = -1;
}

std::string UriInternal::parse_scheme() {
    size_t colon = m_text.find(':');
    m_scheme_colon = colon == std::string::npos ? -1 : static_cast<int>(colon);
    m_scheme = colon == std::string::npos ? std::string() : m_text.substr(0, colon);
    return m_scheme;
}

std::string UriInternal::authority_and_path(int& start, int& query) {
    size_t marker = m_text.find("://");
    start = marker == std::string::npos ? -1 : static_cast<int>(marker);
    if (marker == std::string::npos) return std::string();
    std::string rest = m_text.substr(marker + 3);
    size_t question = rest.find('?');
    query = question == std::string::npos ? -1 : static_cast<int>(question);
    return rest.substr(0, question);
}

// A port stays part of the host: "h:80/a" gives "h:80".
std::string UriInternal::parse_host() {
    std::vector<std::string> pieces = split(authority_and_path(m_host_start, m_host_query), "/");
    m_host = pieces.empty() ? std::string() : pieces.front();
    return m_host;
}

std::string UriInternal::parse_path() {
    std::vector<std::string> pieces = split(authority_and_path(m_path_start, m_path_query), "/");
    std::string path;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) path += '/';
        path += pieces[i];
    }
    m_path = path;
    return m_path;
}

std::string UriInternal::parse_query() {
    size_t question = m_text.find('?');
    // Text without a question mark is taken as a bare query, so "a=1&b=2" works too.
    m_query = question == std::string::npos ? m_text : m_text.substr(question + 1);
    m_query_map.clear();
    for (const std::string& piece : split(m_query, "&")) {
        std::vector<std::string> parts = split(piece, "=");
        // Needs exactly two non-empty parts, so "a=" and "a=b=c" are skipped; of a repeated name
        // emplace keeps the first value.
        if (parts.size() == 2) m_query_map.emplace(parts[0], parts[1]);
    }
    return m_query;
}

Uri::Uri(std::string text) : m_internal(new UriInternal(text)) {}
Uri::~Uri() = default;

// Getters fill the cache, so threads sharing one Uri need their own locking.
std::string Uri::get_scheme() {
    if (m_internal->m_scheme == NOT_CACHE) m_internal->parse_scheme();
    return m_internal->m_scheme;
}

std::string Uri::get_host() {
    if (m_internal->m_host == NOT_CACHE) m_internal->parse_host();
    return m_internal->m_host;
}

std::string Uri::get_path() {
    if (m_internal->m_path == NOT_CACHE) m_internal->parse_path();
    return m_internal->m_path;
}

std::string Uri::get_query_parameter(const std::string& name) {
    // The marker in m_query also stands for the map, which parse_query fills in the same call.
    if (m_internal->m_query == NOT_CACHE) m_internal->parse_query();
    auto it = m_internal->m_query_map.find(name);
    return it == m_internal->m_query_map.end() ? std::string() : it->second;
}

}  // namespace zlumo
